// The display link's module temperatures summed up per sign, and the target
// temperature that follows them.
#include "diagnostics/handles_diagnostic_data.h"
#include "platform/monitor.h"

// Builds the sign's figures in a local record and stores them at the end. The mean is weighted by
// module count: 10 modules at 30 and 30 at 40 give 1500 / 40 = 37, the fraction dropped.
void CHandlesDiagnosticData::Accumulate_Diagnostics_Data() {
    SignTemperature s;
    int32_t weighted = 0;
    uint32_t modules = 0;
    for (unsigned p = 0; p < GetNumberPorts() && p < 4; p++) {
        PortTemperature& t = m_port[p];
        if (!IsOutputEnabled(p)) {
            // Clears the readings of a port that is switched off, so that old ones do not linger.
            t = PortTemperature();
            continue;
        }
        if (!t.modules) continue;
        weighted += int32_t(t.mean) * t.modules;
        modules += t.modules;
        if (t.maximum > s.maximum) s.maximum = t.maximum;
        if (t.minimum < s.minimum) s.minimum = t.minimum;
        s.sum = int16_t(s.sum + t.sum);
        s.sum2 = int16_t(s.sum2 + t.sum2);
    }
    s.modules = uint16_t(modules);
    // 127 means no module reported; the target calculation tests for it.
    s.mean = modules ? int8_t(weighted / int32_t(modules)) : int8_t(127);
    m_sign = s;
}

void CHandlesDiagnosticData::Calculate_New_Target_Point_Temperature(uint32_t percent, bool override) {
    if (m_sign.mean == 127) {
        m_target = 48;
    } else if (m_target == 127) {
        m_target = uint8_t(m_sign.mean);
    } else {
        // m_counter[1] is left out of the total. With 20, 30 and 50 in the others and 25 percent,
        // the goal is 25; 20 is below it, so the target drops by one.
        uint64_t goal = (uint64_t(m_counter[0]) + m_counter[2] + m_counter[3]) * percent / 100;
        if (goal >= 0x10000) mon_printf("Error!!, to large a target Goal\n\r");
        if (!override && m_counter[0] < goal) {
            m_target--;
        } else if (!override && m_counter[0] > goal && m_counter[1] <= goal) {
            // This limit and the one for the step of three both keep a raised target at 125 or
            // below.
            if (126 - m_target > 1) m_target++;
        } else if (override || (m_counter[0] > goal && m_counter[1] > goal)) {
            if (126 - m_target > 3) m_target = uint8_t(m_target + 3);
        }
    }
    // Counting starts afresh after each call, whichever case was taken.
    for (uint32_t& c : m_counter) c = 0;
}
