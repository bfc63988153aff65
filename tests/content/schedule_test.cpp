// The schedule: triggers, actions and the nightly clean-up on a settable
// board clock, one check at a time.
#include <cstdio>
#include <cstdlib>

#include "content/content_fixture.h"
#include "net/z5enet.h"

namespace {

// Drives g_ScheduleManager one CheckSchedule at a time and compares the calls recorded in out.
// Entries come either from a schedule file through RunFile or directly through Add.
class Schedule : public ContentTest {
protected:
    // Runs a schedule file of the given ENT bodies.
    static void RunFile(const std::string& entries) {
        // RunSchedule reads from the file store, so the entries are written there first. A failed
        // assertion leaves only this helper, and the test itself goes on.
        PutFlash("TEST.Z5S", "<SCH>" + entries + "</SCH>");
        ASSERT_EQ(g_ScheduleManager.RunSchedule("TEST.Z5S"), 1);
    }
    // One check at this time of 10 January 2024 (or another day).
    void CheckAt(int hour, int minute, int second, int year = 2024, int month = 1, int day = 10) {
        // The clock must be set first, because the check compares its windows with the board time
        // at that moment.
        SetClock(year, month, day, hour, minute, second);
        g_ScheduleManager.CheckSchedule();
    }
    // Counts its period in checks, not in seconds. Owner 1 is that of the built-in entries, which
    // act without a running schedule and stay when one is stopped.
    static CScheduleEntry Periodic(uint8_t action, uint32_t period, uint8_t owner = 1) {
        CScheduleEntry e;
        e.action = action;
        e.trigger = kTrigFrequency;
        e.value = period;
        e.owner = owner;
        return e;
    }
    // AddEntry takes the entry as raw bytes, hence the cast. The address is that of this
    // function's own parameter, which ends with the call.
    static void Add(CScheduleEntry e) {
        ASSERT_EQ(g_ScheduleManager.AddEntry(reinterpret_cast<unsigned char*>(&e)), 1);
    }
    // Noon keeps the date well away from either midnight; the breakdown also supplies the weekday
    // that CheckMasks looks at.
    static struct tm Day(int year, int month, int day) {
        struct tm t;
        utc_breakdown(utc_seconds(year, month, day, 12, 0, 0), &t);
        return t;
    }
};

// Sets all seven weekday bits, all days of the month and all twelve months, so the masks hold
// nothing back.
constexpr const char* kAllDays = " dow=\"0x7f\" dom=\"0xffffffff\" moy=\"0xfff\"";

// Only the time of day is left to decide: the date range runs from 2020 to 2030 and the masks are
// full.
std::string TimeWindow(const char* from, const char* to) {
    return std::string("<TIME srtt=\"") + from + "\" stpt=\"" + to + "\" srtd=\"01/01/20\" stpd=\"12/31/30\"" +
           kAllDays + "/>";
}

}  // namespace

// The stop time names the last minute that belongs to the window, so 17:30 is inside and 17:31 is
// the first minute outside.
TEST_F(Schedule, StandbyWindowIncludesItsLastMinute) {
    RunFile("<ENT>" + TimeWindow("08:00", "17:30") + "<STB/></ENT>");
    EXPECT_EQ(out.Calls("Log"), V({"Log(4,TEST.Z5S)"}));
    out.calls.clear();
    // One second before the start, to show that the window doesn't open early.
    CheckAt(7, 59, 59);
    EXPECT_TRUE(out.calls.empty());
    CheckAt(8, 0, 0);
    CheckAt(12, 0, 0);
    CheckAt(17, 30, 0);
    // Three checks fell inside the window, but only the change into standby calls SetMode.
    EXPECT_EQ(out.calls, V({"SetMode(1)"}));  // in standby, set once
    CheckAt(17, 31, 0);
    EXPECT_EQ(out.calls, V({"SetMode(1)", "SetMode(0)"}));
    CheckAt(18, 0, 0);
    // A later check outside the window doesn't end standby a second time.
    EXPECT_EQ(out.calls.size(), 2u);
}

