// The communication manager over the whole firmware: the port set-up from
// the table CONFIG.XML fills, the address switch's special cases, the modem
// on serial port 1 and the console swap, on the board's UARTs in a booted
// kernel. Each test has its own manager; the dispatcher reaches its drivers.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/comm.h"
#include "diagnostics/records/notifications.h"
#include "hw/uart.h"
#include "net/z5enet.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "support/board_threads.h"
#include "support/configured_objects.h"
#include "support/monitor_fixture.h"
#include "support/serial_drivers_double.h"
#include "support/xml_fixture.h"
#include "tx_api.h"
#include "xml/config_file.h"
#include "xml/doc_names.h"

namespace {

// Runs a communication manager on a simulated board and checks its work from outside: UART
// divisors, transmitted bytes, the port table, documents in flash and the console text. A test
// fills the port table, calls InitPorts or Initialize on a kernel thread, and posts bytes to the
// UARTs as a host would. Each test has its own CComm in `comm`, while the configuration reader and
// writer work on the global g_Comm; tests that need both copy or clear the ports between them. The
// serial driver double holds pointers into `comm`, which ties it to the manager's lifetime.
class CommManager : public montest::Monitor {
protected:
    // Stored documents and configured objects are reset before the board and the manager are made,
    // so neither starts from the last test's settings.
    void SetUp() override {
        montest::Monitor::SetUp();
        docstore::mem::reset();
        support::ResetConfiguredObjects();
        board = std::make_unique<sim::Board>();
        comm = std::make_unique<CComm>();
        serial_double::drivers[0] = &comm->Driver(0);
        serial_double::drivers[1] = &comm->Driver(1);
        serial_double::direction = &comm->Direction();
        // Address 1 has no special effect. The tests for 0 and 255 set their own before InitPorts.
        sim::monitor::set_address(1);
    }
    // The order matters: first the kernel, whose threads use the manager, then the double's
    // pointers into it, then the manager and the board under its drivers.
    void TearDown() override {
        if (sim::kernel_running()) sim::kernel_shutdown();
        serial_double::reset();
        comm.reset();
        board.reset();
        montest::Monitor::TearDown();
    }
    // Runs `body` on a kernel thread (priority 5, above "Comm Tasks").
    void on_board(std::function<void()> body) {
        support::BoardRun run;
        run.interrupts = true;
        run.ticks = 20000;
        run.until_done = true;
        EXPECT_TRUE(support::RunOnBoard(run, std::move(body)));
    }
    // Types in these tests: 1 a direct serial port, 2 TCP, 3 a modem. Protocols: 1 commands, 2
    // real-time data, 5 the console, 6 diagnostics.
    void port(uint8_t type, uint16_t num, uint8_t protocol, uint32_t baud) {
        CCommEntry e{type, num, protocol, baud, 0};
        comm->AddEntry(&e);
    }
    // The text has to be in flash first, since FromFile reads it from there. Entries land in
    // g_Comm, not in `comm`.
    static int ReadConfig(const std::string& xml) {
        docstore::FlashAdd(docname::kConfig, "", xml.data(), xml.size());
        return g_ConfigFile.FromFile(nullptr);
    }
    // Collects each piece of text from `start` to the end of its line, a "\r" included. A last
    // line without "\n" works too, as substr stops at the end of the text.
    static std::string Lines(const std::string& text, const std::string& start) {
        std::string out;
        for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
            out += text.substr(at, text.find('\n', at) - at) + "\n";
        return out;
    }

