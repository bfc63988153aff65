// One display-driver diagnostics pass over the factory layout (one DD of
// 8 MLCs and 429 modules: 71 requests between the first and the last
// deselect) in virtual time, at 115200 and at 19200 baud. The firmware's DD
// serial stack runs on the board's UART 1 through the UART driver and its
// interrupts, with its own diagnostics thread and timer; the peer sits on
// the far end of the UART model's line, echoes every character, prompts
// after each command and answers each data request with its values and
// their sum, as tools/ddsim does.
//
// The dialogue is stop-and-wait, so its line time is every byte either way
// at ten bits a byte, one after the other. The pass is timed on the line:
// from the first bit of the first deselect to the last bit of the last
// deselect's prompt. The peer answers at once unless given --answer-us; its
// answer time is the sum of those delays. Figures, not pass marks; the
// goal (within 10 % of the line time plus the peer's answers) is printed
// beside, and the exit status is 0 either way. The peer's delay starts when
// a command's CR reaches it, so it overlaps that CR's echo on the line.
// The board's turnaround is the time from the landing of the peer's last
// byte to the first bit of the board's next one: the pass is the line time
// plus the peer's share plus that.
//
// Usage: bench_dd_pass_sim [--baud RATE ...] [--answer-us N]
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "comms/serial_direction.h"
#include "comms/z5_serial_driver.h"
#include "diagnostics/dd/dd_serial_stack.h"
#include "diagnostics/records/notifications.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "support/board_threads.h"
#include "support/diag_layout.h"
#include "support/serial_drivers_double.h"
#include "tx_api.h"

CNotifications g_DiagDB;

namespace {

constexpr int kRequests = 71;
constexpr int kRxEvent = 1;
constexpr long kPassBytes = 23100;  // about the factory pass, either way

// The first pass starts at 5 s; room for three at the rate besides.
int RunTicks(long baud) { return int(1000 + 3 * kPassBytes * 10 * 100 / (baud > 0 ? baud : 1)); }

unsigned Sum(const std::string& text) {
    unsigned sum = 0;
    for (char c : text) sum += static_cast<unsigned char>(c);
    return sum & 0xFFFF;
}

// The DD at the far end of UART 1's line. Its bytes go back through the
// UART model, which paces them at the line rate.
class Peer {
public:
    Peer(sim::Uart& uart, uint64_t answer_ns) : uart_(uart), answer_ns_(answer_ns) {
        uart_.set_sink([this](uint8_t c) { Take(c); });
    }
    ~Peer() { uart_.set_sink(nullptr); }

    struct Turnaround {
        uint64_t total_ns = 0, max_ns = 0, count = 0;
    };
    Turnaround echoes, prompts;
    bool done = false;
    int requests = 0, passRequests = 0, badRequests = 0;
    uint64_t passStart = 0, passEnd = 0, passPeer = 0;
    uint64_t passIn = 0, passOut = 0;  // bytes to and from the board over the pass

private:
    // Bytes the board sent, as each one's last bit arrives.
    void Take(uint8_t c) {
        const uint64_t now = sim::now_ns();
        in_++;
        // How long the board took to send again after the peer's last byte
        // landed (its echo wait, or its reply and prompt wait).
        const uint64_t began = now - uart_.char_time_ns();
        if (startCandidate_ && !done && began >= lastLanded_) {
            Turnaround& t = afterPrompt_ ? prompts : echoes;
            const uint64_t gap = began - lastLanded_;
            t.total_ns += gap;
            t.count++;
            if (gap > t.max_ns) t.max_ns = gap;
        }
        if (line_.empty() && c == 'D' && !started_) {
            // The first bit of this character left one character time ago.
            startCandidate_ = now - uart_.char_time_ns();
            inAtStart_ = in_ - 1;
            outAtStart_ = out_;
            peerAtStart_ = peer_;
        }
        Send(std::string(1, char(c)));
        if (c != '\r') {
            line_ += char(c);
            return;
        }
        std::string text;
        text.swap(line_);
        std::string answer;
        if (text[0] == 'S') {
            requests++;
            answer = Reply(text);
        }
        answer += '>';
        if (answer.size() > 1 && answer_ns_) {
            peer_ += answer_ns_;
            sim::schedule_in(answer_ns_, [this, answer] { Send(answer); });
        } else {
            Send(answer);
        }
        if (text == "DS X") {
            if (started_ && requests > 0) {
                // The pass ends with this prompt's last bit at the board.
                passEnd = lineFree_;
                passStart = passStartAt_;
                passIn = in_ - passIn_;
                passOut = out_ - passOut_;
                passPeer = peer_ - passPeerAt_;
                passRequests = requests;
                done = true;
            } else if (!started_) {
                started_ = true;
                requests = 0;
                passStartAt_ = startCandidate_;
                passIn_ = inAtStart_;
                passOut_ = outAtStart_;
                passPeerAt_ = peerAtStart_;
            }
        }
    }

