// The ten health checks. Each grades the growth of its counters since the
// last pass; the pass returns its worst grade and logs every item above 1.
#include "diagnostics/records/notifications.h"

namespace {

// Stands for "no data", both as a value a record can hold and as the preset for a variable whose
// read may fail, since a failed Read32 leaves its target alone.
constexpr uint32_t kNoData = 0xFFFFFFFFu;

// Growth since the previous value; a counter that went backwards belongs to
// a device that restarted and counts from 0.
uint32_t Delta(uint32_t now, uint32_t before) { return now >= before ? now - before : now; }

// Word positions in block 1. DisplayDataViolation treats the first two as the counters to grade
// and the third as the one that must have grown with them, so the order inside each array matters.
const unsigned short kMLCWords[3] = {26, 28, 30};
const unsigned short kDDWords[3] = {26, 30, 32};
constexpr unsigned short kTimeSinceReset = 4;

// The display link's nodes. A module's counters are in its controller's
// record (block 2): diagnostic time-outs at word 6, display-data violations
// at word 16; its error flags (bit 3 hot) and temperature in its dynamic
// block (1) at words 1 and 2. An MLC's four detection counters and its time
// since reset are in its dynamic block.
constexpr unsigned char kAv4MLC = CArvane4DiagnosticsDBS::kTableMLC, kAv4Module = CArvane4DiagnosticsDBS::kTableModule;
constexpr unsigned short kAv4ModDisplay = 16, kAv4ModDiagnostic = 6, kAv4ModFlags = 1;
const unsigned short kAv4Detection[4] = {20, 22, 28, 30};

}  // namespace

// The n of a log line: a module or an MLC by its index within its DD, a DD
// (its one item) by its own index.
int CNotifications::ItemNumber(unsigned char level, int dd, unsigned item) {
    return level == kLevelDD ? dd : int(item);
}

// Groups, ModuleLevel and Items let one loop serve both layouts: ports with display-link tables,
// or DDs with the ordinary levels. The outer index the checks call dd is therefore a port number
// while DisplayLinkFlag() is set.
unsigned CNotifications::Groups() const { return DisplayLinkFlag() ? GetNumberPorts() : unsigned(GetDDCount()); }

unsigned char CNotifications::ModuleLevel() const { return DisplayLinkFlag() ? kAv4Module : kLevelModule; }

// A display-link module is numbered straight through its port, so its count is the sum over the
// port's MLCs: MLCs with 2 and 3 modules give 5 items, numbered 0 to 4. A DD is its own single
// item, hence the final 1.
unsigned CNotifications::Items(unsigned char level, unsigned short dd) const {
    if (level == kAv4MLC) return GetNumberMLCs(dd);
    if (level == kAv4Module) {
        unsigned n = 0;
        for (unsigned m = 0; m < GetNumberMLCs(dd); m++) n += GetNumberMLCsMODs(dd, m);
        return n;
    }
    return level == kLevelModule ? GetNumMods(dd) : level == kLevelMLC ? GetNumMLCs(dd) : 1;
}

// Shared by the two module counter checks. The index at runs on across all groups, so previous
// must be sized and ordered as Init or InitArvane4 counted the modules. The return value is the
// worst grade, and it is 1 when nothing grew or the checks are off.
uint32_t CNotifications::ModCounterViolation(std::vector<uint32_t>& previous, unsigned short word, int32_t limit,
                                             const char* fmt) {
    uint32_t level = 1;
    if (!m_checksOn) return level;
    std::size_t at = 0;
    unsigned char table = ModuleLevel();
    for (unsigned dd = 0; dd < Groups(); dd++) {
        for (unsigned m = 0; m < Items(table, uint16_t(dd)); m++, at++) {
            uint32_t v = 0;
            // A module that can't be read is skipped with its baseline untouched, but at still
            // advances in the loop header, so the modules after it keep their own slots.
            if (at >= previous.size() || !Read32(uint16_t(dd), uint16_t(m), table, 2, word, &v) || v == kNoData)
                continue;
            uint32_t before = previous[at];
            // The baseline moves before grading, so a given growth is graded in one pass and
            // doesn't come back in the next.
            previous[at] = v;
            if (v == before) continue;
            uint32_t d = Delta(v, before);
            uint32_t g = Grade(Rate(d), limit);
            if (g > level) level = g;
            Log(g, fmt, int(m), int(d), int(g));
        }
    }
    return level;
}

