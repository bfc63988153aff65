// The effects' pseudo-random source: the classic linear congruential
// generator, 15-bit results, seedable so that a run repeats.
#pragma once

#include <cstdint>

class EffectRandom {
public:
    void Seed(uint32_t seed) { m_state = seed; }
    int Next() {
        m_state = m_state * 1103515245u + 12345u;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }

private:
    uint32_t m_state = 1;
};
