// PLAYLIST.XML and schedule files: reading, writing and the old binary form.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "support/doc_fixture.h"
#include "xml/schedule_tables.h"
#include "xml/scratch_records.h"

namespace {

// Builds an entry whose fields print as known text in the golden file: fill gives pr="1", maxPlays
// nrt="3", playCount ctr="2", flags opt="5" and expiry exp="1234". A rot other than 0 makes it the
// rotating message, which the manager holds apart from the list.
CPlaylistEntry Msg(const char* name, uint8_t owner, uint32_t id, uint8_t rot = 0) {
    CPlaylistEntry e;
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.owner = owner;
    e.id = id;
    e.rotate = rot;
    e.fill = 1;
    e.maxPlays = 3;
    e.playCount = 2;
    e.flags = 5;
    e.expiry = 1234;
    return e;
}

// Replaces from left to right and steps over the inserted text, so a replacement that contains the
// searched text is not matched again. The searched text must not be empty: an empty one is found
// at every position, and the loop would not end while it inserts.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// For every attribute of the schedule element tables: a value unlike a
// blank entry's, in the form the writer prints it.
const std::map<std::string, std::map<std::string, std::string>> kScheduleSamples = {
    {"ENT", {{"own", "1"}}},
    {"MS",
     {{"ms", "A&amp;B.Z5M"},
      {"apr", "HIGH"},
      {"mpr", "LOW"},
      {"nrt", "4"},
      {"opt", "2"},
      {"exp", "70000"},
      {"rot", "6"}}},
    {"BLR", {{"ms", "X.Z5M"}, {"apr", "APP"}, {"mpr", "LOW"}, {"nrt", "3"}, {"opt", "1"}, {"exp", "9"}, {"rot", "2"}}},
    {"BLA", {}},
    {"DIM", {{"mod", "AUTO"}, {"val", "50"}}},
    {"CINC", {{"num", "2"}}},
    {"CSET", {{"num", "1"}, {"srt", "10"}, {"stp", "20"}, {"inc", "2"}, {"opt", "1"}, {"crtd", "300"}}},
    {"CSRT", {{"num", "1"}, {"opt", "3"}, {"srtt", "555"}}},
    {"CSTP", {{"num", "2"}, {"opt", "2"}}},
    {"OUT", {{"port", "4"}, {"on", "5"}, {"off", "6"}}},
    {"STB", {}},
    {"CCMP", {{"num", "1"}}},
    {"ALW", {}},
    {"CTO", {{"val", "90"}}},
    {"FRQ", {{"val", "60"}}},
    {"TIME",
     {{"srtt", "08:30"},
      {"stpt", "17:05"},
      {"srtd", "06/15/07"},
      {"stpd", "12/31/09"},
      {"dow", "0x3e"},
      {"dom", "0xffffffff"},
      {"moy", "0xfff"}}},
    {"IN", {{"port", "1"}, {"high", "2"}, {"low", "3"}}},
    {"POLL", {{"dev", "2"}, {"add", "270594"}}},
    {"LOG", {{"var", "12"}}},
};

// An element's start with every attribute at its sample; false when the
// element has an attribute without a sample.
bool SampleElement(const xmltext::Element<CScheduleEntry>& el, std::string* text) {
    // An element missing from the samples fails here before the text is touched. An element
    // without attributes therefore still needs its empty row, as BLA, STB and ALW have.
    auto samples = kScheduleSamples.find(el.name);
    if (samples == kScheduleSamples.end()) return false;
    *text = std::string("<") + el.name;
    // The attributes follow the table's order and use the table's own lead text, so the spacing is
    // the same as on a written line and the two can be compared as plain strings.
    for (const auto& a : el.attrs) {
        auto v = samples->second.find(a.name);
        // The samples go in unescaped, so they must already be in their XML form, as A&amp;B.Z5M
        // is. On this return the text holds the part built so far, which the caller must not use.
        if (v == samples->second.end()) return false;
        *text += std::string(a.lead) + a.name + "=\"" + v->second + "\"";
    }
    // The element is left open here: the caller appends el.close, which differs between an element
    // that has children and one that stands alone.
    return true;
}

// Writes the running schedule list and returns the flash text. EXPECT is used because the ASSERT
// macros need a function returning void, so after a failed write the caller goes on with whatever
// flash holds under that name.
std::string WriteScheduleText(const char* name) {
    EXPECT_EQ(g_ScheduleManager.WriteSchedule(const_cast<char*>(name)), 1);
    return flashText(name);
}

}  // namespace

using Playlist = DocStore;
using ScheduleDoc = DocStore;

