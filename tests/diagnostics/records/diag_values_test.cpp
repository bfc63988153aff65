// The diagnostic values by ID, as the system's objects would answer them
// (a recording outlets object stands in for them), and the table dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/records/diag_value_outlets.h"
#include "diagnostics/records/handles_diagnostic_data.h"
#include "hw/byteorder.h"
#include "support/diag_layout.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Tests change these fields between reads and expect the next read to follow, so the database must
// ask its outlets each time and not keep earlier answers.
struct FakeOutlets : CDiagValueOutlets {
    Config config;
    // The four bytes of utc all differ, so a stored value shows which bytes were kept and in what
    // order.
    uint32_t utc = 0x01020304, mode = 0, state = 1, brightness = 50;
    int32_t zone = 0, board = 0;
    bool family = false, schedule = false, tempConnected = true;
    const char* scheduleName = "";
    const char* message = "";
    const char* Env(const char* name) override { return std::strcmp(name, "IPADD") == 0 ? "10.0.0.5" : ""; }
    uint32_t UtcSeconds() override { return utc; }
    uint32_t DisplayMode() override { return mode; }
    uint32_t DisplayState() override { return state; }
    bool FamilyFlag() override { return family; }
    bool ScheduleRunning() override { return schedule; }
    const char* RunningSchedule() override { return scheduleName; }
    const char* CurrentMessageName() override { return message; }
    int32_t TimeZoneOffsetMinutes() override { return zone; }
    int32_t BoardTemperature() override { return board; }
    bool TemperatureConnected() override { return tempConnected; }
    uint32_t SignBrightness() override { return brightness; }
    Config Configuration() override { return config; }
};

class DiagValues : public ::testing::Test {
protected:
    void SetUp() override { db.SetValueOutlets(&fake); }
    // A text value: its result and text.
    std::pair<int, std::string> Text(unsigned short id, std::size_t capacity = 64, unsigned char type = 0) {
        // One byte more than the capacity passed on. It has to keep its 0xEE, which catches a
        // terminator written one past the end.
        std::vector<unsigned char> out(capacity + 1, 0xEE);
        unsigned char status = 9;
        int r = db.GetKordelDatabaseValue(id, type, &status, out.data(), capacity);
        // Looks at the first byte only, which is enough to tell a refusal that left the buffer
        // alone from one that began to write.
        if (!r) return {0, out[0] == 0xEE ? "<untouched>" : "<written>"};
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out[capacity], 0xEE) << "beyond the capacity";
        return {r, reinterpret_cast<const char*>(out.data())};
    }
    // Returns all eight bytes, so the 0xEE after the value shows how wide the store was. The
    // capacity must not exceed 8, the size of the buffer behind it.
    Bytes Number(unsigned short id, unsigned char type, std::size_t capacity = 8) {
        Bytes out(8, 0xEE);
        unsigned char status = 9;
        int r = db.GetKordelDatabaseValue(id, type, &status, out.data(), capacity);
        EXPECT_EQ(r, 1) << id;
        EXPECT_EQ(status, 0) << id;
        return out;
    }
    // Declared before db so that it is destroyed after it; db is given a pointer to this object in
    // SetUp.
    FakeOutlets fake;
    CHandlesDiagnosticData db;
};

const unsigned char E = 0xEE;

}  // namespace

