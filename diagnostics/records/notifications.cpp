// Display health: start-up, the evaluation, the display temperature and the
// event log lines.
#include "diagnostics/records/notifications.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "diagnostics/records/diag_value_outlets.h"
#include "hw/byteorder.h"

// Level 1 is also what GetDisplayHealth returns if evaluation is switched off before the first
// pass.
CNotifications::CNotifications() {
    SetEvaluationEnabled(true);
    m_status.critical = 0;
    m_status.level = 1;
}

uint64_t CNotifications::Rate(uint64_t delta) {
    // Growth per ten minutes as a rate per hour, times five.
    uint64_t r = delta > (UINT64_MAX / 3600) ? UINT64_MAX : delta * 3600 / 120 * 5;
    // The cap keeps the result well inside int64_t, to which Grade converts it for the signed
    // comparison with the limit.
    return r > UINT32_MAX ? UINT32_MAX : r;
}

// The fractions are integer divisions. Limit 30 gives 8 from 30, 7 from 15, 6 from 10 and 1 for 9;
// limit 4 gives 6 from 1, since 4 / 3 is 1. A limit of 0 grades everything 8.
uint32_t CNotifications::Grade(uint64_t rate, int32_t limit) {
    int64_t r = int64_t(rate), l = limit;
    if (r >= l) return 8;
    if (r >= l / 2) return 7;
    if (r >= l / 3) return 6;
    return 1;
}

// Lines longer than 119 characters are cut. The buffer is a member and is overwritten by the next
// line.
void CNotifications::Log(uint32_t grade, const char* fmt, ...) {
    if (!m_logging || grade <= 1) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(m_logLine, sizeof m_logLine, fmt, ap);
    va_end(ap);
    Outlets().Log(kLogType, m_logLine);
}

// On false *v is untouched; the checks that preset kNoData and ignore the result depend on this.
bool CNotifications::Read32(unsigned short dd, unsigned short index, unsigned char level, unsigned char block,
                            unsigned short word, uint32_t* v) {
    unsigned char b[8];
    if (!GetDataBaseValue(dd, index, level, block, word, 12, nullptr, b, sizeof b)) return false;
    *v = bo::get_be32(b);
    return true;
}

bool CNotifications::Read16(unsigned short dd, unsigned short index, unsigned char level, unsigned char block,
                            unsigned short word, uint16_t* v) {
    unsigned char b[8];
    if (!GetDataBaseValue(dd, index, level, block, word, 10, nullptr, b, sizeof b)) return false;
    *v = bo::get_be16(b);
    return true;
}

// The totals must follow the same DD-by-DD walk as the checks, which find an item's slot by a
// running index.
void CNotifications::Init() {
    if (DisplayLinkFlag()) {
        InitArvane4();
        return;
    }
    std::size_t mods = 0, mlcs = 0, dds = std::size_t(GetDDCount());
    for (int dd = 0; dd < GetDDCount(); dd++) {
        mods += GetNumMods(uint16_t(dd));
        mlcs += GetNumMLCs(uint16_t(dd));
    }
    // Cleared first and set again after the last assign, so a failed allocation halfway, with some
    // vectors resized and others not, leaves the checks off.
    m_checksOn = 0;
    try {
        m_modDisplay.assign(mods, 0);
        m_modDiagnostic.assign(mods, 0);
        m_modStatus.assign(mods, 0);
        m_mlcReset.assign(mlcs, Reset());
        m_ddReset.assign(dds, Reset());
        m_ddComm.assign(dds, 0);
        m_ddDisplay.assign(dds, Counters3());
        m_mlcDisplay.assign(mlcs, Counters3());
        m_checksOn = 1;
    } catch (const std::bad_alloc&) {
        // Without the previous values no check can run; they stay off.
    }
}

// Init has to come first: while m_checksOn is 0 the growth checks return before taking a baseline,
// and m_ready lets this body run only once.
void CNotifications::SetDBReady() {
    if (m_ready) return;
    m_ready = 1;
    // Baselines only: nothing is logged, whatever the counters hold.
    uint8_t logging = m_logging;
    // Baselines start at 0, so this pass sees whole counter values as growth; with logging off
    // they produce no lines.
    m_logging = 0;
    GetModDisplayDataViolation();
    GetModDiagnosticDataViolation();
    GetModOverTempViolation();
    GetMLCDisplayDataViolation();
    GetMLCDiagnosticDataViolation();
    GetMLCResetViolation(true);
    GetDDDisplayDataViolation();
    GetDDDiagnosticDataViolation();
    GetDDResetViolation(true);
    GetDDCommunicationViolation();
    GetDisplayTemp();
    m_logging = logging;
    Outlets().UpdateConnections();
}

// Every check moves its baselines, so each call grades only what happened since the previous one.
// With evaluation off, the last level is returned and no counter is read.
uint32_t CNotifications::GetDisplayHealth() {
    if (!EvaluationEnabled()) return m_status.level;
    uint32_t level = 1;
    auto worst = [&](uint32_t l) { level = l > level ? l : level; };
    worst(GetModDisplayDataViolation());
    worst(GetModDiagnosticDataViolation());
    worst(GetModOverTempViolation());
    worst(GetMLCDisplayDataViolation());
    worst(GetMLCDiagnosticDataViolation());
    worst(GetMLCResetViolation(true));
    worst(GetDDDisplayDataViolation());
    worst(GetDDDiagnosticDataViolation());
    worst(GetDDResetViolation(true));
    worst(GetDDCommunicationViolation());
    m_status.level = level;
    m_status.critical = level == 8 ? 1 : 0;
    return level;
}

int32_t CNotifications::GetDisplayTemp() {
    // Wide enough for every module of the largest layout.
    int64_t sum = 0, count = 0;
    // The display link's modules keep their temperature at word 2.
    unsigned short word = DisplayLinkFlag() ? 2 : 4;
    unsigned char level = ModuleLevel();
    for (unsigned dd = 0; dd < Groups(); dd++) {
        for (unsigned m = 0; m < Items(level, uint16_t(dd)); m++) {
            uint16_t t = 0;
            // 0x7F7F marks a module without a reading and is left out of both sum and count.
            if (!Read16(uint16_t(dd), uint16_t(m), level, 1, word, &t) || t == 0x7F7F) continue;
            // The display link's nodes report below-zero temperatures signed.
            sum += DisplayLinkFlag() ? int16_t(t) : int32_t(t);
            count++;
        }
    }
    // No sensor at all: the last temperature stands.
    if (count) m_displayTemperature = int32_t((sum / count) * 9 / 5 + 32);
    return m_displayTemperature;
}

// The DD vectors are not sized here because the DD checks return early under the display link.
void CNotifications::InitArvane4() {
    std::size_t mods = 0, mlcs = 0;
    for (unsigned p = 0; p < GetNumberPorts(); p++) {
        mlcs += GetNumberMLCs(p);
        for (unsigned m = 0; m < GetNumberMLCs(p); m++) mods += GetNumberMLCsMODs(p, m);
    }
    m_checksOn = 0;
    try {
        m_modDisplay.assign(mods, 0);
        m_modDiagnostic.assign(mods, 0);
        m_modStatus.assign(mods, 0);
        m_mlcReset.assign(mlcs, Reset());
        m_av4Detection.assign(mlcs, Counters4());
        m_checksOn = 1;
    } catch (const std::bad_alloc&) {
        // Without the previous values no check can run; they stay off.
    }
}