TEST_F(Playlist, ReaderDropsScheduleEntriesAndKeepsTheRotatingMessageApart) {
    PutFlash(
        "PLAYLIST.XML",
        "<PL>\r\n"
        "<ENT name=\"A.Z5M\" pr=\"0\" nrt=\"2\" own=\"0\" ctr=\"7\" opt=\"1\" id=\"11\" rot=\"0\" exp=\"60\"/>\r\n"
        "<ENT name=\"SCHED.Z5M\" pr=\"0\" nrt=\"0\" own=\"1\" ctr=\"0\" opt=\"0\" id=\"12\" rot=\"0\" exp=\"0\"/>\r\n"
        "<ENT name=\"B.Z5M\" own=\"0\" id=\"4000000000\"/>\r\n"
        "<ENT name=\"ROT.Z5M\" pr=\"1\" nrt=\"0\" own=\"0\" ctr=\"0\" opt=\"0\" id=\"13\" rot=\"3\" exp=\"0\"/>\r\n"
        "</PL>");
    // A null name makes the manager read its own PLAYLIST.XML, the file put into flash above.
    ASSERT_EQ(g_PlaylistManager.FromFile(nullptr), 1);
    // Of the four entries read, SCHED.Z5M is dropped for own="1" and ROT.Z5M is held apart for
    // rot="3", which leaves A.Z5M at position 0 and B.Z5M at 1.
    ASSERT_EQ(g_PlaylistManager.GetSize(), 2);
    CPlaylistEntry* a = g_PlaylistManager.Entry(0);
    EXPECT_STREQ(a->name, "A.Z5M");
    EXPECT_EQ(a->maxPlays, 2);
    EXPECT_EQ(a->playCount, 7);
    EXPECT_EQ(a->flags, 1);
    EXPECT_EQ(a->id, 11u);
    EXPECT_EQ(a->expiry, 60u);
    // Attributes left out keep the previous entry's values (of SCHED.Z5M).
    CPlaylistEntry* b = g_PlaylistManager.Entry(1);
    EXPECT_STREQ(b->name, "B.Z5M");
    // 4000000000 is above 2147483647, so reading the id as a signed 32-bit number would spoil it.
    EXPECT_EQ(b->id, 4000000000u);
    // A.Z5M had nrt="2" and the dropped SCHED.Z5M nrt="0". The 0 here shows that a dropped entry
    // still passes its values on to the next one.
    EXPECT_EQ(b->maxPlays, 0);
    // kRotating is a special index that reaches the rotating message, which GetSize does not
    // count.
    CPlaylistEntry* r = g_PlaylistManager.Entry(CPlaylistManager::kRotating);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "ROT.Z5M");
    EXPECT_EQ(r->rotate, 3);
}

TEST_F(Playlist, WriterGoldenTextSkipsVolatileMessagesAndReadsBack) {
    CPlaylistEntry e[] = {Msg("A.Z5M", 0, 1), Msg("OLD.OMS", 0, 2), Msg("B&<C>.Z5M", 0, 3), Msg("R.Z5M", 0, 4, 2)};
    // The four entries take three different paths: two are ordinary, OLD.OMS is volatile and is
    // left out of the first file, and R.Z5M with rot 2 goes to the rotating place and is written
    // last.
    for (auto& x : e) g_PlaylistManager.AddEntry(reinterpret_cast<unsigned char*>(&x));
    ASSERT_EQ(g_PlaylistManager.ToFile(nullptr, 0), 1);
    const std::string golden =
        "<PL>\r\n"
        "<ENT name=\"A.Z5M\" pr=\"1\" nrt=\"3\" own=\"0\" ctr=\"2\" opt=\"5\" id=\"1\" rot=\"0\" exp=\"1234\"/>\r\n"
        "<ENT name=\"B&amp;&lt;C&gt;.Z5M\" pr=\"1\" nrt=\"3\" own=\"0\" ctr=\"2\" opt=\"5\" id=\"3\" rot=\"0\" "
        "exp=\"1234\"/>\r\n"
        "<ENT name=\"R.Z5M\" pr=\"1\" nrt=\"3\" own=\"0\" ctr=\"2\" opt=\"5\" id=\"4\" rot=\"2\" exp=\"1234\"/>\r\n"
        "</PL>";
    EXPECT_EQ(flashText("PLAYLIST.XML"), golden);
    // The playlist is added without flags, unlike a schedule file, which is added with "i", or the
    // status file, which is added with "v".
    EXPECT_EQ(docstore::mem::flash()["PLAYLIST.XML"].flags, "");
    EXPECT_WELL_FORMED(golden);

    // Kept in flash, the volatile messages are written too.
    CPlrApplicationLayer::m_bUseFlashFileSystem = 1;
    ASSERT_EQ(g_PlaylistManager.ToFile(nullptr, 0), 1);
    EXPECT_NE(flashText("PLAYLIST.XML").find("OLD.OMS"), std::string::npos);

    g_PlaylistManager.Clear();
    ASSERT_EQ(g_PlaylistManager.FromFile(nullptr), 1);
    // Four entries were written this time, but R.Z5M returns to the rotating place, so the list
    // counts three. OLD.OMS is now at position 1, which moves the escaped name to position 2.
    EXPECT_EQ(g_PlaylistManager.GetSize(), 3);
    EXPECT_STREQ(g_PlaylistManager.Entry(2)->name, "B&<C>.Z5M");
    EXPECT_EQ(g_PlaylistManager.Entry(CPlaylistManager::kRotating)->id, 4u);

    // With the card the file goes to the card.
    docstore::mem::setCardReady(true);
    ASSERT_EQ(g_PlaylistManager.ToFile(nullptr, 0), 1);
    // The flash text dates from before the list was cleared and read back, so equality also shows
    // that the entries read from a file write the same file again.
    EXPECT_EQ(docstore::mem::card()["PLAYLIST.XML"], flashText("PLAYLIST.XML"));
    docstore::mem::setCardReady(false);
    // The card is taken away first so that the write goes to flash, where the failing add has to
    // come back to the caller as 0.
    docstore::mem::failAddOf("PLAYLIST.XML");
    EXPECT_EQ(g_PlaylistManager.ToFile(nullptr, 0), 0);
}

