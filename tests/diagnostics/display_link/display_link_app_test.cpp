// The display-link polling application against the simulated nodes: the
// polling walk, MLC configuration, the boot-load test, the polling states
// and the console prints of replies and status.
#include "tests/diagnostics/display_link/display_link_fixture.h"

namespace {

using dltest::Link;
using dltest::TableOutlets;
namespace dk = hw::display_link;
using Req = sim::DisplayNodes::Request;

// Steps the polling application once a tick against simulated nodes and compares what reached the
// nodes, the console and the outlets with what the translation table calls for. A test first fills
// the outlets' table and, where it matters, the nodes' faults or records, then picks a polling
// state and runs. Callbacks given to the run act between steps, so console requests can be slipped
// in at a chosen tick or the run stopped when the state changes. Tests that go through several
// cases build their own nodes, outlets and application, so that no queue or counter carries over.
class App : public Link {
protected:
    // A line that does not parse ends this helper and marks the test failed, but the caller goes
    // on without the node, so later failures may just follow from the first.
    void Node(const std::string& line) {
        sim::NodesFile f = sim::parse_display_nodes(line);
        ASSERT_TRUE(f.errors.empty()) << f.errors[0];
        for (auto& n : f.nodes) nodes_.add(n);
    }
    // The requests as "type:address:kind", reads counted once (each goes out
    // twice, the first reply thrown away).
    std::vector<std::string> Walk() const {
        // Each entry reads port:type:address:kind, the kind being the first payload word. Two
        // neighbouring reads that agree in command, type, address and kind become one entry, so
        // kinds 1,1,2,2 give two entries. A read whose second transmission was cut off by the end
        // of the run still gives its entry, and writes are not merged.
        std::vector<std::string> out;
        const auto& r = nodes_.requests();
        for (size_t i = 0; i < r.size(); i++) {
            if (i + 1 < r.size() && r[i].command == r[i + 1].command && r[i].type == r[i + 1].type &&
                r[i].address == r[i + 1].address && r[i].payload[0] == r[i + 1].payload[0] &&
                diag_word::IsRead(r[i].command))
                i++;
            out.push_back(std::to_string(r[i].port) + ":" + std::to_string(r[i].type) + ":" +
                          std::to_string(r[i].address) + ":" + std::to_string(r[i].payload[0]));
        }
        return out;
    }
    int Count(const std::string& text) const {
        int n = 0;
        // The search goes on one character after the last match, not after its end, so overlapping
        // matches count too.
        for (size_t p = console_.find(text); p != std::string::npos; p = console_.find(text, p + 1)) n++;
        return n;
    }
};

TEST_F(App, OneLogicCardIsReadStaticDynamicVariousThenTheRoundEnds) {
    // The table stores the last index, not the count: one logic card is stored as 0, and the five
    // types left out as 0xFFFFFFFF, meaning none.
    outlets_.Port(0, {1});
    int roundsAfterFirst = -1;
    RunApp(40, nullptr, [&](int) {
        if (nodes_.requests().size() == 6 && roundsAfterFirst < 0) roundsAfterFirst = outlets_.rounds;
        return true;
    });
    // The run is long enough for the walk to start over, so kinds 1, 2 and 3 must come twice in
    // the same order.
    std::vector<std::string> w = Walk();
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ((std::vector<std::string>{"0:0:0:1", "0:0:0:2", "0:0:0:3", "0:0:0:1", "0:0:0:2", "0:0:0:3"}),
              std::vector<std::string>(w.begin(), w.begin() + 6));
    EXPECT_GE(outlets_.rounds, 2);
    // Port 1 still holds the 0xFF fill from the outlets' constructor, and the walk must not take
    // that for an enabled port. The kind 3 read carries one payload word more than kinds 1 and 2,
    // hence a count of 4 against 3.
    for (const Req& r : nodes_.requests()) {
        EXPECT_EQ(0u, r.port) << "port 1 is not enabled";
        EXPECT_EQ(diag_word::kReadPrimary, r.command);
        EXPECT_EQ(r.payload[0] == 3 ? 4u : 3u, r.count);
    }
    EXPECT_EQ(0, app_.Counters(1).goodReads + app_.Counters(1).timeouts);
}

TEST_F(App, EveryKindOfNodeIsWalkedInTypeOrderAModuleWithItsCreatedRecord) {
    outlets_.Port(0, {1, 1, 1, 1, 1, 1});
    // Two logic cards on port 1 give addresses 0 and 1, so the second port adds six reads to the
    // eighteen of the first.
    outlets_.Port(1, {2});
    // Puts port 1 on path 1, which the loop at the end expects to see as the secondary read
    // command, while port 0 keeps the primary one.
    app_.SetLinkPath(1, 1);
    RunApp(200);
    std::vector<std::string> w = Walk();
    // The order is port, then type, then address, then kind. Type 5 ends with kind 4 where the
    // other types end with kind 3.
    const std::vector<std::string> round = {"0:0:0:1", "0:0:0:2", "0:0:0:3", "0:1:0:1", "0:1:0:2", "0:1:0:3",
                                            "0:2:0:1", "0:2:0:2", "0:2:0:3", "0:3:0:1", "0:3:0:2", "0:3:0:3",
                                            "0:4:0:1", "0:4:0:2", "0:4:0:3", "0:5:0:1", "0:5:0:2", "0:5:0:4",
                                            "1:0:0:1", "1:0:0:2", "1:0:0:3", "1:0:1:1", "1:0:1:2", "1:0:1:3"};
    ASSERT_GE(w.size(), round.size());
    // Just the first round is compared, since 200 ticks may hold the start of another.
    EXPECT_EQ(round, std::vector<std::string>(w.begin(), w.begin() + long(round.size())));
    for (const Req& r : nodes_.requests())
        EXPECT_EQ(r.port ? diag_word::kReadSecondary : diag_word::kReadPrimary, r.command);
}

TEST_F(App, NineConsoleRequestsFreezeTheWalkWhichResumesWhereItStood) {
    // One logic card and two type 3 nodes make a round of nine reads, which the modulo check below
    // relies on.
    outlets_.Port(0, {1, 0, 0, 2});
    size_t before = 0;
    RunApp(400, nullptr, [&](int t) {
        // The callback runs after the step, so eight steps have been made by now and the walk is
        // under way.
        if (t == 7) {
            // The walk stands somewhere in its round; fill the queue from the console.
            before = nodes_.requests().size();
            int queued = 0;
            while (app_.MLCStaticRequest(1, 7, 0) == 0) queued++;
            // The loop stops at the first refusal. The number accepted is not fixed, because a
            // request of the walk may already hold one of the nine places; the total of nine is
            // what is certain.
            EXPECT_GT(queued, 0);
            EXPECT_EQ(9, app_.RequestCount());
        }
        return true;
    });
    // Drop the console's requests (port 1): the walk's own sequence has no
    // gap and no repeat.
    std::vector<std::string> walk;
    // The console asked port 1 and the table enables port 0 alone, so the first character tells
    // the two sources apart.
    for (const std::string& s : Walk())
        if (s[0] == '0') walk.push_back(s);
    const std::vector<std::string> round = {"0:0:0:1", "0:0:0:2", "0:0:0:3", "0:3:0:1", "0:3:0:2",
                                            "0:3:0:3", "0:3:1:1", "0:3:1:2", "0:3:1:3"};
    // More than 18 reads means the walk was followed through two full rounds, well past the tick
    // at which the queue was filled.
    ASSERT_GT(walk.size(), 2 * round.size());
    // Entry 9 must equal round[0] again, entry 10 round[1], and so on. One read lost or repeated
    // during the freeze would shift all the later ones and fail here.
    for (size_t i = 0; i < walk.size(); i++) EXPECT_EQ(round[i % round.size()], walk[i]) << "request " << i;
    ASSERT_GT(nodes_.requests().size(), before);
}

TEST_F(App, AConsoleRequestDuringTheWalkIsQueuedAndAnsweredAtOnce) {
    // A walk of many nodes, one of them silent, so each of its requests
    // takes several ticks.
    outlets_.Port(0, {4, 0, 4, 8, 0, 8});
    Node("0 mlc 1 fault=silent");
    std::vector<int> queuedAt, answeredAt;
    RunApp(2000, nullptr, [&](int t) {
        // Asks at ticks 13, 110, 207 and so on, up to 21 times in 2000 ticks, and holds back while
        // an earlier answer is outstanding, so that entry i of both lists belongs to the same
        // request. The step of 97 makes the requests meet the walk at differing points.
        if (t % 97 == 13 && queuedAt.size() == answeredAt.size()) {
            EXPECT_EQ(0, app_.LogicCardStaticRequest(0, 2, 2)) << "tick " << t << ": the console's request refused";
            queuedAt.push_back(t);
        }
        // The answer is noticed by its printed heading, which the verbosity of 2 in the request
        // asks for.
        if (Count("\n\rLogic Card Static\n\r") > int(answeredAt.size())) answeredAt.push_back(t);
        return true;
    });
    ASSERT_GE(queuedAt.size(), 10u);
    // The last request may still be waiting when the run ends, so one answer fewer is allowed.
    ASSERT_GE(answeredAt.size(), queuedAt.size() - 1);
    for (size_t i = 0; i < answeredAt.size(); i++)
        EXPECT_LE(answeredAt[i] - queuedAt[i], 40) << "behind at most the walk's one request and the one in flight";
}

TEST_F(App, AMatchingMlcTakesOneVerifyReadAndIsDone) {
    outlets_.Port(0, {0, 0, 1});
    outlets_.Mlc(0, 0, 0x100);
    sim::NodeSpec spec;
    spec.port = 0, spec.type = 2, spec.address = 0;
    // Record 3 is what the verify read fetches. Filling it from the same table entry makes the
    // node match, so there is nothing to write.
    spec.records[3] = outlets_.MlcWords(0, 0);
    nodes_.add(spec);
    app_.Set_Debug_Level(2);
    app_.Set_Polling_State(CArvane4DiagnosticsAPP::kConfigState);
    // Ending the run in the tick the state changes keeps the reads of the normal walk out of the
    // request count below.
    RunApp(30, nullptr, [&](int) { return app_.PollingState() == CArvane4DiagnosticsAPP::kConfigState; });
    EXPECT_EQ(2u, nodes_.requests().size()) << "one verify read (sent twice as every read)";
    EXPECT_EQ(3, nodes_.requests()[0].payload[0]);
    EXPECT_EQ(27, nodes_.requests()[0].payload[1]);
    EXPECT_EQ(1, Count("Config Success.. Port 0 MLC 0\n\r"));
    EXPECT_EQ(CArvane4DiagnosticsAPP::kNormalState, app_.PollingState());
    EXPECT_EQ(0, app_.ConfigStatus());
    EXPECT_TRUE(outlets_.log.empty());
}

// Answers the MLC's configuration writes but keeps none of them.
class ForgetfulMlc : public sim::DiagNode {
public:
    // Holds a reference, so the nodes must outlive this object; the test declares them first.
    explicit ForgetfulMlc(sim::DisplayNodes& nodes) : nodes_(nodes) {}
    sim::DiagReply exchange(const sim::DiagTransfer& t) override {
        // Word 6 is the first payload word, the node command. The size check comes first so that a
        // shorter transfer is passed on rather than read past its end.
        if (t.words.size() > 6 && (t.words[6] == dk::kNodeOutputConfig || t.words[6] == dk::kNodePixelConfig)) {
            sim::DiagReply r;
            // The reply echoes type, address, size and command from the request with the flags at
            // 0, so the packet layer takes it as a good answer and the loss shows up in the verify
            // read alone.
            r.words = {sim::DisplayNodes::kLeadingCode,
                       uint16_t(t.words[2]),
                       uint16_t(t.words[3]),
                       0,
                       uint16_t(t.words[5]),
                       uint16_t(t.words[6])};
            // These writes never reach the simulated nodes and are missing from their request
            // list, so they are counted here.
            writes++;
            return r;
        }
        // Reads, unlock and lock go to the real nodes, which keeps their lock state and the words
        // read back true.
        return nodes_.exchange(t);
    }
    sim::DisplayNodes& nodes_;
    int writes = 0;
};

TEST_F(App, AMismatchedMlcIsUnlockedWrittenVerifiedAndLocked) {
    for (bool forgetful : {false, true}) {
        SCOPED_TRACE(forgetful ? "writes not kept" : "writes kept");
        sim::DisplayNodes nodes;
        ForgetfulMlc forget(nodes);
        // The cast gives both branches one pointer type; a ForgetfulMlc and a DisplayNodes pointer
        // have no conversion between them.
        board_.display_link().set_diag_node(forgetful ? static_cast<sim::DiagNode*>(&forget) : &nodes);
        CArvane4DiagnosticsAPP app;
        TableOutlets outlets;
        outlets.Port(0, {0, 0, 1});
        // Output i is to hold 0x200 + i, with DAT0 at 0x210 + i and DAT1 at 0x220 + i, so each of
        // the 24 values differs and a swapped word is noticed.
        outlets.Mlc(0, 0, 0x200);
        app.SetOutlets(&outlets);
        app.Set_Debug_Level(1);
        app.Set_Polling_State(CArvane4DiagnosticsAPP::kConfigState);
        console_.clear();
        Run(
            200, [&] { app.DiagnosticTaskAPP(); }, nullptr,
            [&](int) { return app.PollingState() == CArvane4DiagnosticsAPP::kConfigState; });

        // Reads (the verifies) go out twice; count requests once.
        std::vector<std::string> kinds;
        const auto& r = nodes.requests();
        int writes = forget.writes;
        for (size_t i = 0; i < r.size(); i++) {
            // The second copy of a read is skipped without comparing it, which relies on each read
            // here having gone out twice.
            if (diag_word::IsRead(r[i].command)) i++;
            kinds.push_back(std::to_string(r[i].payload[0]));
        }
        // A failed verify leads to the unlock, then eight writes of 158, one per output, and
        // sixteen of 159, two per output, then a second verify and the lock.
        std::vector<std::string> expected = {"3", std::to_string(dk::kNodeUnlockCode)};
        if (!forgetful)
            for (int i = 0; i < 24; i++) expected.push_back(i < 8 ? "158" : "159");
        expected.push_back("3");
        expected.push_back(std::to_string(dk::kNodeLockCode));
        EXPECT_EQ(expected, kinds);
        // Verify, unlock, 24 writes, verify and lock make 28. With the forgetful node 4 of them
        // are in the list and 24 in its own count.
        EXPECT_EQ(28u, kinds.size() + size_t(writes));
        // The lock must follow even when the second verify fails, so a bad MLC is not left open.
        EXPECT_FALSE(nodes.mlc_unlocked(0, 0)) << "locked again";
        EXPECT_EQ(CArvane4DiagnosticsAPP::kNormalState, app.PollingState());
        if (!forgetful) {
            for (int i = 0; i < 8; i++) EXPECT_EQ(0x200 + i, nodes.mlc_config(0, 0, 13 + i));
            // Node values fill words 13 to 20, then DAT0 and DAT1 alternate from word 21: output 7
            // has its DAT0 in word 35 and its DAT1 in word 36.
            for (int i = 0; i < 8; i++) EXPECT_EQ(0x210 + i, nodes.mlc_config(0, 0, 21 + 2 * i));
            for (int i = 0; i < 8; i++) EXPECT_EQ(0x220 + i, nodes.mlc_config(0, 0, 22 + 2 * i));
            EXPECT_EQ(0, app.ConfigStatus());
            EXPECT_TRUE(outlets.log.empty());
        } else {
            EXPECT_EQ(1, app.ConfigStatus());
            ASSERT_EQ(1u, outlets.log.size());
            EXPECT_EQ(23, outlets.log[0].first);
            EXPECT_EQ("AV4 Config Failed Port 0 MLC 0 - Status: a8", outlets.log[0].second);
            EXPECT_EQ(1, Count("Config Failed Port 0 MLC 0 - Status: a8\n\r"));
            EXPECT_EQ(1, Count("Output 0 MLC 0 Port Error: 0  Expected: 0200  Received: 0000\n\r"));
            // Pixel numbers run over the DAT words in pairs, so 15 is the DAT1 of output 7,
            // expected as 0x200 + 0x20 + 7 = 0x227. It reads 0000 because no write was kept.
            EXPECT_EQ(1, Count("Output 0 MLC 0 Pixel Error: 15  Expected: 0227  Received: 0000\n\r"));
        }
    }
}

TEST_F(App, AConsoleReplyDuringConfigurationIsPrintedAndTheConfigurationGoesOn) {
    outlets_.Port(0, {1, 0, 1});
    outlets_.Mlc(0, 0, 0x500);
    app_.Set_Polling_State(CArvane4DiagnosticsAPP::kConfigState);
    bool asked = false;
    RunApp(300, nullptr, [&](int t) {
        // By tick 3 the configuration has begun. The result is kept so that a refused request
        // fails the test by itself instead of showing up as a missing heading.
        if (t == 3 && !asked) asked = app_.LogicCardStaticRequest(0, 0, 2) == 0;
        return app_.PollingState() == CArvane4DiagnosticsAPP::kConfigState;
    });
    ASSERT_TRUE(asked);
    EXPECT_EQ(1, Count("\n\rLogic Card Static\n\r"));
    // The console is released once, for its own request; the replies to the configuration must not
    // release it as well.
    EXPECT_EQ(1, outlets_.finished);
    EXPECT_EQ(0, app_.ConfigStatus());
    // Word 18 is the node value of output 5, 0x500 + 5, which shows that the writes went on to the
    // right places after the console's reply.
    EXPECT_EQ(0x505, nodes_.mlc_config(0, 0, 13 + 5));
}

TEST_F(App, ASilentMlcTimesOutAndTheNextIsConfigured) {
    outlets_.Port(0, {0, 0, 2});
    outlets_.Mlc(0, 0, 0x300);
    outlets_.Mlc(0, 1, 0x400);
    Node("0 mlc 0 fault=silent");
    sim::NodeSpec good;
    good.port = 0, good.type = 2, good.address = 1;
    // MLC 1 already matches its entry, so its success needs no writes and depends just on the
    // application moving on from the silent MLC 0.
    good.records[3] = outlets_.MlcWords(0, 1);
    nodes_.add(good);
    app_.Set_Debug_Level(2);
    app_.Set_Polling_State(CArvane4DiagnosticsAPP::kConfigState);
    uint32_t limit = 0;
    RunApp(200, nullptr, [&](int) {
        // Leaves before sampling once the state has changed, so the limit kept is the last one
        // seen while configuring.
        if (app_.PollingState() != CArvane4DiagnosticsAPP::kConfigState) return false;
        limit = app_.HardRetryLimit();
        return true;
    });
    ASSERT_EQ(1u, outlets_.log.size());
    EXPECT_EQ("AV4 Config Failed Port 0 MLC 0 - Status: 40", outlets_.log[0].second);
    EXPECT_EQ(1, Count("Config Success.. Port 0 MLC 1\n\r"));
    EXPECT_EQ(1, app_.ConfigStatus()) << "the failure stays reported after a later success";
    EXPECT_EQ(4u, limit) << "while configuring";
}

TEST_F(App, ASecondTableLoadDoesNotLoopAndTheWalkComesBack) {
    outlets_.Port(0, {1, 0, 1});
    outlets_.Mlc(0, 0, 0x100);
    sim::NodeSpec spec;
    spec.port = 0, spec.type = 2, spec.address = 0;
    spec.records[3] = outlets_.MlcWords(0, 0);
    nodes_.add(spec);
    app_.Set_Polling_State(CArvane4DiagnosticsAPP::kConfigState);
    // The second call must not record the configuration state as the one to return to. If it did,
    // the end of the configuration would lead back into it and the walk would never resume.
    app_.Set_Polling_State(CArvane4DiagnosticsAPP::kConfigState);
    EXPECT_EQ(CArvane4DiagnosticsAPP::kNormalState, app_.PreviousPollingState());
    RunApp(60);
    EXPECT_EQ(CArvane4DiagnosticsAPP::kNormalState, app_.PollingState());
    EXPECT_GT(outlets_.rounds, 0);
}

TEST_F(App, NothingRunsUntilTheTableIsLoaded) {
    outlets_.Port(0, {1});
    // Set before the first step, as the outlets otherwise report status 0, with which the other
    // tests run.
    outlets_.status = CArvane4Outlets::kTablePending;
    RunApp(20);
    EXPECT_TRUE(nodes_.requests().empty());
}

TEST_F(App, TheBootLoadTestAsksEveryNodeAndEndsOnSuccessOrItsTimeLimit) {
    struct Case {
        const char* node;
        // The cases that run into the time limit end with 0x98, which is the 0x88 of the success
        // with bit 0x10 added.
        uint8_t status;
        const char* line;
    } cases[] = {
        {"0 logic 0 micro=2f bl-status=0", 0x88, nullptr},
        {"0 logic 0 micro=2f bl-status=201", 0x98, "Port 0 Node 0 BL Data Checksum Fail\n\r"},
        {"0 logic 0 micro=21", 0x98, "Port 0 Node 0 BL Micro Type: 0021\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        sim::DisplayNodes nodes;
        board_.display_link().set_diag_node(&nodes);
        sim::NodesFile f = sim::parse_display_nodes(c.node);
        nodes.add(f.nodes[0]);
        CArvane4DiagnosticsAPP app;
        TableOutlets outlets;
        outlets.Port(0, {1});
        bool asked = false;
        // Plays the part of a table with one node. It gives 0 while the request is refused, 1 when
        // it was queued and 2 when the round is over. Clearing the flag together with the 2 lets
        // the next call ask again, so rounds repeat for as long as the application keeps calling.
        outlets.bootload = [&] {
            if (asked) return asked = false, 2;
            return (asked = app.Tx_NodeBootloadStatusRequest(0, 0, 0) == 0) ? 1 : 0;
        };
        app.SetOutlets(&outlets);
        // Entered first so that the boot-load test has a state other than the default to return
        // to, which is checked after the run.
        app.Set_Polling_State(CArvane4DiagnosticsAPP::kOverrideState);
        app.Set_Polling_State(CArvane4DiagnosticsAPP::kBootloadState);
        console_.clear();
        Run(
            12100, [&] { app.DiagnosticTaskAPP(); }, nullptr,
            [&](int) { return app.PollingState() == CArvane4DiagnosticsAPP::kBootloadState; });
        EXPECT_EQ(c.status, app.BootloadStatus());
        EXPECT_EQ(1, outlets.bootloadComplete);
        EXPECT_EQ(CArvane4DiagnosticsAPP::kOverrideState, app.PollingState());
        EXPECT_EQ(1, Count("Bootload Complete 4\n\r"));
        if (c.line) {
            EXPECT_GT(Count(c.line), 1) << "rounds repeat until the limit";
            EXPECT_EQ(1, Count("Retries Expired.. Quit Bootloading\n\r"));
        }
    }
    EXPECT_EQ(3, app_.Tx_NodeBootloadStatusRequest(6, 0, 0)) << "no node type above 5";

    // A request that never gets out does not hold the test past its limit.
    TableOutlets stuck;
    // An endless 0 means the request was never queued, so no round ever completes and just the
    // time limit can end the test.
    stuck.bootload = [] { return 0; };
    CArvane4DiagnosticsAPP app;
    app.SetOutlets(&stuck);
    app.Set_Polling_State(CArvane4DiagnosticsAPP::kBootloadState);
    int ticks = 0;
    Run(
        12100, [&] { app.DiagnosticTaskAPP(); }, nullptr,
        [&](int t) {
            // Noted before the state is checked, so it holds the tick in which the test ended.
            // Counting from 0, tick 12001 is the 12002nd step, inside the 12100 allowed.
            ticks = t;
            return app.PollingState() == CArvane4DiagnosticsAPP::kBootloadState;
        });
    EXPECT_EQ(0x98, app.BootloadStatus());
    EXPECT_EQ(12001, ticks);
}

TEST_F(App, ARecordPrintsItsHeadingHeaderAndFieldsAndReleasesTheConsole) {
    outlets_.Port(0, {});
    outlets_.Port(1, {});
    // Static logic card: words from 6; Cal Type is word 14, Lifetime words 16-17.
    Node("0 logic 3 static=0,0,0,0,0,0,0,0,00ca,0,1234,5678");
    Node("1 pixel 2 static=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,ab12,3456,789a,bccd");
    // The override state keeps the walk from sending, so the four console requests are the whole
    // traffic.
    app_.Set_Polling_State(CArvane4DiagnosticsAPP::kOverrideState);
    RunApp(30, [&] {
        EXPECT_EQ(0, app_.LogicCardStaticRequest(0, 3, 2));
        EXPECT_EQ(0, app_.LumarelStaticRequest(1, 2, 2));
        EXPECT_EQ(0, app_.MLCVariousRequest(0, 1, 2));
        EXPECT_EQ(0, app_.MLC_Module_DynamicRequest(0, 0, 2));
    });
    // The header repeats the request: type 0, address 3 and a count of 3 payload words.
    EXPECT_NE(std::string::npos, console_.find("\n\rLogic Card Static\n\rID: 0000\nAddr: 0003\nFlags: 0000\n"
                                               "CMD Size: 0003\nCal Type: 00ca\nCC BB: "));
    // The high word comes first: 1234 and 5678 print as one 32-bit number.
    EXPECT_NE(std::string::npos, console_.find("Lifetime: 12345678\n"));
    EXPECT_NE(std::string::npos, console_.find("\n\rLumarel Static\n\rID: 0003\nAddr: 0002\nFlags: 0000\n"
                                               "Data Size: 0003\nStop Index: "));
    // The four words are read as the bytes ab 12 34 56 78 9a bc cd: the first is the CRC, the next
    // six are the ID and the last is the FC.
    EXPECT_NE(std::string::npos, console_.find("Logic Card ID: 123456789abc\n\rLogic Card FC: cd\n\r"
                                               "Logic Card CRC: ab\n\r"));
    EXPECT_NE(std::string::npos, console_.find("\n\rMLC Various \n\rID: 0002\nAddr: 0001\nFlags: 0000\n"
                                               "Data Size: 0004\nData: 0003 Cntr: 0000\n\r"));
    EXPECT_NE(std::string::npos, console_.find("\n\rMLC Module Dynamic\n\r"));
    EXPECT_NE(std::string::npos, console_.find("Bus Voltage: 20626\n"));  // 0x5092: module 0, kind 2, word 18
    // One release for each of the four requests.
    EXPECT_EQ(4, outlets_.finished);
}

TEST_F(App, ATimeOutAndAnUnknownRecordPrintTheirLineAndReleaseTheConsole) {
    Node("0 logic 1 fault=silent");
    app_.Set_Polling_State(CArvane4DiagnosticsAPP::kOverrideState);
    RunApp(60, [&] {
        EXPECT_EQ(0, app_.LogicCardDynamicRequest(0, 1, 2));
        // A well-formed read of type 1, for which the application has no record to print. It must
        // still end with a line and release the console.
        Diagnostic_Packet_Tx r = {2, 0, 0, diag_word::kReadPrimary, 1, 0, 0, 3, {1, 0, 0, 0}};
        EXPECT_EQ(0, app_.SendDiagnosticRequest(&r));
    });
    EXPECT_EQ(1, Count("Port 0 Addr 1 ID 00 CMD 02 Timeout..\n\r"));
    EXPECT_EQ(1, Count("\n\runknown ID type 0001 \n\r"));
    EXPECT_EQ(2, outlets_.finished);
}

TEST_F(App, TheStatusTableShowsStateQueuesAndCounters) {
    outlets_.Port(0, {1});
    Node("0 logic 0 fault=silent");
    app_.Set_Polling_State(CArvane4DiagnosticsAPP::kOverrideState);
    // With a limit of 1 the silent read is sent three times and counts two hard errors and one
    // time-out, the figures in the row below.
    app_.SetHardRetryLimit(1);
    RunApp(20, [&] { EXPECT_EQ(0, app_.LogicCardStaticRequest(0, 0, 0)); });
    // Drops what the request printed, so the status text starts at position 0 as the first check
    // demands.
    console_.clear();
    app_.Display_Status();
    const DIAG_STATUS_CNTRS& c = app_.Counters(0);
    char row[200];
    // The counts are fixed but the times depend on the run, so they are taken from the counters.
    // The columns are good reads, time-outs, hard errors and soft errors.
    std::snprintf(row, sizeof row, "0    | 00000000 00000000 | 00000001 %08x | 00000002 %08x | 00000000 00000000\n\r",
                  unsigned(c.timeoutTime), unsigned(c.hardErrorTime));
    EXPECT_EQ(
        0u, console_.find("\rTT Status: Success\n\r\rMLC Config Status: Success\n\r"
                          "\rDiagnostic State: Override State\n\r\rQueue Status - Tx 0  Rx 0\n\r\rTime Since Reset: "));
    EXPECT_NE(
        std::string::npos,
        console_.find("\r     |    Good Reads     |     Timeouts      |     Hard Errors   |    Soft Errors\n\r"
                      "\rPort | Counter  TIMESTMP | Counter  TIMESTMP | Counter  TIMESTMP | Counter  TIMESTMP    \n\r" +
                      std::string(row) +
                      "1    | 00000000 00000000 | 00000000 00000000 | 00000000 00000000 | 00000000 00000000\n\r"));
}

}  // namespace