    std::unique_ptr<sim::Board> board;
    std::unique_ptr<CComm> comm;
};

// With an empty table InitPorts fills in three entries of its own: the two serial ports and one
// TCP port. The divisors follow from 115200 / rate: 115200 gives 1 and 19200 gives 6.
TEST_F(CommManager, WithoutPortEntriesSerialOneCarriesCommandsAndSerialTwoRealTimeData) {
    on_board([&] { comm->InitPorts(); });
    EXPECT_EQ(comm->ServiceOf(1), SerialService::kCommand);
    EXPECT_EQ(comm->ServiceOf(2), SerialService::kRealTimeData);
    EXPECT_EQ(board->uart0().divisor(), 1) << "115200 baud";
    EXPECT_EQ(board->uart1().divisor(), 6) << "19200 baud";
    EXPECT_EQ(comm->Driver(0).Base(), hw::uart::kUart0Base);
    EXPECT_EQ(comm->Driver(1).Base(), hw::uart::kUart1Base);
    // TCP port 3001 is in the table for the network set-up to serve.
    ASSERT_NE(comm->GetEntry(2), nullptr);
    EXPECT_EQ(comm->GetEntry(2)->type, 2);
    EXPECT_EQ(comm->GetEntry(2)->num, 3001);
    EXPECT_EQ(comm->GetEntry(2)->protocol, 1);
    EXPECT_EQ(comm->GetEntry(3), nullptr);
}

// 14400, 0 and 1 are not rates a port accepts, so the entry is corrected to the default for its
// port and protocol, while 57600 is accepted and kept. In the last row its divisor is 115200 /
// 57600 = 2.
TEST_F(CommManager, RateOutsideTheListGivesThePortItsDefault) {
    struct Case {
        uint16_t num;
        uint8_t protocol;
        uint32_t baud;
        uint32_t kept;  // the entry's rate after the set-up
        int divisor;    // of the port's UART; 0: left alone
        SerialService service;
    } cases[] = {
        {1, 1, 14400, 115200, 1, SerialService::kCommand},
        {2, 2, 14400, 19200, 6, SerialService::kRealTimeData},
        {1, 5, 14400, 115200, 1, SerialService::kConsole},
        {1, 6, 0, 115200, 1, SerialService::kDiagnostics},
        {2, 6, 1, 19200, 6, SerialService::kDiagnostics},
        {2, 5, 57600, 57600, 6, SerialService::kConsole},  // the console on port 2 runs at 19200
        {1, 3, 14400, 9600, 0, SerialService::kNone},
        {1, 4, 14400, 115200, 0, SerialService::kNone},
        {1, 1, 57600, 57600, 2, SerialService::kCommand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + " " + std::to_string(c.protocol) + " " + std::to_string(c.baud));
        // Each row needs a fresh board and manager. The pair stays balanced with the SetUp and
        // TearDown the test framework calls itself.
        TearDown();
        SetUp();
        port(1, c.num, c.protocol, c.baud);
        on_board([&] { comm->InitPorts(); });
        // After InitPorts the serial entries stand in port order, so port 2 is at index 1 even
        // when it was the only one added.
        const CCommEntry* e = comm->GetEntry(c.num - 1);
        EXPECT_EQ(e->baud, c.kept);
        sim::Uart& u = c.num == 1 ? board->uart0() : board->uart1();
        // For the rows with 0 the UART's rate is not checked, only the entry and the service.
        if (c.divisor) {
            EXPECT_EQ(u.divisor(), c.divisor);
        }
        EXPECT_EQ(comm->ServiceOf(c.num), c.service);
    }
}

// The address overrides the table: serial port 1 becomes the console, and the console asked for on
// port 2 falls back to real-time data, so that there is only one.
TEST_F(CommManager, AddressZeroPutsTheConsoleOnSerialOne) {
    sim::monitor::set_address(0);
    port(1, 2, 5, 19200);  // serial 2 asks for the console too: serial 1 has it
    on_board([&] {
        comm->InitPorts();
        mon_putchar('>');
    });
    EXPECT_EQ(comm->GetEntry(0)->protocol, 5);
    EXPECT_EQ(comm->ServiceOf(1), SerialService::kConsole);
    EXPECT_EQ(comm->ServiceOf(2), SerialService::kRealTimeData);
    // The console's prompt, then the monitor's own output on the same UART.
    EXPECT_EQ(board->uart0().transmitted(), (std::vector<uint8_t>{'Z', '6', '>', '>'}))
        << "the monitor's console is on UART 0";
}

TEST_F(CommManager, AddressTwoFiftyFiveSwitchesAuthenticationOffInTheRewrittenConfig) {
    sim::monitor::set_address(255);
    // Switched on first, so that the manager's change can be seen.
    g_Enet.SetAuthentication(true);
    on_board([&] { comm->InitPorts(); });
    EXPECT_FALSE(g_Enet.GetAuthentication());
    // Checking the flash text shows that the setting was saved, not just changed in memory.
    std::string written = flashText(docname::kConfig);
    EXPECT_NE(Lines(written, "<SCRTY").find("auth=\"OFF\""), std::string::npos) << written;
    EXPECT_NE(flashText("LOG.XML").find("ADDRESS 255: AUTHENTICATION OFF"), std::string::npos);
    EXPECT_EQ(comm->ServiceOf(1), SerialService::kCommand) << "255 is an ordinary address otherwise";
}

// Three entries and three more make six. The first five are kept in file order, and port 4002, the
// last, is dropped.
TEST_F(CommManager, SixthPortEntryIsDroppedAndTheFileRewrittenWithFive) {
    std::string xml =
        "<CFG><PORT type=\"DIRECT\" num=\"1\" protocol=\"Plr\" baud=\"57600\"/>"
        "<PORT type=\"DIRECT\" num=\"2\" protocol=\"RTD\" baud=\"9600\"/>"
        "<PORT type=\"TCPIP\" num=\"3001\" protocol=\"Plr\"/>";
    for (int i = 0; i < 3; i++)
        xml += "<PORT type=\"UDPIP\" num=\"" + std::to_string(4000 + i) + "\" protocol=\"RTD\"/>";
    xml += "</CFG>";
    // The configuration's objects are the image's; this test's manager is not g_Comm.
    g_Comm.Ports() = CCommPorts();
    // The read still reports success: one refused entry does not spoil the file.
    ASSERT_EQ(ReadConfig(xml), 1);
    g_ConfigFile.ToFile(nullptr, 0);  // 1 only once "monrc" is written too
    std::string ports = Lines(flashText(docname::kConfig), "<PORT");
    // The rewritten file also states what the input left out: a rate of 9600 for the network ports
    // and the modem command string for serial port 1, with each & escaped.
    EXPECT_EQ(ports,
              "<PORT type=\"DIRECT\" num=\"1\" protocol=\"Plr\" baud=\"57600\" "
              "initstr=\"AT&amp;F&amp;D0&amp;C0&amp;K0V0S0=1&amp;W0\"/>\r\n"
              "<PORT type=\"DIRECT\" num=\"2\" protocol=\"RTD\" baud=\"9600\"/>\r\n"
              "<PORT type=\"TCPIP\" num=\"3001\" protocol=\"Plr\" baud=\"9600\"/>\r\n"
              "<PORT type=\"UDPIP\" num=\"4000\" protocol=\"RTD\" baud=\"9600\"/>\r\n"
              "<PORT type=\"UDPIP\" num=\"4001\" protocol=\"RTD\" baud=\"9600\"/>\r\n");
    EXPECT_NE(flashText("LOG.XML").find("PORT ENTRY REFUSED"), std::string::npos);
    // g_Comm outlives this test, so its table is emptied again.
    g_Comm.Ports() = CCommPorts();
}

// A frame as a host sends it on the line.
std::vector<uint8_t> HostFrame(uint8_t type, uint8_t tag, const std::vector<uint8_t>& data) {
    // The shift binds before the or: type 12 with tag 1 gives 1C hex. With four data bytes the
    // header is 55 AA 01 04 1C, its sum 20 hex and its checksum E0.
    std::vector<uint8_t> f{0x55, 0xAA, 1, uint8_t(data.size()), uint8_t(type | tag << 4)};
    uint8_t sum = 0;
    for (uint8_t b : f) sum = uint8_t(sum + b);
    f.push_back(uint8_t(-sum));
    sum = 0;
    for (uint8_t b : data) {
        f.push_back(b);
        sum = uint8_t(sum + b);
    }
    f.push_back(uint8_t(-sum));
    return f;
}

// Changing the rate too early would garble the answer for a host still listening at the old one.
// The swapped case shows that the change follows the stack to its present UART and not a fixed
// port number.
TEST_F(CommManager, BaudRateRequestChangesTheUartOfTheStackThatGotItAfterItsAnswer) {
    // The rate goes low byte first: 57600 is E100 hex, sent as 00 E1 00 00.
    const std::vector<uint8_t> to57600 = HostFrame(12, 1, {0x00, 0xE1, 0x00, 0x00});
    struct Case {
        bool swapped;
        // A pointer to the board's accessor, not to a UART, because each case makes a new board.
        sim::Uart& (sim::Board::*uart)();
        int before;  // the UART's divisor as set up: serial 1 at 115200, serial 2 at 19200
    } cases[] = {{false, &sim::Board::uart0, 1}, {true, &sim::Board::uart1, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swapped ? "console swapped" : "as set up");
        TearDown();
        SetUp();
        sim::Uart& u = (board.get()->*c.uart)();
        std::vector<int> divisors;  // one for each byte of the answer as it left
        on_board([&] {
            comm->InitPorts();
            if (c.swapped) comm->DebugSerialPort(false);
            // Attached after the set-up, so nothing sent during it is counted.
            u.set_sink([&u, &divisors](uint8_t) { divisors.push_back(u.divisor()); });
            sim::post_from_host([&u, to57600] { u.receive(to57600); });
            // The sleep gives the bytes time to come in and the answer time to leave between two
            // rounds of service.
            for (int i = 0; i < 20; i++) {
                tx_thread_sleep(1);
                comm->ServiceOnce(0);
            }
        });
        // The acknowledge is a bare header of six bytes, so six divisors are expected, none of
        // them the new one.
        EXPECT_EQ(divisors, std::vector<int>(6, c.before)) << "the acknowledge leaves at the old rate";
        EXPECT_EQ(u.divisor(), 2) << "then the UART runs at 57600";
    }
}

// A real-time-data probe for unit 1: writes nothing, answers "00".
std::vector<uint8_t> RtdProbe() {
    // The literal is broken after \x01 because a hex escape takes in every hex digit that follows,
    // and the 004 would become part of it.
    const std::string body = std::string("10000000") +
                             "\x01"
                             "004x019999\x02" +
                             "\x04";
    // The checksum covers the body without the 16 and 17 hex around it. The bytes add up to 3D9
    // hex, so "D9" is sent.
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum & 0xFF);
    const std::string f = "\x16" + body + hex + "\x17";
    return std::vector<uint8_t>(f.begin(), f.end());
}

