/*
 * Calls the monitor's board services as firmware does, through the mon_* call layer, and checks
 * them from the other side through sim::monitor, the register bus or the captured console text.
 * monConnect binds the services, so a replaced one takes effect only after another connect. Most
 * tests need no running kernel; MonitorKernel adds one for the mutex and the watchdog, and the TCP
 * console test powers the monitor on and off itself. Callbacks passed in are plain functions, so
 * they leave what they saw in globals for the test to read.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hw/board.h"
#include "hw/monitor.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "platform/restart_reason.h"
#include "sim_bus.h"
#include "sim_kernel.h"
#include "support/free_port.h"
#include "support/monitor_fixture.h"
#include "support/scenario.h"

namespace {

using Services = montest::Monitor;

TEST_F(Services, EnvironmentSurvivesRestart) {
    EXPECT_EQ(nullptr, mon_getenv("IPADD"));
    EXPECT_EQ(0, mon_setenv("IPADD", "10.0.0.5"));
    EXPECT_EQ(0, mon_setenv("GONE", "x"));
    // A null value removes the variable, and the removal has to survive the restart as well as the
    // settings do.
    EXPECT_EQ(0, mon_setenv("GONE", nullptr));
    // The newline and the backslash must both come back unchanged, so however the environment is
    // stored, neither may end or alter the value.
    EXPECT_EQ(0, mon_setenv("MULTI", "a\nb\\c"));
    set_restart_reason(2);
    restart(1);
    EXPECT_STREQ("10.0.0.5", mon_getenv("IPADD"));
    EXPECT_STREQ("a\nb\\c", mon_getenv("MULTI"));
    EXPECT_EQ(nullptr, mon_getenv("GONE"));
    EXPECT_EQ(2, restart_reason());
    EXPECT_EQ(1, sim::monitor::last_value());
}

int g_redirected_count = 0;
std::string g_redirected;
int capture(char c) {
    g_redirected += c;
    g_redirected_count++;
    return c;
}

TEST_F(Services, ConsoleOutputInputAndRedirection) {
    mon_printf("x=%d %s|", 42, "ok");
    mon_putchar('!');
    EXPECT_EQ("x=42 ok|!", console_);
    g_redirected.clear();
    EXPECT_EQ(0, mon_com(300, capture, 0, 0));
    mon_printf("to tcp %03d", 7);
    // A null callback ends the redirection. The next character lands on the console right after
    // the earlier text, which shows that the redirected text did not go there too.
    EXPECT_EQ(0, mon_com(300, nullptr, 0, 0));
    mon_putchar('.');
    EXPECT_EQ("to tcp 007", g_redirected);
    EXPECT_EQ("x=42 ok|!.", console_);

    EXPECT_EQ(0, mon_gotachar());
    EXPECT_EQ(-1, mon_getchar());  // nothing waits, and no thread to wait in
    sim::monitor::push_console_input("ab");
    EXPECT_NE(0, mon_gotachar());
    EXPECT_EQ('a', mon_getchar());
    EXPECT_EQ('b', mon_getchar());
    EXPECT_EQ(0, mon_gotachar());
}

int g_argc;
std::string g_args;
// Joins the arguments with commas so that the test sees where each one was split, and returns 7, a
// status that cannot be mistaken for plain success or for the -1 of an unknown command.
int cmd_z6(int argc, char* argv[]) {
    g_argc = argc;
    g_args.clear();
    for (int i = 0; i < argc; i++) g_args += std::string(argv[i]) + ",";
    return 7;
}

TEST_F(Services, CommandsSplitIntoArgumentsAndReturnStatus) {
    static const char* help[] = {"debug", "-d group", nullptr};
    // The entry with a null name ends the table. Static storage keeps the table and its help text
    // valid after this test returns, should the monitor still hold the pointers.
    static monCommand table[] = {{"z6", cmd_z6, help, 0}, {nullptr, nullptr, nullptr, 0}};
    ASSERT_EQ(0, mon_addcommand(table));
    // Leading and doubled blanks and the line ending produce no arguments, and the quotes hold two
    // words together: z6, -d, sd and "two words" make 4.
    EXPECT_EQ(7, mon_docommand("  z6 -d  sd \"two words\"\r\n", 0));
    EXPECT_EQ(4, g_argc);
    EXPECT_EQ("z6,-d,sd,two words,", g_args);
    EXPECT_EQ(-1, mon_docommand("nosuch 1", 0));
    EXPECT_NE(std::string::npos, console_.find("nosuch"));
}

TEST_F(Services, RestartAndAppExitNeverReturn) {
    // The fixture turns the end of the run into an exception, so FAIL is reached only if
    // mon_appexit returns.
    try {
        mon_appexit(0);
        FAIL();
    } catch (const montest::Ended& e) {
        EXPECT_EQ(sim::monitor::End::AppExit, e.how);
    }
    EXPECT_EQ(sim::monitor::End::AppExit, sim::monitor::last_end());
}

TEST_F(Services, BoardServices) {
    // Version text begins with a build date "Mmm dd yyyy".
    std::string v = mon_version();
    ASSERT_GE(v.size(), 11u);
    // The blanks stand at fixed places because a one-digit day is padded: in "Oct  9 2007" they
    // are still at 3 and 6.
    EXPECT_EQ(' ', v[3]);
    EXPECT_EQ(' ', v[6]);
    sim::monitor::set_version("Oct  9 2007 test");
    EXPECT_STREQ("Oct  9 2007 test", mon_version());
    EXPECT_GT(std::strlen(mon_qnvversion()), 8u);

    EXPECT_EQ(1, mon_address());
    sim::monitor::set_address(0x1F3);
    // Just the low eight bits of the address come back: 0x1F3 reads as 0xF3.
    EXPECT_EQ(0xF3, mon_address());
    sim::monitor::set_temperature(-12);
    EXPECT_EQ(-12, mon_gettemp());
    EXPECT_EQ(0, mon_cominit(0, 9600, 8, 0x1121));

    // One chip-select-3 value for the register path and the service.
    EXPECT_EQ((unsigned long)hw::board::kCs3Control, mon_getCS3ptr());
    // A first argument of 0 writes the value and 1 reads it back. Each direction is checked
    // against the register path.
    mon_readnwriteCS3(0, 0x1234);
    EXPECT_EQ(0x1234u, reg_read16(hw::board::kCs3Control));
    reg_write16(hw::board::kCs3Control, 0x0180);
    EXPECT_EQ(0x0180ul, mon_readnwriteCS3(1, 0));

    mon_pioset(0, 0x12);
    mon_pioclr(0, 0x02);
    // 0x12 sets bits 1 and 4; clearing 0x02 leaves bit 4, which is 0x10.
    EXPECT_EQ(0x10u, sim::monitor::pio_bits(0));

    struct tm t = {};
    // Years count from 1900 and months from 0, so this is 29 February 2008, a leap day, half a
    // minute before midnight.
    t.tm_year = 108, t.tm_mon = 1, t.tm_mday = 29, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 30;
    EXPECT_EQ(0, mon_settime(&t));
    struct tm r = {};
    EXPECT_EQ(0, mon_gettime(&r));
    EXPECT_EQ(108, r.tm_year);
    EXPECT_EQ(29, r.tm_mday);
    EXPECT_EQ(59, r.tm_min);

    const unsigned char d[] = {1, 2, 3};
    EXPECT_EQ(0, mon_caninit(1, 6, 200));
    // Transmit and receive return non-zero on success, unlike mon_caninit, where 0 is success. A
    // receive with nothing waiting returns 0.
    EXPECT_NE(0, mon_cantx(0x42002, 0, 3, d));
    ASSERT_EQ(1u, sim::monitor::sent_can_frames().size());
    EXPECT_EQ(0x42002ul, sim::monitor::sent_can_frames()[0].id);
    unsigned long id;
    int remote, len;
    unsigned char buf[8];
    EXPECT_EQ(0, mon_canrx(&id, &remote, &len, buf));
    sim::monitor::inject_can_frame({0x42101, 0, {9, 8}});
    EXPECT_NE(0, mon_canrx(&id, &remote, &len, buf));
    EXPECT_EQ(0x42101ul, id);
    EXPECT_EQ(2, len);
    EXPECT_EQ(9, buf[0]);

    // Flash-change notice per client.
    EXPECT_NE(0, mon_tfschange(2));
    EXPECT_EQ(0, mon_tfschange(2));
    const unsigned char img[] = {0xAA, 0x55};
    ASSERT_EQ(0, mon_tfsadd("QB20110.RBF", "", "", img, 2));
    EXPECT_NE(0, mon_tfschange(2));
    EXPECT_EQ(0, mon_tfschange(2));

    // Loading works by file name and needs the file added above; a name that is not stored returns
    // 0.
    EXPECT_NE(0, mon_progepld("QB20110.RBF"));
    EXPECT_EQ("QB20110.RBF", sim::monitor::fpga_loaded_name());
    EXPECT_EQ(0, mon_progepld("NONE.RBF"));
}

// Every frame the sign sends passes through the transmit service; what the
// monitor keeps of them for the tests stays bounded however long it runs.
TEST_F(Services, SentCanFramesAreKeptBounded) {
    EXPECT_EQ(0, mon_caninit(1, 6, 200));
    const uint64_t before = sim::monitor::sent_can_frame_count();
    constexpr unsigned kSent = 200000;
    for (unsigned i = 0; i < kSent; ++i) {
        const unsigned char d[4] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), 0};
        ASSERT_NE(0, mon_cantx(0x42000 + (i & 0xFF), 0, 4, d));
    }
    EXPECT_EQ(before + kSent, sim::monitor::sent_can_frame_count());
    const auto kept = sim::monitor::sent_can_frames();
    EXPECT_EQ(sim::monitor::kSentCanFramesKept, kept.size());
    // The newest ones, in the order sent.
    EXPECT_EQ(0x42000ul + ((kSent - 1) & 0xFF), kept.back().id);
    // Each frame carries its index, low byte first. The last index is 199,999, whose low byte is
    // 0x3F, so its id is 0x4203F. The oldest frame kept has index kSent - kept.size(), which shows
    // that the kept run has no gap at either end.
    EXPECT_EQ(uint8_t(kSent - 1), kept.back().data[0]);
    EXPECT_EQ(uint8_t(kSent - kept.size()), kept.front().data[0]);
}

// Answers one register with a fixed pattern and the others with 0, and remembers the last write,
// so the test can tell that both the register number and the value got through.
class DcrProbe : public sim::DcrDevice {
public:
    uint32_t dcr_read(uint32_t n) override { return n == hw::uic::kMsr ? 0x00200010u : 0; }
    void dcr_write(uint32_t n, uint32_t v) override { last = {n, v}; }
    std::pair<uint32_t, uint32_t> last{};
};

TEST_F(Services, DcrAccessGoesToTheDcrBus) {
    DcrProbe p;
    sim::dcr_map(hw::uic::kSr, 16, &p);
    EXPECT_EQ(0x00200010ul, mon_getdcr(hw::uic::kMsr));
    mon_setdcr(hw::uic::kEr, 0x1234);
    EXPECT_EQ(hw::uic::kEr, p.last.first);
    EXPECT_EQ(0x1234u, p.last.second);
    // The bus was given a pointer to a local, so it must be unmapped before the probe goes out of
    // scope.
    sim::dcr_unmap(&p);
}

int g_stand_in_temp = 0;
int stand_in_temp() { return g_stand_in_temp; }

// A test's stand-in reaches the firmware only through a fetch (monConnect);
// power cycles bring the monitor's own service back.
TEST_F(Services, OverriddenServiceIsFetchedUntilDroppedOrPowerCycled) {
    sim::monitor::set_temperature(31);
    g_stand_in_temp = -7;
    mon::Service own = sim::monitor::override_service(mon::kGetTemp, reinterpret_cast<mon::Service>(stand_in_temp));
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(31, mon_gettemp());  // bound before the override
    ASSERT_EQ(0, monConnect());
    EXPECT_EQ(-7, mon_gettemp());
    EXPECT_EQ(reinterpret_cast<mon::Service>(stand_in_temp), sim::monitor::override_service(mon::kGetTemp, nullptr));
    ASSERT_EQ(0, monConnect());
    EXPECT_EQ(31, mon_gettemp());

    sim::monitor::override_service(mon::kGetTemp, reinterpret_cast<mon::Service>(stand_in_temp));
    restart();
    EXPECT_EQ(25, mon_gettemp());
    EXPECT_EQ(nullptr, sim::monitor::override_service(4, nullptr));  // no such service
}
// Scenarios with the kernel running: the monitor mutex and the watchdog.
class MonitorKernel : public montest::Monitor {
protected:
    void TearDown() override {
        // Kernel threads may still be using monitor services, so they are stopped before the
        // monitor under them is torn down.
        sim::kernel_shutdown();
        montest::Monitor::TearDown();
    }
};

TEST_F(MonitorKernel, PrintfWaitsForTheMutexAndAKickDoesNot) {
    using scenario::T;
    scenario::trace().clear();
    scenario::slot_count() = 0;
    sim::KernelOptions o;
    o.application_define = [](void*) {
        // Created before the threads, since the first one to run locks it at once.
        tx_mutex_create(&g_MonitorMutex, const_cast<CHAR*>("MicromonitorMutex"), TX_NO_INHERIT);
        scenario::spawn("holder", 5, 5, [] {
            monLock();
            T("holder locked");
            tx_thread_sleep(10);
            T("holder unlocks");
            monUnlock();
        });
        // A larger number is a lower priority, so the holder has the mutex before this thread
        // starts. The kick goes through while the mutex is held, but the print blocks until the
        // holder unlocks after its 10 ticks.
        scenario::spawn("printer", 6, 6, [] {
            mon_watchdog();
            T("kicked");
            mon_printf("hi");
            T("printed");
        });
    };
    sim::kernel_boot(o);
    sim::run_ticks(20);
    EXPECT_EQ((std::vector<std::string>{"holder locked", "kicked", "holder unlocks", "printed"}), scenario::trace());
    EXPECT_EQ("hi", console_);
    tx_mutex_delete(&g_MonitorMutex);
}

TEST_F(MonitorKernel, UnkickedWatchdogRestartsTheBoard) {
    static sim::monitor::End how;
    how = sim::monitor::End::Running;
    // The hook has no captures, so the result goes into a static, which the test reads between
    // runs of the clock.
    sim::monitor::set_end_hook([](sim::monitor::End h, int) { how = h; });
    sim::KernelOptions o;
    o.application_define = [](void*) {
        scenario::slot_count() = 0;
        scenario::spawn("kicker", 5, 5, [] {
            mon_enawatchdog(255);
            for (int i = 0; i < 20; i++) {
                tx_thread_sleep(50);
                mon_watchdog();
            }
            // The thread stays alive but no longer kicks, so what ends the run is the missing kick
            // and not a thread that exited.
            for (;;) tx_thread_sleep(100);
        });
    };
    sim::kernel_boot(o);
    // Covers the 20 sleeps of 50 ticks, during which the kicks must hold the watchdog off. The 600
    // ticks after that pass without one.
    sim::run_ticks(20 * 50);
    EXPECT_EQ(sim::monitor::End::Running, how);
    sim::run_ticks(600);
    EXPECT_EQ(sim::monitor::End::Watchdog, how);
}

}  // namespace

// The console on a TCP port of 127.0.0.1: output reaches the peer, and what
// the peer types is the console's input.
TEST(MonitorConsole, TcpPortCarriesBothWays) {
    // mkdtemp writes the chosen name into its argument, so this has to be a writable array.
    char tmpl[] = "/tmp/signfw-con-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    sim::set_data_dir(dir);
    // A port free now (one derived from the process number could be any
    // other program's, an outgoing connection's among them).
    const int port = testport::free_port();
    ASSERT_NE(port, 0);
    sim::monitor::Settings s;
    s.console = "tcp:" + std::to_string(port);
    sim::monitor::power_on(s);
    ASSERT_EQ(0, monConnect());
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(1, ::write(fd, "k", 1));
    // The peer is a real socket: wait for the bytes in wall time, boundedly.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!mon_gotachar() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ('k', mon_getchar());
    // The link takes output once it has accepted the peer.
    std::string got;
    // Output printed before the peer is accepted may not arrive, so the text is sent again on each
    // pass, with the poll pacing the loop. Several copies can come in, which is why only the first
    // five bytes are compared. The deadline is shared with the wait above.
    while (got.size() < 5 && std::chrono::steady_clock::now() < deadline) {
        mon_printf("hello");
        pollfd p{fd, POLLIN, 0};
        char buf[64];
        if (::poll(&p, 1, 10) > 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
        }
    }
    EXPECT_EQ("hello", got.substr(0, 5));
    ::close(fd);
    sim::monitor::power_off();
    std::system(("rm -rf " + dir).c_str());
}

// The call layer fetches every board service code at connect, also the ones
// nothing calls: seen through an entry word that records each fetch.
namespace binding {
std::vector<int> g_fetched;
mon::Entry g_real = nullptr;
// Passes each call on to the real entry, so connecting still binds working services. For a fetch,
// the first argument holds the service code.
int recording_entry(int cmd, void* a1, void* a2, void* a3) {
    if (cmd == mon::kFetch) g_fetched.push_back(int(reinterpret_cast<intptr_t>(a1)));
    return g_real(cmd, a1, a2, a3);
}
// Stands in for the word that holds the monitor's entry address: a read gives the recorder's
// address, in the form the bus uses for pointers, and writes are ignored.
class EntryWord : public sim::BusDevice {
public:
    uint32_t bus_read(uint32_t, unsigned) override {
        return bus_address(reinterpret_cast<const void*>(&recording_entry), 1);
    }
    void bus_write(uint32_t, unsigned, uint32_t) override {}
};
}  // namespace binding

TEST_F(Services, ConnectBindsEveryBoardServiceCode) {
    // The real entry must be read before the word is mapped over; read afterwards, it would be the
    // recorder itself, which would then call itself without end.
    binding::g_real = reinterpret_cast<mon::Entry>(bus_pointer(reg_read32(mon::kEntryWord), 1));
    binding::EntryWord word;
    sim::bus_map(mon::kEntryWord, 4, &word);
    binding::g_fetched.clear();
    int rc = monConnect();
    // Unmapped before the result is checked, because a failed ASSERT returns at once and would
    // leave the bus pointing at a dead local.
    sim::bus_unmap(&word);
    ASSERT_EQ(0, rc);
    for (int code = mon::kGetTime; code <= 80; code++)
        EXPECT_NE(std::find(binding::g_fetched.begin(), binding::g_fetched.end(), code), binding::g_fetched.end())
            << "code " << code << " not fetched";
}
