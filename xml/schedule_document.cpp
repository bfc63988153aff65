// Schedule files: root SCH, one ENT per entry holding one trigger and one
// action element; and the old binary schedule form.
#include <cstring>
#include <ctime>

#include "content/schedule_manager.h"
#include "platform/calendar.h"
#include "xml/doc_store.h"
#include "xml/doc_writer.h"
#include "xml/schedule_tables.h"
#include "xml/scratch_records.h"
#include "xml/xml_text.h"

using namespace xmltext;
using schedxml::kEntryElements;

void CScheduleManager::ReadScheduleEntryStart(const char** atts) {
    CScheduleEntry& e = ScratchRecord<CScheduleEntry>();
    e.action = 0;
    e.trigger = 0;
    e.owner = 0;
    ReadAttrs(atts, schedxml::kEnt, e);
}

bool CScheduleManager::ReadScheduleChild(const char* name, const char** atts) {
    CScheduleEntry& e = ScratchRecord<CScheduleEntry>();
    for (const schedxml::EntryElement& k : kEntryElements) {
        if (!NameIs(name, k.element->name)) continue;
        if (k.action)
            e.action = k.action;
        else
            e.trigger = k.trigger;
        if (k.clear) k.clear(e);
        ReadAttrs(atts, *k.element, e);
        break;
    }

    if (!e.action || !e.trigger) return false;
    // Message-like entries of owner 1 are the hosts' own and are placed again
    // by them; counter and blanking entries are kept.
    if (!(e.owner == 1 && e.action < kActCounterInc)) AddEntry(reinterpret_cast<unsigned char*>(&e));
    e.name[0] = '\0';
    return true;
}

// ---- writer ----

namespace {

constexpr const char* kEol = "\n";

// The line of the entry's trigger (trigger true) or action; none for a code
// no element gives.
bool EntryLine(Builder& out, const CScheduleEntry& e, bool trigger) {
    for (const schedxml::EntryElement& k : kEntryElements)
        if (trigger ? k.trigger && k.trigger == e.trigger : k.action && k.action == e.action)
            return WriteLine(out, *k.element, e, kEol);
    return out.ok();
}

}  // namespace

int CScheduleManager::WriteSchedule(char* name) {
    if (!name) return 0;
    docstore::WriteBufferHold hold;
    char* buf = hold.chars();
    if (!buf) return 0;

    // Pass 1 adds up the length (no buffer), pass 2 builds each line and
    // appends it to the in-place file made at exactly that length.
    std::size_t total = 0;
    for (int pass = 0; pass < 2; pass++) {
        Builder out(pass ? buf : nullptr, pass ? docstore::kWriteBufferSize : 0);
        auto line = [&](auto&& build) {
            out.Mark();
            build();
            if (pass == 1 && out.ok() && out.SinceMarkSize())
                return docstore::FlashAppend(name, out.SinceMark(), out.SinceMarkSize()) == 0;
            return out.ok();
        };
        if (pass == 1 && docstore::FlashAdd(name, "i", nullptr, total) != 0) return 0;
        bool ok = line([&] { out.Add("<SCH>\n"); });
        for (unsigned char i = 0; ok && i < m_schedule.GetSize(); i++) {
            const CScheduleEntry* e = m_schedule.GetEntry(i);
            if (e->owner != 1) continue;
            ok = line([&] { WriteLine(out, schedxml::kEnt, *e, kEol); }) && line([&] { EntryLine(out, *e, true); }) &&
                 line([&] { EntryLine(out, *e, false); }) && line([&] { out.Add("</ENT>\n"); });
        }
        ok = ok && line([&] { out.Add("</SCH>"); });
        if (!ok) return 0;
        total = out.size();
    }
    return 1;
}

// ---- the old binary form ----

int CScheduleManager::LoadnConvertOldPlrSchedule(char* name) {
    constexpr std::size_t kRecord = 32;
    constexpr std::size_t kRecords = 40;
    constexpr std::size_t kTextAt = 11;
    if (!name) return 0;
    unsigned char* buf = docstore::GetConvertBuffer();
    if (!buf) return 0;
    struct Release {
        ~Release() { docstore::PutConvertBuffer(); }
    } release;
    // Forty records fit many times over: a larger file is not an old schedule.
    // A host's copy on the card is the one sent last (see ParseFile).
    long len = -1;
    std::size_t size = 0;
    if (docstore::IsCardReady() && docstore::CardSize(name, &size)) {
        if (size > docstore::kConvertBufferSize) return 0;
        len = docstore::CardRead(name, 0, buf, size);
        if (len >= 0 && std::size_t(len) != size) return 0;
    } else {
        len = docstore::FlashRead(name, buf, docstore::kConvertBufferSize);
    }
    if (len < 0) return 0;

    struct tm now;
    utc_breakdown(int64_t(docstore::LocalSeconds()), &now);
    // Only whole records that the file holds are read.
    std::size_t records = std::size_t(len) / kRecord;
    if (records > kRecords) records = kRecords;
    for (std::size_t r = 0; r < records; r++) {
        const unsigned char* b = buf + r * kRecord;
        if (b[0] != 1 && b[0] != 2) continue;
        if (b[2] == 0) continue;  // no start month: an unused record
        CScheduleEntry e;
        e.owner = 0;
        e.trigger = kTrigTime;
        CScheduleEntry::Time& t = e.time;
        t.startMonth = uint8_t(b[2] - 1);
        t.startDay = b[3];
        t.startHour = b[4];
        t.startMinute = b[5];
        t.stopMonth = uint8_t(b[6] - 1);
        t.stopDay = b[7];
        t.stopHour = b[8];
        t.stopMinute = b[9];
        t.weekdays = b[10];
        t.startYear = t.stopYear = uint8_t(now.tm_year);
        t.days = 0xFFFFFFFFu;
        t.months = 0xFFFF;
        if (b[0] == 1) {
            e.action = kActMessage;
            std::size_t n = strnlen(reinterpret_cast<const char*>(b + kTextAt), kRecord - kTextAt);
            std::memcpy(e.name, b + kTextAt, n);
            std::memcpy(e.name + n, ".OMS", 5);
            e.fill = 1;
        } else {
            e.action = kActDim;
            e.dimMode = b[11];
            unsigned v = (unsigned(b[12]) * 100 + 100) / 64;
            e.dimValue = uint8_t(v > 100 ? 100 : v);  // levels run 0-63
        }
        AddEntry(reinterpret_cast<unsigned char*>(&e));
    }
    return 1;
}
