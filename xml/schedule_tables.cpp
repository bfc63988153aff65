#include "xml/schedule_tables.h"

#include <cstring>

#include "content/outlets.h"
#include "xml/z5xml_parser.h"

namespace schedxml {
namespace {

using E = CScheduleEntry;
using xmltext::Attr;
using xmltext::Builder;
using xmltext::Code;
using xmltext::Decimal;
using xmltext::DecU32;
using xmltext::DecU8;
using xmltext::NameIs;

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

// The reader takes each part of a time or date from a fixed character, so a
// part is written in two digits: one that does not fit is no valid hour,
// minute, day or month anyway, and is written as 99, which stays invalid and
// reads back as itself.
int TwoDigits(int v) { return v > 99 ? 99 : v; }

// Years are written as two digits of this century, as the reader takes them.
int TwoDigitYear(uint8_t years1900) { return years1900 >= 100 ? (years1900 - 100) % 100 : years1900 % 100; }

// A TIME without the date leaves it cleared; written as 01/00/00 it would
// read back as the year 2000, so a cleared date is not written.
bool DateGiven(uint8_t month, uint8_t day, uint8_t year) { return month || day || year; }

// Any other apr value is the index to insert at.
constexpr Code kPositions[] = {{"IMM", kPosImmediate}, {"HIGH", kPosHigh}, {"APP", kPosAppend}};

// ---- actions ----

constexpr Attr<E> kEntAttrs[] = {Decimal<&E::owner>("own")};

constexpr Attr<E> kMessageAttrs[] = {
    {"ms", [](E& e, const char* v) { xmltext::CopyField(e.name, sizeof e.name, v); },
     [](const E& e, Builder& o) { o.Escaped(e.name, E::kNameMax); }},
    {"apr",
     [](E& e, const char* v) {
         uint32_t mode = 0;
         if (xmltext::CodeOf(v, kPositions, &mode)) {
             e.positionMode = uint8_t(mode);
         } else {
             e.positionMode = kPosIndex;
             e.index = DecU8(v);
         }
     },
     [](const E& e, Builder& o) {
         if (const char* word = xmltext::TextOf(e.positionMode, kPositions, nullptr))
             o.Add("%s", word);
         else
             o.Add("%i", e.index);
     }},
    {"mpr", [](E& e, const char* v) { e.fill = NameIs(v, "LOW") ? 1 : 0; },
     [](const E& e, Builder& o) { o.Add("%s", e.fill ? "LOW" : "NORMAL"); }},
    Decimal<&E::maxPlays>("nrt"),
    Decimal<&E::messageFlags>("opt"),
    Decimal<&E::duration>("exp"),
    Decimal<&E::rotate>("rot"),
};

constexpr Attr<E> kDimAttrs[] = {
    {"mod", [](E& e, const char* v) { e.dimMode = NameIs(v, "MAN") ? 0 : 1; },
     [](const E& e, Builder& o) { o.Add("%s", e.dimMode == 0 ? "MAN" : "AUTO"); }},
    {.name = "val",
     .read = [](E& e, const char* v) { e.dimValue = DecU8(v); },
     .write = [](const E& e, Builder& o) { o.Add("%i", e.dimValue); },
     .lead = "  "},
};

constexpr Attr<E> kCincAttrs[] = {Decimal<&E::counter>("num")};

constexpr Attr<E> kCsetAttrs[] = {
    Decimal<&E::counter>("num"),          Decimal<&E::counterStart>("srt"),   Decimal<&E::counterStop>("stp"),
    Decimal<&E::counterIncrement>("inc"), Decimal<&E::counterOptions>("opt"), Decimal<&E::counterRtdField>("crtd"),
};

constexpr Attr<E> kCsrtAttrs[] = {
    Decimal<&E::counter>("num"),
    Decimal<&E::counterOptions>("opt"),
    // The live counter's activation time, of the counter num named so far;
    // only the three counters exist, other numbers name none.
    {.name = "srtt",
     .read = [](E& e, const char* v) { SystemOutlets().SetCounterActivationTime(e.counter, DecU32(v)); },
     .write = [](const E& e, Builder& o) { o.Add("%u", unsigned(SystemOutlets().CounterActivationTime(e.counter))); },
     .lead = "  "},
};

constexpr Attr<E> kCstpAttrs[] = {Decimal<&E::counter>("num"), Decimal<&E::counterOptions>("opt")};

constexpr Attr<E> kOutAttrs[] = {Decimal<&E::outPort>("port"), Decimal<&E::outOn>("on"), Decimal<&E::outOff>("off")};

constexpr Attr<E> kPollAttrs[] = {Decimal<&E::pollDevice>("dev"), Decimal<&E::pollAddress>("add")};

constexpr Attr<E> kLogAttrs[] = {Decimal<&E::logVariable>("var")};

// ---- triggers ----

constexpr Attr<E> kCcmpAttrs[] = {Decimal<&E::compareCounter>("num")};

constexpr Attr<E> kValueAttrs[] = {Decimal<&E::value>("val")};

constexpr Attr<E> kTimeAttrs[] = {
    {"srtt", [](E& e, const char* v) { ParseClock(v, &e.time.startHour, &e.time.startMinute); },
     [](const E& e, Builder& o) { o.Add("%02i:%02i", TwoDigits(e.time.startHour), TwoDigits(e.time.startMinute)); }},
    {"stpt", [](E& e, const char* v) { ParseClock(v, &e.time.stopHour, &e.time.stopMinute); },
     [](const E& e, Builder& o) { o.Add("%02i:%02i", TwoDigits(e.time.stopHour), TwoDigits(e.time.stopMinute)); }},
    {.name = "srtd",
     .read = [](E& e, const char* v) { ParseDate(v, &e.time.startMonth, &e.time.startDay, &e.time.startYear); },
     .write =
         [](const E& e, Builder& o) {
             o.Add("%02i/%02i/%02i", TwoDigits(e.time.startMonth + 1), TwoDigits(e.time.startDay),
                   TwoDigitYear(e.time.startYear));
         },
     .present = [](const E& e) { return DateGiven(e.time.startMonth, e.time.startDay, e.time.startYear); }},
    {.name = "stpd",
     .read = [](E& e, const char* v) { ParseDate(v, &e.time.stopMonth, &e.time.stopDay, &e.time.stopYear); },
     .write =
         [](const E& e, Builder& o) {
             o.Add("%02i/%02i/%02i", TwoDigits(e.time.stopMonth + 1), TwoDigits(e.time.stopDay),
                   TwoDigitYear(e.time.stopYear));
         },
     .present = [](const E& e) { return DateGiven(e.time.stopMonth, e.time.stopDay, e.time.stopYear); }},
    {"dow", [](E& e, const char* v) { e.time.weekdays = uint8_t(CZ5XMLParser::ahextoi(v)); },
     [](const E& e, Builder& o) { o.Add("0x%x", unsigned(e.time.weekdays)); }},
    {"dom", [](E& e, const char* v) { e.time.days = CZ5XMLParser::ahextoi(v); },
     [](const E& e, Builder& o) { o.Add("0x%x", unsigned(e.time.days)); }},
    {"moy", [](E& e, const char* v) { e.time.months = uint16_t(CZ5XMLParser::ahextoi(v)); },
     [](const E& e, Builder& o) { o.Add("0x%x", unsigned(e.time.months)); }},
};

constexpr Attr<E> kInAttrs[] = {Decimal<&E::inPort>("port"), Decimal<&E::inHigh>("high"), Decimal<&E::inLow>("low")};

// ---- what an element clears before its attributes ----

// Every message field, keeping the entry's kind, state and trigger.
void ClearMessage(E& e) {
    E blank;
    uint8_t action = e.action, trigger = e.trigger, latch = e.latch, inUse = e.inUse, owner = e.owner;
    E::Time time = e.time;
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
void ClearCset(E& e) {
    e.counter = e.counterOptions = 0;
    e.counterStart = e.counterStop = e.counterIncrement = 0;
    e.counterRtdField = 0;
}
void ClearCsrt(E& e) { e.counter = e.counterOptions = 0; }
void ClearTime(E& e) { e.time = E::Time{}; }
void ClearIn(E& e) { e.inPort = e.inHigh = e.inLow = 0; }

const Element<E> kMs{"MS", kMessageAttrs};
const Element<E> kBlr{"BLR", kMessageAttrs};
const Element<E> kBla{"BLA", {}};
const Element<E> kDim{"DIM", kDimAttrs};
const Element<E> kCinc{"CINC", kCincAttrs};
const Element<E> kCset{"CSET", kCsetAttrs};
const Element<E> kCsrt{"CSRT", kCsrtAttrs};
const Element<E> kCstp{"CSTP", kCstpAttrs};
const Element<E> kOut{"OUT", kOutAttrs};
const Element<E> kStb{"STB", {}};
const Element<E> kCcmp{"CCMP", kCcmpAttrs};
const Element<E> kAlw{"ALW", {}};
const Element<E> kCto{"CTO", kValueAttrs};
const Element<E> kFrq{"FRQ", kValueAttrs};
const Element<E> kTime{"TIME", kTimeAttrs, " />"};
const Element<E> kIn{"IN", kInAttrs};
const Element<E> kPoll{"POLL", kPollAttrs};
const Element<E> kLog{"LOG", kLogAttrs};

const EntryElement kEntry[] = {
    {&kMs, kActMessage, 0, ClearMessage},
    {&kBlr, kActBlankRemove, 0, ClearMessage},
    {&kBla, kActBlankAll, 0, nullptr},
    {&kDim, kActDim, 0, nullptr},
    {&kCinc, kActCounterInc, 0, nullptr},
    {&kCset, kActCounterSet, 0, ClearCset},
    {&kCsrt, kActCounterStart, 0, ClearCsrt},
    {&kCstp, kActCounterStop, 0, nullptr},
    {&kOut, kActOut, 0, nullptr},
    {&kStb, kActStandby, 0, nullptr},
    {&kCcmp, 0, kTrigCounter, nullptr},
    {&kAlw, 0, kTrigAlways, nullptr},
    {&kCto, 0, kTrigTimeout, nullptr},
    {&kFrq, 0, kTrigFrequency, nullptr},
    {&kTime, 0, kTrigTime, ClearTime},
    {&kIn, 0, kTrigInput, ClearIn},
    {&kPoll, kActPoll, 0, nullptr},
    {&kLog, kActLog, 0, nullptr},
};

}  // namespace

const Element<E> kEnt{"ENT", kEntAttrs, ">"};
const std::span<const EntryElement> kEntryElements = kEntry;

}  // namespace schedxml
