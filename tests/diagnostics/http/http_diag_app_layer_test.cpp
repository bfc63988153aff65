// The HTTP diagnostics client: how a response is gathered from its packets
// (bounds, split header and body), the URL and header helpers, and a session
// against a collector the test plays on 127.0.0.1 in virtual time: the
// SecurityInit request as sent, then GetConfig and a Poll whose commands
// give a write acknowledgement and an upload of the value written.
#include "diagnostics/http/http_diag_app_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "diagnostics/collector_key.h"
#include "diagnostics/records/notifications.h"
#include "platform/buffers.h"
#include "support/diag_layout.h"
#include "support/doc_store_memory.h"
#include "support/monitor_environment.h"
#include "tests/sim/netstack/netstack_fixture.h"

CNotifications g_DiagDB;

using namespace nettest;

namespace {

const bool kEnvironment = [] {
    ::testing::AddGlobalTestEnvironment(new montest::MonitorEnvironment({}));
    return true;
}();

std::unique_ptr<CHttpDiagAppLayer>& AppHolder() {
    static std::unique_ptr<CHttpDiagAppLayer> app = std::make_unique<CHttpDiagAppLayer>();
    return app;
}
CHttpDiagAppLayer& App() { return *AppHolder(); }

// Feeds the segments until the client says the response is complete.
struct Fed {
    bool complete;
    size_t segmentsTaken;
    std::string body;
};
Fed Feed(CHttpDiagAppLayer& app, const std::vector<std::string>& segments) {
    app.ResetReceive();
    size_t taken = 0;
    for (const std::string& s : segments) {
        std::string copy = s;
        unsigned done = 1;
        app.Process(reinterpret_cast<unsigned char*>(copy.data()), unsigned(copy.size()), &done);
        taken++;
        if (done) break;
    }
    return {app.ResponseComplete(), taken, std::string(app.ResponseBody(), app.ContentLength())};
}

TEST(HttpDiagReceive, ResponsesAreGatheredWithinTheirBounds) {
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n";
    const std::string big(20000, 'x');
    struct Case {
        const char* what;
        std::vector<std::string> segments;
        bool complete;
        size_t taken;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"one packet", {ok + "hello"}, true, 1, "hello"},
        {"header and body in separate segments", {ok, "hello"}, true, 2, "hello"},
        {"header split inside its empty line", {ok.substr(0, ok.size() - 2), "\r\nhel", "lo"}, true, 3, "hello"},
        {"body in three pieces, bytes past it dropped", {ok + "h", "el", "lo+extra"}, true, 3, "hello"},
        {"no Content-Length: empty body", {"HTTP/1.0 200 OK\r\n\r\n"}, true, 1, ""},
        {"20,000 bytes with that Content-Length refused",
         {"HTTP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n" + big.substr(0, 1400), big},
         false,
         1,
         ""},
        {"a status other than 1xx/2xx", {"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, false, 1, ""},
        {"a header without end past 1,000 bytes",
         {"HTTP/1.0 200 OK\r\nX: " + std::string(990, 'a'), "more"},
         false,
         1,
         ""},
        {"a body that never completes", {ok + "he"}, false, 1, "he"},
    };
    for (const Case& c : cases) {
        Fed f = Feed(App(), c.segments);
        EXPECT_EQ(f.complete, c.complete) << c.what;
        EXPECT_EQ(f.segmentsTaken, c.taken) << c.what;
        if (c.complete) {
            EXPECT_EQ(f.body, c.body) << c.what;
        }
    }
}

TEST(HttpDiagReceive, UrlAndHeaderNumbers) {
    struct Url {
        const char* url;
        int ok;
        const char* host;
        int dns;
    };
    for (const Url& u : std::vector<Url>{{"http://127.0.0.1/diag", 1, "127.0.0.1", 0},
                                         {"http://collector.example:8080/x", 1, "collector.example", 1},
                                         {"10.0.0.1", 1, "10.0.0.1", 0},
                                         {"http://averyveryverylonghostname/", 0, "", 0}}) {
        char host[20] = {};
        EXPECT_EQ(CNetParser::HttpAddressInURI(u.url, host, int(sizeof host)), u.ok) << u.url;
        if (u.ok) {
            EXPECT_STREQ(host, u.host);
            EXPECT_EQ(CNetParser::UseDNS(host), u.dns) << u.url;
        }
    }
    EXPECT_EQ(CNetParser::PollInterval("X: 1\r\nPollInterval: 10\r\n", 30), 10);
    EXPECT_EQ(CNetParser::PollInterval("PollInterval: 0\r\n", 30), 30);
    EXPECT_EQ(CNetParser::PollInterval("", 30), 30);
}

TEST(HttpDiagReceive, OnlyLoopbackServersAreReached) {
    struct Case {
        const char* url;
        ULONG address;
    };
    for (const Case& c : std::vector<Case>{{"http://127.0.0.1/d", NX_IP_ADDRESS(127, 0, 0, 1)},
                                           {"http://127.9.8.7/d", NX_IP_ADDRESS(127, 9, 8, 7)},
                                           {"http://10.1.2.3/d", 0},
                                           {"http://127.0.0.256/d", 0},
                                           {"http://name.invalid/d", 0}}) {
        App().SetServerURL(c.url);
        EXPECT_EQ(App().GetServerAddress(), c.address) << c.url;
    }
}

// A key element read in the handlers' key mode comes back out of GetRSAData
// as one RSA key element, within the room it is given; a text that cannot be
// kept whole is not kept at all, and the handlers go back to the commands.
TEST(HttpDiagKey, AKeyReadIsWrittenBackWithinItsRoom) {
    auto client = std::make_unique<CHttpDiagAppLayer>();
    CHttpDiagAppLayer& app = *client;
    const std::string want =
        "<RSAKeyValue><Modulus>vB3kQ9rT2mN8xL1pW6yZ4cF0hJ7sD5gA</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>";
    unsigned char out[300];
    unsigned long n = sizeof out;
    EXPECT_EQ(app.GetRSAData(out, &n), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "<RSAKeyValue><Modulus></Modulus><Exponent></Exponent></RSAKeyValue>")
        << "no key read yet";

    // Split over lines, with the private parts passed over.
    EXPECT_EQ(app.ReadRSAKey("<RSAKeyValue>\r\n<Modulus>vB3kQ9rT2mN8xL1p\r\n  W6yZ4cF0hJ7sD5gA</Modulus>\r\n"
                             "<Exponent>AQAB</Exponent>\r\n<P>2Xk=</P><Q>9Lm=</Q><D>ZZZZ</D></RSAKeyValue>"),
              1);
    n = sizeof out;
    EXPECT_EQ(app.GetRSAData(out, &n), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), want);
    EXPECT_EQ(n, want.size());
    struct Room {
        unsigned long room;
        int ok;
        unsigned long length;
    } rooms[] = {{want.size() + 1, 1, want.size()}, {want.size(), 0, 0}, {1, 0, 0}};
    for (const Room& r : rooms) {
        SCOPED_TRACE(r.room);
        std::memset(out, 'x', sizeof out);
        n = r.room;
        EXPECT_EQ(app.GetRSAData(out, &n), r.ok);
        EXPECT_EQ(n, r.length);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), r.ok ? want : "") << "a cut element is not left";
        EXPECT_EQ(out[r.room], 'x') << "nothing past the room";
    }

    // 199 characters fit the field, 200 do not.
    const std::string fits(CHttpDiagAppLayer::kKeyTextSize - 1, 'A');
    EXPECT_EQ(
        app.ReadRSAKey(("<RSAKeyValue><Modulus>" + fits + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>").c_str()),
        1);
    EXPECT_EQ(app.ModulusText(), fits);
    EXPECT_EQ(app.ReadRSAKey(
                  ("<RSAKeyValue><Modulus>" + fits + "A</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>").c_str()),
              0);
    EXPECT_STREQ(app.ModulusText(), "");
    EXPECT_STREQ(app.ExponentText(), "AQAB");
    // A document broken off inside a text keeps none of it.
    EXPECT_EQ(app.ReadRSAKey("<RSAKeyValue><Modulus>AAAA</Modulus><Exponent>AQ"), 0);
    EXPECT_STREQ(app.ModulusText(), "AAAA");
    EXPECT_STREQ(app.ExponentText(), "");

    // Back in command mode: a key element is no key, a command is a command.
    app.XML_Reset();
    const std::string commands =
        "<CMDS><RSAKeyValue><Modulus>BBBB</Modulus></RSAKeyValue>"
        "<RCMDS CLID=\"1\" HT=\"16\" CMDID=\"61\" RT=\"12\" PT=\"500\"/></CMDS>";
    XML_Parse(app.parser(), commands.data(), int(commands.size()), 1);
    EXPECT_STREQ(app.ModulusText(), "AAAA");
    EXPECT_EQ(app.Schedule().Count(), 1);
}

// The upload's tree over the factory layout (one face, one DD of 4 x 2
// MLCs): only elements with a value inside are written, a value that reads
// nothing (a DD offset past its block) is left out, a sign value comes first.
class HttpDiagUpload : public scenario::Kernel {};

TEST_F(HttpDiagUpload, OnlyElementsHoldingAValueAreWritten) {
    static std::string s_body;
    static int s_ok;
    s_body.clear();
    boot([] {
        InitBuffers();
        scenario::spawn("upload", 10, 10, [] {
            ASSERT_EQ(g_DiagDB.CreateDatabase(DiagLayout::Factory().b, 16, 16), 0);
            CHttpDiagAppLayer& app = App();
            app.Schedule().ClearAllEntries();
            struct Cmd {
                uint32_t id;
                uint8_t table, block;
                uint16_t offset;
                uint8_t form;
            };
            for (const Cmd& c : {Cmd{1, 0, 0, 0, 10}, Cmd{2, 0, 0, 60000, 10}, Cmd{3, 1, 0, 0, 9},
                                 Cmd{4, 16, 0, 61, 12}, Cmd{5, 7, 0, 0, 9}}) {
                CDiagScheduleEntry e;
                e.read = 1;
                e.commandId = c.id;
                e.table = c.table;
                e.type = c.block;
                e.value = c.offset;
                e.form = c.form;
                app.Schedule().AddEntry(&e);
            }
            unsigned short due[] = {0, 1, 2, 3, 4};
            CNetBuffer out;
            ASSERT_TRUE(out.UseNetBuffer3());
            out.UseBodyBuffer();
            s_ok = app.GetUploadRequest(out, due, 5);
            s_body.assign(out.Body(), out.BodyLength());
        });
    });
    sim::run_ticks(3);
    EXPECT_EQ(s_ok, 1);
    std::string mlcs;
    for (int r = 0; r < 4; r++) {
        mlcs += "<AV3O num=\"" + std::to_string(r) + "\">\r\n";
        for (int c = 0; c < 2; c++)
            mlcs += "<MLC num=\"" + std::to_string(c) + "\">\r\n<CLID val=\"3\"/>\r\n</MLC>\r\n";
        mlcs += "</AV3O>\r\n";
    }
    // The values themselves are the database's defaults: compared apart.
    std::string shape = s_body;
    for (size_t at; (at = shape.find(" cv=\"")) != std::string::npos;) shape.erase(at, shape.find("/>", at) - at);
    EXPECT_EQ(shape,
              "<UploadDataset>\r\n<VQ>\r\n<CLID val=\"4\"/>\r\n</VQ>\r\n<FACE id=\"A\">\r\n<DD num=\"0000\">\r\n"
              "<CLID val=\"1\"/>\r\n" +
                  mlcs + "</DD>\r\n</FACE>\r\n</UploadDataset>");
}

// ---- a session against a collector played here ----

class HttpDiagSession : public NetKernel {
protected:
    int listener = -1;
    std::vector<int> reserved;
    alignas(8) static inline unsigned char stack[CHttpDiagAppLayer::kStackSize];

    static inline std::string s_url;
    static inline CHttpDiagAppLayer::NameLookUp s_lookUp;

    // Boots with the client started towards `url`.
    void Start(const std::string& url, CHttpDiagAppLayer::NameLookUp lookUp = nullptr) {
        s_url = url;
        s_lookUp = lookUp;
        AppHolder() = std::make_unique<CHttpDiagAppLayer>();  // a client never started
        docstore::mem::reset();
        const uint16_t server = free_port();
        listener = host_listener(server);
        sim::net::PortMap map{{80, server}};
        reserve_host_ports(1024, 1040, map, reserved);
        sim::net::set_port_map(map);
        boot([] {
            InitBuffers();
            make_ip();
            CHttpDiagAppLayer& app = App();
            app.SetServerURL(s_url.c_str());
            app.SetNameLookUp(s_lookUp);
            app.SetGUID("G-1");
            app.SetEnabled(true);
            app.SetMemArea(stack);
            ASSERT_EQ(app.Initialize(&net().pool, &net().ip), 1);
        });
    }
    void TearDown() override {
        NetKernel::TearDown();
        ::close(listener);
        for (int s : reserved) ::close(s);
    }

    // Runs until the client connects and its whole request has arrived;
    // the connection and the request, or -1 after `limit` ticks.
    std::pair<int, std::string> NextRequest(ULONG limit) {
        for (ULONG t = 0; t < limit; t++) {
            sim::run_ticks(1);
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) continue;
            int c = ::accept(listener, nullptr, nullptr);
            std::string got;
            for (int i = 0; i < 50; i++) {
                sim::run_ticks(1);
                got += drain(c);
                size_t end = got.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                size_t cl = got.find("Content-Length: ");
                size_t length = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
                if (got.size() >= end + 4 + length) break;
            }
            return {c, got};
        }
        return {-1, ""};
    }
    void Answer(int c, const std::string& reply) {
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        sim::run_ticks(3);
        ::close(c);
    }
    static std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }
};

