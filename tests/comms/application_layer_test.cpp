// The sign command protocol's application layer above a real data link, a
// recording line below: dispatch, the common replies and the login, its
// idle time-out in simulated time.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comms/plr_application_layer.h"
#include "comms/plr_data_link_layer.h"
#include "diagnostics/records/md5_h.h"
#include "net/z5enet.h"
#include "sim_kernel.h"
#include "support/board_threads.h"
#include "support/recording_line.h"
#include "tx_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Line = support::RecordingLine;

// Tests logins and command dispatch by feeding hand-built frames to a real data link and reading
// the answer off a recording line. The fixture stacks the application layer on the link and the
// link on the line, with authentication on and the password "secret". Command() wraps a command in
// a frame and unwraps the reply, Authenticate() builds a login on top of it, and Ext() gives the
// reply to expect. The tests collect replies on a kernel thread and compare them after it has
// ended.
Bytes Digest(const std::string& password) {
    uint8_t field[40];
    CPlrApplicationLayer::PasswordField(password.c_str(), field);
    Bytes d(16);
    MD5_H(d.data(), field, sizeof field);
    return d;
}

// g_Enet is global, so the settings made here would reach later tests if the tear-down did not
// replace it.
class AppLayer : public ::testing::Test {
protected:
    void SetUp() override {
        link.SetLayers(&app, &line);
        app.SetLayers(nullptr, &link);
        link.Configure(1, true, false);
        g_Enet.SetAuthentication(true);
        CZ5Enet::CopyText(g_Enet.authPassword, sizeof g_Enet.authPassword, "secret");
        // As the port set-up leaves it with authentication on.
        link.Configure(1, false, true);
    }
    // The kernel stops first, so no thread of it is running while g_Enet is replaced.
    void TearDown() override {
        if (sim::kernel_running()) sim::kernel_shutdown();
        g_Enet = CZ5Enet();
    }
    // Runs `body` on a kernel thread; the timer needs the kernel.
    void on_board(std::function<void()> body) { support::RunOnBoard(support::BoardRun{}, std::move(body)); }
    // One command in a data frame with a new tag; the reply's data field,
    // or empty when nothing came back.
    Bytes Command(const Bytes& cmd) {
        // The tag has four bits: after 15 comes 0.
        tag = uint8_t((tag + 1) & 0xF);
        // Start bytes, unit 1, data length, then the tag in the upper half of the last byte over
        // frame type 0. The length is one byte, so a command may have at most 255.
        Bytes f{0x55, 0xAA, 1, uint8_t(cmd.size()), uint8_t(tag << 4)};
        uint8_t sum = 0;
        for (uint8_t b : f) sum = uint8_t(sum + b);
        // The checksum brings the header's sum to 0 modulo 256. For {0x80, 21, 'x'} under tag 2
        // the header is 55 AA 01 03 20, whose sum is 23 hex, and the checksum is DD.
        f.push_back(uint8_t(-sum));
        sum = 0;
        for (uint8_t b : cmd) {
            f.push_back(b);
            sum = uint8_t(sum + b);
        }
        // The data has a checksum of its own: 80 + 15 + 78 hex is 10D, so F3 follows. An empty
        // command still gets one, of 0.
        f.push_back(uint8_t(-sum));
        size_t before = line.frames.size();
        link.ProcessData(f.data(), uint32_t(f.size()));
        if (line.frames.size() == before) return {};
        const Bytes& r = line.frames.back();
        // Cuts off six header bytes and the closing checksum: a 15-byte reply leaves 8 bytes of
        // data. A bare acknowledge has no data and also comes out empty.
        return r.size() > 7 ? Bytes(r.begin() + 6, r.end() - 1) : Bytes{};
    }
    // The time-out goes low byte first, so 60 s is 3C 00. With five bytes in front, a digest login
    // has 21 bytes and a plain one 45.
    Bytes Authenticate(uint8_t mode, uint16_t seconds, const Bytes& credential) {
        Bytes c{0x80, 24, mode, uint8_t(seconds & 0xFF), uint8_t(seconds >> 8)};
        c.insert(c.end(), credential.begin(), credential.end());
        return Command(c);
    }
    // In the replies expected below, `a` is 24 for a login's answer, 25 for a command refused
    // without a login and 0 for an unknown sub-command. For a login, `b` is then the result: 0
    // accepted, 12 refused, 14 for a time-out of zero.
    static Bytes Ext(uint8_t a, uint8_t b, uint8_t c) { return {0x80, a, b, c, 0, 0, 0, 0}; }

    CPlrDataLinkLayer link;
    CPlrApplicationLayer app;
    Line line;
    uint8_t tag = 0;
};