// CheckDate looks at the date range alone; time of day and masks play no part, so the entry is
// filled in by hand.
TEST_F(Schedule, DateRangeAcrossTheNewYear) {
    CScheduleEntry e;
    // 12/15/2023 - 01/10/2024, months 0-11 and years since 1900.
    e.time.startMonth = 11, e.time.startDay = 15, e.time.startYear = 123;
    e.time.stopMonth = 0, e.time.stopDay = 10, e.time.stopYear = 124;
    // The dates lie on and just beyond both ends. The December of 2022 and the January of 2025
    // have fitting months and days but the wrong year, so comparing month and day alone would
    // accept them.
    struct Case {
        int year, month, day;
        bool active;
    } cases[] = {
        {2023, 12, 14, false}, {2023, 12, 15, true}, {2023, 12, 31, true}, {2024, 1, 1, true},    {2024, 1, 10, true},
        {2024, 1, 11, false},  {2024, 6, 1, false},  {2023, 6, 20, false}, {2022, 12, 20, false}, {2025, 1, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        EXPECT_EQ(CScheduleManager::CheckDate(Day(c.year, c.month, c.day), e), c.active);
    }
    // Within one year, the months between are in; a range over several
    // years takes every month of the years between.
    e.time.startYear = e.time.stopYear = 124;
    // 20 March to 5 May 2024.
    e.time.startMonth = 2, e.time.startDay = 20, e.time.stopMonth = 4, e.time.stopDay = 5;
    // Day 1 is below the start day of 20 and still inside: the day limits count only in the first
    // and last month.
    EXPECT_TRUE(CScheduleManager::CheckDate(Day(2024, 4, 1), e));
    EXPECT_FALSE(CScheduleManager::CheckDate(Day(2024, 3, 19), e));
    EXPECT_FALSE(CScheduleManager::CheckDate(Day(2024, 5, 6), e));
    e.time.stopYear = 126;
    // January comes before the start month of March, but 2025 lies wholly between 2024 and 2026,
    // so the month limits don't apply.
    EXPECT_TRUE(CScheduleManager::CheckDate(Day(2025, 1, 1), e));
}

// The weekday of every day of 2024 and a few leap-year edges, as GNU date
// gives it, selects exactly its own bit of the weekday mask.
TEST_F(Schedule, WeekdayMasksFollowGnuDate) {
    // Tries the GNU form of the date option first; on a system without it the test is skipped
    // instead of failing.
    if (std::system("date -u -d 2024-01-01 +%w >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU date not available";
    // The offsets 0 to 365 cover the 366 days of the leap year 2024. Of the five extra dates, two
    // lie on either side of the leap day that 2100 doesn't have.
    std::string cmd =
        "for d in $(seq 0 365); do date -u -d \"2024-01-01 + $d days\" '+%Y %m %d %w'; done; "
        "for d in 2000-02-29 2100-02-28 2100-03-01 1999-12-31 2038-01-19; do date -u -d $d '+%Y %m %d %w'; done";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    CScheduleEntry e;
    // Days and months are opened fully so that the weekday mask alone decides.
    e.time.days = 0xFFFFFFFFu;
    e.time.months = 0xFFF;
    int year, month, day, weekday, checked = 0;
    // A complete line gives four numbers; the end of the output gives fewer and stops the loop.
    while (std::fscanf(p, "%d %d %d %d", &year, &month, &day, &weekday) == 4) {
        SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day));
        struct tm t = Day(year, month, day);
        for (int bit = 0; bit < 7; bit++) {
            e.time.weekdays = uint8_t(1u << bit);
            // Bit 0 is Sunday, as in the %w numbering. Testing one bit at a time also catches a
            // day that would match two of them.
            EXPECT_EQ(CScheduleManager::CheckMasks(t, e), bit == weekday) << "bit " << bit;
        }
        checked++;
    }
    pclose(p);
    // Had the command printed nothing, the loop would have passed without a single comparison; the
    // count rules that out.
    EXPECT_EQ(checked, 366 + 5);

    // Day-of-month and month bits.
    e.time.weekdays = 0x7F;
    // Bit n stands for day n + 1, so 30 is the 31st and the 30th must not match.
    e.time.days = 1u << 30;  // the 31st
    EXPECT_TRUE(CScheduleManager::CheckMasks(Day(2024, 1, 31), e));
    EXPECT_FALSE(CScheduleManager::CheckMasks(Day(2024, 1, 30), e));
    e.time.days = 0xFFFFFFFFu;
    // Months count from bit 0 for January, which makes bit 11 December.
    e.time.months = 1u << 11;
    EXPECT_TRUE(CScheduleManager::CheckMasks(Day(2024, 12, 1), e));
    EXPECT_FALSE(CScheduleManager::CheckMasks(Day(2024, 11, 30), e));
}

TEST_F(Schedule, PeriodicLogOfTheLightEveryTenChecks) {
    // The second entry has a period of 0 and must never act: a temperature line in the log would
    // fail the comparison in the loop.
    RunFile("<ENT><FRQ val=\"10\"/><LOG var=\"1\"/></ENT><ENT><FRQ val=\"0\"/><LOG var=\"0\"/></ENT>");
    out.calls.clear();
    std::vector<int> at;
    for (int i = 0; i < 30; i++) {
        // A change in the number of recorded calls marks the checks in which an entry acted.
        std::size_t before = out.calls.size();
        g_ScheduleManager.CheckSchedule();
        if (out.calls.size() != before) {
            EXPECT_EQ(out.calls.back(), "Log(10,LIGHT:300)");
            at.push_back(i);
        }
    }
    ASSERT_EQ(at.size(), 3u);
    // Only the distance between two logs is fixed here, not the check at which the first one
    // comes.
    EXPECT_EQ(at[1] - at[0], 10);
    EXPECT_EQ(at[2] - at[1], 10);

    // A negative reading has to keep its sign in the log text.
    out.temperature = -7;
    RunFile("<ENT><ALW/><LOG var=\"0\"/></ENT>");
    out.calls.clear();
    g_ScheduleManager.CheckSchedule();
    EXPECT_EQ(out.calls, V({"Log(10,TEMP:-7)"}));
}

TEST_F(Schedule, NightlyCleanUpAtFiveMinutesPastTwo) {
    // The clean-up needs less than 2,000,000 bytes free together with more than 500,000 dead, or a
    // fill figure above 1000. The limits themselves don't trigger it: 2,000,000 free, 500,000 dead
    // or a figure of 1000 leave the flash alone.
    struct Case {
        const char* what;
        int minute, second;
        uint64_t freeBytes, deadBytes;
        long fill;
        std::vector<std::string> calls;
    } cases[] = {
        {"crowded flash", 5, 0, 1999999, 500001, 0, {"Watchdog(0)", "SetMode(3)", "Watchdog(255)"}},
        {"last second", 5, 3, 1999999, 500001, 0, {"Watchdog(0)", "SetMode(3)", "Watchdog(255)"}},
        {"fill figure", 5, 1, 8000000, 0, 1001, {"Watchdog(0)", "SetMode(3)", "Watchdog(255)"}},
        {"room enough", 5, 0, 2000000, 900000, 1000, {"Watchdog(0)", "Watchdog(255)"}},
        {"little dead space", 5, 0, 100000, 500000, 0, {"Watchdog(0)", "Watchdog(255)"}},
        {"too late", 5, 4, 1999999, 500001, 0, {}},
        {"a minute later", 6, 0, 1999999, 500001, 2000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out.calls.clear();
        out.flashFree = c.freeBytes;
        out.flashDead = c.deadBytes;
        out.fillFigure = c.fill;
        // The job acts in seconds 0 to 3 of 02:05, so a check that comes a little late still meets
        // it. The watchdog calls enclose it even when the figures ask for no clean-up.
        CheckAt(2, c.minute, c.second);
        EXPECT_EQ(out.calls, c.calls);
    }
}

// A missing file doesn't use up the activation: the insert is tried again at later checks while
// the window is open, and succeeds once the file is there.
TEST_F(Schedule, MessageWithAMissingFileIsRetriedThenRemovedByNameAndId) {
    RunFile("<ENT>" + TimeWindow("08:00", "09:00") + "<MS ms=\"LATE.Z5M\" apr=\"APP\" opt=\"0\"/></ENT>");
    Message("HOST.Z5M");
    Insert("HOST.Z5M");
    CheckAt(8, 0, 0);
    CheckAt(8, 0, 1);
    // Two failed attempts have left neither an entry nor a gap in the playlist.
    EXPECT_EQ(Names(), V({"HOST.Z5M"}));
    Message("LATE.Z5M");
    CheckAt(8, 0, 2);
    // Another check inside the window must not insert the message a second time.
    CheckAt(8, 30, 0);
    EXPECT_EQ(Names(), V({"HOST.Z5M", "LATE.Z5M"}));
    const CPlaylistEntry* inserted = g_PlaylistManager.Entry(1);
    EXPECT_EQ(inserted->owner, 1);
    uint32_t id = inserted->id;
    // The schedule entry notes the id that Insert gave its message, which is how it finds that one
    // entry again when the window ends.
    EXPECT_EQ(g_ScheduleManager.Schedule().GetEntry((unsigned char)0)->playlistId, id);
    // A host's entry of the same message stays when the window ends.
    Insert("LATE.Z5M");
    out.shownId = id;
    out.calls.clear();
    CheckAt(9, 1, 0);
    EXPECT_EQ(Names(), V({"HOST.Z5M", "LATE.Z5M"}));
    // Both entries carry the same name; the one left is the host's, because the removal went by
    // the id as well.
    EXPECT_NE(g_PlaylistManager.Entry(1)->id, id);
    // One call, because the message removed was the one on display.
    EXPECT_EQ(out.calls, V({"PlaylistChange(0)"}));
}

// The window is a level, not an edge: a schedule first checked inside it (a
// board started at 09:00) places its message at once, and one first checked
// before it waits for the start. A TIME without srtd/stpd keeps the cleared
// date range (1900), so it holds on no date at all.
TEST_F(Schedule, MessageWindowHoldsFromTheFirstCheckInsideIt) {
    Message("WEEK.Z5M");
    const std::string ms = "<MS ms=\"WEEK.Z5M\" apr=\"APP\" opt=\"0\"/>";
    // The stop minute is 17:59, so the check at 18:00 is the first to find the window closed.
    RunFile("<ENT>" + TimeWindow("08:00", "17:59") + ms + "</ENT>");
    CheckAt(9, 0, 0);
    EXPECT_EQ(Names(), V({"WEEK.Z5M"}));
    CheckAt(18, 0, 0);
    EXPECT_TRUE(Names().empty());

    // Loads the schedule afresh, so that its first check falls before the window this time.
    RunFile("<ENT>" + TimeWindow("08:00", "17:59") + ms + "</ENT>");
    CheckAt(7, 59, 59);
    EXPECT_TRUE(Names().empty());
    CheckAt(8, 0, 0);
    EXPECT_EQ(Names(), V({"WEEK.Z5M"}));

    RunFile("<ENT><TIME srtt=\"00:00\" stpt=\"23:59\"" + std::string(kAllDays) + "/>" + ms + "</ENT>");
    // The time window and the masks admit all three dates, so only the date range can hold the
    // message back.
    for (int year : {2000, 2024, 2099}) CheckAt(12, 0, 0, year, 1, 10);
    EXPECT_TRUE(Names().empty());
}

// Emptying and inserting are separate steps: the playlist is emptied once when the window opens,
// while the insert is repeated until the file exists.
TEST_F(Schedule, ReplacingMessageEmptiesThePlaylistOncePerActivation) {
    RunFile("<ENT>" + TimeWindow("08:00", "09:00") + "<BLR ms=\"NEW.Z5M\" apr=\"APP\"/></ENT>");
    Message("OLD.Z5M");
    Insert("OLD.Z5M");
    CheckAt(8, 0, 0);
    // OLD goes at the start even though NEW can't be placed yet.
    EXPECT_TRUE(Names().empty());
    Insert("OLD.Z5M");  // a host adds while the message is missing
    CheckAt(8, 0, 1);
    // The retry one second later doesn't empty the playlist again, or it would take what the host
    // has just added.
    EXPECT_EQ(Names(), V({"OLD.Z5M"}));
    Message("NEW.Z5M");
    CheckAt(8, 0, 2);
    CheckAt(8, 0, 3);
    // The first check after the file appears appends NEW, and the second adds nothing.
    EXPECT_EQ(Names(), V({"OLD.Z5M", "NEW.Z5M"}));
    CheckAt(9, 1, 0);
    // The end of the window takes back the schedule's own message only; it doesn't restore what
    // was emptied.
    EXPECT_EQ(Names(), V({"OLD.Z5M"}));
    // The next activation empties it again.
    CheckAt(8, 0, 0, 2024, 1, 11);
    // The file exists from the start this time, so one check both empties the playlist and inserts
    // NEW.
    EXPECT_EQ(Names(), V({"NEW.Z5M"}));

    // This action empties the playlist without placing a message of its own.
    RunFile("<ENT>" + TimeWindow("10:00", "11:00") + "<BLA/></ENT>");
    out.calls.clear();
    CheckAt(10, 0, 0);
    Insert("OLD.Z5M");
    CheckAt(10, 0, 1);
    EXPECT_EQ(Names(), V({"OLD.Z5M"}));
    // Two checks in the window but one change: the second leaves the host's new entry alone.
    EXPECT_EQ(out.Count("PlaylistChange"), 1);
}

TEST_F(Schedule, StopScheduleRemovesItsEntriesAndKeepsTheBuiltIns) {
    // Added directly and with owner 1, these two stand for the built-in jobs that must outlast a
    // schedule.
    Add(Periodic(kActPoll, 10));
    Add(Periodic(kActSdFlush, 40));
    Message("HOST.Z5M");
    Message("S.Z5M");
    Message("R.Z5M");
    Insert("HOST.Z5M");
    // One message for the list, one for the rotating place and a dimming window, so that stopping
    // has both kinds of message to take back.
    RunFile(
        "<ENT><ALW/><MS ms=\"S.Z5M\" apr=\"APP\"/></ENT><ENT><ALW/><MS ms=\"R.Z5M\" rot=\"2\"/></ENT>"
        "<ENT>" +
        TimeWindow("00:00", "23:59") + "<DIM mod=\"MAN\" val=\"40\"/></ENT>");
    // Two built-ins and three entries from the file.
    EXPECT_EQ(g_ScheduleManager.Schedule().GetSize(), 5);
    g_ScheduleManager.CheckSchedule();
    EXPECT_EQ(Names(), V({"HOST.Z5M", "S.Z5M"}));
    ASSERT_NE(g_PlaylistManager.Entry(CPlaylistManager::kRotating), nullptr);
    EXPECT_EQ(out.Calls("Dim"), V({"Dim(0,40)"}));
    out.calls.clear();
    ASSERT_EQ(g_ScheduleManager.StopSchedule(), 1);
    EXPECT_EQ(g_ScheduleManager.Schedule().GetSize(), 2);
    EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "");
    EXPECT_FALSE(g_ScheduleManager.IsRunning());
    // The host's message isn't the schedule's to remove and keeps its place.
    EXPECT_EQ(Names(), V({"HOST.Z5M"}));
    EXPECT_EQ(g_PlaylistManager.Entry(CPlaylistManager::kRotating), nullptr);
    // A schedule logs code 5 with its name when it stops, where its start logs code 4.
    EXPECT_EQ(out.Calls("Log"), V({"Log(5,TEST.Z5S)"}));
    // Without a running schedule only the built-ins act.
    Add([] {
        CScheduleEntry e;
        e.action = kActStandby;
        e.trigger = kTrigAlways;
        return e;
    }());
    out.calls.clear();
    // Forty checks hold four periods of 10 and one of 40, wherever in its period each counter
    // stood. The standby entry would fire at once but lacks the built-ins' owner, so it waits for
    // a running schedule.
    for (int i = 0; i < 40; i++) g_ScheduleManager.CheckSchedule();
    EXPECT_EQ(out.Count("SetMode"), 0);
    EXPECT_EQ(out.Count("FlushCard"), 1);
    EXPECT_EQ(out.Count("Poll("), 4);
}

TEST_F(Schedule, AScheduleThatDoesNotReadDoesNotRun) {
    EXPECT_EQ(g_ScheduleManager.RunSchedule(""), 0);
    EXPECT_EQ(g_ScheduleManager.RunSchedule(nullptr), 0);
    EXPECT_EQ(g_ScheduleManager.RunSchedule("NONE.Z5S"), 0);
    EXPECT_FALSE(g_ScheduleManager.IsRunning());
    EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "");
    // The first entry is complete and valid, but the second is never closed.
    PutFlash("BAD.Z5S", "<SCH><ENT><ALW/><STB/></ENT><ENT>");
    EXPECT_EQ(g_ScheduleManager.RunSchedule("BAD.Z5S"), 0);
    // A file that breaks off gives no entries at all, not the part read before the error.
    EXPECT_EQ(g_ScheduleManager.Schedule().GetSize(), 0);
}

