// One of the schedule-driven counters: stepped by its schedule, shown in a
// 13-character field of the real-time data.
#pragma once

#include <cstdint>

class CClock;
class CRTD;

class CCounter {
public:
    // Format flags.
    static constexpr uint8_t kSigned = 0x01;
    static constexpr uint8_t kRefresh = 0x04;  // field written on every increment
    static constexpr uint8_t kZeroFill = 0x08;
    static constexpr uint8_t kDaysAndTime = 0x10;
    static constexpr uint8_t kPlain = 0x20;
    static constexpr int kFieldLength = 13;

    virtual ~CCounter() = default;

    // Where the field is written and where the local time is read; a
    // counter without them writes nothing and takes the time as 0.
    void Attach(CRTD* rtd, CClock* clock) {
        m_rtd = rtd;
        m_clock = clock;
    }

    int Set(int32_t step, int32_t start, int32_t end, uint8_t flags, uint16_t index);
    void Start(bool restart);
    void Stop() { m_running = 0; }
    // 1 when the value stood at the start value on entry.
    int Increment();
    // Catch-up after a restart from the activation time to now: 1 when the
    // counter had no activation time (now becomes it).
    int Init();
    int Init(uint32_t now);
    void SetActivationTime(uint32_t t) { m_activationTime = t; }
    uint32_t GetActivationTime() const { return m_activationTime; }
    // Writes the field into the real-time data at once.
    void ToRTDBuffer();
    // The field text (exactly kFieldLength characters, terminated).
    void FormatField(char (&out)[kFieldLength + 1]) const;

    bool IsRunning() const { return m_running != 0; }
    bool IsFinished() const { return m_finished != 0; }
    int32_t GetValue() const { return m_value; }

private:
    uint8_t m_running = 0;
    uint8_t m_finished = 0;
    int32_t m_value = 0;
    int32_t m_start = 0;
    int32_t m_end = 0;
    int32_t m_step = 0;
    uint32_t m_activationTime = 0;
    uint8_t m_flags = 0;
    uint16_t m_index = 0;
    CRTD* m_rtd = nullptr;
    CClock* m_clock = nullptr;
};