// Wrong logins on serial port 1 slow that port's answers, not serial port
// 2's: the shared thread goes on serving the other port while the slowed
// answer waits its time, which it gets in full and no longer; the port's
// next request is not read before that answer leaves.
TEST_F(CommManager, SlowedLoginWaitsOnItsOwnPortWhileTheOtherIsServed) {
    g_Enet.SetAuthentication(true);
    CZ5Enet::CopyText(g_Enet.authPassword, sizeof g_Enet.authPassword, "secret");
    // A digest login for 30 s; the resize adds sixteen bytes of 0xEE as a digest that does not
    // match.
    std::vector<uint8_t> wrong = {0x80, 24, 1, 30, 0};
    wrong.resize(5 + 16, 0xEE);
    std::vector<uint8_t> logins;
    // Each frame has its own tag, so they are separate requests and not one repeated.
    for (uint8_t tag = 1; tag <= 4; tag++) {  // the fourth in a row waits 100 ticks
        const std::vector<uint8_t> f = HostFrame(0, tag, wrong);
        logins.insert(logins.end(), f.begin(), f.end());
    }
    const std::vector<uint8_t> close = HostFrame(0, 5, {0x80, 24, 2, 30, 0});  // answered at once when read
    std::vector<uint64_t> one, two;  // when each reply byte left, in ticks since the requests
    uint64_t start = 0;
    on_board([&] {
        comm->InitPorts();
        // Taken after the set-up, so its duration is not in the measured times. Ten million
        // nanoseconds make one tick.
        start = sim::now_ns();
        auto ticks = [&start] { return (sim::now_ns() - start) / 10000000u; };
        board->uart0().set_sink([&one, ticks](uint8_t) { one.push_back(ticks()); });
        board->uart1().set_sink([&two, ticks](uint8_t) { two.push_back(ticks()); });
        const std::vector<uint8_t> probe = RtdProbe();
        std::vector<uint8_t> port1 = logins;
        port1.insert(port1.end(), close.begin(), close.end());
        // All requests arrive together. The close request is therefore already waiting while the
        // fourth login is held back, which is what the last check needs.
        sim::post_from_host([this, port1, probe] {
            board->uart0().receive(port1);
            board->uart1().receive(probe);
        });
        while (ticks() < 150) comm->ServiceOnce(comm->WaitTicks());
    });
    // A login reply has six header bytes, eight of data and a checksum. With five replies of 15,
    // bytes 0 to 44 answer the first three logins, 45 starts the fourth reply and 60 the answer to
    // the close.
    constexpr size_t kLoginReply = 15, kRtdReply = 19;
    ASSERT_EQ(one.size(), 5 * kLoginReply);
    ASSERT_EQ(two.size(), kRtdReply);
    EXPECT_LT(two.back(), 10u) << "serial port 2 answered while port 1's login waited";
    EXPECT_LT(one[3 * kLoginReply - 1], 10u) << "the first three failures are answered at once";
    EXPECT_GE(one[3 * kLoginReply], 100u) << "the fourth waits its time";
    // The loop sleeps for as long as WaitTicks says, so a manager that left the held answer out of
    // that time would send it late.
    EXPECT_LT(one[3 * kLoginReply], 105u) << "and no longer: the thread wakes for it";
    EXPECT_GE(one[4 * kLoginReply], 100u) << "the next request was read only after the slowed answer";
}