TEST(Md5, DigestsOfTheReferenceTexts) {
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const Case& c : cases) {
        unsigned char d[16];
        MD5_H(d, reinterpret_cast<unsigned char*>(const_cast<char*>(c.text)), std::strlen(c.text));
        // 32 digits and the terminator. Each snprintf writes two digits and a terminator, which
        // the next one overwrites.
        char hex[33];
        for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        EXPECT_STREQ(hex, c.hex) << c.text;
    }
}

// The field is 40 bytes, twenty 16-bit units, and the return value tells whether the password was
// cut to fit.
TEST(PasswordField, CharactersAsLittleEndianUnitsCutAtTwenty) {
    uint8_t f[40];
    EXPECT_FALSE(CPlrApplicationLayer::PasswordField("s\xC3\xA9\xE2\x82\xAC", f));
    // The UTF-8 text has three characters: 73, E9 and 20AC hex. The last shows the byte order, as
    // AC 20.
    EXPECT_EQ(Bytes(f, f + 8), (Bytes{'s', 0, 0xE9, 0, 0xAC, 0x20, 0, 0}));
    EXPECT_EQ(Bytes(f + 8, f + 40), Bytes(32, 0));
    EXPECT_TRUE(CPlrApplicationLayer::PasswordField("abcdefghijklmnopqrstuvwxy", f));
    // The twentieth of the 25 letters is 't', in the last unit at bytes 38 and 39.
    EXPECT_EQ(f[38], 't');
    EXPECT_EQ(f[39], 0);
}

// A tick is 10 ms, so the 60 s are 6000 ticks. The sleeps are chosen so that each check can pass
// only if the right commands restarted the time.
TEST_F(AppLayer, DigestLoginClosesSixtySecondsAfterTheLastAuthorisedExtendedCommand) {
    std::vector<Bytes> r;
    bool openBefore = false, openAfterLegacy = false, closedAtEnd = false;
    on_board([&] {
        r.push_back(Command({2}));              // legacy get-status: dropped
        r.push_back(Command({0x80, 21, 'x'}));  // not authorised
        r.push_back(Authenticate(1, 60, Digest("secret")));
        r.push_back(Command({0x80, 21, 'x'}));  // authorised: no such sub-command
        tx_thread_sleep(5000);
        // At tick 5000 this restarts the count. Without that the login would have closed at 6000,
        // before the check at 10000.
        r.push_back(Command({0x80, 21, 'y'}));  // restarts the 60 s
        tx_thread_sleep(5000);
        openBefore = app.Authorised();
        r.push_back(Command({33}));  // legacy commands do not restart it
        // 5990 ticks after the last extended command the login is still open; the next 20 bring it
        // to 6010. Had the legacy command restarted the count, it would stay open far longer.
        tx_thread_sleep(990);
        openAfterLegacy = app.Authorised();
        tx_thread_sleep(20);
        closedAtEnd = !app.Authorised();
        r.push_back(Command({0x80, 21, 'z'}));
    });
    EXPECT_EQ(r[0], Bytes{});
    EXPECT_EQ(r[1], Ext(25, 21, 0));
    EXPECT_EQ(r[2], Ext(24, 0, 0));
    EXPECT_EQ(r[3], Ext(0, 21, 0));
    EXPECT_EQ(r[4], Ext(0, 21, 0));
    EXPECT_TRUE(openBefore);
    EXPECT_EQ(r[5], Bytes(8, 0)) << "legacy, now allowed: 33 is answered as unsupported";
    EXPECT_TRUE(openAfterLegacy);
    EXPECT_TRUE(closedAtEnd);
    EXPECT_EQ(r[6], Ext(25, 21, 0));
    // The time-out is held in ticks, and closing the login does not clear it.
    EXPECT_EQ(app.TimeOut(), 6000u);
}

// Mode 0 sends the password field itself, mode 1 its digest, and mode 2 closes the login. The
// steps share one session, so each expected state depends on those before it.
TEST_F(AppLayer, LoginModesTimeOutZeroAndShortCredentials) {
    uint8_t plain[40];
    CPlrApplicationLayer::PasswordField("secret", plain);
    Bytes plainField(plain, plain + 40);
    // Byte 39 lies far behind the six characters of "secret", so a comparison that stopped at the
    // end of the text would wrongly accept this field.
    Bytes wrongTail = plainField;
    wrongTail[39] = 1;
    std::vector<std::pair<Bytes, bool>> r;  // reply, authorised after it
    on_board([&] {
        // The login state is read in the body, after the argument's command has run, so it is the
        // state that command left.
        auto step = [&](Bytes reply) { r.push_back({reply, app.Authorised()}); };
        step(Authenticate(1, 0, Digest("secret")));  // time-out 0
        step(Authenticate(1, 30, Digest("secreT")));
        step(Authenticate(0, 30, wrongTail));  // differs only in a trailing byte
        step(Authenticate(0, 30, plainField));
        // A credential that is too short is refused but leaves the login of the step before open.
        step(Authenticate(1, 30, Bytes(3, 0)));  // 8 bytes in all
        step(Command({0x80, 24, 0, 30, 0}));     // 5 bytes after a good plain login
        step(Authenticate(0, 30, plainField));
        step(Authenticate(2, 30, plainField));  // mode 2 closes, credential or not
        step(Authenticate(0, 30, plainField));
        step(Command({0x80, 26}));
        // Without a login an unknown first byte gets no reply at all.
        step(Command({0x81, 1}));
    });
    const std::vector<std::pair<Bytes, bool>> want = {
        {Ext(24, 14, 0), false}, {Ext(24, 12, 0), false}, {Ext(24, 12, 0), false}, {Ext(24, 0, 0), true},
        {Ext(24, 12, 0), true},  {Ext(24, 12, 0), true},  {Ext(24, 0, 0), true},   {Ext(24, 12, 0), false},
        {Ext(24, 0, 0), true},   {Ext(26, 0, 0), false},  {Bytes{}, false},
    };
    ASSERT_EQ(r.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(r[i].first, want[i].first) << "step " << i;
        EXPECT_EQ(r[i].second, want[i].second) << "step " << i;
    }
}

