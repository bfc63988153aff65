// The module tests against the display logic's module-test registers and
// the modules behind them: the register sequences, the console lines, and
// the pixels a dead LED is reported at.
#include "diagnostics/drivers/diagnostics_2x14.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hw/display_logic.h"
#include "sim_board.h"
#include "sim_display_nodes.h"
#include "support/monitor_fixture.h"

namespace dl = hw::display_logic;
using Writes = std::vector<std::pair<uint32_t, uint16_t>>;

namespace {

// Line 0 with nothing on it, as the selective test prints it.
constexpr const char* kLine0Unconnected =
    "Test: 0 Data: 0000 Expected: 0001\n\r"
    "Test: 1 Data: 0000 Expected: 0008\n\r"
    "Test: 2 Data: 0000 Expected: 0002\n\r"
    "Test: 3 Data: 0000 Expected: 0010\n\r"
    "Test: 4 Data: 0000 Expected: 0004\n\r"
    "Test: 5 Data: 0000 Expected: 0020\n\r"
    "Mod Not Connected Row: 0\n\r";

class ModuleTests : public montest::Monitor {
protected:
    sim::DisplayLogic& logic() { return board_.display_logic(); }
    sim::ModuleTestPort& modules() { return logic().modules(); }
    void connect(unsigned line, uint8_t id, std::vector<std::pair<unsigned, unsigned>> dead = {}) {
        modules().set_line(line, {id, std::move(dead)});
    }
    // The writes of one strobed command.
    static Writes command(uint16_t cmd, uint16_t arg, uint16_t strobe) {
        return {{dl::kModuleCommand, cmd}, {dl::kModuleArgument, arg}, {dl::kStrobe, strobe}, {dl::kStrobe, 0}};
    }
    sim::Board board_;
    CDiagnostics_2x14 t_;
};

TEST_F(ModuleTests, IdReadsTheTypeTableWithinItsEntries) {
    struct Case {
        uint8_t id;
        int height;
    } cases[] = {{0, 0}, {1, 8}, {6, 4}, {10, 4}, {17, 8}, {18, 4}, {31, 4}, {40, 8}, {41, 0}, {255, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.id));
        connect(2, c.id);
        logic().clear_writes();
        EXPECT_EQ(t_.GetModule_ID(3, 2), c.height);
        EXPECT_EQ(logic().writes(), command(0x0240, 3, dl::kStrobeIdTest));
    }
}

TEST_F(ModuleTests, ValidationRunsTheTestsAndComparesEachWithItsLine) {
    connect(0, 1);
    connect(1, 1);
    logic().clear_writes();
    EXPECT_EQ(t_.Validate_Output(4, 1, 8), 0);
    // Per test: the ID of one module on line 0, the test, then its result.
    Writes want;
    for (uint16_t test = 0; test < 6; test++) {
        Writes id = command(0x0040, 1, dl::kStrobeIdTest);
        Writes run = command(uint16_t(0x0100 | 0x08 * (test + 1)), 0x0804, dl::kStrobeIdTest);
        want.insert(want.end(), id.begin(), id.end());
        want.insert(want.end(), run.begin(), run.end());
        want.push_back({dl::kStrobe, dl::kStrobeTestResult});
    }
    EXPECT_EQ(logic().writes(), want);
    EXPECT_EQ(console_, "");

    connect(1, 0);  // nothing on line 1: every test reads 0
    EXPECT_EQ(t_.Validate_Output(4, 1, 4), 0b010101) << "type 4 runs tests 0, 2 and 4";
    EXPECT_EQ(console_,
              "Test: 0 Data: 0000 Expected: 0040\n\r"
              "Test: 2 Data: 0000 Expected: 0080\n\r"
              "Test: 4 Data: 0000 Expected: 0100\n\r");
    EXPECT_EQ(t_.Validate_Output(4, 8, 8), 0x3F) << "no expected results past line 7";
}