    // "S LLBB RRRR CCCC 0003[OOOO KKKK FFFF]NNNN|SUM": value i of level L,
    // block B at offset O is L * 0x1000 + B * 0x100 + O + i, two, four or
    // eight digits for formats 9, 10, 12; the DD-level counts are bytes.
    std::string Reply(const std::string& text) {
        unsigned level, block, row, column, offset, kind, format, count, sum;
        size_t bar = text.rfind('|');
        if (bar == std::string::npos ||
            std::sscanf(text.c_str(), "S %2x%2x %4x %4x 0003[%4x %4x %4x]%4x|%4x", &level, &block, &row, &column,
                        &offset, &kind, &format, &count, &sum) != 9 ||
            Sum(text.substr(0, bar + 1)) != sum) {
            badRequests++;
            return std::string();
        }
        const int digits = format == 9 ? 2 : format == 12 ? 8 : 4;
        const unsigned n = level == 0 ? count / 2 : count;
        const uint64_t mask = (uint64_t(1) << (4 * digits)) - 1;
        std::string body = "R{";
        char value[16];
        for (unsigned i = 0; i < n; i++) {
            std::snprintf(value, sizeof value, "%s%0*llX", i ? " " : "", digits,
                          static_cast<unsigned long long>((level * 0x1000u + block * 0x100u + offset + i) & mask));
            body += value;
        }
        body += "}|";
        char tail[8];
        std::snprintf(tail, sizeof tail, "%04X\r", Sum(body));
        return body + tail;
    }