// Two starts with opposite settings: authentication on with no password set, then off with one of
// 26 letters.
TEST_F(CommManager, StartUpWarnsOfAnEmptyOrOverlongPassword) {
    g_Enet.SetAuthentication(true);
    on_board([&] { comm->InitPorts(); });
    EXPECT_NE(flashText("LOG.XML").find("AUTHENTICATION ON WITH AN EMPTY PASSWORD"), std::string::npos);
    EXPECT_EQ(comm->CommandSerialStack().App().Authorised(), false) << "no login is open after start-up";
    // A second start needs a fresh fixture, which also switches authentication off again and
    // clears the log.
    TearDown();
    SetUp();
    CZ5Enet::CopyText(g_Enet.authPassword, sizeof g_Enet.authPassword, "abcdefghijklmnopqrstuvwxyz");
    on_board([&] { comm->InitPorts(); });
    std::string log = flashText("LOG.XML");
    EXPECT_NE(log.find("PASSWORD CUT TO 20 CHARACTERS"), std::string::npos);
    // The overlong password must not bring up the other warning as well.
    EXPECT_EQ(log.find("EMPTY PASSWORD"), std::string::npos);
    EXPECT_TRUE(comm->CommandSerialStack().App().Authorised()) << "authentication off: no login needed";
}

