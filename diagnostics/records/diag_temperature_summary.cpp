// The display link's module temperatures summed up per sign, and the target
// temperature that follows them.
#include "diagnostics/records/handles_diagnostic_data.h"
#include "platform/monitor.h"

#include <algorithm>

namespace {
// A module without a sensor reports this.
constexpr int16_t kNoSensor = 0x7F7F;

// Holds a port's sum within its 16-bit field: 400 modules at 100 degrees make 40000, which is kept
// as 32767.
int16_t Saturate16(int32_t v) { return int16_t(std::max<int32_t>(INT16_MIN, std::min<int32_t>(INT16_MAX, v))); }
}  // namespace

// Rebuilds each port's summary from the readings not yet taken, lets Accumulate_Diagnostics_Data
// merge them, then publishes the result for TakeModuleTemperatures.
void CHandlesDiagnosticData::Process_Arvane4_Temperatures() {
    CArvane4DiagnosticsDBS::Guard lock(*this);
    uint32_t hot = 0;
    for (unsigned p = 0; p < GetNumberPorts() && p < 4; p++) {
        PortTemperature t;
        int32_t sum = 0;
        uint32_t n = 0;
        unsigned modules = 0;
        // Modules are numbered through the whole port, across its MLCs.
        for (unsigned m = 0; m < GetNumberMLCs(p); m++) modules += GetNumberMLCsMODs(p, m);
        for (unsigned m = 0; m < modules; m++) {
            CAV4DiagMODTempData d;
            if (!GetModTempData(p, m, d)) continue;
            // Only a reading newer than the one last taken counts.
            if (d.timeStamp == d.processed) continue;
            // Marked as taken before the value is checked, so a rejected reading is not looked at
            // again until its time stamp changes.
            UpdateModPreviousProcessedTimestamp(p, m, d.timeStamp);
            // 127 is rejected too, since as a mean it stands for no reading.
            if (d.temperature == kNoSensor || d.temperature < INT8_MIN || d.temperature > INT8_MAX - 1) continue;
            int8_t c = int8_t(d.temperature);
            if (c > t.maximum) t.maximum = c;
            if (c < t.minimum) t.minimum = c;
            if (c >= m_hotLimit) hot++;
            sum += c;
            n++;
        }
        if (n) {
            t.mean = int8_t(sum / int32_t(n));
            t.sum = Saturate16(sum);
            t.modules = uint16_t(n);
        }
        m_port[p] = t;
    }
    Accumulate_Diagnostics_Data();
    if (!m_sign.modules) return;  // nothing new: the last summary stands
    // The summary's fields are unsigned, so a mean below zero is published as 0.
    m_moduleTemps.average = uint8_t(m_sign.mean < 0 ? 0 : m_sign.mean);
    m_moduleTemps.highest = uint8_t(m_sign.maximum < 0 ? 0 : m_sign.maximum);
    m_moduleTemps.hot = hot;
    m_moduleTemps.modules = m_sign.modules;
    m_moduleTemps.newData = 1;
}

ModuleTemperatureSummary CHandlesDiagnosticData::TakeModuleTemperatures() {
    CArvane4DiagnosticsDBS::Guard lock(*this);
    ModuleTemperatureSummary s = m_moduleTemps;
    m_moduleTemps.newData = 0;
    return s;
}

// Weights each port's mean by its module count: 10 modules at 30 and 30 at 50 give 1800 / 40 = 45,
// not 40.
void CHandlesDiagnosticData::Accumulate_Diagnostics_Data() {
    SignTemperature s;
    int32_t weighted = 0;
    uint32_t modules = 0;
    for (unsigned p = 0; p < GetNumberPorts() && p < 4; p++) {
        PortTemperature& t = m_port[p];
        if (!IsOutputEnabled(p)) {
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
    s.mean = modules ? int8_t(weighted / int32_t(modules)) : int8_t(127);
    m_sign = s;
}

// One step per call, steered by the counters gathered since the last. With counters 50, 5, 30, 20
// and 10 percent the goal is 10: the first is above it and the second is not, so the target rises
// by 1; a second counter of 12 would make it 3.
void CHandlesDiagnosticData::Calculate_New_Target_Point_Temperature(uint32_t percent, bool override) {
    if (m_sign.mean == 127) {
        m_target = 48;
    } else if (m_target == 127) {
        m_target = uint8_t(m_sign.mean);
    } else {
        uint64_t goal = (uint64_t(m_counter[0]) + m_counter[2] + m_counter[3]) * percent / 100;
        if (goal >= 0x10000) mon_printf("Error!!, to large a target Goal\n\r");
        if (!override && m_counter[0] < goal) {
            m_target--;
        } else if (!override && m_counter[0] > goal && m_counter[1] <= goal) {
            // Both raises stop at 125, which keeps a rising target clear of the marker 127.
            if (126 - m_target > 1) m_target++;
        } else if (override || (m_counter[0] > goal && m_counter[1] > goal)) {
            if (126 - m_target > 3) m_target = uint8_t(m_target + 3);
        }
    }
    for (uint32_t& c : m_counter) c = 0;
}