TEST_F(DiagValues, SignTypeTextByColourDepth) {
    fake.config.rows = 16;
    fake.config.columns = 96;
    // The colour name can't be worked out from the depth alone: depth 4 gives MONO16 or TRI64
    // depending on the class. Depth 5, which has no name of its own here, falls back to the RGB32K
    // of depth 15. The family flag swaps YVK for QJ.
    struct Case {
        uint32_t depth, colourClass;
        bool family;
        const char* text;
    } cases[] = {
        {15, 7, false, "16X96RGB32K.YVK.Z5"}, {1, 1, false, "16X96MONO1.YVK.Z5"},  {2, 3, false, "16X96TRI3.YVK.Z5"},
        {3, 7, false, "16X96RGB8.YVK.Z5"},    {4, 1, false, "16X96MONO16.YVK.Z5"}, {4, 3, true, "16X96MONO16.QJ.Z5"},
        {4, 2, false, "16X96TRI64.YVK.Z5"},   {6, 1, false, "16X96MONO64.YVK.Z5"}, {8, 3, false, "16X96TRI256.YVK.Z5"},
        {16, 7, false, "16X96RGB64K.YVK.Z5"}, {24, 7, true, "16X96RGB16M.QJ.Z5"},  {5, 7, false, "16X96RGB32K.YVK.Z5"},
    };
    for (const Case& c : cases) {
        fake.config.colourDepth = c.depth;
        fake.config.colourClass = c.colourClass;
        fake.family = c.family;
        EXPECT_EQ(Text(21), std::make_pair(1, std::string(c.text))) << c.depth;
    }
    // Cut to the buffer and terminated.
    EXPECT_EQ(Text(21, 6), std::make_pair(1, std::string("16X96")));
    // No room even for the terminator, so there is no value. The cut to 6 above kept five
    // characters and the terminator.
    EXPECT_EQ(Text(21, 0).first, 0);
}

TEST_F(DiagValues, NumbersTakeTheWidthOfTheirTypeMostSignificantByteFirst) {
    EXPECT_EQ(Number(18, 12), (Bytes{1, 2, 3, 4, E, E, E, E}));
    EXPECT_EQ(Number(18, 51), (Bytes{1, 2, 3, 4, E, E, E, E}));
    // Narrower types keep the low-order bytes: 0x01020304 becomes 03 04 as a word and 04 as a
    // byte.
    EXPECT_EQ(Number(18, 10), (Bytes{3, 4, E, E, E, E, E, E}));
    EXPECT_EQ(Number(18, 50), (Bytes{3, 4, E, E, E, E, E, E}));
    EXPECT_EQ(Number(18, 9), (Bytes{4, E, E, E, E, E, E, E}));
    EXPECT_EQ(Number(18, 49), (Bytes{4, E, E, E, E, E, E, E}));
    // The call still returns 1 with status 0, as Number checks; only the buffer shows that nothing
    // was stored.
    EXPECT_EQ(Number(18, 7), Bytes(8, E)) << "another type stores nothing";
    // A buffer too small for the width takes nothing.
    Bytes out(8, E);
    // Four bytes don't fit in three, and the value is refused whole, not cut as a text would be.
    EXPECT_EQ(db.GetKordelDatabaseValue(18, 12, nullptr, out.data(), 3), 0);
    EXPECT_EQ(out, Bytes(8, E));
    EXPECT_EQ(db.GetKordelDatabaseValue(18, 12, nullptr, nullptr, 8), 0);
}