// Each case runs a schedule of one entry for two checks. A level or a setting appears once in the
// calls, while an action repeated at each check appears twice.
TEST_F(Schedule, InputsCountersAndIdleTime) {
    // Numbers outside the range, inputs 0 and 33 or counters 0 and 4, must lead to no call. The
    // poll address is decimal in the file and hexadecimal in the call: 270594 is 0x42102.
    struct Case {
        const char* what;
        std::string entry;
        std::vector<std::string> calls;
    } cases[] = {
        {"input 1 low", "<IN port=\"1\" high=\"1\" low=\"1\"/><STB/>", {}},
        {"input 2 high", "<IN port=\"2\" high=\"1\" low=\"1\"/><STB/>", {"SetMode(1)"}},
        {"input 32 high", "<IN port=\"32\" high=\"1\" low=\"1\"/><STB/>", {"SetMode(1)"}},
        {"input 0", "<IN port=\"0\" high=\"1\" low=\"0\"/><STB/>", {}},
        {"input 33", "<IN port=\"33\" high=\"1\" low=\"0\"/><STB/>", {}},
        {"counter 2 finished", "<CCMP num=\"2\"/><STB/>", {"SetMode(1)"}},
        {"counter 1 running", "<CCMP num=\"1\"/><STB/>", {}},
        {"counter 0", "<CCMP num=\"0\"/><STB/>", {}},
        {"counter 4", "<CCMP num=\"4\"/><STB/>", {}},
        {"set once",
         "<ALW/><CSET num=\"3\" srt=\"1\" stp=\"9\" inc=\"2\" opt=\"4\" crtd=\"7\"/>",
         {"CounterSet(3,2,1,9,4,7)"}},
        {"set counter 4", "<ALW/><CSET num=\"4\" srt=\"1\" stp=\"9\" inc=\"2\"/>", {}},
        {"start", "<ALW/><CSRT num=\"1\" opt=\"1\"/>", {"CounterStart(1,1)", "CounterStart(1,1)"}},
        {"stop", "<ALW/><CSTP num=\"2\"/>", {"CounterStop(2)", "CounterStop(2)"}},
        {"stop counter 0", "<ALW/><CSTP num=\"0\"/>", {}},
        {"increment", "<ALW/><CINC num=\"1\"/>", {"CounterInc(1)", "CounterInc(1)"}},
        {"periodic increment",
         "<FRQ val=\"1\"/><CINC num=\"2\"/>",
         {"CounterInit(2)", "CounterInc(2)", "CounterInc(2)"}},
        {"poll", "<ALW/><POLL dev=\"5\" add=\"270594\"/>", {"Poll(5,0x42102)", "Poll(5,0x42102)"}},
        {"dimming", "<ALW/><DIM mod=\"AUTO\" val=\"10\"/>", {"Dim(1,10)"}},
        {"output", "<ALW/><OUT port=\"1\" on=\"1\" off=\"0\"/>", {}},
        {"idle too short", "<CTO val=\"3\"/><STB/>", {}},
        {"idle long enough", "<CTO val=\"1\"/><STB/>", {"SetMode(1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Bits 1 and 31 are set. Input n is read from bit n - 1, so inputs 2 and 32 are high and
        // input 1 is low.
        out.runMask = 0x80000002u;
        out.finished[2] = true;
        out.dataReceived = true;  // the idle count starts again at 0
        RunFile("<ENT>" + c.entry + "</ENT>");
        out.calls.clear();
        // This check finds received data and puts the idle count at 0; the next one raises it to
        // 1, which is enough for a limit of 1 but not of 3.
        g_ScheduleManager.CheckSchedule();
        g_ScheduleManager.CheckSchedule();
        EXPECT_EQ(out.calls, c.calls);
    }
    // The count holds across the loop because each case started it again; without that it would
    // have grown with the number of cases.
    EXPECT_EQ(g_ScheduleManager.GetIdleCounter(), 1u);
}

TEST_F(Schedule, IdleStandbyEndsWhenHostDataArrives) {
    RunFile("<ENT><CTO val=\"3\"/><STB/></ENT>");
    // Gives the count a known start of 0, so the three checks that follow bring it to exactly 3.
    out.dataReceived = true;
    g_ScheduleManager.CheckSchedule();
    out.calls.clear();
    for (int i = 0; i < 3; i++) g_ScheduleManager.CheckSchedule();
    // Standby begins when the count reaches the limit of 3, not before.
    EXPECT_EQ(out.calls, V({"SetMode(1)"}));
    out.dataReceived = true;
    g_ScheduleManager.CheckSchedule();
    // Received data sets the count back, which ends the condition and with it standby, in the same
    // check.
    EXPECT_EQ(out.calls, V({"SetMode(1)", "SetMode(0)"}));
}

TEST_F(Schedule, HousekeepingJobs) {
    // The router check and the time poll need a link and are left out without one. Actions 18 and
    // 200 have no job behind them and must pass without a call.
    struct Case {
        uint8_t action;
        bool linkUp;
        std::vector<std::string> calls;
    } cases[] = {
        {kActOverTemperature, true, {"Threshold(40,21)"}},
        {kActLightReading, true, {"DirectLight"}},
        {kActPhyPoll, true, {"PollPhy"}},
        {kActRouterCheck, true, {"RouterCheck"}},
        {kActRouterCheck, false, {}},
        {kActSntp, true, {"SntpPoll"}},
        {kActSntp, false, {}},
        {kActSdFlush, true, {"FlushCard"}},
        {kActClockSync, true, {"SyncClock"}},
        {kActSensorStatus, true, {"SensorStatus"}},
        {18, true, {}},
        {200, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        g_ScheduleManager.Schedule().RemoveAllEntries();
        out.phyUp = c.linkUp;
        // The manager learns the link state from a poll of the network chip, so one has to run
        // before the job under test can depend on it.
        Add(Periodic(kActPhyPoll, 1));
        g_ScheduleManager.CheckSchedule();
        ASSERT_EQ(g_ScheduleManager.NetworkLinkUp(), c.linkUp);
        // Takes the poll out again, or its PollPhy would appear among the calls of the job being
        // tested.
        g_ScheduleManager.Schedule().RemoveAllEntries();
        Add(Periodic(c.action, 1));
        out.calls.clear();
        g_ScheduleManager.CheckSchedule();
        EXPECT_EQ(out.calls, c.calls);
    }
}

// The refresh entry removes itself while the schedule is being walked. The flush entry then slides
// into its index, and a loop that simply stepped on would miss it in that check.
TEST_F(Schedule, DhcpRefreshRunsOnceAndDoesNotSkipTheNextEntry) {
    Add(Periodic(kActDhcpRefresh, 1));
    Add(Periodic(kActSdFlush, 1));
    g_ScheduleManager.CheckSchedule();
    g_ScheduleManager.CheckSchedule();
    // The first check gives the refresh and a flush, the second only a flush.
    EXPECT_EQ(out.calls, V({"DhcpRefresh", "FlushCard", "FlushCard"}));
    EXPECT_EQ(g_ScheduleManager.Schedule().GetSize(), 1);
}

TEST_F(Schedule, OldBinaryScheduleRunsAndStops) {
    // One message record: type 1, months 1-12, 00:00-23:59 on every weekday.
    std::string rec(32, '\0');
    rec[0] = 1;
    // Start month, day, hour and minute; the four bytes after them give the stop in the same
    // order.
    rec[2] = 1, rec[3] = 1, rec[4] = 0, rec[5] = 0;
    rec[6] = 12, rec[7] = 31, rec[8] = 23, rec[9] = 59;
    rec[10] = 0x7F;
    rec.replace(11, 3, "OLD");
    PutFlash("DAY.OSC", rec);
    // A record holds months and days but no year, so this clock has to be set before the file is
    // read.
    docstore::mem::setSeconds(uint32_t(utc_seconds(2024, 1, 10, 12, 0, 0)));  // the year the records take
    Message("OLD.OMS");
    CPlrApplicationLayer::m_bUseFlashFileSystem = 1;
    ASSERT_EQ(g_ScheduleManager.RunOLDPlrSchedule("DAY.OSC"), 1);
    EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "DAY.OSC");
    CheckAt(12, 0, 0);
    // The binary record has become an ordinary message entry that CheckSchedule handles like one
    // from an XML schedule.
    EXPECT_EQ(Names(), V({"OLD.OMS"}));
    g_ScheduleManager.StopSchedule();
    // Stopping takes the message back by the same path as for the newer format.
    EXPECT_TRUE(Names().empty());
}