// The layouts keep this counter at different words of block 2 (16 or 10) and log it with different
// spacing and line endings, but share the baselines in m_modDisplay and the limit.
uint32_t CNotifications::GetModDisplayDataViolation() {
    if (DisplayLinkFlag())
        return ModCounterViolation(m_modDisplay, kAv4ModDisplay, m_limits.displayData, "MDDE, n=%d, d=%d, l=%d\r\n");
    return ModCounterViolation(m_modDisplay, 10, m_limits.displayData, "MDDE,n=%d,d=%d,l=%d\n\r");
}

// Works like the display-data check, with its own baselines, words 6 or 2, and the diagnosticData
// limit.
uint32_t CNotifications::GetModDiagnosticDataViolation() {
    if (DisplayLinkFlag())
        return ModCounterViolation(m_modDiagnostic, kAv4ModDiagnostic, m_limits.diagnosticData,
                                   "MDGE, n=%d, d=%d, l=%d\r\n");
    return ModCounterViolation(m_modDiagnostic, 2, m_limits.diagnosticData, "MDGE,n=%d,d=%d,l=%d\n\r");
}

// Compares a flag bit between passes instead of a counter. A module that stays hot is graded in
// the pass where the bit appears and adds nothing afterwards until it has cooled and heated again.
// Baselines start at 0, so a module already hot at its first reading counts as turning hot.
uint32_t CNotifications::GetModOverTempViolation() {
    uint32_t level = 1;
    if (!m_checksOn) return level;
    std::size_t at = 0;
    bool av4 = DisplayLinkFlag();
    unsigned char table = ModuleLevel();
    unsigned short word = av4 ? kAv4ModFlags : 3;
    const char* fmt = av4 ? "MOTE, n=%d, d=%d, l=%d\r\n" : "MOTE,n=%d,d=%d,l=%d\n\r";
    for (unsigned dd = 0; dd < Groups(); dd++) {
        for (unsigned m = 0; m < Items(table, uint16_t(dd)); m++, at++) {
            uint16_t w = 0;
            if (at >= m_modStatus.size() || !Read16(uint16_t(dd), uint16_t(m), table, 1, word, &w)) continue;
            // Mask 8 is bit 3. A word going from 0 to 8 is a module turning hot, from 8 to 8 no
            // change, from 8 to 0 a cooling.
            bool was = m_modStatus[at] & 8, is = w & 8;
            m_modStatus[at] = w;
            // Only a module turning hot counts; cooling down moves the baseline.
            if (!is || was) continue;
            // The growth is the fixed value 8, the bit's own weight, so the grade depends on the
            // overTemperature limit alone and is the same for every module.
            uint32_t g = Grade(Rate(8), m_limits.overTemperature);
            if (g > level) level = g;
            Log(g, fmt, int(m), 8, int(g));
        }
    }
    return level;
}