TEST_F(DiagValues, TheCasesOfTheTable) {
    auto u8 = [&](unsigned short id) { return int(Number(id, 9)[0]); };
    // Gamma as d.d.
    fake.config.gamma = 220;
    EXPECT_EQ(Text(52).second, "2.2");
    // The second decimal is dropped: 205 gives 2 and 0, just as 220 gives 2 and 2.
    fake.config.gamma = 205;
    EXPECT_EQ(Text(52).second, "2.0");
    // 0 only in mode 0 with no message; 2 in the pause mode.
    struct Mode {
        // Mode 14 gives 2 with either state, so the mode is decisive there; the state matters in
        // mode 0.
        uint32_t mode, state;
        int value;
    } modes[] = {{0, 1, 0}, {0, 2, 1}, {3, 1, 1}, {14, 1, 2}, {14, 2, 2}};
    for (const Mode& m : modes) {
        fake.mode = m.mode, fake.state = m.state;
        EXPECT_EQ(u8(37), m.value) << m.mode << "/" << m.state;
    }
    // Board temperature in Fahrenheit.
    fake.board = 25;
    // 25 * 9 / 5 + 32 = 77.
    EXPECT_EQ(u8(38), 77);
    fake.board = -40;
    // -40 is the same in both scales, and reading four bytes back as signed shows that the sign
    // survives the store.
    EXPECT_EQ(int32_t(bo::get_be32(Number(38, 12).data())), -40);
    // Time-zone offset in hours.
    fake.zone = -300;
    EXPECT_EQ(int32_t(bo::get_be32(Number(34, 12).data())), -5);
    fake.zone = 330;
    // 330 minutes are 5.5 hours; the half hour is dropped.
    EXPECT_EQ(u8(34), 5);
    // An empty display-link database: its port counters are 0, with a value.
    EXPECT_EQ(Number(70, 12), (Bytes{0, 0, 0, 0, E, E, E, E}));
    EXPECT_EQ(Number(95, 12), (Bytes{0, 0, 0, 0, E, E, E, E}));
    // No schedule running.
    EXPECT_EQ(Text(17).second, "NO");
    // The name has no value while nothing runs and its buffer stays untouched, whereas ID 17
    // always has a text, NO or YES.
    EXPECT_EQ(Text(16), std::make_pair(0, std::string("<untouched>")));
    fake.schedule = true;
    fake.scheduleName = "NIGHT.SCH";
    EXPECT_EQ(Text(17).second, "YES");
    EXPECT_EQ(Text(16).second, "NIGHT.SCH");
    EXPECT_EQ(Text(15), std::make_pair(0, std::string("<untouched>")));
    // The temperature node's connection.
    EXPECT_EQ(u8(58), 1);
    fake.tempConnected = false;
    EXPECT_EQ(u8(58), 3);
    // Fixed values and texts; a text asked with a numeric type is still text.
    EXPECT_EQ(Text(20).second, "QB20139-3.2.6");
    // Type 12 would mean a four-byte number, but the ID decides that this is text and the type is
    // ignored.
    EXPECT_EQ(Text(32, 64, 12).second, "Quennix");
    EXPECT_EQ(Text(7).second, "10.0.0.5");
    EXPECT_EQ(u8(42), 1);
    EXPECT_EQ(u8(27), 0);
    EXPECT_EQ(u8(49), 50);
}

TEST_F(DiagValues, IdsWithoutAValueLeaveTheBufferAlone) {
    // These include both ends of the 16-bit range, so neither 0 nor 0xFFFF may reach a value.
    for (unsigned short id : {0, 23, 24, 25, 26, 97, 200, 0xFFFF})
        EXPECT_EQ(Text(id), std::make_pair(0, std::string("<untouched>"))) << id;
}

TEST_F(DiagValues, DisplayStatusAndTheDDsAnswers) {
    DiagLayout l;
    l.Faces(2).DDs(1).Entry(0, 16, 32, {16}, {32});
    db.CreateDatabase(l.b, 16, 16);
    auto u8 = [&](unsigned short id) { return int(Number(id, 9)[0]); };
    EXPECT_EQ(u8(30), 0);
    // Answered but not all read is enough to raise ID 30 from 0 to 1. DD 1 exists because the
    // layout has two faces.
    db.SetCommErr(1, true, false);
    EXPECT_EQ(u8(30), 1);
    // IDs 56 and 61 read the critical flag and health level, starting at 0 and 1. They are the
    // same numbers that the collector's entries use to write them.
    EXPECT_EQ(u8(56), 0);
    EXPECT_EQ(u8(61), 1);
    db.SetCritical(1);
    db.SetHealthLevel(7);
    EXPECT_EQ(u8(56), 1);
    EXPECT_EQ(u8(61), 7);
}

