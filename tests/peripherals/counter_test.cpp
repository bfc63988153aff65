// The schedule counters: their steps, their catch-up and their fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peripherals/counter.h"
#include "peripherals/rtd.h"

namespace {

// FormatField ends the text with a NUL, hence the extra byte in the buffer.
std::string Field(const CCounter& c) {
    char f[CCounter::kFieldLength + 1];
    c.FormatField(f);
    return f;
}

// Landing exactly on the end value does not finish a counter; the next increment does. From 2 to 4
// by 1 the values are 3, 4, 4 and the third finishes, while from 0 to 10 by 3 the fourth step
// would give 12, so it is cut to 10 and finishes at once.
TEST(Counter, StepsUntilTheEndValue) {
    struct Case {
        int32_t step, start, end;
        std::vector<int32_t> values;  // after each increment
        int finishedAt;               // increment (1-based) that sets finished
    };
    for (const Case& c : {Case{3, 0, 10, {3, 6, 9, 10, 10}, 4}, Case{5, 0, 10, {5, 10, 10, 10}, 3},
                          Case{-2, 5, 0, {3, 1, 0, 0}, 3}, Case{1, 2, 4, {3, 4, 4}, 3}}) {
        CCounter k;
        k.Set(c.step, c.start, c.end, 0, 0);
        EXPECT_EQ(k.Increment(), 1) << "not running: nothing moves";
        EXPECT_EQ(k.GetValue(), c.start);
        k.Start(false);
        for (size_t i = 0; i < c.values.size(); ++i) {
            // Increment reports whether the value was at the start before the step, so only the
            // first running call returns 1.
            const int atStart = k.Increment();
            EXPECT_EQ(atStart, i == 0 ? 1 : 0) << c.step << " #" << i + 1;
            EXPECT_EQ(k.GetValue(), c.values[i]) << c.step << " #" << i + 1;
            EXPECT_EQ(k.IsFinished(), int(i) + 1 >= c.finishedAt) << c.step << " #" << i + 1;
        }
        // A restart begins again from the start value.
        k.Start(true);
        EXPECT_FALSE(k.IsFinished());
        EXPECT_EQ(k.GetValue(), c.start);
        // A stopped counter keeps its value, and increments no longer move it.
        k.Stop();
        k.Increment();
        EXPECT_EQ(k.GetValue(), c.start);
    }
}

// The first character is the sign and the other twelve hold the number: left-aligned with kPlain,
// filled with zeros with kZeroFill, otherwise right-aligned. As days and time, 90,061 s is 86,400
// + 3,600 + 60 + 1, or "001 01:01.01".
TEST(Counter, FieldsAreThirteenCharacters) {
    struct Case {
        uint8_t flags;
        int32_t value;
        const char* field;
    };
    const Case cases[] = {
        {CCounter::kDaysAndTime, 90061, "+001 01:01.01"},
        {CCounter::kDaysAndTime, 0, "+000 00:00.00"},
        {CCounter::kDaysAndTime | CCounter::kSigned, -90061, "-001 01:01.01"},
        {CCounter::kDaysAndTime, 2000000000, "+999 03:33.20"},  // days capped; time of day kept
        {CCounter::kPlain | CCounter::kSigned, -5, "-5           "},
        {CCounter::kPlain, 1234, "+1234        "},
        {CCounter::kPlain, -1, "+4294967295  "},  // unsigned: the value's bits
        {CCounter::kZeroFill, 42, "+000000000042"},
        {0, 42, "+          42"},
        {CCounter::kSigned, -2147483647 - 1, "-  2147483648"},
        {CCounter::kSigned | CCounter::kZeroFill, -7, "-000000000007"},
    };
    for (const Case& c : cases) {
        CCounter k;
        // The value goes in as both start and end, so it can be formatted without any increment.
        k.Set(1, c.value, c.value, c.flags, 0);
        const std::string f = Field(k);
        EXPECT_EQ(f.size(), 13u);
        EXPECT_EQ(f, c.field) << int(c.flags) << " " << c.value;
    }
}

TEST(Counter, WritesItsFieldAtOnceAndOnEveryIncrementWhenAsked) {
    CRTD rtd;
    CCounter k;
    k.Attach(&rtd, nullptr);
    k.Set(1, 0, 100, CCounter::kRefresh | CCounter::kZeroFill, 500);
    k.Increment();  // not running: still refreshed
    EXPECT_EQ(std::string(rtd.Read(500), 13), "+000000000000");
    k.Start(false);
    k.Increment();
    EXPECT_EQ(std::string(rtd.Read(500), 13), "+000000000001");
    // The field covers 500 to 512. The blanks on either side show that the terminating NUL is not
    // copied into the area.
    EXPECT_EQ(std::string(rtd.Read(499), 1), " ");
    EXPECT_EQ(std::string(rtd.Read(513), 1), " ");

    // Set puts the value back to 0 but leaves the counter running, which is why the next increment
    // reaches 1. Without kRefresh that value is written only when ToRTDBuffer is called.
    k.Set(1, 0, 100, CCounter::kZeroFill, 600);
    k.Increment();
    EXPECT_EQ(std::string(rtd.Read(600), 13), std::string(13, ' '));
    k.ToRTDBuffer();
    EXPECT_EQ(std::string(rtd.Read(600), 13), "+000000000001");
    // A field that would run past the area is not written.
    k.Set(1, 0, 100, 0, 19990);
    k.ToRTDBuffer();
    // The field is dropped whole; not even the ten characters that would fit are written.
    EXPECT_EQ(std::string(rtd.Read(19990), 10), std::string(10, ' '));
}

TEST(Counter, InitCatchesUpFromTheActivationTime) {
    struct Case {
        uint8_t flags;
        int32_t step, start, end;
        int32_t value;
        bool finished;
    };
    const uint32_t t0 = 1700000000;
    // The value is start + step x elapsed seconds, held at the end: 10 + 2 x 1,000 = 2,010, while
    // 200 x 1,000 is cut to 1,000 and finishes. A step of 1 lands exactly on 1,000 and, as with
    // single increments, is not finished.
    for (const Case& c :
         {Case{0, 2, 10, 100000, 2010, false}, Case{0, 200, 0, 1000, 1000, true},
          Case{CCounter::kSigned, -3, 0, -5000, -3000, false}, Case{CCounter::kSigned, -6, 0, -5000, -5000, true},
          Case{CCounter::kSigned, 1, 0, 1000, 1000, false},
          // 1000 s x 2^30 overflows 32 bits: the end is reached.
          Case{CCounter::kSigned, 1 << 30, 0, 2000000000, 2000000000, true}}) {
        CCounter k;
        k.Set(c.step, c.start, c.end, c.flags, 0);
        EXPECT_EQ(k.Init(t0), 1) << "no activation time: now becomes it";
        EXPECT_EQ(k.GetActivationTime(), t0);
        EXPECT_EQ(k.Init(t0), 0);
        EXPECT_EQ(k.GetValue(), c.start) << "no time has passed";
        // The elapsed time counts from the stored activation time, and the catch-up needs no call
        // to Start.
        EXPECT_EQ(k.Init(t0 + 1000), 0);
        EXPECT_EQ(k.GetValue(), c.value) << c.step;
        EXPECT_EQ(k.IsFinished(), c.finished) << c.step;
    }
    // Without a clock the time is 0.
    CCounter k;
    EXPECT_EQ(k.Init(), 1);
    EXPECT_EQ(k.GetActivationTime(), 0u);
}

}  // namespace