// Grades an item only when its third counter grew together with at least one of the first two; the
// larger rate of those two sets the grade. All three values must hold data, otherwise the item
// keeps its old baselines and is skipped.
uint32_t CNotifications::DisplayDataViolation(unsigned char level, const unsigned short words[3],
                                              std::vector<Counters3>& previous, const char* fmt) {
    uint32_t worst = 1;
    if (!m_checksOn) return worst;
    std::size_t at = 0;
    for (int dd = 0; dd < GetDDCount(); dd++) {
        for (unsigned i = 0; i < Items(level, uint16_t(dd)); i++, at++) {
            uint32_t v[3];
            bool valid = at < previous.size();
            // Reading stops at the first missing value, leaving the rest of v unset, so v may be
            // used only when valid is still true.
            for (int k = 0; k < 3 && valid; k++)
                valid = Read32(uint16_t(dd), uint16_t(i), level, 1, words[k], &v[k]) && v[k] != kNoData;
            if (!valid) continue;
            Counters3& p = previous[at];
            uint32_t d1 = Delta(v[0], p.v[0]), d2 = Delta(v[1], p.v[1]);
            // Unlike the first two, the third counter going backwards counts as no growth. From
            // (5, 5, 100) to (7, 5, 40) the growths are 2, 0 and 0: nothing is graded, yet the
            // baselines become (7, 5, 40) and the next pass compares with those.
            uint32_t d3 = v[2] > p.v[2] ? v[2] - p.v[2] : 0;
            p.v[0] = v[0], p.v[1] = v[1], p.v[2] = v[2];
            if (!d3 || (!d1 && !d2)) continue;
            uint64_t r1 = Rate(d1), r2 = Rate(d2);
            uint32_t g = Grade(r1 > r2 ? r1 : r2, m_limits.displayData);
            if (g > worst) worst = g;
            Log(g, fmt, ItemNumber(level, dd, i), int(d1), int(d2), int(d3), int(g));
        }
    }
    return worst;
}

uint32_t CNotifications::GetMLCDisplayDataViolation() {
    if (DisplayLinkFlag()) return Av4DetectionViolation();
    return DisplayDataViolation(kLevelMLC, kMLCWords, m_mlcDisplay, "MLCDDE,n=%d,d1=%d,d2=%d,d3=%d,l=%d\n\r");
}

// The display link has no DD-level check. Its 0 lies below the good level 1, so GetDisplayHealth,
// which keeps the maximum, is not affected by it.
uint32_t CNotifications::GetDDDisplayDataViolation() {
    if (DisplayLinkFlag()) return 0;
    return DisplayDataViolation(kLevelDD, kDDWords, m_ddDisplay, "DDDDE,n=%d,d1=%d,d2=%d,d3=%d,l=%d\n\r");
}

// Looks at the present state, not at growth: it needs no previous values and therefore runs even
// when m_checksOn is 0. An item is in violation when its time since reset reads 0 or when the
// values its rule names are all without data; the level is then 8 whatever the limits.
uint32_t CNotifications::DiagnosticDataViolation(unsigned char level, const unsigned short words[3], const char* fmt) {
    uint32_t worst = 1;
    for (int dd = 0; dd < GetDDCount(); dd++) {
        for (unsigned i = 0; i < Items(level, uint16_t(dd)); i++) {
            // The presets matter because the results of the reads below are ignored: a value that
            // can't be read stays kNoData and counts as missing.
            uint32_t a = kNoData, b = kNoData, c = kNoData, t = kNoData;
            Read32(uint16_t(dd), uint16_t(i), level, 1, words[0], &a);
            Read32(uint16_t(dd), uint16_t(i), level, 1, words[1], &b);
            Read32(uint16_t(dd), uint16_t(i), level, 1, words[2], &c);
            Read32(uint16_t(dd), uint16_t(i), level, 1, kTimeSinceReset, &t);
            // The MLC's rule looks at its first two counters, the DD's at all three.
            bool none = a == kNoData && b == kNoData && (level == kLevelMLC ? t == kNoData : c == kNoData);
            // For an MLC with no data in its first two counters, a time of 500 still clears it,
            // while kNoData there makes it a violation. A DD with no data in all three counters is
            // a violation even with a time of 500.
            if (t != 0 && !none) continue;
            worst = 8;
            Log(8, fmt, ItemNumber(level, dd, i));
        }
    }
    return worst;
}