// DebugSerialPort(false) swaps the two UARTs and DebugSerialPort(true) puts them back. The drivers
// keep their places and only the UART under each changes.
TEST_F(CommManager, ConsoleSwapHandsEachDriverTheOtherUart) {
    // A start value that cannot be mistaken for the 'q' expected later.
    int fromUart1 = -2;
    on_board([&] {
        comm->InitPorts();
        comm->DebugSerialPort(true);  // not swapped: nothing to restore
        EXPECT_FALSE(comm->ConsoleSwapped());
        comm->DebugSerialPort(false);
        EXPECT_TRUE(comm->ConsoleSwapped());
        mon_putchar('!');
        std::vector<uint8_t> b{'q'};
        sim::post_from_host([this, b] { board->uart1().receive(b); });
        // The posted byte needs simulated time to reach the driver's buffer before it is read.
        tx_thread_sleep(2);
        comm->Driver(0).ReadChar(&fromUart1);
        // Swapped back before the last checks, which expect each driver on its first UART again.
        comm->DebugSerialPort(true);
    });
    EXPECT_EQ(fromUart1, 'q') << "serial driver 1 now reads UART 1";
    EXPECT_EQ(board->uart0().transmitted(), std::vector<uint8_t>{'!'}) << "the console went to UART 0";
    EXPECT_FALSE(comm->ConsoleSwapped());
    EXPECT_EQ(comm->Driver(0).Base(), hw::uart::kUart0Base);
    EXPECT_EQ(comm->Driver(1).Base(), hw::uart::kUart1Base);
}

