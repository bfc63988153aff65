// One of the schedule-driven counters; so far only its activation time.
#pragma once

#include <cstdint>

class CCounter {
public:
    virtual ~CCounter() = default;
    void SetActivationTime(uint32_t t) { m_activationTime = t; }
    uint32_t GetActivationTime() const { return m_activationTime; }
    int Set(int32_t /*step*/, int32_t /*start*/, int32_t /*end*/, uint8_t /*flags*/, uint16_t /*index*/) { return 1; }
    void Start(bool /*restart*/) {}
    void Stop() {}
    int Increment() { return 0; }
    int Init() { return 0; }
    bool IsFinished() const { return false; }

private:
    uint32_t m_activationTime = 0;
};
