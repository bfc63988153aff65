// The display link's node database built from a translation table's header
// and filled from replies as the polling hands them over: the layouts it
// takes and refuses, where each reply lands, and the module temperatures it
// sums up for the over-temperature rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/records/notifications.h"
#include "hw/byteorder.h"
#include "support/monitor_fixture.h"
#include "tests/diagnostics/node_header.h"

namespace {

using nodetest::Header;
using nodetest::Reply;

// Each test gets a fresh fixture, so db starts without a database and CreateDatabase must run
// before replies can be stored. The inherited console_ holds what the code under test printed. It
// grows across calls, so a test that compares exact lines clears it first.
class NodeDatabase : public montest::Monitor {
protected:
    // The 16-bit word of a block, or -1 when there is none.
    int Word(unsigned port, unsigned element, unsigned char table, unsigned char block, unsigned short word) {
        // The read goes through the same GetDataBaseValue call a consumer would use, so a wrong
        // layout shows up as -1 or as a neighbour's word. The stored words are big-endian. The int
        // result keeps -1 distinct from 0xFFFF, which comes back as 65535.
        unsigned char out[8] = {};
        if (!db.CArvane4DiagnosticsDBS::GetDataBaseValue(uint16_t(port), uint16_t(element), table, block, word, 10,
                                                         nullptr, out))
            return -1;
        return bo::get_be16(out);
    }
    CNotifications db;
};

}  // namespace

