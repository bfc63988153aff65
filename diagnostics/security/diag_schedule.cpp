/*
 * Holds the collector's commands in a fixed array and tells which reads are due. An element's
 * attributes go through CUseDiagRdCmd or CUseDiagWrCmd into an entry, AddEntry copies that into
 * the next slot, and CheckEntries hands back slot indexes that GetEntry resolves. m_count marks
 * the end of the used slots; it goes back to 0 only when the whole table is cleared.
 */
#include "diagnostics/security/diag_schedule.h"

#include <cstdlib>
#include <cstring>

// Starts the countdown at the full period and marks the copy as in use, whatever e held in those
// fields. Slots freed earlier are not reused.
int CDiagScheduleMngr::AddEntry(CDiagScheduleEntry& e) {
    if (m_count >= kEntries) return 0;
    CDiagScheduleEntry& slot = m_entries[m_count++];
    slot = e;
    slot.free = 0;
    slot.countdown = e.period;
    return 1;
}

void CDiagScheduleMngr::AddEntry(CDiagScheduleEntry* e) {
    if (e) AddEntry(*e);
}

// The bound is the table size, not m_count, so a slot that was freed or not yet filled is also
// returned with 1; check its free field.
int CDiagScheduleMngr::GetEntry(CDiagScheduleEntry& out, unsigned short index) {
    if (index >= kEntries) return 0;
    out = m_entries[index];
    return 1;
}

CDiagScheduleEntry* CDiagScheduleMngr::GetEntry(unsigned short index) {
    return index < kEntries ? &m_entries[index] : nullptr;
}

void CDiagScheduleMngr::ClearAllEntries() {
    for (CDiagScheduleEntry& e : m_entries) e.ClearEntry();
    m_count = 0;
}

// Leaving m_count alone keeps the remaining entries at their indexes.
void CDiagScheduleMngr::ClearAllEntries(bool reads) {
    for (unsigned i = 0; i < m_count; i++) {
        CDiagScheduleEntry& e = m_entries[i];
        if (!e.free && (e.read != 0) == reads) e.ClearEntry();
    }
}

// Must be called once a second, as each call takes one off every running read command. An entry
// found at 0 is reported and reloaded in that same call, so a period of 0 is due on every call.
// Write commands are passed over.
void CDiagScheduleMngr::CheckEntries(unsigned short* due, unsigned short* dueCount) {
    *dueCount = 0;
    for (unsigned i = 0; i < m_count; i++) {
        CDiagScheduleEntry& e = m_entries[i];
        if (e.free || !e.read) continue;
        if (e.countdown != 0) {
            e.countdown--;
        } else {
            due[(*dueCount)++] = static_cast<unsigned short>(i);
            e.countdown = e.period;
        }
    }
}

namespace {

enum Field { kClid, kWcid, kCid, kHt, kGt, kCmdid, kRt, kPt, kPrms, kOther };

// By the name's first characters, as many as the key has, in this order.
Field Recognise(const char* name) {
    static const struct {
        const char* key;
        Field field;
    } kKeys[] = {{"CLID", kClid},   {"WCID", kWcid}, {"CID", kCid}, {"HT", kHt},    {"GT", kGt},
                 {"CMDID", kCmdid}, {"RT", kRt},     {"PT", kPt},   {"PRMS", kPrms}};
    // Matching is case-sensitive and by prefix: "HT1" is taken as HT, "ht" as kOther.
    for (const auto& k : kKeys)
        if (std::strncmp(name, k.key, std::strlen(k.key)) == 0) return k.field;
    return kOther;
}

// Text that doesn't start with a number gives 0.
unsigned long Number(const char* text) { return std::strtoul(text, nullptr, 10); }

// The entry is cleared first, so attributes that are absent leave cleared values and nothing
// survives from earlier use. The walk ends at the first null, including a name whose value is
// missing.
int Fill(CDiagScheduleEntry& e, const char** attributes, bool read) {
    e.ClearEntry();
    e.read = read ? 1 : 0;
    for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
        const char* v = attributes[i + 1];
        switch (Recognise(attributes[i])) {
            // Reads take their command id from CLID and writes from WCID; the one that doesn't fit
            // the kind is ignored.
            case kClid:
                if (read) e.commandId = uint32_t(Number(v));
                break;
            case kWcid:
                if (!read) e.commandId = uint32_t(Number(v));
                break;
            case kHt: e.table = uint8_t(Number(v)); break;
            case kGt: e.type = uint8_t(Number(v)); break;
            case kCmdid: e.value = uint16_t(Number(v)); break;
            case kRt: e.form = uint8_t(Number(v)); break;
            case kPt:
                if (read) e.period = uint32_t(Number(v));
                break;
            case kPrms:
                // A parameter that doesn't fit with its terminator is dropped whole, not cut
                // short.
                if (!read && std::strlen(v) < size_t(CDiagScheduleEntry::kParameterSize)) std::strcpy(e.parameter, v);
                break;
            case kCid:
            case kOther: break;
        }
    }
    return 1;
}

}  // namespace

int CUseDiagRdCmd::Use(CDiagScheduleEntry& e, const char** attributes) { return Fill(e, attributes, true); }

int CUseDiagWrCmd::Use(CDiagScheduleEntry& e, const char** attributes) { return Fill(e, attributes, false); }
