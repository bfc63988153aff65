// The polling walk fills the node database: every reply the application
// takes lands in its node's block with the port's counters, the rounds are
// counted, and every fourth round the module temperatures are summed up.
#include "diagnostics/display_link/arvane4_diag_task.h"
#include "diagnostics/records/notifications.h"
#include "hw/byteorder.h"
#include "tests/diagnostics/display_link/display_link_fixture.h"

namespace {

// The outlets the image gives: the first reply builds the database from
// the table's header, every reply is stored.
class StoringOutlets : public dltest::TableOutlets {
public:
    void PollRoundDone() override {
        rounds++;
        db.CountPollRound();
    }
    void ProcessTemperatures() override { db.Process_Arvane4_Temperatures(); }
    void StoreReply(const Diagnostic_Packet_Rx& reply, const DIAG_STATUS_CNTRS& counters) override {
        if (!db.IsCreated()) {
            SIGN_HEADER_CONFIG h;
            h.general[SIGN_HEADER_CONFIG::kOutputs] = 1;
            for (int p = 0; p < 2; p++) h.sign[p] = SignConfig(p), h.nodes[p] = NodeConfig(p);
            ASSERT_EQ(db.CreateDatabase(&h), 1);
        }
        db.UpdateDatabase(reply, counters);
    }
    CNotifications db;
};

class NodePolling : public dltest::Link {
protected:
    void SetUp() override {
        Link::SetUp();
        app_.SetOutlets(&storing_);
    }
    void Node(const std::string& line) {
        sim::NodesFile f = sim::parse_display_nodes(line);
        ASSERT_TRUE(f.errors.empty()) << f.errors[0];
        for (auto& n : f.nodes) nodes_.add(n);
    }
    int Word(unsigned element, unsigned char table, unsigned char block, unsigned short word) {
        unsigned char out[8] = {};
        if (!storing_.db.CArvane4DiagnosticsDBS::GetDataBaseValue(0, uint16_t(element), table, block, word, 10, nullptr,
                                                                  out))
            return -1;
        return bo::get_be16(out);
    }
    StoringOutlets storing_;
};

// What a node model answers at a reply word without a record of its own.
int Default(unsigned type, unsigned address, unsigned kind, unsigned word) {
    return int((type << 12) | (address << 8) | (kind << 6) | word);
}

}  // namespace

TEST_F(NodePolling, TheWalksRepliesFillTheNodesBlocks) {
    // One MLC with two modules on its first output.
    storing_.Port(0, {0, 0, 1, 0, 0, 2});
    storing_.nodes[0].mlc[0].outputs[0].node = 1;
    // Module 1: 70 degrees (hexadecimal 46) at reply word 10; its time stamp's
    // low word at 21.
    Node("0 module 1 dynamic=0,0,0,0,46 created=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1");
    RunApp(2000, nullptr, [&](int) { return storing_.rounds < 5; });
    ASSERT_GE(storing_.rounds, 5);
    CNotifications& db = storing_.db;
    ASSERT_TRUE(db.IsCreated());
    EXPECT_EQ(db.GetNumberMLCsMODs(0, 0), 2u);
    struct Case {
        const char* what;
        unsigned element;
        unsigned char table, block;
        unsigned short word;
        int value;
    } cases[] = {
        {"MLC static, reply word 9", 0, 3, 0, 1, Default(2, 0, 1, 9)},
        {"MLC dynamic, reply word 20", 0, 3, 1, 12, Default(2, 0, 2, 20)},
        {"module 0 static, reply word 8", 0, 4, 0, 0, Default(5, 0, 1, 8)},
        {"module 0 controller record, reply word 30", 0, 4, 2, 22, Default(5, 0, 4, 30)},
        {"module 1 temperature", 1, 4, 1, 2, 70},
        {"module 1 time stamp", 1, 4, 2, 13, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Word(c.element, c.table, c.block, c.word), c.value) << c.what;
    // The port's counters and the rounds as value IDs 64 and 63.
    unsigned char out[4] = {};
    ASSERT_EQ(db.GetKordelDatabaseValue(64, 12, nullptr, out, sizeof out), 1);
    EXPECT_GT(bo::get_be32(out), 0u) << "good reads";
    ASSERT_EQ(db.GetKordelDatabaseValue(63, 12, nullptr, out, sizeof out), 1);
    EXPECT_EQ(bo::get_be32(out), uint32_t(storing_.rounds));
    // Module 0 reports no temperature a module can have; module 1 is hot.
    ModuleTemperatureSummary s = db.TakeModuleTemperatures();
    EXPECT_EQ(s.newData, 1);
    EXPECT_EQ(s.modules, 1u);
    EXPECT_EQ(s.hot, 1u);
    EXPECT_EQ(s.highest, 70);
}

TEST_F(NodePolling, ItsOwnThreadStartsPollingAfterTheStartUpPause) {
    storing_.Port(0, {1});
    CArvane4DiagTask task(&app_);
    size_t beforePause = 1;
    Run(
        CArvane4DiagTask::kStartDelay + 100, [] {}, [&] { ASSERT_TRUE(task.Init()); },
        [&](int tick) {
            if (tick == int(CArvane4DiagTask::kStartDelay) - 10) beforePause = nodes_.requests().size();
            return true;
        });
    EXPECT_EQ(beforePause, 0u);
    EXPECT_GE(nodes_.requests().size(), 6u) << "a logic card's three records, twice each";
    EXPECT_GE(storing_.rounds, 1);
    EXPECT_EQ(console_, "");
}