uint32_t CNotifications::GetMLCDiagnosticDataViolation() {
    if (DisplayLinkFlag()) return Av4MLCDiagnosticViolation();
    return DiagnosticDataViolation(kLevelMLC, kMLCWords, "mlc diag violation %d\n\r");
}

uint32_t CNotifications::GetDDDiagnosticDataViolation() {
    if (DisplayLinkFlag()) return 0;
    return DiagnosticDataViolation(kLevelDD, kDDWords, "DD diag data violation %d\n\r");
}

// Detects a reset by the time since reset falling between two passes: 500 followed by 20 adds one
// to the count. Several resets between passes thus count as one. The three counters serve only to
// show that the item has data; their values are not compared.
uint32_t CNotifications::ResetViolation(unsigned char level, const unsigned short words[3],
                                        std::vector<Reset>& previous, bool logResets, const char* fmt) {
    uint32_t worst = 1;
    if (!m_checksOn) return worst;
    std::size_t at = 0;
    for (int dd = 0; dd < GetDDCount(); dd++) {
        for (unsigned i = 0; i < Items(level, uint16_t(dd)); i++, at++) {
            if (at >= previous.size()) continue;
            uint32_t v[3], t = 0;
            bool valid = true;
            for (int k = 0; k < 3 && valid; k++)
                valid = Read32(uint16_t(dd), uint16_t(i), level, 1, words[k], &v[k]) && v[k] != kNoData;
            if (!valid || !Read32(uint16_t(dd), uint16_t(i), level, 1, kTimeSinceReset, &t)) continue;
            Reset& r = previous[at];
            // The stored time starts at 0, so the first reading can't look like a reset and just
            // sets the baseline.
            if (r.time > t) r.count++;
            r.time = t;
            if (!r.count) continue;
            // The count is graded directly, without Rate. With the default limit of 4, one reset
            // gives 6, two or three give 7, and four give 8.
            uint32_t g = Grade(r.count, m_limits.resets);
            if (g > worst) worst = g;
            // With logResets the count is cleared once handed to Log, even if Log drops the line
            // because logging is off. Without it the count stays and keeps adding up over later
            // calls, so the same resets are graded again.
            if (logResets) {
                Log(g, fmt, ItemNumber(level, dd, i), int(r.count));
                r.count = 0;
            }
        }
    }
    return worst;
}

uint32_t CNotifications::GetMLCResetViolation(bool logResets) {
    if (DisplayLinkFlag()) return Av4MLCResetViolation(logResets);
    return ResetViolation(kLevelMLC, kMLCWords, m_mlcReset, logResets, "MLCRV dev=%d,num=%d\n\r");
}

uint32_t CNotifications::GetDDResetViolation(bool logResets) {
    if (DisplayLinkFlag()) return 0;
    return ResetViolation(kLevelDD, kDDWords, m_ddReset, logResets, "DDRV dev=%d,num=%d\n\r");
}

// Has one baseline per DD and reads its count through GetCommErr, not from a block. The loop also
// stops at the size of m_ddComm, so a DD count larger than the one Init saw can't index past the
// vector.
uint32_t CNotifications::GetDDCommunicationViolation() {
    if (DisplayLinkFlag()) return 0;
    uint32_t worst = 1;
    if (!m_checksOn) return worst;
    for (int dd = 0; dd < GetDDCount() && std::size_t(dd) < m_ddComm.size(); dd++) {
        unsigned long count = 0;
        GetCommErr(uint16_t(dd), &count, nullptr, nullptr);
        uint32_t now = uint32_t(count), before = m_ddComm[std::size_t(dd)];
        if (now == before) continue;
        m_ddComm[std::size_t(dd)] = now;
        uint32_t d = Delta(now, before);
        uint32_t g = Grade(Rate(d), m_limits.ddComm);
        if (g > worst) worst = g;
        Log(g, "DDCV,n=%d,d=%d,l=%d\n\r", dd, int(d), int(g));
    }
    return worst;
}