// A name cut to its field, or holding tabs and line ends, is written back
// as the entry holds it, in a file that reads again.
TEST_F(Playlist, NamesAreWrittenBackAsTheEntryHoldsThem) {
    auto cases = CutCases(CPlaylistEntry::kNameMax);
    // The tab and line ends are given as character references because an XML reader turns the bare
    // characters in an attribute value into spaces. The writer has to use a form that survives the
    // next reading too.
    cases.push_back({"A&#9;B&#10;C&#13;.Z5M", "A\tB\nC\r.Z5M"});
    for (const auto& [value, kept] : cases) {
        SCOPED_TRACE(value);
        g_PlaylistManager.Clear();
        PutFlash("PLAYLIST.XML", "<PL><ENT name=\"" + value + "\" own=\"0\" id=\"1\"/></PL>");
        ASSERT_EQ(g_PlaylistManager.FromFile(nullptr), 1);
        ASSERT_EQ(g_PlaylistManager.ToFile(nullptr, 0), 1);
        std::string written = flashText("PLAYLIST.XML");
        std::vector<std::string> got;
        ASSERT_TRUE(AttrValues(written, "ENT", "name", &got)) << written;
        EXPECT_WELL_FORMED(written);
        // Comparing the whole list also checks that exactly one ENT with a name was written, so a
        // name that broke out of its attribute or a doubled entry fails here.
        EXPECT_EQ(got, std::vector<std::string>{kept});
        g_PlaylistManager.Clear();
        // Reading the written file again shows that the manager's own reader accepts it, beyond
        // the separate check that it is well formed.
        EXPECT_EQ(g_PlaylistManager.FromFile(nullptr), 1);
    }
}

TEST_F(ScheduleDoc, MessageNamesAreWrittenBackAsTheEntryHoldsThem) {
    auto cases = CutCases(CScheduleEntry::kNameMax);
    cases.push_back({"A&#9;B&#10;C&#13;.Z5M", "A\tB\nC\r.Z5M"});
    for (const auto& [value, kept] : cases) {
        SCOPED_TRACE(value);
        // The list is shared by the cases, so it is emptied before each reading. Otherwise
        // position 0 would still hold the entry of the case before.
        g_ScheduleManager.Schedule().RemoveAllEntries();
        PutFlash("IN.Z5S", "<SCH><ENT own=\"0\"><ALW/><MS ms=\"" + value + "\"/></ENT></SCH>");
        ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("IN.Z5S")), 1);
        ASSERT_EQ(g_ScheduleManager.Schedule().GetSize(), 1);
        // The two directions need different owners: the reader drops a message entry of owner 1,
        // while the writer leaves out entries of owner 0. The owner is therefore switched between
        // reading and writing.
        g_ScheduleManager.Schedule().GetEntry((unsigned char)0)->owner = 1;
        std::string written = WriteScheduleText("OUT.Z5S");
        std::vector<std::string> got;
        ASSERT_TRUE(AttrValues(written, "MS", "ms", &got)) << written;
        EXPECT_EQ(got, std::vector<std::string>{kept});
    }
}