// While the tunnel is open the console on serial port 2 must go on being served, or nobody could
// type the command that ends it.
TEST_F(CommManager, ConsoleOnSerialTwoStaysWhileTheTunnelIsOpen) {
    port(1, 2, 5, 19200);  // the console on serial port 2
    on_board([&] {
        comm->InitPorts();
        // A failed ASSERT leaves only this lambda; the check after on_board still runs.
        ASSERT_EQ(comm->ServiceOf(2), SerialService::kConsole);
        g_DiagDB.SetDDTcpTunnel(true);
        sim::post_from_host([this] { board->uart1().receive(std::vector<uint8_t>{'a'}); });
        tx_thread_sleep(2);
        comm->ServiceOnce(0);
        tx_thread_sleep(5);
        // g_DiagDB is global, so the tunnel is closed again for later tests.
        g_DiagDB.SetDDTcpTunnel(false);
    });
    EXPECT_EQ(board->uart1().transmitted(), (std::vector<uint8_t>{'Z', '6', '>', 'a'}))
        << "the console there still echoes: quit can be typed";
}

// The modem is attached before Initialize, which probes the line with "AT". The test then follows
// two initialisations: one at the start and one after the carrier is lost.
TEST_F(CommManager, ModemIsFoundInitialisedAndInitialisedAgainWhenCarrierGoes) {
    sim::HayesModem& modem = board->attach_modem();
    bool found = false, present = false;
    int initsBefore = -1;
    ULONG again = 0;
    on_board([&] {
        ASSERT_EQ(comm->Initialize(), 1);
        found = comm->ModemPresent();
        comm->ResumeCommTasks();
        tx_thread_sleep(400);  // the set-up, the modem line's pulse and the command string
        present = comm->ModemPresent();
        // Noted before the carrier drops, so that the loop below can tell a new command string
        // from the first.
        initsBefore = modem.init_strings();
        // The writer reads the image's manager.
        g_Comm.Ports() = comm->Ports();
        // The port table is lent to g_Comm just for this write, to see the modem in the document,
        // and cleared straight after.
        WriteConfigDocument(docname::kConfig);
        g_Comm.Ports() = CCommPorts();
        sim::post_from_host([&modem] { modem.drop_carrier(); });
        // Bounded at 2000 ticks, so that a modem never initialised again fails the check for 1000
        // and does not hang the test.
        ULONG t0 = tx_time_get();
        while (modem.init_strings() == initsBefore && tx_time_get() - t0 < 2000) tx_thread_sleep(10);
        again = tx_time_get() - t0;
        // Time for the modem to come back up, and for a surplus third command string to show.
        tx_thread_sleep(300);
    });
    EXPECT_TRUE(found) << "the probe's AT was echoed";
    EXPECT_TRUE(present);
    EXPECT_EQ(modem.commands().front(), "AT");
    EXPECT_EQ(initsBefore, 1);
    EXPECT_NE(console_.find("AT&F&D0&C0&K0V0S0=1&W0\r\nModem Initialized\n\r"), std::string::npos) << console_;
    // The entry began as a direct port; finding the modem changed its type, and the file says
    // MODEM accordingly.
    EXPECT_EQ(comm->GetEntry(0)->type, 3);
    EXPECT_NE(Lines(flashText(docname::kConfig), "<PORT").find("type=\"MODEM\" num=\"1\""), std::string::npos);
    EXPECT_LE(again, 1000u) << "the command string again after the carrier went";
    EXPECT_EQ(modem.init_strings(), 2);
    EXPECT_TRUE(modem.dcd());
    EXPECT_TRUE(comm->ModemPresent());
}