// True when at least one of the four counters has data. The others stay kNoData in v, so a caller
// that uses the values must test each one.
bool CNotifications::Av4Detection(unsigned port, unsigned mlc, uint32_t v[4]) {
    bool none = true;
    for (int k = 0; k < 4; k++) {
        v[k] = kNoData;
        Read32(uint16_t(port), uint16_t(mlc), kAv4MLC, 1, kAv4Detection[k], &v[k]);
        none = none && v[k] == kNoData;
    }
    return !none;
}

// Any one growing counter is enough here, and the fastest of the four sets the grade. From {3, 4,
// 9, 9} to {5, none, 9, 9} the growths are 2, 0, 0 and 0, so Rate(2) is graded and the second
// baseline stays 4.
uint32_t CNotifications::Av4DetectionViolation() {
    uint32_t worst = 1;
    if (!m_checksOn) return worst;
    std::size_t at = 0;
    for (unsigned p = 0; p < Groups(); p++) {
        for (unsigned i = 0; i < GetNumberMLCs(p); i++, at++) {
            uint32_t v[4];
            if (at >= m_av4Detection.size() || !Av4Detection(p, i, v)) continue;
            uint32_t* before = m_av4Detection[at].v;
            uint32_t d[4];
            uint64_t rate = 0;
            bool grew = false;
            for (int k = 0; k < 4; k++) {
                // A counter without data keeps its previous value.
                d[k] = v[k] == kNoData ? 0 : Delta(v[k], before[k]);
                if (v[k] != kNoData) before[k] = v[k];
                grew = grew || d[k];
                uint64_t r = Rate(d[k]);
                if (r > rate) rate = r;
            }
            if (!grew) continue;
            uint32_t g = Grade(rate, m_limits.displayData);
            if (g > worst) worst = g;
            Log(g, "MLCDDE, n=%d, d1=%d, d2=%d, d3=%d, d4=%d, l=%d\r\n", int(i), int(d[0]), int(d[1]), int(d[2]),
                int(d[3]), int(g));
        }
    }
    return worst;
}

// Keeps no baselines, so it runs without m_checksOn. An MLC passes when it has data in some
// detection counter and its time is not 0; a time that can't be read stays kNoData and is no
// violation by itself.
uint32_t CNotifications::Av4MLCDiagnosticViolation() {
    uint32_t worst = 1;
    for (unsigned p = 0; p < Groups(); p++) {
        for (unsigned i = 0; i < GetNumberMLCs(p); i++) {
            uint32_t v[4], t = kNoData;
            bool data = Av4Detection(p, i, v);
            Read32(uint16_t(p), uint16_t(i), kAv4MLC, 1, kTimeSinceReset, &t);
            if (data && t != 0) continue;
            worst = 8;
            Log(8, "mlc diag violation %d\r\n", int(i));
        }
    }
    return worst;
}

// Counts falling times as ResetViolation does and shares m_mlcReset with it, sized here by
// InitArvane4. It differs in what it asks for first: data in any one of four counters, not in all
// three.
uint32_t CNotifications::Av4MLCResetViolation(bool logResets) {
    uint32_t worst = 1;
    if (!m_checksOn) return worst;
    std::size_t at = 0;
    for (unsigned p = 0; p < Groups(); p++) {
        for (unsigned i = 0; i < GetNumberMLCs(p); i++, at++) {
            uint32_t v[4], t = 0;
            if (at >= m_mlcReset.size() || !Av4Detection(p, i, v) ||
                !Read32(uint16_t(p), uint16_t(i), kAv4MLC, 1, kTimeSinceReset, &t))
                continue;
            Reset& r = m_mlcReset[at];
            if (r.time > t) r.count++;
            r.time = t;
            if (!r.count) continue;
            uint32_t g = Grade(r.count, m_limits.resets);
            if (g > worst) worst = g;
            if (logResets) {
                Log(g, "MLCRV dev=%d, num=%d\r\n", int(i), int(r.count));
                r.count = 0;
            }
        }
    }
    return worst;
}