// A TIME trigger without a date is written without it, so that it reads
// back without one, not as the year 2000.
TEST_F(ScheduleDoc, DatesLeftOutAreLeftOutOnARewrite) {
    // The last case gives real dates with year 00, which must be told apart from a date left out.
    // Its stop date has day 0, and it still has to come back as "01/00/00" and not count as
    // missing.
    struct {
        const char* attrs;
        const char *srtd, *stpd;  // written, "" for none
    } cases[] = {
        {"srtt=\"08:00\" stpt=\"09:30\"", "", ""},
        {"srtd=\"06/15/07\"", "06/15/07", ""},
        {"stpd=\"12/31/09\"", "", "12/31/09"},
        {"srtd=\"06/15/07\" stpd=\"12/31/09\"", "06/15/07", "12/31/09"},
        {"srtd=\"01/01/00\" stpd=\"01/00/00\"", "01/01/00", "01/00/00"},
    };
    // Returns the time by value. The copy kept in first has to outlive RemoveAllEntries and the
    // second reading, which a reference into the list would not.
    auto time = [] { return g_ScheduleManager.Schedule().GetEntry((unsigned char)0)->time; };
    // Compares the six date parts in full, but of the clock times just the start hour and the stop
    // minute. A new field in Time is not compared until it is added here.
    auto same = [](const CScheduleEntry::Time& a, const CScheduleEntry::Time& b) {
        return a.startMonth == b.startMonth && a.startDay == b.startDay && a.startYear == b.startYear &&
               a.stopMonth == b.stopMonth && a.stopDay == b.stopDay && a.stopYear == b.stopYear &&
               a.startHour == b.startHour && a.stopMinute == b.stopMinute;
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.attrs);
        g_ScheduleManager.Schedule().RemoveAllEntries();
        PutFlash("IN.Z5S", std::string("<SCH><ENT own=\"0\"><TIME ") + c.attrs + "/><STB/></ENT></SCH>");
        ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("IN.Z5S")), 1);
        ASSERT_EQ(g_ScheduleManager.Schedule().GetSize(), 1);
        CScheduleEntry::Time first = time();
        g_ScheduleManager.Schedule().GetEntry((unsigned char)0)->owner = 1;
        std::string written = WriteScheduleText("OUT.Z5S");
        for (auto [attr, want] : {std::pair{"srtd", c.srtd}, std::pair{"stpd", c.stpd}}) {
            std::vector<std::string> got;
            ASSERT_TRUE(AttrValues(written, "TIME", attr, &got)) << written;
            // An empty want means that the attribute must be missing, so an empty list is
            // expected. An attribute written as srtd="" would give a list with one empty string
            // and fail.
            EXPECT_EQ(got, *want ? std::vector<std::string>{want} : std::vector<std::string>{}) << attr;
        }
        g_ScheduleManager.Schedule().RemoveAllEntries();
        // STB is an action that the reader drops for owner 1, so the written file is turned back
        // to owner 0 before it is read.
        PutFlash("BACK.Z5S", ReplaceAll(written, "own=\"1\"", "own=\"0\""));
        ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("BACK.Z5S")), 1);
        ASSERT_EQ(g_ScheduleManager.Schedule().GetSize(), 1);
        EXPECT_TRUE(same(time(), first)) << written;
    }
}

// Each part of a time or date is read from a fixed character, so a part
// that does not fit two digits (no valid hour, minute, day or month) is
// written as 99: the rewritten file then reads back and rewrites unchanged,
// and valid parts are written as they are.
TEST_F(ScheduleDoc, PartsTooLongForTwoDigitsAreWrittenSoTheyReadBack) {
    // Hours and months start at character 0, minutes and days at 3, years at 6. In "123:45" the
    // hour is 123, written as 99, and the minute starts at the colon and gives 0, hence "99:00".
    // In "08:250" the minute is 250, hence "08:99". In "217/05/07" the day and the year both start
    // at a slash, hence "99/00/00". In "06/251/07" the day is 251 and the year starts at a slash,
    // hence "06/99/00".
    struct {
        const char* attrs;
        const char *srtt, *stpt, *srtd;
    } cases[] = {
        {"srtt=\"08:30\" stpt=\"17:05\" srtd=\"06/15/07\"", "08:30", "17:05", "06/15/07"},
        {"srtt=\"-8:30\" stpt=\"123:45\" srtd=\"06/15/07\"", "99:30", "99:00", "06/15/07"},
        {"srtt=\"08:250\" stpt=\"17:05\" srtd=\"217/05/07\"", "08:99", "17:05", "99/00/00"},
        {"srtt=\"08:30\" stpt=\"17:05\" srtd=\"06/251/07\"", "08:30", "17:05", "06/99/00"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.attrs);
        g_ScheduleManager.Schedule().RemoveAllEntries();
        PutFlash("IN.Z5S", std::string("<SCH><ENT own=\"0\"><TIME ") + c.attrs + "/><STB/></ENT></SCH>");
        ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("IN.Z5S")), 1);
        ASSERT_EQ(g_ScheduleManager.Schedule().GetSize(), 1);
        g_ScheduleManager.Schedule().GetEntry((unsigned char)0)->owner = 1;
        std::string written = WriteScheduleText("OUT.Z5S");
        for (auto [attr, want] : {std::pair{"srtt", c.srtt}, std::pair{"stpt", c.stpt}, std::pair{"srtd", c.srtd}}) {
            std::vector<std::string> got;
            ASSERT_TRUE(AttrValues(written, "TIME", attr, &got)) << written;
            EXPECT_EQ(got, std::vector<std::string>{want}) << attr;
        }
        g_ScheduleManager.Schedule().RemoveAllEntries();
        PutFlash("BACK.Z5S", ReplaceAll(written, "own=\"1\"", "own=\"0\""));
        ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("BACK.Z5S")), 1);
        ASSERT_EQ(g_ScheduleManager.Schedule().GetSize(), 1);
        g_ScheduleManager.Schedule().GetEntry((unsigned char)0)->owner = 1;
        // The texts are compared and not the stored times, because a part such as 250 is stored as
        // read the first time and as 99 after the rewrite. From the first rewrite on, the text
        // must no longer change.
        EXPECT_EQ(WriteScheduleText("OUT2.Z5S"), written);
    }
}

