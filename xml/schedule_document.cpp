// Schedule files: root SCH, one ENT per entry holding one trigger and one
// action element; and the old binary schedule form.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "content/schedule_manager.h"
#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "xml/doc_store.h"
#include "xml/doc_writer.h"
#include "xml/scratch_records.h"
#include "xml/xml_text.h"

using namespace xmltext;

namespace {

// "hh:mm": the number at the start, and the number from the fourth character.
void ParseClock(const char* s, uint8_t* hour, uint8_t* minute) {
    *hour = DecU8(s);
    *minute = std::strlen(s) > 3 ? DecU8(s + 3) : 0;
}

// "mm/dd/yy": month made 0-11, year as years since 1900 in this century.
void ParseDate(const char* s, uint8_t* month, uint8_t* day, uint8_t* year) {
    std::size_t n = std::strlen(s);
    *month = uint8_t(DecU32(s) - 1);
    *day = n > 3 ? DecU8(s + 3) : 0;
    *year = uint8_t((n > 6 ? DecU32(s + 6) : 0) + 100);
}

void ClearMessageFields(CScheduleEntry& e) {
    CScheduleEntry blank;
    uint8_t action = e.action, trigger = e.trigger, latch = e.latch, inUse = e.inUse, owner = e.owner;
    CScheduleEntry::Time time = e.time;
    uint8_t inPort = e.inPort, inHigh = e.inHigh, inLow = e.inLow, cc = e.compareCounter;
    uint32_t value = e.value;
    e = blank;
    e.action = action;
    e.trigger = trigger;
    e.latch = latch;
    e.inUse = inUse;
    e.owner = owner;
    e.time = time;
    e.inPort = inPort;
    e.inHigh = inHigh;
    e.inLow = inLow;
    e.compareCounter = cc;
    e.value = value;
}

void ReadMessage(CScheduleEntry& e, const char** atts) {
    static const char* const kAttrs[] = {"ms", "apr", "mpr", "nrt", "opt", "exp", "rot"};
    ClearMessageFields(e);
    ForAttrs(atts, kAttrs, [&](int k, const char* v) {
        switch (k) {
            case 0: CopyField(e.name, sizeof e.name, v); break;
            case 1:
                if (NameIs(v, "IMM"))
                    e.positionMode = kPosImmediate;
                else if (NameIs(v, "HIGH"))
                    e.positionMode = kPosHigh;
                else if (NameIs(v, "APP"))
                    e.positionMode = kPosAppend;
                else {
                    e.positionMode = kPosIndex;
                    e.index = DecU8(v);
                }
                break;
            case 2: e.fill = NameIs(v, "LOW") ? 1 : 0; break;
            case 3: e.maxPlays = DecU8(v); break;
            case 4: e.messageFlags = DecU8(v); break;
            case 5: e.duration = DecU32(v); break;
            case 6: e.rotate = DecU8(v); break;
        }
    });
}

}  // namespace

void CScheduleManager::ReadScheduleEntryStart(const char** atts) {
    static const char* const kAttrs[] = {"own"};
    CScheduleEntry& e = ScratchRecord<CScheduleEntry>();
    e.action = 0;
    e.trigger = 0;
    e.owner = 0;
    ForAttrs(atts, kAttrs, [&](int, const char* v) { e.owner = DecU8(v); });
}