// Guessing: after three failures each login's answer waits (1, 2, 4, then
// 8 s at most, in simulated time), the right password still logs in, with
// the same replies; the failures are logged once per burst, never what was
// tried. A success, or five quiet minutes, starts the count again.
TEST_F(AppLayer, FailedLoginsAreLoggedOncePerBurstAndSlowTheNextAnswers) {
    struct Recorder : CFileTransferOutlets {
        void Log(uint8_t type, const char* text) override { entries.push_back({type, text}); }
        std::vector<std::pair<uint8_t, std::string>> entries;
    } log;
    // Set before the first login, so that the first burst is recorded too.
    app.SetFileOutlets(&log);
    struct Try {
        Bytes reply;
        ULONG waited;
        bool authorised;
    };
    std::vector<Try> tries;
    on_board([&] {
        // The delay happens inside the login call, so the clock read before and after it gives the
        // wait.
        auto login = [&](const std::string& password) {
            const ULONG before = tx_time_get();
            Bytes reply = Authenticate(1, 30, Digest(password));
            tries.push_back({reply, tx_time_get() - before, app.Authorised()});
        };
        for (int i = 0; i < 10; ++i) login("guess" + std::to_string(i));
        login("secret");
        // Index 11: the success before it has cleared the count, so there is no wait, and a wrong
        // password does not close the login that is open.
        login("guess10");
        tx_thread_sleep(CLoginGuard::kQuietTicks);
        for (int i = 0; i < 4; ++i) login("guess" + std::to_string(20 + i));
        tx_thread_sleep(CLoginGuard::kQuietTicks);
        login("guess30");
    });
    // Ten failures wait 0, 0, 0, 100, 200, 400 and then 800 ticks; the right password at index 10
    // still waits 800. After the quiet spell the fourth failure is again the first to wait.
    const std::vector<ULONG> waits = {0, 0, 0, 100, 200, 400, 800, 800, 800, 800, 800, 0, 0, 0, 0, 100, 0};
    ASSERT_EQ(tries.size(), waits.size());
    for (size_t i = 0; i < tries.size(); ++i) {
        const bool right = i == 10;
        EXPECT_EQ(tries[i].reply, Ext(24, right ? 0 : 12, 0)) << i;
        EXPECT_EQ(tries[i].waited, waits[i]) << i;
        EXPECT_EQ(tries[i].authorised, i == 10 || i == 11) << i;
    }
    // The bursts begin at indexes 0, 11, 12 and 16.
    ASSERT_EQ(log.entries.size(), 4u) << "one entry per burst: before the login, after it, after each quiet spell";
    for (const auto& e : log.entries) {
        EXPECT_EQ(e.first, 11);
        EXPECT_EQ(e.second, "LOGIN FAILED");
    }
}

// The 0x81 command that went unanswered without a login gets eight zeros here.
TEST_F(AppLayer, WithAuthenticationOffEveryLoginSucceedsAndUnknownFirstBytesGetZeros) {
    g_Enet.SetAuthentication(false);
    link.Configure(1, false, false);
    app.SetEnabled(1);
    Bytes a, b, c, d;
    on_board([&] {
        // Sixteen bytes of 0xEE are not the password's digest, so the credential is plainly not
        // compared.
        a = Authenticate(1, 10, Bytes(16, 0xEE));
        b = Command({0x81, 0});
        c = Command({0x80, 18});
        d = Command({});  // its checksum, 0, reads as legacy command 0
    });
    EXPECT_EQ(a, Ext(24, 0, 0));
    EXPECT_EQ(b, Bytes(8, 0));
    EXPECT_EQ(c, Ext(0, 18, 0));
    EXPECT_EQ(d, Bytes(8, 0));
}

}  // namespace