TEST_F(ScheduleDoc, ReaderFillsEveryFieldOfAnEntry) {
    PutFlash("A.Z5S",
             "<SCH>\n"
             "<ENT own=\"0\">\n"
             "<TIME srtt=\"08:30\" stpt=\"17:05\" srtd=\"06/15/07\" stpd=\"12/31/09\" dow=\"0x3e\" dom=\"0xFFFFFFFF\" "
             "moy=\"0xfff\"/>\n"
             "<MS ms=\"HELLO.Z5M\" apr=\"HIGH\" mpr=\"LOW\" nrt=\"4\" opt=\"2\" exp=\"100000\" rot=\"6\"/>\n"
             "</ENT>\n"
             "</SCH>");
    // The return value says that the file was read. How many entries it gave is a separate
    // question, so the size is checked on its own.
    ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("A.Z5S")), 1);
    CSchedule& s = g_ScheduleManager.Schedule();
    ASSERT_EQ(s.GetSize(), 1);
    const CScheduleEntry* e = s.GetEntry((unsigned char)0);
    EXPECT_EQ(e->action, kActMessage);
    EXPECT_EQ(e->trigger, kTrigTime);
    EXPECT_EQ(e->owner, 0);
    EXPECT_STREQ(e->name, "HELLO.Z5M");
    EXPECT_EQ(e->positionMode, kPosHigh);
    // The mpr word LOW is stored as the number 1 in fill, the field that a playlist entry writes
    // as pr.
    EXPECT_EQ(e->fill, 1);
    EXPECT_EQ(e->maxPlays, 4);
    EXPECT_EQ(e->messageFlags, 2);
    EXPECT_EQ(e->duration, 100000u);  // all 32 bits kept
    EXPECT_EQ(e->rotate, 6);
    const CScheduleEntry::Time& t = e->time;
    EXPECT_EQ(t.startHour, 8);
    EXPECT_EQ(t.startMinute, 30);
    EXPECT_EQ(t.stopHour, 17);
    EXPECT_EQ(t.stopMinute, 5);
    // Months are kept from 0 as in struct tm, so "06" becomes 5 and the stop month "12" becomes
    // 11. Days stay as written.
    EXPECT_EQ(t.startMonth, 5);
    EXPECT_EQ(t.startDay, 15);
    // Years count from 1900 and the two digits are taken as 20xx: "07" is 107 and "09" is 109.
    EXPECT_EQ(t.startYear, 107);
    EXPECT_EQ(t.stopMonth, 11);
    EXPECT_EQ(t.stopDay, 31);
    EXPECT_EQ(t.stopYear, 109);
    EXPECT_EQ(t.weekdays, 0x3e);
    // The file has the mask in capital hex digits. The reader takes both cases, while the writer
    // prints small ones.
    EXPECT_EQ(t.days, 0xFFFFFFFFu);
    EXPECT_EQ(t.months, 0xfff);
}

TEST_F(ScheduleDoc, CompletenessAndOwnerRules) {
    // Counter 0 belongs to the global peripheral and may hold a time from elsewhere. It is zeroed
    // so that the 777 found later can only come from this reading.
    g_Peripheral.Counter(0)->SetActivationTime(0);
    PutFlash("B.Z5S",
             "<SCH>\n"
             // A trigger alone adds nothing.
             "<ENT own=\"0\"><TIME srtt=\"01:00\"/></ENT>\n"
             // Action after trigger: added once the action is read; the
             // element after the completing one is ignored.
             "<ENT own=\"0\"><ALW/><DIM mod=\"MAN\" val=\"40\"/><OUT port=\"1\"/></ENT>\n"
             // Owner 1 with an action below the counters: dropped.
             "<ENT own=\"1\"><STB/><FRQ val=\"5\"/></ENT>\n"
             // Owner 1 counter entry: kept; srtt sets counter 0 at once.
             "<ENT own=\"1\"><CSRT num=\"0\" opt=\"3\" srtt=\"777\"/><CCMP num=\"2\"/></ENT>\n"
             // A counter that does not exist is not touched.
             "<ENT own=\"1\"><CSRT num=\"9\" srtt=\"5\"/><CTO val=\"30\"/></ENT>\n"
             "<ENT own=\"0\"><IN port=\"2\" high=\"1\" low=\"0\"/><POLL dev=\"3\" add=\"270594\"/></ENT>\n"
             "</SCH>");
    ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("B.Z5S")), 1);
    CSchedule& s = g_ScheduleManager.Schedule();
    // Six entries are in the file. The one without an action and the owner-1 STB are dropped,
    // which leaves DIM, the two CSRT entries and POLL, in file order.
    ASSERT_EQ(s.GetSize(), 4);
    const CScheduleEntry* dim = s.GetEntry((unsigned char)0);
    EXPECT_EQ(dim->action, kActDim);
    EXPECT_EQ(dim->trigger, kTrigAlways);
    // mod="MAN" is stored as 0, and AUTO is the other word the tables use.
    EXPECT_EQ(dim->dimMode, 0);
    EXPECT_EQ(dim->dimValue, 40);
    const CScheduleEntry* csrt = s.GetEntry((unsigned char)1);
    EXPECT_EQ(csrt->action, kActCounterStart);
    EXPECT_EQ(csrt->counterOptions, 3);
    // In this entry the action comes before the trigger, so an entry is complete once both halves
    // are read, whichever comes first.
    EXPECT_EQ(csrt->compareCounter, 2);
    EXPECT_EQ(g_Peripheral.Counter(0)->GetActivationTime(), 777u);
    // The entry keeps the number 9 although there is no such counter. What is skipped is setting
    // the time at reading, not the entry itself.
    EXPECT_EQ(s.GetEntry((unsigned char)2)->counter, 9);
    const CScheduleEntry* poll = s.GetEntry((unsigned char)3);
    // 270594 does not fit 16 bits, so the address has to keep its full width.
    EXPECT_EQ(poll->pollAddress, 270594u);
    EXPECT_EQ(poll->inPort, 2);
    EXPECT_EQ(poll->inHigh, 1);
}