TEST_F(DiagValues, TablesChooseTheDatabase) {
    db.CreateDatabase(DiagLayout::OneMlcTwoModules().b, 16, 16);
    unsigned char out[8];
    std::memset(out, E, sizeof out);
    // Tables 16-19 are value IDs, the offset naming the ID.
    for (unsigned char table = 16; table <= 19; table++) {
        // For these tables the offset of 18 is looked up as value ID 18, the UTC seconds, and not
        // as a word position.
        EXPECT_EQ(db.GetDataBaseValue(0, 0, table, 0, 18, 12, nullptr, out, sizeof out), 1);
        EXPECT_EQ(bo::get_be32(out), 0x01020304u);
    }
    // Table 2 is the DD database's module level: module block 2 word 9 is 000B.
    EXPECT_EQ(db.GetDataBaseValue(0, 1, 2, 2, 9, 10, nullptr, out, sizeof out), 1);
    EXPECT_EQ(bo::get_be16(out), 0x000B);
    // The value must fit the buffer.
    EXPECT_EQ(db.GetDataBaseValue(0, 1, 2, 2, 9, 12, nullptr, out, 2), 0);
    // With the display-link database selected, tables 3 and 4 are its own; it is empty.
    db.SetDisplayLinkFlag(1);
    // The same read succeeded above. Once the display-link database is selected there is no
    // falling back to the DD records.
    EXPECT_EQ(db.GetDataBaseValue(0, 1, 2, 2, 9, 10, nullptr, out, sizeof out), 0);
    EXPECT_EQ(db.GetDataBaseValue(0, 0, 3, 0, 0, 10, nullptr, out, sizeof out), 0);
}

TEST_F(DiagValues, DisplayLinkDatabaseBlocksAndCounters) {
    // One port of two MLCs: outputs of 2 and 1 modules, then 3.
    ASSERT_TRUE(db.AddPort({{2, 1}, {3}}, true, false));
    EXPECT_EQ(db.GetNumberMLCs(0), 2u);
    EXPECT_EQ(db.GetNumberMLCsMODs(0, 0), 3u);
    EXPECT_EQ(db.GetNumberMLCsMODs(0, 1), 3u);
    EXPECT_EQ(db.GetNumberMLCsMODs(0, 2), 0u);
    EXPECT_EQ(db.GetNumberMLCs(1), 0u);
    db.SetDisplayLinkFlag(1);
    unsigned char out[8];
    // Each block starts with its word count - 1.
    struct Case {
        unsigned short element;
        unsigned char table, block;
        uint16_t first;
    } cases[] = {{0, 3, 0, 48}, {1, 3, 1, 38}, {5, 4, 0, 18}, {5, 4, 1, 14}, {0, 4, 2, 33}};
    for (const Case& c : cases) {
        ASSERT_EQ(db.GetDataBaseValue(0, c.element, c.table, c.block, 0, 10, nullptr, out, sizeof out), 1);
        EXPECT_EQ(bo::get_be16(out), c.first);
    }
    EXPECT_EQ(db.GetDataBaseValue(0, 6, 4, 0, 0, 10, nullptr, out, sizeof out), 0) << "six modules";
    // Offsets run from 0 to 48, so 49 is the first one outside.
    EXPECT_EQ(db.GetDataBaseValue(0, 0, 3, 0, 49, 10, nullptr, out, sizeof out), 0) << "49 words";
    // MLCs have no block 2 here, although modules do.
    EXPECT_EQ(db.GetDataBaseValue(0, 0, 3, 2, 0, 10, nullptr, out, sizeof out), 0);
    // The port counters as value IDs 64-71, read without clearing.
    DIAG_STATUS_CNTRS c{100, 101, 102, 103, 104, 105, 106, 107};
    db.UpdatePortStatus(0, c);
    // ID 70 is the seventh counter, 70 - 64 = 6, hence 106. It is read twice to show that reading
    // by ID doesn't clear it.
    EXPECT_EQ(bo::get_be32(Number(70, 12).data()), 106u);
    EXPECT_EQ(bo::get_be32(Number(70, 12).data()), 106u);
    CAV4DiagSCB scb;
    // The last argument asks for clearing: the counters are copied out first, so scb still holds
    // 107 while the next read by ID gives 0.
    EXPECT_EQ(db.GetPortStatus(0, scb, true), 1);
    EXPECT_EQ(scb.counter[7], 107u);
    EXPECT_EQ(bo::get_be32(Number(70, 12).data()), 0u);
    EXPECT_EQ(db.GetPortStatus(1, scb, false), 0);
}
