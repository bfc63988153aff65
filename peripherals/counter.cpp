/*
 * Counts from a start value to an end value and writes the result as a text field of fixed width
 * for the real-time data. Set loads the settings and Start lets it run; Increment then moves the
 * value by one step and, with kRefresh, sends it out through ToRTDBuffer. Init instead works out
 * the value from the time passed since activation.
 */
#include "peripherals/counter.h"

#include <cstdio>
#include <cstring>

#include "peripherals/rtd.h"
#include "platform/clock.h"

int CCounter::Set(int32_t step, int32_t start, int32_t end, uint8_t flags, uint16_t index) {
    m_step = step;
    m_start = start;
    m_end = end;
    m_flags = flags;
    m_index = index;
    m_value = start;
    m_finished = 0;
    return 1;
}

void CCounter::Start(bool restart) {
    if (restart) {
        m_value = m_start;
        m_finished = 0;
    }
    m_running = 1;
}

int CCounter::Increment() {
    const int atStart = m_value == m_start ? 1 : 0;
    if (m_running && !m_finished) {
        const int64_t units = m_step < 0 ? -int64_t{m_step} : int64_t{m_step};
        // Moves one unit at a time so that it cannot pass the end: from 8 with step 5 and end 10
        // it stops at 10. Landing exactly on the end sets m_finished only at the next call.
        for (int64_t i = 0; i < units; ++i) {
            if (m_value == m_end) {
                m_finished = 1;
                break;
            }
            m_value += m_step > 0 ? 1 : -1;
        }
    }
    if (m_flags & kRefresh) ToRTDBuffer();
    return atStart;
}

int CCounter::Init() { return Init(m_clock ? static_cast<uint32_t>(m_clock->GetLocalTime()) : 0u); }

// The first call with a time stores it as the activation and returns 1; later calls return 0.
int CCounter::Init(uint32_t now) {
    if (m_activationTime == 0) {
        m_activationTime = now;
        return 1;
    }
    if (now <= m_activationTime) return 0;
    const int64_t elapsed = int64_t{now} - m_activationTime;
    bool beyond;
    if (m_flags & kSigned) {
        const int64_t travel = elapsed * m_step;
        const int64_t span = int64_t{m_end} - m_start;
        beyond = (travel < 0 ? -travel : travel) > (span < 0 ? -span : span);
    } else {
        // Unsigned counters compare bit patterns, so an end of 3,000,000,000, negative as int32_t,
        // still lies above 0.
        const uint64_t step = static_cast<uint32_t>(m_step < 0 ? -int64_t{m_step} : m_step);
        const uint32_t s = static_cast<uint32_t>(m_start), e = static_cast<uint32_t>(m_end);
        beyond = static_cast<uint64_t>(elapsed) * step > uint64_t{e >= s ? e - s : s - e};
    }
    if (beyond) {
        m_value = m_end;
        m_finished = 1;
    } else {
        // Start 100, step -2 and 30 seconds give 40.
        m_value = static_cast<int32_t>(m_start + elapsed * m_step);
    }
    return 0;
}

void CCounter::FormatField(char (&out)[kFieldLength + 1]) const {
    const bool negative = (m_flags & kSigned) && m_value < 0;
    // Unsigned counters show their value's bits as an unsigned number.
    const uint64_t magnitude =
        negative ? static_cast<uint64_t>(-int64_t{m_value}) : uint64_t{static_cast<uint32_t>(m_value)};
    char body[32];
    if (m_flags & kDaysAndTime) {
        uint64_t days = magnitude / 86400;
        if (days > 999) days = 999;  // the field has three digits for them
        const unsigned rest = static_cast<unsigned>(magnitude % 86400);
        // 90,061 seconds become 001 01:01.01, twelve characters like the other formats.
        std::snprintf(body, sizeof body, "%03u %02u:%02u.%02u", static_cast<unsigned>(days), rest / 3600,
                      rest / 60 % 60, rest % 60);
    } else if (m_flags & kPlain) {
        std::snprintf(body, sizeof body, "%-12llu", static_cast<unsigned long long>(magnitude));
    } else if (m_flags & kZeroFill) {
        std::snprintf(body, sizeof body, "%012llu", static_cast<unsigned long long>(magnitude));
    } else {
        std::snprintf(body, sizeof body, "%12llu", static_cast<unsigned long long>(magnitude));
    }
    out[0] = negative ? '-' : '+';
    std::memcpy(out + 1, body, kFieldLength - 1);
    out[kFieldLength] = '\0';
}

void CCounter::ToRTDBuffer() {
    if (m_rtd == nullptr) return;
    char field[kFieldLength + 1];
    FormatField(field);
    m_rtd->Write(m_index, field, kFieldLength, true);
}