TEST_F(ScheduleDoc, WriterMakesAnInPlaceFileOfExactLengthThatReadsBack) {
    // Entries written as the reader takes them; owners are made 0 for the
    // reading so that the message-like entries are kept.
    const std::string body =
        "<SCH>\n"
        "<ENT own=\"1\">\n<TIME srtt=\"08:30\" stpt=\"17:05\" srtd=\"06/15/07\" stpd=\"12/31/09\" dow=\"0x7f\" "
        "dom=\"0xffffffff\" moy=\"0xfff\" />\n<MS ms=\"A&amp;B.Z5M\" apr=\"IMM\" mpr=\"LOW\" nrt=\"1\" opt=\"2\" "
        "exp=\"70000\" rot=\"0\"/>\n</ENT>\n"
        "<ENT own=\"1\">\n<IN port=\"1\" high=\"2\" low=\"3\"/>\n<DIM mod=\"AUTO\"  val=\"50\"/>\n</ENT>\n"
        "<ENT own=\"1\">\n<FRQ val=\"60\"/>\n<OUT port=\"4\" on=\"5\" off=\"6\"/>\n</ENT>\n"
        "<ENT own=\"1\">\n<CCMP num=\"1\"/>\n<STB/>\n</ENT>\n"
        "<ENT own=\"1\">\n<ALW/>\n<POLL dev=\"2\" add=\"270594\"/>\n</ENT>\n"
        "<ENT own=\"1\">\n<CTO val=\"90\"/>\n<LOG var=\"12\"/>\n</ENT>\n"
        "<ENT own=\"1\">\n<ALW/>\n<CINC num=\"2\"/>\n</ENT>\n"
        "<ENT own=\"1\">\n<ALW/>\n<CSET num=\"1\" srt=\"10\" stp=\"20\" inc=\"2\" opt=\"1\" crtd=\"300\"/>\n</ENT>\n"
        "<ENT own=\"1\">\n<ALW/>\n<CSRT num=\"1\" opt=\"0\"  srtt=\"555\"/>\n</ENT>\n"
        "<ENT own=\"1\">\n<ALW/>\n<CSTP num=\"1\" opt=\"2\"/>\n</ENT>\n"
        "<ENT own=\"1\">\n<ALW/>\n<BLA/>\n</ENT>\n"
        "<ENT own=\"1\">\n<ALW/>\n<BLR ms=\"X.Z5M\" apr=\"7\" mpr=\"NORMAL\" nrt=\"0\" opt=\"0\" exp=\"0\" "
        "rot=\"0\"/>\n</ENT>\n"
        "</SCH>";
    PutFlash("IN.Z5S", ReplaceAll(body, "own=\"1\"", "own=\"0\""));
    ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("IN.Z5S")), 1);
    CSchedule& s = g_ScheduleManager.Schedule();
    // Twelve is the number of entries in the body, so none was dropped while they belonged to
    // owner 0. They must be counted before the owners are changed, as the comparison below relies
    // on every one of them.
    ASSERT_EQ(s.GetSize(), 12);
    for (unsigned char i = 0; i < s.GetSize(); i++) s.GetEntry(i)->owner = 1;

    std::string written = WriteScheduleText("OUT.Z5S");
    // The comparison is byte for byte, so it also fixes the uneven spacing, such as the two blanks
    // in mod="AUTO"  val and the blank before the slash that ends TIME. Tidying the tables would
    // break it.
    EXPECT_EQ(written, body);
    const docstore::mem::FlashFile& f = docstore::mem::flash()["OUT.Z5S"];
    EXPECT_TRUE(f.inPlace);
    EXPECT_EQ(f.flags, "i");
    // An in-place file gets its length when it is added and is filled afterwards. The reserved
    // size and the bytes used must both equal the text: a longer reservation would leave a tail
    // after </SCH>, a shorter one would cut it.
    EXPECT_EQ(f.data.size(), body.size());
    EXPECT_EQ(f.used, body.size());
    // Schedule files end their lines with a line feed alone, unlike the playlist, status and
    // system files, which use CR and LF.
    EXPECT_EQ(written.find('\r'), std::string::npos);
    EXPECT_WELL_FORMED(written);

    // Only the owner-1 entries are written.
    s.GetEntry((unsigned char)0)->owner = 0;
    // The first entry is the only one with an MS element, as BLR carries its message in an ms
    // attribute. So "<MS" disappears once that entry belongs to owner 0.
    EXPECT_EQ(WriteScheduleText("OUT.Z5S").find("<MS"), std::string::npos);

    docstore::mem::failAddOf("OUT.Z5S");
    EXPECT_EQ(g_ScheduleManager.WriteSchedule(const_cast<char*>("OUT.Z5S")), 0);
}

