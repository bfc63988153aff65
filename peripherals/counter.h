// One of the schedule-driven counters; so far only its activation time.
#pragma once

#include <cstdint>

class CCounter {
public:
    virtual ~CCounter() = default;
    void SetActivationTime(uint32_t t) { m_activationTime = t; }
    uint32_t GetActivationTime() const { return m_activationTime; }

private:
    uint32_t m_activationTime = 0;
};