bool CScheduleManager::ReadScheduleChild(const char* name, const char** atts) {
    static const char* const kNum[] = {"num"};
    static const char* const kVal[] = {"val"};
    static const char* const kNumOpt[] = {"num", "opt"};
    CScheduleEntry& e = ScratchRecord<CScheduleEntry>();

    if (NameIs(name, "MS")) {
        e.action = kActMessage;
        ReadMessage(e, atts);
    } else if (NameIs(name, "BLR")) {
        e.action = kActBlankRemove;
        ReadMessage(e, atts);
    } else if (NameIs(name, "BLA")) {
        e.action = kActBlankAll;
    } else if (NameIs(name, "DIM")) {
        static const char* const kAttrs[] = {"mod", "val"};
        e.action = kActDim;
        ForAttrs(atts, kAttrs, [&](int k, const char* v) {
            if (k == 0)
                e.dimMode = NameIs(v, "MAN") ? 0 : 1;
            else
                e.dimValue = DecU8(v);
        });
    } else if (NameIs(name, "CINC")) {
        e.action = kActCounterInc;
        ForAttrs(atts, kNum, [&](int, const char* v) { e.counter = DecU8(v); });
    } else if (NameIs(name, "CSET")) {
        static const char* const kAttrs[] = {"num", "srt", "stp", "inc", "opt", "crtd"};
        e.action = kActCounterSet;
        e.counter = e.counterOptions = 0;
        e.counterStart = e.counterStop = e.counterIncrement = 0;
        e.counterRtdField = 0;
        ForAttrs(atts, kAttrs, [&](int k, const char* v) {
            switch (k) {
                case 0: e.counter = DecU8(v); break;
                case 1: e.counterStart = DecU32(v); break;
                case 2: e.counterStop = DecU32(v); break;
                case 3: e.counterIncrement = DecU32(v); break;
                case 4: e.counterOptions = DecU8(v); break;
                case 5: e.counterRtdField = DecU16(v); break;
            }
        });
    } else if (NameIs(name, "CSRT")) {
        static const char* const kAttrs[] = {"num", "opt", "srtt"};
        e.action = kActCounterStart;
        e.counter = e.counterOptions = 0;
        ForAttrs(atts, kAttrs, [&](int k, const char* v) {
            if (k == 0)
                e.counter = DecU8(v);
            else if (k == 1)
                e.counterOptions = DecU8(v);
            else if (CCounter* c = g_Peripheral.Counter(e.counter))
                // Only the three counters exist; other numbers name none.
                c->SetActivationTime(DecU32(v));
        });
    } else if (NameIs(name, "CSTP")) {
        e.action = kActCounterStop;
        ForAttrs(atts, kNumOpt, [&](int k, const char* v) {
            if (k == 0)
                e.counter = DecU8(v);
            else
                e.counterOptions = DecU8(v);
        });
    } else if (NameIs(name, "OUT")) {
        static const char* const kAttrs[] = {"port", "on", "off"};
        e.action = kActOut;
        ForAttrs(atts, kAttrs, [&](int k, const char* v) {
            uint8_t* f[] = {&e.outPort, &e.outOn, &e.outOff};
            *f[k] = DecU8(v);
        });
    } else if (NameIs(name, "STB")) {
        e.action = kActStandby;
    } else if (NameIs(name, "CCMP")) {
        e.trigger = kTrigCounter;
        ForAttrs(atts, kNum, [&](int, const char* v) { e.compareCounter = DecU8(v); });
    } else if (NameIs(name, "ALW")) {
        e.trigger = kTrigAlways;
    } else if (NameIs(name, "CTO")) {
        e.trigger = kTrigTimeout;
        ForAttrs(atts, kVal, [&](int, const char* v) { e.value = DecU32(v); });
    } else if (NameIs(name, "FRQ")) {
        e.trigger = kTrigFrequency;
        ForAttrs(atts, kVal, [&](int, const char* v) { e.value = DecU32(v); });
    } else if (NameIs(name, "TIME")) {
        static const char* const kAttrs[] = {"srtt", "stpt", "srtd", "stpd", "dow", "dom", "moy"};
        e.trigger = kTrigTime;
        CScheduleEntry::Time& t = e.time;
        t = CScheduleEntry::Time{};
        ForAttrs(atts, kAttrs, [&](int k, const char* v) {
            switch (k) {
                case 0: ParseClock(v, &t.startHour, &t.startMinute); break;
                case 1: ParseClock(v, &t.stopHour, &t.stopMinute); break;
                case 2: ParseDate(v, &t.startMonth, &t.startDay, &t.startYear); break;
                case 3: ParseDate(v, &t.stopMonth, &t.stopDay, &t.stopYear); break;
                case 4: t.weekdays = uint8_t(ahextoi(v)); break;
                case 5: t.days = ahextoi(v); break;
                case 6: t.months = uint16_t(ahextoi(v)); break;
            }
        });
    } else if (NameIs(name, "IN")) {
        static const char* const kAttrs[] = {"port", "high", "low"};
        e.trigger = kTrigInput;
        e.inPort = e.inHigh = e.inLow = 0;
        ForAttrs(atts, kAttrs, [&](int k, const char* v) {
            uint8_t* f[] = {&e.inPort, &e.inHigh, &e.inLow};
            *f[k] = DecU8(v);
        });
    } else if (NameIs(name, "POLL")) {
        static const char* const kAttrs[] = {"dev", "add"};
        e.action = kActPoll;
        ForAttrs(atts, kAttrs, [&](int k, const char* v) {
            if (k == 0)
                e.pollDevice = DecU8(v);
            else
                e.pollAddress = DecU32(v);
        });
    } else if (NameIs(name, "LOG")) {
        static const char* const kAttrs[] = {"var"};
        e.action = kActLog;
        ForAttrs(atts, kAttrs, [&](int, const char* v) { e.logVariable = DecU32(v); });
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

// Years are written as two digits of this century, as the reader takes them.
int TwoDigitYear(uint8_t years1900) { return years1900 >= 100 ? (years1900 - 100) % 100 : years1900 % 100; }

const char* PositionWord(const CScheduleEntry& e, char* number, std::size_t size) {
    switch (e.positionMode) {
        case kPosImmediate: return "IMM";
        case kPosHigh: return "HIGH";
        case kPosAppend: return "APP";
        default: std::snprintf(number, size, "%i", e.index); return number;
    }
}

void MessageLine(Builder& out, const char* element, const CScheduleEntry& e) {
    char number[8];
    out.Add("<%s", element);
    out.Text("ms", e.name, CScheduleEntry::kNameMax);
    out.Add(" apr=\"%s\" mpr=\"%s\" nrt=\"%i\" opt=\"%i\" exp=\"%u\" rot=\"%i\"/>\n",
            PositionWord(e, number, sizeof number), e.fill ? "LOW" : "NORMAL", e.maxPlays, e.messageFlags,
            unsigned(e.duration), e.rotate);
}

void TriggerLine(Builder& out, const CScheduleEntry& e) {
    const CScheduleEntry::Time& t = e.time;
    switch (e.trigger) {
        case kTrigTime:
            out.Add("<TIME srtt=\"%02i:%02i\" stpt=\"%02i:%02i\" srtd=\"%02i/%02i/%02i\" stpd=\"%02i/%02i/%02i\" "
                    "dow=\"0x%x\" dom=\"0x%x\" moy=\"0x%x\" />\n",
                    t.startHour, t.startMinute, t.stopHour, t.stopMinute, t.startMonth + 1, t.startDay,
                    TwoDigitYear(t.startYear), t.stopMonth + 1, t.stopDay, TwoDigitYear(t.stopYear),
                    unsigned(t.weekdays), unsigned(t.days), unsigned(t.months));
            break;
        case kTrigInput: out.Add("<IN port=\"%i\" high=\"%i\" low=\"%i\"/>\n", e.inPort, e.inHigh, e.inLow); break;
        case kTrigFrequency: out.Add("<FRQ val=\"%u\"/>\n", unsigned(e.value)); break;
        case kTrigCounter: out.Add("<CCMP num=\"%i\"/>\n", e.compareCounter); break;
        case kTrigAlways: out.Add("<ALW/>\n"); break;
        case kTrigTimeout: out.Add("<CTO val=\"%u\"/>\n", unsigned(e.value)); break;
        default: break;
    }
}

void ActionLine(Builder& out, const CScheduleEntry& e) {
    switch (e.action) {
        case kActMessage: MessageLine(out, "MS", e); break;
        case kActDim: out.Add("<DIM mod=\"%s\"  val=\"%i\"/>\n", e.dimMode == 0 ? "MAN" : "AUTO", e.dimValue); break;
        case kActOut: out.Add("<OUT port=\"%i\" on=\"%i\" off=\"%i\"/>\n", e.outPort, e.outOn, e.outOff); break;
        case kActStandby: out.Add("<STB/>\n"); break;
        case kActPoll: out.Add("<POLL dev=\"%i\" add=\"%u\"/>\n", e.pollDevice, unsigned(e.pollAddress)); break;
        case kActLog: out.Add("<LOG var=\"%u\"/>\n", unsigned(e.logVariable)); break;
        case kActCounterInc: out.Add("<CINC num=\"%i\"/>\n", e.counter); break;
        case kActCounterSet:
            out.Add("<CSET num=\"%i\" srt=\"%u\" stp=\"%u\" inc=\"%u\" opt=\"%i\" crtd=\"%i\"/>\n", e.counter,
                    unsigned(e.counterStart), unsigned(e.counterStop), unsigned(e.counterIncrement),
                    e.counterOptions, e.counterRtdField);
            break;
        case kActCounterStart: {
            CCounter* c = g_Peripheral.Counter(e.counter);
            out.Add("<CSRT num=\"%i\" opt=\"%i\"  srtt=\"%u\"/>\n", e.counter, e.counterOptions,
                    unsigned(c ? c->GetActivationTime() : 0));
            break;
        }
        case kActCounterStop: out.Add("<CSTP num=\"%i\" opt=\"%i\"/>\n", e.counter, e.counterOptions); break;
        case kActBlankAll: out.Add("<BLA/>\n"); break;
        case kActBlankRemove: MessageLine(out, "BLR", e); break;
        default: break;
    }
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
            ok = line([&] { out.Add("<ENT own=\"%i\">\n", e->owner); }) && line([&] { TriggerLine(out, *e); }) &&
                 line([&] { ActionLine(out, *e); }) && line([&] { out.Add("</ENT>\n"); });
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
    unsigned char* buf = docstore::GetParseBuffer();
    if (!buf) return 0;
    struct Release {
        ~Release() { docstore::PutParseBuffer(); }
    } release;
    long len = docstore::FlashRead(name, buf, docstore::kParseBufferSize);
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