// Each schedule element's table, every attribute set to its sample: the
// entry written holds the element's line as it was given, none of its
// values is a blank entry's, and the file reads back to the same file. An
// attribute added to a table needs a sample here.
TEST_F(ScheduleDoc, EveryTableAttributeIsWrittenAsReadAndReadsBack) {
    std::string ent;
    ASSERT_TRUE(SampleElement(schedxml::kEnt, &ent)) << "no sample for an ENT attribute";
    ent += schedxml::kEnt.close;
    for (const schedxml::EntryElement& k : schedxml::kEntryElements) {
        const xmltext::Element<CScheduleEntry>& el = *k.element;
        SCOPED_TRACE(el.name);
        std::string line;
        ASSERT_TRUE(SampleElement(el, &line)) << "no sample for an attribute of " << el.name;
        line += std::string(el.close) + "\n";
        // The other half of the entry gives nothing to compare.
        std::string other = k.action ? "<ALW/>\n" : "<STB/>\n";
        // The other half goes first in the body, so for a trigger the order is action, then
        // trigger. The writer puts the trigger first, which is why the element's line is searched
        // for below and the whole body is not compared.
        std::string body = "<SCH>\n" + ent + "\n" + other + line + "</ENT>\n</SCH>";

        // Read as owner 0 so that every action is kept; written as owner 1.
        g_ScheduleManager.Schedule().RemoveAllEntries();
        // Attributes left out keep what the scratch entry held. It is blanked so that a value left
        // by the element before cannot pass for one that this element failed to read.
        ScratchRecord<CScheduleEntry>() = CScheduleEntry();
        PutFlash("IN.Z5S", ReplaceAll(body, "own=\"1\"", "own=\"0\""));
        ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("IN.Z5S")), 1);
        ASSERT_EQ(g_ScheduleManager.Schedule().GetSize(), 1) << body;
        g_ScheduleManager.Schedule().GetEntry((unsigned char)0)->owner = 1;
        std::string written = WriteScheduleText("OUT.Z5S");
        // The line feed in front ties the match to the start of a line, and the line carries its
        // own end, so the whole written line has to equal the sample.
        EXPECT_NE(written.find("\n" + line), std::string::npos) << written;

        // Writes the same element from a blank entry. If a sample equalled the blank value, the
        // test would pass even for an attribute that is never read, so such a sample is reported.
        char blank[512];
        xmltext::Builder out(blank, sizeof blank);
        xmltext::WriteLine(out, el, CScheduleEntry(), "\n");
        for (const auto& a : el.attrs) {
            // at() throws for a missing key, but SampleElement has already found every attribute
            // of this element by now.
            std::string pair = std::string(a.name) + "=\"" + kScheduleSamples.at(el.name).at(a.name) + "\"";
            EXPECT_EQ(std::strstr(blank, pair.c_str()), nullptr) << "a blank entry's value: " << pair;
        }

        g_ScheduleManager.Schedule().RemoveAllEntries();
        PutFlash("BACK.Z5S", ReplaceAll(written, "own=\"1\"", "own=\"0\""));
        ASSERT_EQ(g_ScheduleManager.FromFile(const_cast<char*>("BACK.Z5S")), 1);
        ASSERT_EQ(g_ScheduleManager.Schedule().GetSize(), 1);
        g_ScheduleManager.Schedule().GetEntry((unsigned char)0)->owner = 1;
        // Writing what was read back has to give the same file, which also covers fields that the
        // search for one line does not look at.
        EXPECT_EQ(WriteScheduleText("OUT.Z5S"), written);
    }
}