// Calls InitModem directly, without the probe, so the refused string is the one command the modem
// sees.
TEST_F(CommManager, ModemThatAnswersWithoutOkIsReportedAndKeptAsAModemPort) {
    sim::HayesModem& modem = board->attach_modem();
    comm->SetModemInitString("ATV0!");  // numeric answers, then a command it refuses
    bool result = true;
    on_board([&] {
        // InitPorts is not run in this test, so the driver has to be set up by hand before it can
        // send.
        comm->Driver(0).Initialize(0, 115200, 8, 0x1121, 256);
        result = comm->InitModem(false);
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(modem.commands(), std::vector<std::string>{"ATV0!"});
    EXPECT_NE(console_.find("ATV0!\r\nModem Init Failed\n\r"), std::string::npos) << console_;
    // The port stays a modem port although the initialisation failed; just the presence flag is
    // false.
    EXPECT_EQ(comm->GetEntry(0)->type, 3);
    EXPECT_FALSE(comm->ModemPresent());
}

TEST_F(CommManager, NoModemOnTheLineIsNotFound) {
    // Starts as true, so that the false can only come from the probe.
    bool found = true;
    on_board([&] { found = comm->CheckForModem(); });
    EXPECT_FALSE(found);
    EXPECT_EQ(console_, "") << "the probe's line feed went to the modem's line";
    const auto& sent = board->uart0().transmitted();
    // The whole probe is one "AT" line, with no second try.
    EXPECT_EQ(std::string(sent.begin(), sent.end()), "AT\r\n");
}

}  // namespace

namespace {

// Stands in for the diagnostics stack and notes which drivers it is given and how often it is
// polled.
class RecordingStack : public CDriverStack {
public:
    int Poll() override {
        polls++;
        return 0;
    }
    void ConfigureDriver(CSerialDriver* d) override { drivers.push_back(d); }
    std::vector<CSerialDriver*> drivers;
    int polls = 0;
};

// There is a single diagnostics stack, so it can serve one serial port. The second port that asks
// for it is left without a service and the log says so.
TEST_F(CommManager, OnlyTheFirstSerialPortOfTheDDProtocolGetsItsStack) {
    RecordingStack dd;
    // Set before InitPorts, which is when the stack is given its driver.
    comm->SetDiagnosticsStack(&dd);
    port(1, 1, 6, 115200);
    port(1, 2, 6, 19200);
    on_board([&] {
        comm->InitPorts();
        comm->ServiceOnce(0);
    });
    // Comparing the whole list shows both that driver 0 was handed over and that driver 1 was not.
    EXPECT_EQ(dd.drivers, std::vector<CSerialDriver*>{&comm->Driver(0)});
    EXPECT_GE(dd.polls, 1);
    EXPECT_EQ(comm->ServiceOf(1), SerialService::kDiagnostics);
    EXPECT_EQ(comm->ServiceOf(2), SerialService::kNone);
    EXPECT_NE(flashText("LOG.XML").find("DD PROTOCOL ON A SECOND SERIAL PORT: SKIPPED"), std::string::npos);
    // A set-up again keeps the one stack configured once.
    on_board([&] { comm->InitPorts(); });
    // Still one entry after the second set-up: the stack was not given its driver again.
    EXPECT_EQ(dd.drivers.size(), 1u);
}

}  // namespace