    void Send(const std::string& s) {
        const uint64_t now = sim::now_ns();
        // The model paces these one character time apart after whatever it
        // still holds: the same sum gives when the last one lands.
        if (lineFree_ < now) lineFree_ = now;
        lineFree_ += s.size() * uart_.char_time_ns();
        out_ += s.size();
        lastLanded_ = lineFree_;
        afterPrompt_ = s.back() == '>';
        uart_.receive(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }

    sim::Uart& uart_;
    uint64_t answer_ns_;
    std::string line_;
    uint64_t in_ = 0, out_ = 0, peer_ = 0, lineFree_ = 0, lastLanded_ = 0;
    bool afterPrompt_ = false;
    bool started_ = false;
    uint64_t startCandidate_ = 0, inAtStart_ = 0, outAtStart_ = 0, peerAtStart_ = 0;
    uint64_t passStartAt_ = 0, passIn_ = 0, passOut_ = 0, passPeerAt_ = 0;
};

struct Result {
    bool whole = false;
    int requests = 0, bad = 0;
    uint64_t pass_ns = 0, peer_ns = 0, in = 0, out = 0, char_ns = 0;
    Peer::Turnaround echoes, prompts;
};

Result OnePass(long baud, uint64_t answer_ns) {
    Result r;
    char tmpl[] = "/tmp/signfw-ddpass-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return r;
    sim::set_data_dir(dir);
    sim::monitor::Settings s;
    s.console = "none";
    sim::monitor::power_on(s);
    if (monConnect() != 0) return r;
    {
        auto board = std::make_unique<sim::Board>();
        auto stack = std::make_unique<CDDSerialStack>();
        auto driver = std::make_unique<CZ5SerialDriver>();
        CSerialDirection direction;
        static TX_EVENT_FLAGS_GROUP rx;
        rx = TX_EVENT_FLAGS_GROUP{};
        driver->SetDirection(&direction, 1);
        driver->SetEventFlags(&rx);
        serial_double::drivers[1] = driver.get();
        serial_double::direction = &direction;
        Peer peer(board->uart1(), answer_ns);

        support::BoardRun run;
        run.interrupts = true;
        run.until_done = true;
        run.ticks = RunTicks(baud);
        run.booted = [] { tx_event_flags_create(&rx, const_cast<CHAR*>("RX_EVENT_FLAGS")); };
        const DiagLayout layout = DiagLayout::Factory();
        support::RunOnBoard(run, [&] {
            // Built anew, so that its "DIAG_MUTEX" is made in this kernel (an
            // assignment would keep the last pass's, gone with its kernel,
            // and every reply would be dropped for want of the lock).
            g_DiagDB.~CNotifications();
            new (&g_DiagDB) CNotifications();
            if (g_DiagDB.CreateDatabase(layout.b, 16, 16) != 0) return;
            // As the serial port's set-up and the communication task do it.
            driver->Initialize(1, int(baud), 8, 0x1121, 65535);
            stack->ConfigureDriver(driver.get());
            while (!peer.done) {
                ULONG got = 0;
                tx_event_flags_get(&rx, kRxEvent, TX_OR_CLEAR, &got, 100);
                while (stack->Poll()) {
                }
            }
        });
        r.whole = peer.done;
        r.requests = peer.passRequests;
        r.bad = peer.badRequests;
        r.pass_ns = peer.passEnd - peer.passStart;
        r.peer_ns = peer.passPeer;
        r.in = peer.passIn;
        r.out = peer.passOut;
        r.char_ns = board->uart1().char_time_ns();
        r.echoes = peer.echoes;
        r.prompts = peer.prompts;
        serial_double::reset();
    }
    sim::monitor::power_off();
    std::string cmd = std::string("rm -rf ") + dir;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> rates;
    uint64_t answer_ns = 0;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--baud") && i + 1 < argc) {
            rates.push_back(std::strtol(argv[++i], nullptr, 10));
        } else if (!std::strcmp(argv[i], "--answer-us") && i + 1 < argc) {
            answer_ns = std::strtoull(argv[++i], nullptr, 10) * 1000;
        } else {
            std::fprintf(stderr, "usage: %s [--baud RATE ...] [--answer-us N]\n", argv[0]);
            return 2;
        }
    }
    if (rates.empty()) rates = {115200, 19200};
    std::printf("%8s %5s %7s %7s %10s %10s %10s %10s %7s  goal\n", "baud", "reqs", "to DD", "from DD", "char us",
                "pass s", "line s", "peer s", "ratio");
    for (long baud : rates) {
        const Result r = OnePass(baud, answer_ns);
        if (!r.whole) {
            std::printf("%8ld  no whole pass within %d ticks\n", baud, RunTicks(baud));
            continue;
        }
        // Ten bits a byte at the nominal rate.
        const double line = double(r.in + r.out) * 10.0 / double(baud);
        const double pass = double(r.pass_ns) / 1e9, peer = double(r.peer_ns) / 1e9;
        std::printf("%8ld %5d %7llu %7llu %10.3f %10.4f %10.4f %10.4f %7.4f  <= 1.10 x (line + peer)%s%s\n", baud,
                    r.requests, static_cast<unsigned long long>(r.in), static_cast<unsigned long long>(r.out),
                    double(r.char_ns) / 1e3, pass, line, peer, pass / (line + peer),
                    r.requests == kRequests ? "" : "  (expected 71 requests)",
                    r.bad ? "  (requests with a wrong sum)" : "");
        auto mean_us = [](const Peer::Turnaround& t) {
            return t.count ? double(t.total_ns) / 1e3 / double(t.count) : 0.0;
        };
        std::printf(
            "%8s board's turnaround: %.4f s; after an echo %llu times, mean %.1f us, max %.1f us;"
            " after a prompt %llu times, mean %.1f us, max %.1f us\n",
            "", double(r.echoes.total_ns + r.prompts.total_ns) / 1e9, static_cast<unsigned long long>(r.echoes.count),
            mean_us(r.echoes), double(r.echoes.max_ns) / 1e3, static_cast<unsigned long long>(r.prompts.count),
            mean_us(r.prompts), double(r.prompts.max_ns) / 1e3);
        std::fflush(stdout);
    }
    return 0;
}