// Bit 0 of plane 0 is the 8x8 module's pixel at column 7, row 7; bit 63 at
// 0,0; a 16x16 module's lower rows come in the odd planes.
TEST_F(ModuleTests, SelectivePixelTestNamesTheDeadPixels) {
    connect(0, 6, {{7, 7}, {0, 0}});
    logic().clear_writes();
    EXPECT_EQ(t_.Selective_Pixel_Test(1, 0), 0);
    EXPECT_EQ(console_,
              "Red0: 7,7 \n\rRed0: 0,0 \n\r"
              "Green0: 7,7 \n\rGreen0: 0,0 \n\r"
              "Blue0: 7,7 \n\rBlue0: 0,0 \n\r");
    // After validation: the LOD command of plane 0 and its four words.
    Writes lod = command(0x0008, 0x0401, dl::kStrobeLod);
    const Writes& w = logic().writes();
    auto at = std::search(w.begin(), w.end(), lod.begin(), lod.end());
    ASSERT_NE(at, w.end());
    Writes reads(at + 4, at + 8);
    EXPECT_EQ(reads, (Writes{{dl::kStrobe, 0}, {dl::kStrobe, 1}, {dl::kStrobe, 2}, {dl::kStrobe, 3}}));

    console_.clear();
    connect(0, 1, {{20, 2}, {3, 12}});  // 16-high modules, two of them
    connect(1, 1, {{31, 31}});
    EXPECT_EQ(t_.Selective_Pixel_Test(2, 1), 0);
    EXPECT_EQ(console_, "Red1: 31,31 \n\rGreen1: 31,31 \n\rBlue1: 31,31 \n\r");
    console_.clear();
    EXPECT_EQ(t_.Selective_Pixel_Test(2, 0), 0);
    EXPECT_EQ(console_,
              "Red0: 20,2 \n\rRed1: 3,12 \n\rGreen0: 20,2 \n\rGreen1: 3,12 \n\rBlue0: 20,2 \n\rBlue1: 3,12 \n\r");
}

TEST_F(ModuleTests, AFailedOrUnsupportedLineReadsNoLodData) {
    connect(0, 6);
    logic().clear_writes();
    EXPECT_EQ(t_.Selective_Pixel_Test(1, 3), 1);
    EXPECT_NE(console_.find("Mod Not Connected Row: 3\n\r"), std::string::npos) << console_;
    for (const auto& [addr, v] : logic().writes()) EXPECT_NE(v, dl::kStrobeLod);
    // No module on line 0: the type is unknown, so all six tests run, and
    // the line is reported before its type.
    console_.clear();
    connect(0, 0);
    logic().clear_writes();
    EXPECT_EQ(t_.Selective_Pixel_Test(1, 0), 1);
    EXPECT_EQ(console_, kLine0Unconnected);
    for (const auto& [addr, v] : logic().writes()) EXPECT_NE(v, dl::kStrobeLod);
    // A line that validates but whose ID is not in the type table.
    console_.clear();
    connect(0, 41);
    logic().clear_writes();
    EXPECT_EQ(t_.Selective_Pixel_Test(1, 0), 1);
    EXPECT_EQ(console_, "Mod Type not supported.. Test not performed\n\r");
    for (const auto& [addr, v] : logic().writes()) EXPECT_NE(v, dl::kStrobeLod);
    console_.clear();
    connect(0, 6);
    EXPECT_EQ(t_.Selective_Pixel_Test(1, 8), 1) << "past the expected results";
    EXPECT_EQ(console_, "Mod Type not supported.. Test not performed\n\r");
}

TEST_F(ModuleTests, PixelTestCoversTheDisplayByItsGeometry) {
    logic().set_display_size(32, 16);
    connect(0, 6, {{5, 1}});
    connect(1, 6, {{30, 9}});
    t_.Pixel_Test();
    EXPECT_EQ(console_,
              "Red0: 5,1 \n\rGreen0: 5,1 \n\rBlue0: 5,1 \n\r"
              "Red0: 30,9 \n\rGreen0: 30,9 \n\rBlue0: 30,9 \n\r");
}

