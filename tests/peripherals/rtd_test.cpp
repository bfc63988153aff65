// The real-time data area and the sign's unit address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "peripherals/address.h"
#include "peripherals/rtd.h"
#include "sim_monitor.h"

namespace {

// The length is passed because the area is not made of terminated strings. Read returns null from
// offset 20000 on, so offset and n must lie within the area.
std::string At(const CRTD& rtd, uint16_t offset, size_t n) { return std::string(rtd.Read(offset), n); }

TEST(RealTimeData, StartsBlankAndBoundsEveryWrite) {
    CRTD rtd;
    EXPECT_EQ(At(rtd, 0, 4), "    ");
    EXPECT_EQ(At(rtd, 19996, 4), "    ");
    EXPECT_EQ(rtd.Read(20000), nullptr);
    EXPECT_EQ(rtd.Read(65535), nullptr);
    // The file pointer and Read(0) are the same memory, so the loop below can inspect the live
    // area through it.
    EXPECT_EQ(reinterpret_cast<const char*>(rtd.GetFilePointer()), rtd.Read(0));

    struct Case {
        uint16_t offset, length;
        int result;
    };
    // It is as long as a 16-bit length can ask for, and static to keep it off the stack.
    static char big[65535];
    std::memset(big, 'x', sizeof big);
    // 19990 + 10 ends exactly at 20000 and fits; 19991 + 10 is one too many. The end must be
    // computed in more than 16 bits: 19000 + 65000 would wrap to 18464 and 65535 + 1 to 0, and
    // both would seem to fit. Offset 20000 is refused even for length 0.
    for (const Case& c : {Case{19991, 10, 0}, Case{19990, 10, 1}, Case{19000, 65000, 0}, Case{20000, 0, 0},
                          Case{65535, 1, 0}, Case{0, 20000, 1}, Case{1, 20000, 0}}) {
        CRTD r;
        EXPECT_EQ(r.Write(c.offset, big, c.length, true), c.result) << c.offset << "+" << c.length;
        EXPECT_EQ(r.WriteAll(c.offset, 'y', c.length, true), c.result) << c.offset << "+" << c.length;
        if (c.result == 0) {
            // Nothing written anywhere, not even the part that fit.
            const uint8_t* p = r.GetFilePointer();
            for (uint32_t i = 0; i < CRTD::kSize; ++i) ASSERT_EQ(p[i], ' ') << i;
        }
    }
    EXPECT_EQ(rtd.Write(19990, "0123456789", 10, true), 1);
    EXPECT_EQ(At(rtd, 19988, 12), "  0123456789");
}

TEST(RealTimeData, ShadowWritesWaitForTheNextFrame) {
    CRTD rtd;
    // The last argument false sends the write to the shadow copy, and only UpdateRTD brings it
    // into the live area.
    ASSERT_EQ(rtd.Write(100, "NEXT", 4, false), 1);
    ASSERT_EQ(rtd.WriteAll(200, '*', 3, false), 1);
    EXPECT_TRUE(rtd.IsDirty());
    EXPECT_EQ(At(rtd, 100, 4), "    ");
    EXPECT_EQ(At(rtd, 200, 3), "   ");
    // A write at once shows now and is kept by the publishing copy.
    ASSERT_EQ(rtd.Write(300, "NOW", 3, true), 1);
    EXPECT_EQ(At(rtd, 300, 3), "NOW");
    rtd.UpdateRTD();
    EXPECT_FALSE(rtd.IsDirty());
    EXPECT_EQ(At(rtd, 100, 4), "NEXT");
    EXPECT_EQ(At(rtd, 200, 3), "***");
    // Publishing brings the shadow over the live area, so an immediate write has to go into both.
    // Otherwise offset 300 would turn blank here.
    EXPECT_EQ(At(rtd, 300, 3), "NOW");
    // Nothing pending: publishing leaves the live area alone.
    rtd.UpdateRTD();
    EXPECT_EQ(At(rtd, 100, 4), "NEXT");
}

TEST(SignAddress, ConfiguredAddressOnlyWhileTheSwitchIsSet) {
    struct Case {
        int sw;
        uint8_t configured;
        uint8_t expected;
    };
    CAddress a;
    EXPECT_EQ(a.GetConfiguredAddress(), 0);
    EXPECT_EQ(a.GetRTDAddress(), 1);
    // Switch 0 gives address 0 even with 7 configured. With the switch set, a configured 7 wins
    // over 3, and a configured 0 leaves the 3. A switch value of 0x1FF comes out as 0xFF, the most
    // an 8-bit address holds.
    for (const Case& c : {Case{0, 7, 0}, Case{0, 0, 0}, Case{3, 7, 7}, Case{3, 0, 3}, Case{0x1FF, 0, 0xFF}}) {
        sim::monitor::set_address(c.sw);
        a.SetConfiguredAddress(c.configured);
        EXPECT_EQ(a.GetAddress(), c.expected) << "switch " << c.sw << " configured " << int(c.configured);
    }
    // The simulated switch is shared beyond this test, so it is left at 1.
    sim::monitor::set_address(1);
}

}  // namespace

// The display's data fields read the peripherals' values through here.
#include "display/data_fields_peripheral.h"

namespace {

TEST(RealTimeData, DataFieldsReadThePeripheralsValues) {
    CPeripheralFieldSources sources(g_Peripheral);
    ASSERT_EQ(g_Peripheral.RTD().Write(40, "LIVE", 4, true), 1);
    EXPECT_EQ(std::string(sources.ReadRTD(40), 4), "LIVE");
    // The null for an offset past the end is passed on, so a caller has to check it before
    // building text.
    EXPECT_EQ(sources.ReadRTD(20000), nullptr);

    // Counter takes an index and CounterValue a number one higher: Counter(1) is read as 2.
    g_Peripheral.Counter(1)->Set(1, 41, 50, 0, 0);
    EXPECT_EQ(sources.CounterValue(2), 41);
    // A counter's field lands in the same real-time data.
    g_Peripheral.Counter(2)->Set(1, 12, 50, CCounter::kZeroFill, 60);
    g_Peripheral.Counter(2)->ToRTDBuffer();
    // The last argument of Set, 60, is the offset where the counter writes: a sign and twelve
    // zero-filled digits, 13 characters.
    EXPECT_EQ(std::string(sources.ReadRTD(60), 13), "+000000000012");

    char out[51];
    g_Peripheral.Temperature().SetCelsiusTemp(21);
    g_Peripheral.Temperature().SetTemperatureOffset(0);
    EXPECT_EQ(sources.TemperatureField("%C", out, sizeof out, nullptr), 2);
    EXPECT_STREQ(out, "21");
    g_Peripheral.Humidity().SetDefault();  // no reading
    EXPECT_EQ(sources.HumidityField("%H", out, sizeof out), 3);
    EXPECT_STREQ(out, "N/A");
    struct tm t {};
    t.tm_hour = 13;
    t.tm_min = 5;
    // The return value is the length of the text, without the terminator.
    EXPECT_EQ(sources.TimeDateField(0, "%H:%M", out, sizeof out, &t), 5);
    EXPECT_STREQ(out, "13:05");
}

}  // namespace