// Each row builds its own header and its own CNotifications, because a database can be created
// once per object. Modules are given per output and expected per MLC: {2, 1} on MLC 0 adds up to
// 3, {4, 4} to 8. The refused row with 0x8000 + 0x8000 asks for 65536 modules on one MLC.
TEST_F(NodeDatabase, LayoutsFromTheHeader) {
    struct Case {
        const char* what;
        // Kept apart from mlcs so that a header can announce a port count that differs from the
        // ports filled in, as the row with three ports does.
        int ports;                                        // in the general section
        std::vector<std::vector<std::vector<int>>> mlcs;  // per port, per MLC, modules per output
        bool reversePort1;
        int created;
        std::vector<unsigned> mlcCount;  // per port
        // Read with the same index as mlcCount, so both lists need the same length. A far-end port
        // is listed with 0 and 0, since its own modules are not counted under it.
        std::vector<unsigned> modulesOfMlc0;
    } cases[] = {
        {"one port, two MLCs", 1, {{{2, 1}, {3}}}, false, 1, {2}, {3}},
        {"two ports", 2, {{{1}}, {{4, 4}}}, false, 1, {1, 1}, {1, 8}},
        {"the second port is the first's far end", 2, {{{2}}, {{5}}}, true, 1, {1, 0}, {2, 0}},
        {"nine MLCs are eight", 1, {{{1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}}}, false, 1, {8}, {1}},
        {"no ports", 0, {}, false, 0, {}, {}},
        {"three ports", 3, {{{1}}, {{1}}}, false, 0, {}, {}},
        {"more modules than a module number reaches", 1, {{{0x8000, 0x8000}}}, false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Header h(c.ports);
        // At most two ports are filled, whatever count the header announces. The reverse flag is
        // passed for port 1 only.
        for (size_t p = 0; p < c.mlcs.size() && p < 2; p++) h.Port(int(p), c.mlcs[p], p == 1 && c.reversePort1);
        CNotifications d;
        ASSERT_EQ(d.CreateDatabase(&h.h), c.created);
        EXPECT_EQ(d.IsCreated(), c.created == 1);
        // A refused header must leave no partly built records behind, hence 0 ports rather than
        // the announced number.
        EXPECT_EQ(d.GetNumberPorts(), c.created ? unsigned(c.ports) : 0u);
        for (size_t p = 0; p < c.mlcCount.size(); p++) {
            EXPECT_EQ(d.GetNumberMLCs(unsigned(p)), c.mlcCount[p]) << p;
            EXPECT_EQ(d.GetNumberMLCsMODs(unsigned(p), 0), c.modulesOfMlc0[p]) << p;
        }
        // This is asked in the one-port and refused rows too, where port 1 does not exist and the
        // answer must be 0. The && binds before the ?:, so both conditions are needed for a 1.
        EXPECT_EQ(d.IsSecondaryPath(1), c.created && c.reversePort1 ? 1 : 0);
    }
    // Built once: the records stay as the first table made them.
    Header h(1);
    h.Port(0, {{1}});
    ASSERT_EQ(db.CreateDatabase(&h.h), 1);
    // The table now describes two MLCs, but the second CreateDatabase returns 0 and the count
    // stays at 1. A changed table therefore has no effect on an object that is already built.
    h.Port(0, {{1}, {1}});
    EXPECT_EQ(db.CreateDatabase(&h.h), 0);
    EXPECT_EQ(db.GetNumberMLCs(0), 1u);
    EXPECT_EQ(db.CreateDatabase(nullptr), 0);
}

TEST_F(NodeDatabase, RepliesLandInTheirNodesBlocks) {
    Header h(2);
    h.Port(0, {{1}, {2, 1}});  // MLC 0: module 0; MLC 1: modules 1-3
    // Port 1 is declared as the far end with no MLCs of its own, so a reply arriving on it has to
    // be filed under port 0.
    h.Port(1, {}, true);
    Diagnostic_Packet_Rx early = Reply(0, 2, 0, 1, {0x1111});
    EXPECT_EQ(db.UpdateDatabase(early, DIAG_STATUS_CNTRS{}), 0) << "no database yet";
    ASSERT_EQ(db.CreateDatabase(&h.h), 1);
    // The rows share one database and run in order, so a row may expect what an earlier one
    // stored: the 0xB1 of the dynamic row must survive the various row. Where no reply has written
    // a block, word 0 still holds a record length, 14 for a module's dynamic block and 48 for an
    // MLC's static one, so creation must have set it.
    struct Case {
        const char* what;
        Diagnostic_Packet_Rx reply;
        int result;
        unsigned element;
        // Table 3 holds MLC records and table 4 module records. Commands 1 and 2 go to blocks 0
        // and 1, and a module's command 4 goes to block 2, so command and block numbers differ.
        unsigned char table, block;
        unsigned short word;
        int value;  // of the word afterwards
    } cases[] = {
        {"MLC static", Reply(0, 2, 1, 1, {48, 0xA1, 0xA2}), 1, 1, 3, 0, 2, 0xA2},
        {"MLC dynamic", Reply(0, 2, 0, 2, {38, 0xB1}), 1, 0, 3, 1, 1, 0xB1},
        {"MLC various: taken, not stored", Reply(0, 2, 0, 3, {0xC0, 0xC1}), 1, 0, 3, 1, 1, 0xB1},
        {"module static", Reply(0, 5, 2, 1, {18, 0xD1}), 1, 2, 4, 0, 1, 0xD1},
        {"module dynamic", Reply(0, 5, 3, 2, {14, 0, 0x0019}), 1, 3, 4, 1, 2, 0x0019},
        {"module created", Reply(0, 5, 0, 4, {33, 0xE1}), 1, 0, 4, 2, 1, 0xE1},
        {"the far end's reply is the port's own", Reply(1, 5, 1, 2, {14, 0xF1}), 1, 1, 4, 1, 1, 0xF1},
        {"a module beyond the port", Reply(0, 5, 4, 2, {14, 0x99}), 0, 3, 4, 1, 1, 0},
        {"an MLC beyond the port", Reply(0, 2, 2, 2, {38, 0x99}), 0, 1, 3, 1, 1, 0},
        {"a reply without a record", Reply(0, 5, 0, 2, {}), 0, 0, 4, 1, 0, 14},
        {"a time-out", Reply(0, 5, 0, 2, {14, 0x99}, true), 0, 0, 4, 1, 1, 0},
        {"a logic card", Reply(0, 0, 0, 1, {0x99}), 0, 0, 3, 0, 0, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(db.UpdateDatabase(c.reply, DIAG_STATUS_CNTRS{}), c.result);
        // The word is read after refused replies as well, to show that a 0 result left the
        // neighbouring record alone. It is read from port 0 even when the reply came in on port 1.
        EXPECT_EQ(Word(0, c.element, c.table, c.block, c.word), c.value);
    }
    // A record longer than its block fills the block and no more.
    std::vector<uint16_t> longRecord(40, 0x7777);
    EXPECT_EQ(db.UpdateDatabase(Reply(0, 5, 1, 2, longRecord), DIAG_STATUS_CNTRS{}), 1);
    // The length word 14 is followed by 14 words, so word 14 is the last of the block's 15. The
    // other 25 words of the 40 must be dropped, or they would run into module 2's block.
    EXPECT_EQ(Word(0, 1, 4, 1, 14), 0x7777);
    EXPECT_EQ(Word(0, 2, 4, 1, 0), 14) << "the next module's block";
    // Time-outs, addresses beyond the port, empty records and logic card replies are refused
    // without a message. Only the unknown kinds in the next test print one.
    EXPECT_EQ(console_, "");
}

// A command is judged by its packet type: command 3 is accepted from an MLC in the test above but
// is unknown for a module. The line shows the command with two digits and the packet type with
// four.
TEST_F(NodeDatabase, UnknownRepliesAreReportedOnTheConsole) {
    Header h(1);
    h.Port(0, {{1}});
    ASSERT_EQ(db.CreateDatabase(&h.h), 1);
    struct Case {
        Diagnostic_Packet_Rx reply;
        const char* line;
    } cases[] = {
        {Reply(0, 2, 0, 7, {1}), "Arvane4 Diagnostics Update Problem: MLC Command 0 (07)\n\r"},
        {Reply(0, 5, 0, 3, {1}), "Arvane4 Diagnostics Update Problem: MLC's MOD Command 0 (03)\n\r"},
        {Reply(0, 9, 0, 1, {1}), "Arvane4 Diagnostics Update Problem: Packet ID (0009)\n\r"},
        {Reply(0, 1, 0, 1, {1}), "Arvane4 Diagnostics Update Problem: Packet ID (0001)\n\r"},
    };
    for (const Case& c : cases) {
        console_.clear();
        EXPECT_EQ(db.UpdateDatabase(c.reply, DIAG_STATUS_CNTRS{}), 0);
        EXPECT_EQ(console_, c.line);
    }
}

TEST_F(NodeDatabase, EveryReplyCarriesItsPortsCountersEvenATimeOut) {
    Header h(2);
    h.Port(0, {{1}});
    h.Port(1, {{1}});
    ASSERT_EQ(db.CreateDatabase(&h.h), 1);
    // The eight values are picked so that a swapped position shows: counter 0 is 7, counter 1 is 3
    // and counter 7 is 10.
    DIAG_STATUS_CNTRS c{7, 3, 0, 1, 70, 30, 0, 10};
    // The result is not checked here, since a time-out returns 0 although its counters are taken.
    db.UpdateDatabase(Reply(1, 5, 0, 2, {14}, true), c);
    CAV4DiagSCB scb;
    ASSERT_EQ(db.GetPortStatus(1, scb, false), 1);
    EXPECT_EQ(scb.counter[0], 7u);
    EXPECT_EQ(scb.counter[7], 10u);
    // The port status value IDs: port 1's time-outs are ID 64 + 8 + 1.
    unsigned char out[4] = {};
    ASSERT_EQ(db.GetKordelDatabaseValue(73, 12, nullptr, out, sizeof out), 1);
    EXPECT_EQ(bo::get_be32(out), 3u);
    // The same scb is used again and still holds port 1's 7, so reading 0 shows that the call
    // overwrote it with port 0's counters.
    ASSERT_EQ(db.GetPortStatus(0, scb, false), 1);
    EXPECT_EQ(scb.counter[0], 0u) << "port 0 untouched";
}

TEST_F(NodeDatabase, FreshModuleTemperaturesMakeTheSummary) {
    Header h(2);
    h.Port(0, {{3}});
    h.Port(1, {{2}});
    ASSERT_EQ(db.CreateDatabase(&h.h), 1);
    // Port 0: 50, 62 and a module without a sensor; port 1: 64 and one
    // that never reported (its time stamp is the one processed: 0).
    auto Temp = [&](unsigned port, unsigned module, uint16_t celsius, uint16_t stamp) {
        // One reading takes two replies: the dynamic record brings the temperature at word 2, the
        // controller record the time stamp. Process_Arvane4_Temperatures counts a module only if
        // its stamp has changed, so a temperature without a new stamp would be ignored.
        db.UpdateDatabase(Reply(port, 5, module, 2, {14, 0, celsius}), DIAG_STATUS_CNTRS{});
        std::vector<uint16_t> created(14, 0);
        created[13] = stamp;  // the low word of the 32-bit time stamp at word 12
        db.UpdateDatabase(Reply(port, 5, module, 4, created), DIAG_STATUS_CNTRS{});
    };
    Temp(0, 0, 50, 1);
    Temp(0, 1, 62, 1);
    Temp(0, 2, 0x7F7F, 1);
    Temp(1, 0, 64, 1);
    db.Process_Arvane4_Temperatures();
    ModuleTemperatureSummary s = db.TakeModuleTemperatures();
    EXPECT_EQ(s.newData, 1);
    EXPECT_EQ(s.modules, 3u);
    // 176 / 3 is 58 in integer division. The 0x7F7F module has a new stamp but no sensor, so it
    // enters neither the sum nor the count.
    EXPECT_EQ(s.average, (50 + 62 + 64) / 3);
    EXPECT_EQ(s.highest, 64);
    EXPECT_EQ(s.hot, 2u) << "at or above 60";
    EXPECT_EQ(db.PortSummary(0).mean, 56);
    EXPECT_EQ(db.PortSummary(0).minimum, 50);
    EXPECT_EQ(db.PortSummary(1).maximum, 64);
    EXPECT_EQ(db.TakeModuleTemperatures().newData, 0) << "taken once";
    // No fresh reading: the summary is not offered again.
    db.Process_Arvane4_Temperatures();
    EXPECT_EQ(db.TakeModuleTemperatures().newData, 0);
    // One new reading, below zero.
    Temp(1, 1, uint16_t(-5), 2);
    db.Process_Arvane4_Temperatures();
    s = db.TakeModuleTemperatures();
    EXPECT_EQ(s.newData, 1);
    // Only the module with the new stamp is counted. The four older readings are left out, so the
    // mean is -5 itself, and 0xFFFB has to be read as a signed value.
    EXPECT_EQ(s.modules, 1u);
    EXPECT_EQ(s.hot, 0u);
    EXPECT_EQ(db.SignSummary().mean, -5);
}

TEST_F(NodeDatabase, TheTargetTemperatureFollowsTheCounters) {
    ASSERT_TRUE(db.AddPort({{1}}, true, false));
    // No modules' mean yet: the target is 48.
    db.Calculate_New_Target_Point_Temperature(50, false);
    EXPECT_EQ(db.GetTargetTemperature(), 48);
    // The port's mean and module count are set by hand in place of replies.
    // Accumulate_Diagnostics_Data then carries them into the sign's summary, which the target
    // calculation needs before it moves off 48.
    db.PortSummary(0).mean = 40;
    db.PortSummary(0).modules = 1;
    db.Accumulate_Diagnostics_Data();
    ASSERT_EQ(db.SignSummary().mean, 40);
    // The goal is derived from the counters and the percentage. In the first row half of 2 + 10 is
    // 6 and counter 0 is only 2, so the target drops by one. In the last row half of 5 + 5 equals
    // counter 0, so it stays. The override raises it by 3 even with empty counters.
    struct Case {
        const char* what;
        uint32_t counters[4];
        uint32_t percent;
        bool override;
        int change;
    } cases[] = {
        {"below the goal", {2, 0, 10, 0}, 50, false, -1},  // goal 6
        {"above the goal, the second not", {10, 0, 0, 0}, 50, false, +1},
        {"both above the goal", {10, 10, 0, 0}, 50, false, +3},
        {"the light object's override", {0, 0, 0, 0}, 50, true, +3},
        {"on the goal", {5, 0, 0, 5}, 50, false, 0},
    };
    for (const Case& c : cases) {
        for (unsigned i = 0; i < 4; i++) db.TargetCounter(i) = c.counters[i];
        // The target carries over from row to row, so each row checks the change and not an
        // absolute temperature.
        int before = db.GetTargetTemperature();
        db.Calculate_New_Target_Point_Temperature(c.percent, c.override);
        EXPECT_EQ(db.GetTargetTemperature(), before + c.change) << c.what;
        for (unsigned i = 0; i < 4; i++) EXPECT_EQ(db.TargetCounter(i), 0u) << c.what << ": cleared";
    }
    EXPECT_EQ(console_, "");
    // At 100 percent this counter gives a goal of 196608, which is reported on the console. The
    // smaller goals above printed nothing.
    db.TargetCounter(0) = 0x30000;
    db.Calculate_New_Target_Point_Temperature(100, false);
    EXPECT_EQ(console_, "Error!!, to large a target Goal\n\r");
}