// The modules as display-nodes.txt describes them: a module node's address
// is its output line, its id= the line's ID byte and its dead pixels the
// line's, whichever port it is on; a silent module leaves its line
// unconnected.
TEST_F(ModuleTests, TheNodesFileDescribesTheModules) {
    sim::NodesFile file = sim::parse_display_nodes(
        "0 module 0 id=6 dead=5,1;30,7\n"
        "1 module 0 dead=12,3\n"
        "0 module 1 id=6 dead=2,9 fault=silent\n"
        "0 module 2 id=6\n"
        "0 module 20 id=6 dead=0,0\n");  // no such output line
    ASSERT_EQ(file.errors, std::vector<std::string>{});
    sim::DisplayNodes nodes;
    for (const sim::NodeSpec& n : file.nodes) nodes.add(n);
    modules().describe(nodes.specs(sim::kModuleNodeType));
    logic().set_display_size(32, 24);
    t_.Pixel_Test();
    // Module 0 of a line is its rightmost; within a module the bottom row
    // comes first.
    EXPECT_EQ(console_,
              "Red0: 30,7 \n\rRed0: 12,3 \n\rRed0: 5,1 \n\r"
              "Green0: 30,7 \n\rGreen0: 12,3 \n\rGreen0: 5,1 \n\r"
              "Blue0: 30,7 \n\rBlue0: 12,3 \n\rBlue0: 5,1 \n\r"
              "Test: 0 Data: 0000 Expected: 0040\n\r"
              "Test: 2 Data: 0000 Expected: 0080\n\r"
              "Test: 4 Data: 0000 Expected: 0100\n\r"
              "Mod Not Connected Row: 1\n\r");

    // Described again, the lines are what the new nodes say, nothing kept.
    modules().describe({});
    console_.clear();
    EXPECT_EQ(t_.Selective_Pixel_Test(4, 0), 1);
    EXPECT_EQ(console_, kLine0Unconnected);
}

TEST_F(ModuleTests, TheNodesFileRefusesModuleKeysItCannotUse) {
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"0 mlc 1 id=6", "f:1: \"id\" is for module nodes, refused"},
        {"0 pixel 1 dead=1,1", "f:1: \"dead\" is for module nodes, refused"},
        {"0 module 1 id=256", "f:1: bad value for \"id\" refused"},
        {"0 module 1 id=0x06", "f:1: bad value for \"id\" refused"},
        {"0 module 1 dead=1", "f:1: bad value for \"dead\" refused"},
        {"0 module 1 dead=1,2;", "f:1: bad value for \"dead\" refused"},
        {"0 module 1 dead=1,-2", "f:1: bad value for \"dead\" refused"},
        {"0 module 1 dead=65536,0", "f:1: bad value for \"dead\" refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sim::NodesFile f = sim::parse_display_nodes(c.line, "f");
        EXPECT_EQ(f.errors, std::vector<std::string>{c.error});
        ASSERT_EQ(f.nodes.size(), 1u) << "the node keeps its other keys";
        EXPECT_FALSE(f.nodes[0].module_id);
        EXPECT_TRUE(f.nodes[0].dead.empty());
    }
    sim::NodesFile f = sim::parse_display_nodes("3 module 4 id=40 dead=0,0;65535,17", "f");
    ASSERT_EQ(f.nodes.size(), 1u);
    EXPECT_EQ(f.nodes[0].module_id, 40);
    EXPECT_EQ(f.nodes[0].dead, (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {65535, 17}}));
}

TEST_F(ModuleTests, GeometryRegistersReadTheProgrammedDisplay) {
    logic().bus_write(dl::kColumns, 2, 384);
    logic().bus_write(dl::kRows, 2, 128);
    EXPECT_EQ(logic().bus_read(dl::kDisplayColumns, 2), 384u);
    EXPECT_EQ(logic().bus_read(dl::kDisplayRows, 2), 128u);
    logic().set_display_size(32, 16);
    EXPECT_EQ(logic().bus_read(dl::kDisplayColumns, 2), 32u);
    EXPECT_EQ(logic().bus_read(dl::kDisplayRows, 2), 16u);
}

TEST_F(ModuleTests, DataIsKeptWithinItsCapacity) {
    static Display_Pixels out;
    EXPECT_EQ(t_.GetModule_Data(0, 5, &out), 5u);
    EXPECT_EQ(t_.GetModule_Data(10, 65535, &out), Display_Pixels::kCapacity);
    EXPECT_EQ(out.count, Display_Pixels::kCapacity);
    EXPECT_EQ(t_.GetModule_Data(7, 3, &out), 0u);
    EXPECT_EQ(t_.GetModule_Test(1, 0, 15), 1);
    EXPECT_EQ(t_.GetModule_LOD(1, 0, 6, 4), 1);
}

TEST_F(ModuleTests, IntensityOffset) {
    EXPECT_EQ(t_.Intensity_Offset_Modify(75, 2), 191);
    EXPECT_EQ(logic().reg(dl::kIntensityOffset), 191);
    EXPECT_EQ(t_.Intensity_Offset_Modify(101, 1), 1);
    EXPECT_EQ(console_, "Intensity Value: 191\n\rOutside Bounds (0-100)\n\r");
    EXPECT_EQ(logic().reg(dl::kIntensityOffset), 191);
}

}  // namespace
