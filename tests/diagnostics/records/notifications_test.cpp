// Display health over a database filled directly: the grades of each check,
// the log lines, the first baseline, resets, the display temperature and the
// evaluation switch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/records/diag_value_outlets.h"
#include "diagnostics/records/notifications.h"
#include "hw/byteorder.h"
#include "support/diag_layout.h"
#include "tests/diagnostics/node_header.h"

namespace {

// Stands in for the outlets that CNotifications writes to, so a test can compare the exact log
// text. The type check in Log runs for each line, which lets any test using this struct catch a
// line sent under another type.
struct LogOutlets : CDiagValueOutlets {
    std::vector<std::string> lines;
    int connectionUpdates = 0;
    void Log(uint8_t type, const char* text) override {
        EXPECT_EQ(type, 21);
        lines.push_back(text);
    }
    void UpdateConnections() override { connectionUpdates++; }
};

// Two faces of one DD each, one MLC and two modules per DD, every device
// answering with time since reset 100 and zero counters.
struct TwoDDs {
    // The order matters: the database exists before Init, which prepares the previous values that
    // the checks compare with, and the devices are filled before Ready takes the baselines. In the
    // calls below, level 0 is a DD, level 1 an MLC and level 2 a module.
    TwoDDs() {
        DiagLayout l;
        l.Faces(2).DDs(1).Entry(0, 16, 32, {16}, {32});
        db.CreateDatabase(l.b, 16, 16);
        db.SetValueOutlets(&log);
        db.Init();
        for (unsigned short dd = 0; dd < 2; dd++) {
            // Word 4 is the time since reset and must not be 0, as that alone is a diagnostic data
            // violation. The remaining words are the error counters, and their positions differ
            // between a DD (26, 30, 32) and an MLC (26, 28, 30).
            for (unsigned short w : {4, 26, 30, 32}) Put32(dd, 0, 0, 1, w, w == 4 ? 100 : 0);
            for (unsigned short w : {4, 26, 28, 30}) Put32(dd, 0, 1, 1, w, w == 4 ? 100 : 0);
        }
    }
    // Writes straight into the database memory in big-endian order, without going through a reply.
    // The change is therefore seen only when the next check runs.
    void Put32(unsigned short dd, unsigned short index, unsigned char level, unsigned char block, unsigned short word,
               uint32_t v) {
        unsigned char* p = db.GetDataBaseMemory(dd, index, level, block, word, nullptr, nullptr, nullptr, nullptr);
        // A failed ASSERT leaves just this helper, not the calling test. It prevents a write
        // through null, while the test goes on and is marked as failed.
        ASSERT_NE(p, nullptr);
        bo::put_be32(p, v);
    }
    void Put16(unsigned short dd, unsigned short index, unsigned char level, unsigned char block, unsigned short word,
               uint16_t v) {
        unsigned char* p = db.GetDataBaseMemory(dd, index, level, block, word, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(p, nullptr);
        bo::put_be16(p, v);
    }
    // The first data pass: baselines, then logging on.
    void Ready() {
        // SetDBReady must come before the changes a test makes, or they become part of the
        // baseline and are not reported.
        db.SetDBReady();
        db.SetLogging(true);
    }
    // Declared before db so that it is destroyed after it, because db has been given a pointer to
    // it.
    LogOutlets log;
    CNotifications db;
};

// Wraps TwoDDs so that tests can name log and db directly. TwoDDs stays a separate type because
// HealthLines builds a new one for each of its rows.
class Health : public ::testing::Test {
protected:
    void Put32(unsigned short dd, unsigned short index, unsigned char level, unsigned char block, unsigned short word,
               uint32_t v) {
        sign_.Put32(dd, index, level, block, word, v);
    }
    void Put16(unsigned short dd, unsigned short index, unsigned char level, unsigned char block, unsigned short word,
               uint16_t v) {
        sign_.Put16(dd, index, level, block, word, v);
    }
    // Reads a value by its ID as outside readers do, which checks that the published number
    // matches what the health calls returned.
    int Value(unsigned short id) {
        unsigned char out[4] = {};
        EXPECT_EQ(db.GetKordelDatabaseValue(id, 12, nullptr, out, sizeof out), 1);
        return int(bo::get_be32(out));
    }
    void Ready() { sign_.Ready(); }
    TwoDDs sign_;
    // log and db refer into sign_, so sign_ has to be declared first. Members are initialised in
    // order of declaration.
    LogOutlets& log = sign_.log;
    CNotifications& db = sign_.db;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(Health, OneCommunicationFailureIsCritical) {
    Ready();
    // A check reports growth since the last check, so a database that stands at its baseline gives
    // level 1, which is good.
    EXPECT_EQ(db.GetDisplayHealth(), 1u);
    EXPECT_EQ(log.lines, Lines{});
    // One failure becomes a rate of 150, which reaches the default limit and gives level 8. In the
    // log line, n is the DD, d the new failures and l the grade.
    db.SetCommErr(0, false, false);
    EXPECT_EQ(db.GetDisplayHealth(), 8u);
    EXPECT_EQ(db.GetDisplayStatus().critical, 1);
    EXPECT_EQ(Value(56), 1);
    EXPECT_EQ(Value(61), 8);
    EXPECT_EQ(log.lines, Lines{"DDCV,n=0,d=1,l=8\n\r"});
    // No new failure: good again.
    EXPECT_EQ(db.GetDisplayHealth(), 1u);
    EXPECT_EQ(Value(56), 0);
}

// With a limit of 1000 the grades spread out: 8 from 1000, 7 from half, 6 from a third, and 1
// below that. The limits are set before Ready, so the baselines are taken with them in force.
TEST_F(Health, RaisedLimitsGradeTheRate) {
    CNotifications::Limits l;
    l.diagnosticData = l.displayData = l.resets = l.overTemperature = l.ddComm = 1000;
    db.SetLimits(l);
    Ready();
    // Each step counts its own failures only. The third step's 3 failures make 450 and level 6.
    // Had the earlier 5 been kept, 8 failures would make 1200 and level 8.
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
    // DD 0 has 7 x 150 = 1050 and grade 8, DD 1 has 3 x 150 = 450 and grade 6. The check returns
    // the worst of them, while each log line keeps the grade of its own DD.
    for (int i = 0; i < 7; i++) db.SetCommErr(0, false, false);
    for (int i = 0; i < 3; i++) db.SetCommErr(1, false, false);
    EXPECT_EQ(db.GetDDCommunicationViolation(), 8u);
    EXPECT_EQ(log.lines, (Lines{"DDCV,n=0,d=7,l=8\n\r", "DDCV,n=1,d=3,l=6\n\r"}));
}

TEST_F(Health, TheFirstReadyTakesBaselinesWithoutLogging) {
    // Logging is switched on first, so the silence of the first SetDBReady must come from
    // SetDBReady itself. It has to restore the setting afterwards, which the Logging() check
    // confirms.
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
    // A time since reset of 0 is a violation by its state, not by growth, so a baseline cannot
    // hide it. It has to be put right before the sign can be good. Going from 0 up to 100 is not a
    // reset, as only a falling time is.
    Put32(1, 0, 0, 1, 4, 100);
    EXPECT_EQ(db.GetDisplayHealth(), 1u) << "the counters were the baseline";
}

TEST_F(Health, ResetsAreCountedUntilLogged) {
    Ready();
    // The time went from 100 back to 50, which counts as one reset. One reset grades 6 and two
    // grade 7, the same grades that HealthRate shows for 1 and 2 against a limit of 4.
    Put32(0, 0, 0, 1, 4, 50);  // the DD restarted
    EXPECT_EQ(db.GetDisplayHealth(), 6u);
    EXPECT_EQ(log.lines, Lines{"DDRV dev=0,num=1\n\r"});
    // The one-minute checks only count.
    log.lines.clear();
    // Two restarts are seen by two calls with false, 100 to 10 and 10 to 5. Each call adds to the
    // pending count without logging it. GetDisplayHealth then logs num=2 and clears the count, so
    // the following call is good again.
    Put32(0, 0, 1, 1, 4, 10);  // the MLC restarted
    EXPECT_EQ(db.GetMLCResetViolation(false), 6u);
    Put32(0, 0, 1, 1, 4, 5);
    EXPECT_EQ(db.GetMLCResetViolation(false), 7u);
    EXPECT_EQ(log.lines, Lines{});
    EXPECT_EQ(db.GetDisplayHealth(), 7u);
    EXPECT_EQ(log.lines, Lines{"MLCRV dev=0,num=2\n\r"});
    EXPECT_EQ(db.GetDisplayHealth(), 1u);
    // A counter with no data keeps its time.
    Put32(0, 0, 0, 1, 26, 0xFFFFFFFF);
    // The time falls from 50 to 1 but is not taken as a reset, because word 26 holds the no-data
    // mark. A single missing counter is not a diagnostic data violation either; in
    // DiagnosticDataViolations all three are missing.
    Put32(0, 0, 0, 1, 4, 1);
    EXPECT_EQ(db.GetDisplayHealth(), 1u);
}

// Every line names its item where it sits: a module or an MLC by its index
// within its DD, a DD by its own index. The faults are all on DD 1, whose
// MLC is the second of the sign and whose module 1 the fourth.
TEST(HealthLines, EachLineNamesItsItem) {
    struct Case {
        const char* what;
        // change alters one device after the baselines, and check runs just the one check for it.
        // No other check can then add a line or raise the level.
        std::function<void(TwoDDs&)> change;
        std::function<uint32_t(CNotifications&)> check;
        uint32_t level;
        const char* line;
    } cases[] = {
        {"module display data", [](TwoDDs& s) { s.Put32(1, 1, 2, 2, 10, 3); },
         [](CNotifications& db) { return db.GetModDisplayDataViolation(); }, 8, "MDDE,n=1,d=3,l=8\n\r"},
        {"module diagnostic data", [](TwoDDs& s) { s.Put32(1, 1, 2, 2, 2, 5); },
         [](CNotifications& db) { return db.GetModDiagnosticDataViolation(); }, 8, "MDGE,n=1,d=5,l=8\n\r"},
        {"module over-temperature", [](TwoDDs& s) { s.Put16(1, 1, 2, 1, 3, 8); },
         [](CNotifications& db) { return db.GetModOverTempViolation(); }, 8, "MOTE,n=1,d=8,l=8\n\r"},
        {"MLC display data",
         [](TwoDDs& s) {
             // Words 26, 28 and 30 appear as d1, d2 and d3. Word 30 has to grow as well, since an
             // error in word 26 alone leaves this check at level 1.
             s.Put32(1, 0, 1, 1, 26, 1);
             s.Put32(1, 0, 1, 1, 30, 2);
         },
         [](CNotifications& db) { return db.GetMLCDisplayDataViolation(); }, 8, "MLCDDE,n=0,d1=1,d2=0,d3=2,l=8\n\r"},
        {"MLC diagnostic data", [](TwoDDs& s) { s.Put32(1, 0, 1, 1, 4, 0); },
         [](CNotifications& db) { return db.GetMLCDiagnosticDataViolation(); }, 8, "mlc diag violation 0\n\r"},
        {"MLC reset", [](TwoDDs& s) { s.Put32(1, 0, 1, 1, 4, 50); },
         [](CNotifications& db) { return db.GetMLCResetViolation(true); }, 6, "MLCRV dev=0,num=1\n\r"},
        {"DD display data",
         [](TwoDDs& s) {
             // On a DD the three counters sit at words 26, 30 and 32, so d3 is word 32 here and
             // not word 30 as on an MLC.
             s.Put32(1, 0, 0, 1, 26, 1);
             s.Put32(1, 0, 0, 1, 32, 2);
         },
         [](CNotifications& db) { return db.GetDDDisplayDataViolation(); }, 8, "DDDDE,n=1,d1=1,d2=0,d3=2,l=8\n\r"},
        {"DD diagnostic data", [](TwoDDs& s) { s.Put32(1, 0, 0, 1, 4, 0); },
         [](CNotifications& db) { return db.GetDDDiagnosticDataViolation(); }, 8, "DD diag data violation 1\n\r"},
        {"DD reset", [](TwoDDs& s) { s.Put32(1, 0, 0, 1, 4, 50); },
         [](CNotifications& db) { return db.GetDDResetViolation(true); }, 6, "DDRV dev=1,num=1\n\r"},
        {"DD communication", [](TwoDDs& s) { s.db.SetCommErr(1, false, false); },
         [](CNotifications& db) { return db.GetDDCommunicationViolation(); }, 8, "DDCV,n=1,d=1,l=8\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new sign for each row keeps one row's change out of the next row's baseline and log.
        auto sign = std::make_unique<TwoDDs>();
        sign->Ready();
        c.change(*sign);
        EXPECT_EQ(c.check(sign->db), c.level);
        EXPECT_EQ(sign->log.lines, Lines{c.line});
    }
}

TEST_F(Health, DiagnosticDataViolations) {
    Ready();
    Put32(1, 0, 1, 1, 4, 0);  // the MLC of DD 1 reports no time since reset: it also restarted
    EXPECT_EQ(db.GetDisplayHealth(), 8u);
    // A time of 0 is both a missing time and a fall from 100, so two lines appear. The diagnostic
    // data check runs before the reset check, and the comparison depends on that order.
    EXPECT_EQ(log.lines, (Lines{"mlc diag violation 0\n\r", "MLCRV dev=0,num=1\n\r"}));
    log.lines.clear();
    Put32(1, 0, 1, 1, 4, 100);
    // The DD's time since reset is still 100, so the violation comes from its three counters all
    // being without data.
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
    // An unchanged total means no growth, so the level returns to 1 although the counter still
    // stands at 1000.
    Put32(0, 1, 2, 2, 10, 1000);
    EXPECT_EQ(db.GetModDisplayDataViolation(), 1u);
    // The count fell from 1000 to 5, so the device restarted its counter. The new value itself is
    // taken as the growth, which gives d=5. A plain unsigned difference would give a huge number
    // instead.
    Put32(0, 1, 2, 2, 10, 5);
    EXPECT_EQ(db.GetModDisplayDataViolation(), 8u);
    EXPECT_EQ(log.lines, Lines{"MDDE,n=1,d=5,l=8\n\r"});
    // A huge growth saturates instead of wrapping into a small rate.
    log.lines.clear();
    // 28633116 x 150 is 4294967400, which would leave 104 in 32 bits. Rate holds the result at the
    // 32-bit maximum, so such growth cannot look small.
    Put32(0, 1, 2, 2, 10, 5 + 28633116u);  // x 150 wraps 32 bits to a small number
    EXPECT_EQ(db.GetModDisplayDataViolation(), 8u);
    // The MLC's display data counts only with the C counter grown.
    log.lines.clear();
    Put32(0, 0, 1, 1, 26, 1);
    // This check reports nothing but still moves its previous values on. The growth of word 26 is
    // used up here, which is why the next line shows d1=0 and only d2=1 and d3=2.
    EXPECT_EQ(db.GetMLCDisplayDataViolation(), 1u);
    Put32(0, 0, 1, 1, 30, 2);
    Put32(0, 0, 1, 1, 28, 1);
    EXPECT_EQ(db.GetMLCDisplayDataViolation(), 8u);
    EXPECT_EQ(log.lines, Lines{"MLCDDE,n=0,d1=0,d2=1,d3=2,l=8\n\r"});
}

TEST_F(Health, ModuleOverTemperatureCountsOnlyTurningHot) {
    Ready();
    Put16(1, 1, 2, 1, 3, 0x0008);
    EXPECT_EQ(db.GetModOverTempViolation(), 8u);
    EXPECT_EQ(log.lines, Lines{"MOTE,n=1,d=8,l=8\n\r"});
    log.lines.clear();
    // The module is still hot, but the flag was already set at the last check, so nothing is
    // reported. Clearing the flag is no violation either; the module has to cool down and turn hot
    // again to be counted.
    EXPECT_EQ(db.GetModOverTempViolation(), 1u);
    Put16(1, 1, 2, 1, 3, 0x0000);  // recovered
    EXPECT_EQ(db.GetModOverTempViolation(), 1u);
    EXPECT_EQ(log.lines, Lines{});
}

// The temperature needs no baseline, so Ready is not called. The mean of 20, 30 and 25 is 25
// degrees Celsius, and 25 x 9 / 5 + 32 = 77.
TEST_F(Health, DisplayTemperatureIsTheModulesMeanInFahrenheit) {
    EXPECT_EQ(db.GetDisplayTemp(), 0) << "no sensor yet";
    Put16(0, 0, 2, 1, 4, 20);
    Put16(0, 1, 2, 1, 4, 30);
    Put16(1, 0, 2, 1, 4, 25);
    EXPECT_EQ(db.GetDisplayTemp(), 77);  // the fourth module has no sensor
    EXPECT_EQ(Value(57), 77);
    // 0x7F7F marks a module without a sensor. With all four marked there is no mean to form, and
    // the last result is kept rather than falling back to the 0 of the start.
    for (unsigned short dd = 0; dd < 2; dd++)
        for (unsigned short m = 0; m < 2; m++) Put16(dd, m, 2, 1, 4, 0x7F7F);
    EXPECT_EQ(db.GetDisplayTemp(), 77) << "none reporting: the last one stands";
}

TEST_F(Health, EvaluationSwitchedOffReturnsTheCollectorsLevel) {
    Ready();
    // While evaluation is off, GetDisplayHealth returns the level set from outside and must not
    // touch the previous values. If it did, the failure on DD 0 would be lost once evaluation is
    // switched on again.
    db.SetEvaluationEnabled(false);
    db.SetHealthLevel(6);
    db.SetCommErr(0, false, false);
    EXPECT_EQ(db.GetDisplayHealth(), 6u);
    EXPECT_EQ(log.lines, Lines{});
    db.SetEvaluationEnabled(true);
    EXPECT_EQ(db.GetDisplayHealth(), 8u) << "the failure was not taken as a baseline";
}

// Init prepares the previous values. Without them there is nothing to compare with, so the checks
// answer 1, even for a communication failure that would otherwise grade 8.
TEST(HealthWithoutInit, ChecksStayOffWithoutPreviousValues) {
    CNotifications db;
    db.CreateDatabase(DiagLayout::Factory().b, 16, 16);
    db.SetCommErr(0, false, false);
    EXPECT_EQ(db.GetDDCommunicationViolation(), 1u);
    EXPECT_EQ(db.GetModDisplayDataViolation(), 1u);
    EXPECT_EQ(db.GetMLCResetViolation(true), 1u);
    // An empty database is good.
    CNotifications empty;
    empty.Init();
    EXPECT_EQ(empty.GetDisplayHealth(), 1u);
}

// Rate multiplies by 150 and stops at the 32-bit maximum. Grade compares with the whole limit, its
// half and its third in integer division: for 30 the steps are 30, 15 and 10, and for 4 they are
// 4, 2 and 1, so a count of 1 already grades 6.
TEST(HealthRate, RateAndGrade) {
    EXPECT_EQ(CNotifications::Rate(1), 150u);
    EXPECT_EQ(CNotifications::Rate(0xFFFFFFFFull), 0xFFFFFFFFull);
    struct Case {
        uint64_t rate;
        int32_t limit;
        uint32_t grade;
    } cases[] = {{150, 30, 8}, {29, 30, 7}, {15, 30, 7}, {14, 30, 6}, {10, 30, 6},    {9, 30, 1},
                 {1, 4, 6},    {2, 4, 7},   {3, 4, 7},   {4, 4, 8},   {150, 1000, 1}, {600, 1000, 7}};
    for (const Case& c : cases) EXPECT_EQ(CNotifications::Grade(c.rate, c.limit), c.grade) << c.rate << "/" << c.limit;
}

namespace {

// The mark for a 32-bit counter without data, the same value that the DD tests store.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The display link's node database selected: one port of two MLCs, the first
// with modules 0 and 1, the second with module 2. Every MLC answered with
// time since reset 100 and zero detection counters.
struct NodeHealth {
    // SetDisplayLinkFlag(1) makes the checks read the node database and not the DD one, so it
    // comes before Init and the first SetDBReady. The baselines are then taken from the nodes, and
    // logging starts after them.
    NodeHealth() {
        nodetest::Header h(1);
        h.Port(0, {{2}, {1}});
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow.
        EXPECT_EQ(db.CreateDatabase(&h.h), 1);
        db.SetDisplayLinkFlag(1);
        db.SetValueOutlets(&log);
        db.Init();
        for (uint16_t m = 0; m < 2; m++) Mlc(m, 100, {0, 0, 0, 0});
        for (uint16_t m = 0; m < 3; m++) Module(m, 0, 25), Created(m, 0, 0);
        db.SetDBReady();
        db.SetLogging(true);
    }
    // Records go in through UpdateDatabase, as polled replies do, and not straight into memory as
    // in TwoDDs. A result of 1 is required, so a wrong address or command fails here and not later
    // as a puzzling grade.
    void Store(uint16_t type, uint16_t address, uint16_t command, const std::vector<uint16_t>& record) {
        EXPECT_EQ(db.UpdateDatabase(nodetest::Reply(0, type, address, command, record), DIAG_STATUS_CNTRS{}), 1);
    }
    static void Put32(std::vector<uint16_t>& r, size_t word, uint32_t v) {
        // The high word comes first, matching how the checks read a 32-bit counter. The record
        // must reach at least to word + 1.
        r[word] = uint16_t(v >> 16), r[word + 1] = uint16_t(v);
    }
    // An MLC's dynamic record: time since reset at word 4, the detection
    // counters at 20, 22, 28 and 30.
    void Mlc(uint16_t mlc, uint32_t time, const std::vector<uint32_t>& detection) {
        // Word 0 holds the number of words that follow it, so the record has 38 + 1 = 39 words.
        // The controller record in Created follows the same rule with 33 + 1 = 34.
        std::vector<uint16_t> r(39, 0);
        r[0] = 38;
        Put32(r, 4, time);
        const size_t words[4] = {20, 22, 28, 30};
        // Exactly four values are read from detection, so a shorter list would be read past its
        // end.
        for (size_t k = 0; k < 4; k++) Put32(r, words[k], detection[k]);
        Store(2, mlc, 2, r);
    }
    // A module's dynamic record: error flags at word 1, temperature at 2.
    void Module(uint16_t module, uint16_t flags, uint16_t celsius) { Store(5, module, 2, {14, flags, celsius}); }
    // A module's controller record: time-outs at word 6, display-data
    // violations at 16.
    void Created(uint16_t module, uint32_t timeouts, uint32_t violations) {
        std::vector<uint16_t> r(34, 0);
        r[0] = 33;
        Put32(r, 6, timeouts);
        Put32(r, 16, violations);
        Store(5, module, 4, r);
    }
    // Declared before db for the same reason as in TwoDDs: db keeps using it until it is
    // destroyed.
    LogOutlets log;
    CNotifications db;
};

}  // namespace

// The node lines differ from the DD lines: a space follows each comma, the ending is \r\n, and the
// MLC line has a fourth counter. Their numbers run across the port, so the only module of the
// second MLC is n=2 and not 0.
TEST(NodeHealthChecks, EachCheckOverTheDisplayLinksNodes) {
    struct Case {
        const char* what;
        std::function<void(NodeHealth&)> change;
        uint32_t level;
        Lines lines;
    } cases[] = {
        {"nothing changed", [](NodeHealth&) {}, 1, {}},
        {"an MLC's detection counter grew",
         [](NodeHealth& n) {
             // The time rises to 200 so that no reset is reported beside the counter. The third
             // counter is word 28 and appears as d3.
             n.Mlc(1, 200, {0, 0, 1, 0});
         },
         8,
         {"MLCDDE, n=1, d1=0, d2=0, d3=1, d4=0, l=8\r\n"}},
        {"an MLC without data",
         [](NodeHealth& n) {
             n.Mlc(0, 200, {kNone, kNone, kNone, kNone});
         },
         8,
         {"mlc diag violation 0\r\n"}},
        {"an MLC whose time since reset is 0",
         [](NodeHealth& n) {
             n.Mlc(1, 0, {0, 0, 0, 0});
         },
         8,
         // Its time went back too: a reset.
         {"mlc diag violation 1\r\n", "MLCRV dev=1, num=1\r\n"}},
        {"an MLC reset",
         [](NodeHealth& n) {
             n.Mlc(0, 50, {0, 0, 0, 0});
         },
         6,
         {"MLCRV dev=0, num=1\r\n"}},
        {"a module turned hot", [](NodeHealth& n) { n.Module(1, 0x0008, 70); }, 8, {"MOTE, n=1, d=8, l=8\r\n"}},
        {"a module's diagnostic time-out", [](NodeHealth& n) { n.Created(0, 1, 0); }, 8, {"MDGE, n=0, d=1, l=8\r\n"}},
        {"a module's display-data violation",
         [](NodeHealth& n) { n.Created(2, 0, 1); },
         8,
         {"MDDE, n=2, d=1, l=8\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The constructor has already taken the baselines and switched logging on, so the change
        // applied below is the first thing a check can report.
        NodeHealth n;
        EXPECT_EQ(n.log.lines, Lines{}) << "the baselines log nothing";
        c.change(n);
        EXPECT_EQ(n.db.GetDisplayHealth(), c.level);
        EXPECT_EQ(n.db.GetDisplayStatus().critical, c.level == 8 ? 1 : 0);
        EXPECT_EQ(n.log.lines, c.lines);
    }
    // The DD checks have nothing to say here, even with a DD database.
    NodeHealth n;
    // The display link flag is still set, so the DD checks return 0, meaning no grade at all, and
    // not the 1 of a good sign. The failure on DD 0 would grade 8 if the DD database were the one
    // selected.
    n.db.CreateDatabase(DiagLayout::OneMlcTwoModules().b, 16, 16);
    n.db.SetCommErr(0, false, false);
    EXPECT_EQ(n.db.GetDDCommunicationViolation(), 0u);
    EXPECT_EQ(n.db.GetDDDiagnosticDataViolation(), 0u);
    EXPECT_EQ(n.db.GetDDDisplayDataViolation(), 0u);
    EXPECT_EQ(n.db.GetDDResetViolation(true), 0u);
}

TEST(NodeHealthChecks, AModuleCoolingDownAndARepeatedReadingAreNoViolation) {
    NodeHealth n;
    n.Module(1, 0x0008, 70);
    // This check records the module as hot. Without it the flag would be set and cleared again
    // between two checks, and the cooling down would not be tested.
    n.db.GetDisplayHealth();
    n.log.lines.clear();
    n.Module(1, 0x0000, 50);
    EXPECT_EQ(n.db.GetModOverTempViolation(), 1u);
    EXPECT_EQ(n.db.GetMLCDisplayDataViolation(), 1u);
    EXPECT_EQ(n.log.lines, Lines{});
}

// The mean of -10 and -20 is -15, and -15 x 9 / 5 + 32 = 5. Read as unsigned, those two words
// would be around 65500 and give a huge temperature.
TEST(NodeHealthChecks, DisplayTemperatureOverTheNodesModules) {
    struct Case {
        std::vector<uint16_t> celsius;
        int32_t fahrenheit;
    } cases[] = {
        {{20, 30, 0x7F7F}, 77},
        {{uint16_t(-10), uint16_t(-20), 0x7F7F}, 5},  // below zero: signed
        {{0x7F7F, 0x7F7F, 0x7F7F}, 5},                // none reporting: the last one stands
    };
    // One object serves all the rows, because the last row expects the 5 left by the row before
    // it.
    NodeHealth n;
    for (const Case& c : cases) {
        for (uint16_t m = 0; m < 3; m++) n.Module(m, 0, c.celsius[m]);
        EXPECT_EQ(n.db.GetDisplayTemp(), c.fahrenheit) << c.celsius[0];
    }
    EXPECT_EQ(n.db.GetDisplayTemperature(), 5);
}