TEST_F(ScheduleDoc, OldBinaryScheduleBuiltWithPythonStruct) {
    // The records are packed by Python so that their layout does not depend on this program's own
    // structures. Without python3 the test is skipped and does not fail.
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
    // mkstemp overwrites the six X characters with the name it picks, so the path must be a
    // writable array and end in them.
    char path[] = "/tmp/signfw_oscXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Just the unique name is needed. The shell opens the file again when it redirects Python's
    // output into it.
    close(fd);
    // A message record, a dimming record, then a partial third record.
    std::string cmd = std::string("python3 -c \"import struct,sys; ") +
                      "m=struct.pack('>BBBBBBBBBBB20sB',1,0,6,15,8,30,7,20,17,5,0x3e,b'NEWS',0); " +
                      "d=struct.pack('>BBBBBBBBBBBBB19s',2,0,1,1,0,0,12,31,23,59,0x7f,1,63,b''); " +
                      "sys.stdout.buffer.write(m+d+bytes(10))\" > " + path;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::remove(path);
    std::string data = ss.str();
    // The ">" form packs without padding: 11 bytes, a 20-byte text and 1 byte make 32, and 13
    // bytes with a 19-byte text make 32 again. With the 10 loose bytes that is 74.
    ASSERT_EQ(data.size(), 74u);

    // The old records hold no year, so the conversion takes it from the clock. This sets 1 March
    // 2026: tm_year counts from 1900 and tm_mon from 0.
    struct tm now = {};
    now.tm_year = 126;
    now.tm_mon = 2;
    now.tm_mday = 1;
    docstore::mem::setSeconds(uint32_t(utc_seconds(now)));
    PutFlash("OLD.OSC", data);
    ASSERT_EQ(g_ScheduleManager.RunOLDPlrSchedule("OLD.OSC"), 1);
    EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "OLD.OSC");
    CSchedule& s = g_ScheduleManager.Schedule();
    // The 10 bytes after the second record are no whole record and add nothing.
    ASSERT_EQ(s.GetSize(), 2);
    const CScheduleEntry* m = s.GetEntry((unsigned char)0);
    EXPECT_EQ(m->action, kActMessage);
    EXPECT_EQ(m->trigger, kTrigTime);
    // The old text is a bare name, and the conversion adds the ending .OMS.
    EXPECT_STREQ(m->name, "NEWS.OMS");
    EXPECT_EQ(m->fill, 1);
    EXPECT_EQ(m->time.startMonth, 5);
    EXPECT_EQ(m->time.startDay, 15);
    EXPECT_EQ(m->time.startHour, 8);
    EXPECT_EQ(m->time.startMinute, 30);
    EXPECT_EQ(m->time.stopMonth, 6);
    EXPECT_EQ(m->time.stopDay, 20);
    EXPECT_EQ(m->time.stopHour, 17);
    EXPECT_EQ(m->time.stopMinute, 5);
    EXPECT_EQ(m->time.weekdays, 0x3e);
    EXPECT_EQ(m->time.startYear, 126);
    EXPECT_EQ(m->time.stopYear, 126);
    // The old form has no masks for days of the month or for months, so they are filled with ones
    // and do not narrow the dates.
    EXPECT_EQ(m->time.days, 0xFFFFFFFFu);
    EXPECT_EQ(m->time.months, 0xFFFF);
    const CScheduleEntry* d = s.GetEntry((unsigned char)1);
    EXPECT_EQ(d->action, kActDim);
    EXPECT_EQ(d->dimMode, 1);
    // The record's level 63 comes out as 100, so the old scale is converted and not copied.
    EXPECT_EQ(d->dimValue, 100);

    // A text filling its whole record stays inside it; a month-0 record and
    // records past the fortieth are not read.
    std::string big(64 * 32, '\0');
    // Each record gets type 1 and month 3, except record 1 with month 0. Bytes 11 to 31 are filled
    // with X, which makes 21 characters with no zero byte to end them before the next record
    // starts.
    for (int r = 0; r < 64; r++) {
        big[std::size_t(r) * 32] = 1;
        big[std::size_t(r) * 32 + 2] = r == 1 ? 0 : 3;
        for (int k = 11; k < 32; k++) big[std::size_t(r) * 32 + std::size_t(k)] = 'X';
    }
    s.RemoveAllEntries();
    PutFlash("BIG.OSC", big);
    ASSERT_EQ(g_ScheduleManager.LoadnConvertOldPlrSchedule(const_cast<char*>("BIG.OSC")), 1);
    // Forty of the 64 records are looked at, and the one with month 0 is left out, which gives 39.
    EXPECT_EQ(s.GetSize(), 39);
    EXPECT_EQ(std::string(s.GetEntry((unsigned char)0)->name), std::string(21, 'X') + ".OMS");

    s.RemoveAllEntries();
    // The first 64 bytes are exactly two records, so this covers a file that ends on a record
    // boundary.
    PutFlash("TWO.OSC", data.substr(0, 64));
    ASSERT_EQ(g_ScheduleManager.LoadnConvertOldPlrSchedule(const_cast<char*>("TWO.OSC")), 1);
    EXPECT_EQ(s.GetSize(), 2);
    EXPECT_EQ(g_ScheduleManager.LoadnConvertOldPlrSchedule(const_cast<char*>("NONE.OSC")), 0);
    // Each of the four conversions worked in shared buffer 3 and gave it back.
    EXPECT_EQ(docstore::mem::convertBufferTakes(), 4);
    EXPECT_EQ(docstore::mem::convertBufferHeld(), 0);

    // A host's copy on the ready card is read before the flash copy.
    s.RemoveAllEntries();
    // The card copy has one record and the flash copy two, so the size tells which of them was
    // read.
    docstore::mem::card()["TWO.OSC"] = data.substr(0, 32);
    docstore::mem::setCardReady(true);
    ASSERT_EQ(g_ScheduleManager.LoadnConvertOldPlrSchedule(const_cast<char*>("TWO.OSC")), 1);
    EXPECT_EQ(s.GetSize(), 1);
    docstore::mem::setCardReady(false);
}