TEST_F(HttpDiagSession, SetUpThenAPollsCommandsAreAcknowledgedAndUploaded) {
    Start("http://127.0.0.1/diag");
    g_DiagDB.SetEvaluationEnabled(false);
    auto [c1, init] = NextRequest(1100);
    ASSERT_GE(c1, 0);
    EXPECT_GE(tx_time_get(), 1000u);
    char key[400] = {};
    int keyLength = 0;
    ASSERT_TRUE(App().Security().GetPrivateKey(key, keyLength));
    const std::string body = key;
    EXPECT_EQ(init,
              "POST http://127.0.0.1/diag HTTP/1.0\r\nDataCollectorId: G-1\r\nClientType: 2\r\nPrivateIP: "
              "\r\nDiagAction: SecurityInit\r\nDataCollectorName: Z6Session\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\nHost: 127.0.0.1\r\n\r\n" + body);
    // No key in reply: the session goes on unsigned.
    Answer(c1, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    auto [c2, config] = NextRequest(200);
    ASSERT_GE(c2, 0);
    EXPECT_NE(config.find("\r\nDiagAction: GetConfig\r\n"), std::string::npos) << config;
    EXPECT_EQ(config.find("Signature:"), std::string::npos);
    Answer(c2, "HTTP/1.0 200 OK\r\n\r\n");

    auto [c3, poll] = NextRequest(200);
    ASSERT_GE(c3, 0);
    EXPECT_NE(poll.find("\r\nDiagAction: Poll\r\nChangeFlag: 0\r\n"), std::string::npos) << poll;
    EXPECT_NE(poll.find("\r\nScheduleEntries: 0\r\n\r\n"), std::string::npos) << poll;
    const std::string commands =
        "<CMDS><RCMDS CLID=\"5\" HT=\"16\" GT=\"0\" CMDID=\"61\" RT=\"12\" PT=\"2\"/>"
        "<WCMDS WCID=\"7\" HT=\"16\" GT=\"4\" CMDID=\"61\" RT=\"12\" PRMS=\"7\"/></CMDS>";
    Answer(c3, "HTTP/1.0 200 OK\r\nChangeFlag: 1\r\nPollInterval: 10\r\nContent-Length: " +
                   std::to_string(commands.size()) + "\r\n\r\n" + commands);
    auto [c4, ack] = NextRequest(200);
    ASSERT_GE(c4, 0);
    EXPECT_NE(ack.find("\r\nDiagAction: WriteCmdAck\r\n"), std::string::npos) << ack;
    EXPECT_EQ(Body(ack), "<WriteCmdAck>\r\n<WCMDACK wcid=\"7\" rc=\"0\"/>\r\n</WriteCmdAck>");
    EXPECT_EQ(g_DiagDB.GetDisplayStatus().level, 7u);
    Answer(c4, "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(App().PollIntervalSeconds(), 10u);
    EXPECT_EQ(App().Schedule().Count(), 2);  // the write's slot stays used, freed

    // Polls falling due meanwhile (the counter runs from the start) are
    // answered; the value is uploaded 3 s after the command came.
    const ULONG commandsAt = tx_time_get();
    int c5 = -1;
    std::string upload;
    for (int i = 0; i < 4; i++) {
        std::tie(c5, upload) = NextRequest(400);
        ASSERT_GE(c5, 0);
        if (upload.find("DiagAction: Poll\r\n") == std::string::npos) break;
        Answer(c5, "HTTP/1.0 200 OK\r\n\r\n");
    }
    EXPECT_NEAR(double(tx_time_get() - commandsAt), 300.0, 110.0);
    EXPECT_NE(upload.find("\r\nDiagAction: UploadData\r\n"), std::string::npos) << upload;
    EXPECT_NE(upload.find("\r\nScheduleEntries: 1\r\n\r\n"), std::string::npos) << upload;
    EXPECT_EQ(Body(upload),
              "<UploadDataset>\r\n<VQ>\r\n<CLID val=\"5\" cv=\"7\" rc=\"0\"/>\r\n</VQ>\r\n</UploadDataset>");
    Answer(c5, "HTTP/1.0 200 OK\r\n\r\n");
}

TEST_F(HttpDiagSession, PollsFollowTheIntervalAndAnUnchangedFlagKeepsTheSchedule) {
    Start("http://127.0.0.1/diag");
    const std::string one = "<CMDS><RCMDS CLID=\"1\" HT=\"16\" CMDID=\"61\" RT=\"12\" PT=\"500\"/></CMDS>";
    const std::string two =
        "<CMDS><RCMDS CLID=\"2\" HT=\"16\" CMDID=\"61\" RT=\"12\" PT=\"500\"/>"
        "<RCMDS CLID=\"3\" HT=\"16\" CMDID=\"61\" RT=\"12\" PT=\"500\"/></CMDS>";
    // The answer to each poll in turn: the first brings a command, the
    // second the same flag with other commands, the third a shorter interval.
    const std::vector<std::string> answers = {
        "HTTP/1.0 200 OK\r\nChangeFlag: 1\r\nContent-Length: " + std::to_string(one.size()) + "\r\n\r\n" + one,
        "HTTP/1.0 200 OK\r\nChangeFlag: 1\r\nContent-Length: " + std::to_string(two.size()) + "\r\n\r\n" + two,
        "HTTP/1.0 200 OK\r\nPollInterval: 10\r\nChangeFlag: 1\r\n\r\n",
        "HTTP/1.0 200 OK\r\nPollInterval: 10\r\nChangeFlag: 1\r\n\r\n",
    };
    std::vector<ULONG> polls;
    std::vector<unsigned> counts;
    while (polls.size() < answers.size()) {
        auto [c, request] = NextRequest(4000);
        ASSERT_GE(c, 0) << polls.size();
        if (request.find("DiagAction: Poll\r\n") == std::string::npos) {
            Answer(c, "HTTP/1.0 200 OK\r\n\r\n");
            continue;
        }
        polls.push_back(tx_time_get());
        Answer(c, answers[polls.size() - 1]);
        counts.push_back(App().Schedule().Count());
    }
    EXPECT_EQ(counts, (std::vector<unsigned>{1, 1, 1, 1}));
    EXPECT_EQ(App().Schedule().GetEntry(0)->commandId, 1u);
    // The counter runs from the start: 31 s, then 31 s, then 11 s apart.
    EXPECT_NEAR(double(polls[1]), 3100.0, 20.0);
    EXPECT_NEAR(double(polls[2] - polls[1]), 3100.0, 20.0);
    EXPECT_NEAR(double(polls[3] - polls[2]), 1100.0, 20.0);
}

std::vector<ULONG>& LookUps() {
    static std::vector<ULONG> v;
    return v;
}

TEST_F(HttpDiagSession, AnUnresolvableHostIsTriedAgainEvery11Seconds) {
    LookUps().clear();
    Start("http://collector.test/diag", [](const char* name, ULONG* address, ULONG wait) -> UINT {
        EXPECT_STREQ(name, "collector.test");
        EXPECT_EQ(wait, 500u);
        LookUps().push_back(tx_time_get());
        *address = 0;
        return NX_DNS_NO_SERVER;
    });
    sim::run_ticks(3350);
    ASSERT_EQ(LookUps().size(), 3u);
    EXPECT_NEAR(double(LookUps()[0]), 1000.0, 5.0);
    EXPECT_NEAR(double(LookUps()[1] - LookUps()[0]), 1100.0, 5.0);
    EXPECT_NEAR(double(LookUps()[2] - LookUps()[1]), 1100.0, 5.0);
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing connects without an address";
}

// The value a header line carries in a request.
std::string HeaderValue(const std::string& request, const std::string& name) {
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

TEST_F(HttpDiagSession, WithTheCollectorsKeyRequestsAreSignedAndUnsignedAnswersRestartTheSession) {
    Start("http://127.0.0.1/diag");
    Collector col;
    auto [c1, init] = NextRequest(1100);
    ASSERT_GE(c1, 0);
    const std::string key = col.PublicXml();
    Answer(c1, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(key.size()) + "\r\n\r\n" + key);

    // StartSession: the factory authorization, signed with the sign's key
    // (checked here with the public key it sent).
    auto [c2, start] = NextRequest(200);
    ASSERT_GE(c2, 0);
    EXPECT_EQ(HeaderValue(start, "DiagAction"), "StartSession");
    EXPECT_EQ(HeaderValue(start, "CallAuthorization"), CHttpDiagAppLayer::kFactoryCallAuthorization);
    CRSASecurity sign;
    sign.DefinePrivateKey();  // the checker needs a key of its own: the sign's, from KEY.XML
    ASSERT_TRUE(sign.DefinePublicKey(Body(init).c_str()));
    EXPECT_EQ(
        sign.ConfirmSignature(CHttpDiagAppLayer::kFactoryCallAuthorization, HeaderValue(start, "Signature").c_str()),
        1);
    // The collector hands out a new authorization, signed with its key.
    unsigned char value[20];
    for (int i = 0; i < 20; i++) value[i] = uint8_t(i);
    const std::string next = B64(value, 20);
    const std::string signedReply =
        "HTTP/1.0 200 OK\r\nCallAuthorization: " + next + "\r\nSignature: " + col.Sign(value) + "\r\n\r\n";
    Answer(c2, signedReply);

    auto [c3, config] = NextRequest(200);
    ASSERT_GE(c3, 0);
    EXPECT_EQ(HeaderValue(config, "DiagAction"), "GetConfig");
    EXPECT_EQ(HeaderValue(config, "CallAuthorization"), next);
    EXPECT_EQ(sign.ConfirmSignature(next.c_str(), HeaderValue(config, "Signature").c_str()), 1);
    Answer(c3, signedReply);
    EXPECT_TRUE(App().SecurityEnabled());
    EXPECT_FALSE(App().RestartNeeded());

    // An unsigned Poll answer is refused whole: its ChangeFlag is not
    // taken and the session starts again with the factory authorization.
    auto [c4, poll] = NextRequest(200);
    ASSERT_GE(c4, 0);
    EXPECT_EQ(HeaderValue(poll, "DiagAction"), "Poll");
    Answer(c4, "HTTP/1.0 200 OK\r\nChangeFlag: 5\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(App().ChangeFlag(), 0u);
    EXPECT_TRUE(App().RestartNeeded());
    EXPECT_STREQ(App().CallAuthorization(), CHttpDiagAppLayer::kFactoryCallAuthorization);
    auto [c5, again] = NextRequest(3200);
    ASSERT_GE(c5, 0);
    EXPECT_EQ(HeaderValue(again, "DiagAction"), "StartSession");
    Answer(c5, signedReply);
}

}  // namespace
