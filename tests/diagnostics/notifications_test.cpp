// Display health over a database filled directly: the grades of each check,
// the log lines, the first baseline, resets, the display temperature and the
// evaluation switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/diag_value_outlets.h"
#include "diagnostics/notifications.h"
#include "hw/byteorder.h"
#include "support/diag_layout.h"

namespace {

// Stands in for the database's outlets: it keeps the log lines in the order they come and counts
// the connection updates, so tests can compare both with exact expectations.
struct LogOutlets : CDiagValueOutlets {
    std::vector<std::string> lines;
    int connectionUpdates = 0;
    void Log(uint8_t type, const char* text) override {
        // Log lines from every check must carry this one type; a line of another type fails the
        // test but is still kept.
        EXPECT_EQ(type, 21);
        lines.push_back(text);
    }
    void UpdateConnections() override { connectionUpdates++; }
};

// Fixture for the health checks. A test writes device words straight into the database, calls
// Ready() to take them as the baseline, changes some words and then looks at the grade and the log
// lines that the change alone causes.
class Health : public ::testing::Test {
protected:
    void SetUp() override {
        // Two faces of one DD each, one MLC and two modules per DD, every
        // device answering with time since reset 100 and zero counters.
        DiagLayout l;
        l.Faces(2).DDs(1).Entry(0, 16, 32, {16}, {32});
        db.CreateDatabase(l.b, 16, 16);
        db.SetValueOutlets(&log);
        // Init provides the previous values the checks compare with; without it they stay at grade
        // 1, as HealthWithoutInit shows.
        db.Init();
        for (unsigned short dd = 0; dd < 2; dd++) {
            // Word 4 is the time since reset and must not be 0, which is itself a diagnostic
            // violation. The counter words differ by level: 26, 30 and 32 for a DD, 26, 28 and 30
            // for an MLC.
            for (unsigned short w : {4, 26, 30, 32}) Put32(dd, 0, 0, 1, w, w == 4 ? 100 : 0);
            for (unsigned short w : {4, 26, 28, 30}) Put32(dd, 0, 1, 1, w, w == 4 ? 100 : 0);
        }
    }
    void Put32(unsigned short dd, unsigned short index, unsigned char level, unsigned char block, unsigned short word,
               uint32_t v) {
        unsigned char* p = db.GetDataBaseMemory(dd, index, level, block, word, nullptr, nullptr, nullptr, nullptr);
        // A failed ASSERT returns from this helper only; the test body goes on after it. The check
        // keeps a wrong address from being written through a null pointer.
        ASSERT_NE(p, nullptr);
        bo::put_be32(p, v);
    }
    void Put16(unsigned short dd, unsigned short index, unsigned char level, unsigned char block, unsigned short word,
               uint16_t v) {
        unsigned char* p = db.GetDataBaseMemory(dd, index, level, block, word, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(p, nullptr);
        bo::put_be16(p, v);
    }
    int Value(unsigned short id) {
        unsigned char out[4] = {};
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The value
        // comes back as four big-endian bytes, and out stays 0 if nothing is written.
        EXPECT_EQ(db.GetKordelDatabaseValue(id, 12, nullptr, out, sizeof out), 1);
        return int(bo::get_be32(out));
    }
    // The first data pass: baselines, then logging on.
    void Ready() {
        db.SetDBReady();
        db.SetLogging(true);
    }
    // Declared before db, which is given its address in SetUp: members are destroyed in reverse
    // order, so the outlets outlive the database using them.
    LogOutlets log;
    CNotifications db;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(Health, OneCommunicationFailureIsCritical) {
    Ready();
    EXPECT_EQ(db.GetDisplayHealth(), 1u);
    EXPECT_EQ(log.lines, Lines{});
    db.SetCommErr(0, false, false);
    // One new failure is a rate of 150, which reaches the default limit and so grades 8. The check
    // also stores the count, so the next call sees a growth of 0.
    EXPECT_EQ(db.GetDisplayHealth(), 8u);
    EXPECT_EQ(db.GetDisplayStatus().critical, 1);
    EXPECT_EQ(Value(56), 1);
    EXPECT_EQ(Value(61), 8);
    EXPECT_EQ(log.lines, Lines{"DDCV,n=0,d=1,l=8\n\r"});
    // No new failure: good again.
    EXPECT_EQ(db.GetDisplayHealth(), 1u);
    EXPECT_EQ(Value(56), 0);
}

TEST_F(Health, RaisedLimitsGradeTheRate) {
    CNotifications::Limits l;
    l.diagnosticData = l.displayData = l.resets = l.overTemperature = l.ddComm = 1000;
    db.SetLimits(l);
    Ready();
    struct Step {
        int failures;
        uint32_t level;
        Lines lines;
    } steps[] = {
        {1, 1, {}},                        // 150: below 333
        {4, 7, {"DDCV,n=0,d=4,l=7\n\r"}},  // 600: half the limit
        {3, 6, {"DDCV,n=0,d=3,l=6\n\r"}},  // 450: a third
        {7, 8, {"DDCV,n=0,d=7,l=8\n\r"}},  // 1050
    };
    // The failure count is never reset between steps: it runs 1, 5, 8, 15. Each check grades only
    // the growth since the one before, and the first step moves the previous value too although it
    // logs nothing, hence d=4 and not d=5 in the second.
    for (const Step& s : steps) {
        log.lines.clear();
        for (int i = 0; i < s.failures; i++) db.SetCommErr(0, false, false);
        EXPECT_EQ(db.GetDisplayHealth(), s.level) << s.failures;
        EXPECT_EQ(log.lines, s.lines) << s.failures;
    }
}

TEST_F(Health, ACheckTakesItsWorstItemAndEachLineItsOwnGrade) {
    CNotifications::Limits l;
    l.ddComm = 1000;
    db.SetLimits(l);
    Ready();
    // With a limit of 1000, 7 failures give 1050 and grade 8, while 3 give 450, over a third, and
    // grade 6. The check returns the larger.
    for (int i = 0; i < 7; i++) db.SetCommErr(0, false, false);
    for (int i = 0; i < 3; i++) db.SetCommErr(1, false, false);
    EXPECT_EQ(db.GetDDCommunicationViolation(), 8u);
    EXPECT_EQ(log.lines, (Lines{"DDCV,n=0,d=7,l=8\n\r", "DDCV,n=1,d=3,l=6\n\r"}));
}

TEST_F(Health, TheFirstReadyTakesBaselinesWithoutLogging) {
    db.SetLogging(true);
    for (int i = 0; i < 5; i++) db.SetCommErr(1, false, false);
    Put32(0, 1, 2, 2, 10, 1234);
    Put16(0, 0, 2, 1, 3, 8);  // already hot
    Put32(1, 0, 0, 1, 4, 0);  // a DD diagnostic violation
    db.SetDBReady();
    EXPECT_EQ(log.lines, Lines{});
    EXPECT_EQ(log.connectionUpdates, 1);
    EXPECT_TRUE(db.Logging());
    db.SetDBReady();  // later calls do nothing
    EXPECT_EQ(log.connectionUpdates, 1);
    // The zero time is a violation on every check, not a growth the baseline could absorb, so it
    // has to be put right before the display can be good. Going from 0 up to 100 is no restart.
    Put32(1, 0, 0, 1, 4, 100);
    EXPECT_EQ(db.GetDisplayHealth(), 1u) << "the counters were the baseline";
}

TEST_F(Health, ResetsAreCountedUntilLogged) {
    Ready();
    // A time since reset lower than the last one seen means a restart: 50 after 100.
    Put32(0, 0, 0, 1, 4, 50);  // the DD restarted
    EXPECT_EQ(db.GetDisplayHealth(), 6u);
    EXPECT_EQ(log.lines, Lines{"DDRV dev=0,num=1\n\r"});
    // The one-minute checks only count.
    log.lines.clear();
    Put32(0, 0, 1, 1, 4, 10);  // the MLC restarted
    // Passing false counts the restart without logging or clearing it, so the count builds up: 10
    // after 100 is the first, 5 after 10 the second. GetDisplayHealth then logs num=2 and clears
    // it, which is why the call after that is good again.
    EXPECT_EQ(db.GetMLCResetViolation(false), 6u);
    Put32(0, 0, 1, 1, 4, 5);
    EXPECT_EQ(db.GetMLCResetViolation(false), 7u);
    EXPECT_EQ(log.lines, Lines{});
    EXPECT_EQ(db.GetDisplayHealth(), 7u);
    EXPECT_EQ(log.lines, Lines{"MLCRV dev=0,num=2\n\r"});
    EXPECT_EQ(db.GetDisplayHealth(), 1u);
    // A counter with no data keeps its time.
    Put32(0, 0, 0, 1, 26, 0xFFFFFFFF);
    Put32(0, 0, 0, 1, 4, 1);
    EXPECT_EQ(db.GetDisplayHealth(), 1u);
}

TEST_F(Health, DiagnosticDataViolations) {
    Ready();
    Put32(1, 0, 1, 1, 4, 0);  // the MLC of DD 1 reports no time since reset: it also restarted
    EXPECT_EQ(db.GetDisplayHealth(), 8u);
    EXPECT_EQ(log.lines, (Lines{"mlc diag violation 0\n\r", "MLCRV dev=0,num=1\n\r"}));
    log.lines.clear();
    Put32(1, 0, 1, 1, 4, 100);
    // All three counters have to be without data for this violation; ResetsAreCountedUntilLogged
    // blanks word 26 alone and the display stays good.
    for (unsigned short w : {26, 30, 32}) Put32(0, 0, 0, 1, w, 0xFFFFFFFF);  // the DD reports nothing
    EXPECT_EQ(db.GetDisplayHealth(), 8u);
    EXPECT_EQ(log.lines, Lines{"DD diag data violation 0\n\r"});
}

TEST_F(Health, DisplayDataErrorsAndRestartedCounters) {
    Ready();
    // The module's display-data count: a first value, growth, then a restart.
    Put32(0, 1, 2, 2, 10, 1000);
    EXPECT_EQ(db.GetModDisplayDataViolation(), 8u);
    log.lines.clear();
    Put32(0, 1, 2, 2, 10, 1000);
    EXPECT_EQ(db.GetModDisplayDataViolation(), 1u);
    // A count below the previous one is taken as restarted from zero, so the growth is the whole
    // new value, 5, and not 5 - 1000.
    Put32(0, 1, 2, 2, 10, 5);
    EXPECT_EQ(db.GetModDisplayDataViolation(), 8u);
    EXPECT_EQ(log.lines, Lines{"MDDE,n=1,d=5,l=8\n\r"});
    // A huge growth saturates instead of wrapping into a small rate.
    log.lines.clear();
    // The growth is 28633116, and times 150 that is 4294967400, which would wrap to 104 in 32
    // bits.
    Put32(0, 1, 2, 2, 10, 5 + 28633116u);  // x 150 wraps 32 bits to a small number
    EXPECT_EQ(db.GetModDisplayDataViolation(), 8u);
    // The MLC's display data counts only with the C counter grown.
    log.lines.clear();
    Put32(0, 0, 1, 1, 26, 1);
    EXPECT_EQ(db.GetMLCDisplayDataViolation(), 1u);
    // d1, d2 and d3 in the line are the growths of words 26, 28 and 30. d1 is 0 because the check
    // above already took the 1 in word 26 as its previous value, even though it graded good.
    Put32(0, 0, 1, 1, 30, 2);
    Put32(0, 0, 1, 1, 28, 1);
    EXPECT_EQ(db.GetMLCDisplayDataViolation(), 8u);
    EXPECT_EQ(log.lines, Lines{"MLCDDE,n=0,d1=0,d2=1,d3=2,l=8\n\r"});
}

TEST_F(Health, ModuleOverTemperatureCountsOnlyTurningHot) {
    Ready();
    // Bit 0x0008 of word 3 marks the module hot. Only its change from clear to set counts, so the
    // second check, with the bit still set, is good.
    Put16(1, 1, 2, 1, 3, 0x0008);
    EXPECT_EQ(db.GetModOverTempViolation(), 8u);
    EXPECT_EQ(log.lines, Lines{"MOTE,n=1,d=8,l=8\n\r"});
    log.lines.clear();
    EXPECT_EQ(db.GetModOverTempViolation(), 1u);
    Put16(1, 1, 2, 1, 3, 0x0000);  // recovered
    EXPECT_EQ(db.GetModOverTempViolation(), 1u);
    EXPECT_EQ(log.lines, Lines{});
}

TEST_F(Health, DisplayTemperatureIsTheModulesMeanInFahrenheit) {
    EXPECT_EQ(db.GetDisplayTemp(), 0) << "no sensor yet";
    Put16(0, 0, 2, 1, 4, 20);
    Put16(0, 1, 2, 1, 4, 30);
    Put16(1, 0, 2, 1, 4, 25);
    // The mean of 20, 30 and 25 is 25 degrees Celsius, and 25 * 9 / 5 + 32 = 77. Counting the
    // fourth module in would change the mean.
    EXPECT_EQ(db.GetDisplayTemp(), 77);  // the fourth module has no sensor
    EXPECT_EQ(Value(57), 77);
    for (unsigned short dd = 0; dd < 2; dd++)
        for (unsigned short m = 0; m < 2; m++) Put16(dd, m, 2, 1, 4, 0x7F7F);
    EXPECT_EQ(db.GetDisplayTemp(), 77) << "none reporting: the last one stands";
}

TEST_F(Health, EvaluationSwitchedOffReturnsTheCollectorsLevel) {
    Ready();
    db.SetEvaluationEnabled(false);
    db.SetHealthLevel(6);
    db.SetCommErr(0, false, false);
    // While evaluation is off the level set by SetHealthLevel is returned and the checks do not
    // run, so the failure stays unseen until evaluation is on again.
    EXPECT_EQ(db.GetDisplayHealth(), 6u);
    EXPECT_EQ(log.lines, Lines{});
    db.SetEvaluationEnabled(true);
    EXPECT_EQ(db.GetDisplayHealth(), 8u) << "the failure was not taken as a baseline";
}

TEST(HealthWithoutInit, ChecksStayOffWithoutPreviousValues) {
    CNotifications db;
    db.CreateDatabase(DiagLayout::Factory().b, 16, 16);
    // There is a real failure to find here, so grade 1 shows that the check is off and not merely
    // that nothing happened.
    db.SetCommErr(0, false, false);
    EXPECT_EQ(db.GetDDCommunicationViolation(), 1u);
    EXPECT_EQ(db.GetModDisplayDataViolation(), 1u);
    EXPECT_EQ(db.GetMLCResetViolation(true), 1u);
    // An empty database is good.
    CNotifications empty;
    empty.Init();
    EXPECT_EQ(empty.GetDisplayHealth(), 1u);
}

TEST(HealthRate, RateAndGrade) {
    EXPECT_EQ(CNotifications::Rate(1), 150u);
    // The rate is worked out in 64 bits and held at the largest 32-bit value.
    EXPECT_EQ(CNotifications::Rate(0xFFFFFFFFull), 0xFFFFFFFFull);
    // Grade 8 starts at the limit, 7 at half of it and 6 at a third, in whole numbers: 30, 15 and
    // 10 for a limit of 30, and 4, 2 and 1 for a limit of 4, where the third is rounded down.
    // Anything lower is 1.
    struct Case {
        uint64_t rate;
        int32_t limit;
        uint32_t grade;
    } cases[] = {{150, 30, 8}, {29, 30, 7}, {15, 30, 7}, {14, 30, 6}, {10, 30, 6},    {9, 30, 1},
                 {1, 4, 6},    {2, 4, 7},   {3, 4, 7},   {4, 4, 8},   {150, 1000, 1}, {600, 1000, 7}};
    for (const Case& c : cases) EXPECT_EQ(CNotifications::Grade(c.rate, c.limit), c.grade) << c.rate << "/" << c.limit;
}
