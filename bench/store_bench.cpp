// A large file stored while the sign runs, on the wall clock as signfw runs:
// the display's frames per second and the round trip of a status request on
// serial port 1, on an idle sign and while a host sends a 3 MB file over TCP
// and the sign stores it on the card.
// Usage: bench_store [idle seconds, default 5]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fpga_model.h"
#include "fx_card.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "sim_netstack.h"
#include "tx_api.h"

// Runs the whole simulated sign in this process and plays two hosts against it, one asking for
// status on the serial line and one uploading a file over TCP. main() sets up the board, card and
// network port, boots the kernel and waits for the first serial answer. It then measures three
// windows in turn, idle, upload and store, each from a cleared Probe and a noted frame count that
// figures() turns into rates. The upload runs on a second thread in send_file(), which moves
// main() from window to window through `phase`. Both links share frame(), write_all() and
// read_reply().
extern "C" void tx_application_define(void*);

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The sign command protocol's frames (type in the low nibble, tag above).
constexpr uint8_t kData = 0, kStatus = 3, kLarge = 5, kLargeReply = 6;
// Returns the byte that brings the sum to zero modulo 256. A status request with tag 1 starts 55
// AA 01 00 13, which sums to 0x113, so its check byte is 0xED.
uint8_t sum_check(const uint8_t* p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += p[i];
    return uint8_t(-s);
}
// Builds a six-byte header and, when asked, the data with its own check byte. The length is one
// byte: plain data must be at most 255 bytes, and large data must already be padded to a multiple
// of 255, because the division drops a remainder.
std::vector<uint8_t> frame(uint8_t type, uint8_t tag, const std::vector<uint8_t>& data, bool with_data) {
    uint8_t n = type == kLarge ? uint8_t(data.size() / 255) : uint8_t(data.size());
    std::vector<uint8_t> out = {0x55, 0xAA, 1, n, uint8_t((type & 0x0F) | (tag & 0x0F) << 4)};
    out.push_back(sum_check(out.data(), out.size()));
    if (with_data) {
        out.insert(out.end(), data.begin(), data.end());
        out.push_back(sum_check(data.data(), data.size()));
    }
    return out;
}

// A write may take only part of the buffer, so it goes on from where the last one stopped. An
// error or a zero-length write ends it with false.
bool write_all(int fd, const std::vector<uint8_t>& b) {
    size_t done = 0;
    while (done < b.size()) {
        ssize_t n = ::write(fd, b.data() + done, b.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The next whole reply on `fd` (its data), or false after `timeout` seconds.
bool read_reply(int fd, std::vector<uint8_t>* data, double timeout) {
    // Lives for one call, so bytes read past the returned reply are dropped. Callers therefore
    // send one request and wait for its reply before the next.
    std::vector<uint8_t> buf;
    auto start = Clock::now();
    for (;;) {
        // Tries every offset, so stray bytes before a header are passed over. A header counts only
        // if its check byte matches too.
        for (size_t at = 0; at + 6 <= buf.size(); ++at) {
            if (buf[at] != 0x55 || buf[at + 1] != 0xAA || sum_check(&buf[at], 5) != buf[at + 5]) continue;
            size_t n = buf[at + 3];
            if ((buf[at + 4] & 0x0F) == kLargeReply) {
                // The length counts 255-byte blocks; the data ends at its checksum.
                size_t found = 0;
                // With n = 2 the data is between 256 and 510 bytes long, and the shortest length
                // whose check byte matches is taken.
                for (size_t size = n ? (n - 1) * 255 + 1 : 0; size && size <= n * 255; ++size)
                    if (buf.size() >= at + 6 + size + 1 && sum_check(&buf[at + 6], size) == buf[at + 6 + size]) {
                        found = size;
                        break;
                    }
                // Not enough has arrived yet: leave the scan, read more and start again from the
                // first byte.
                if (!found) break;
                n = found;
            }
            // A reply without data has no data check byte and ends right after its header.
            size_t end = at + 6 + n + (n ? 1 : 0);
            // Stops rather than moving to the next offset, which could take bytes inside this
            // unfinished reply for a header.
            if (buf.size() < end) break;
            data->assign(buf.begin() + long(at) + 6, buf.begin() + long(at) + 6 + long(n));
            return true;
        }
        // Checked after the scan, so a reply that is already complete is returned even when the
        // time is up.
        double left = timeout - seconds_since(start);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // The extra millisecond keeps a remainder below 1 ms from becoming a zero timeout and a
        // busy loop.
        if (::poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
        uint8_t chunk[65536];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) buf.insert(buf.end(), chunk, chunk + n);
    }
}

// Status round trips on the serial line, taken one after another.
struct Probe {
    int fd = -1;
    uint8_t tag = 0;
    // Guards `rtts` and `lost`. It is not recursive, so once(), reset() and figures() must not be
    // called with it held.
    std::mutex m;
    std::vector<double> rtts;
    int lost = 0;
    void once() {
        tag = uint8_t((tag + 1) & 0x0F);
        auto t = Clock::now();
        std::vector<uint8_t> got;
        // A request that cannot be written or is not answered within 20 s counts as lost and
        // leaves no round trip, so it shows in neither the mean nor the maximum.
        bool ok = write_all(fd, frame(kStatus, tag, {}, false)) && read_reply(fd, &got, 20.0);
        // Taken only after the exchange, so the lock is not held during a wait of up to 20 s.
        std::lock_guard<std::mutex> g(m);
        if (ok)
            rtts.push_back(seconds_since(t));
        else
            ++lost;
    }
    void reset() {
        std::lock_guard<std::mutex> g(m);
        rtts.clear();
        lost = 0;
    }
};

struct Figures {
    double fps, rtt_mean, rtt_max;
    size_t rtts;
    int lost;
};

// Turns one window into figures. Round trips of 0.1 s and 0.3 s give a mean of 0.2 and a maximum
// of 0.3; with no answers both stay 0 and nothing is divided by zero. `wall` must be above zero.
Figures figures(Probe& probe, unsigned frames, double wall) {
    std::lock_guard<std::mutex> g(probe.m);
    Figures f{double(frames) / wall, 0, 0, probe.rtts.size(), probe.lost};
    for (double r : probe.rtts) {
        f.rtt_mean += r;
        f.rtt_max = std::max(f.rtt_max, r);
    }
    if (!probe.rtts.empty()) f.rtt_mean /= double(probe.rtts.size());
    return f;
}

void print(const char* what, double wall, const Figures& f) {
    std::printf("%-34s %6.1f s: %6.1f frames/s, status round trip mean %.3f s, max %.3f s (%zu answered, %d lost)\n",
                what, wall, f.fps, f.rtt_mean, f.rtt_max, f.rtts, f.lost);
}

// Returns a connected socket that the caller must close, or -1. Refused attempts are repeated 200
// times, 50 ms apart, so a listener that opens within about ten seconds is still reached.
int connect_tcp(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200; ++i) {
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(s);
    return -1;
}

// Binding to port 0 lets the system pick a port, which getsockname() then reads back. The socket
// is closed so that the port can be bound again; the result is in host byte order.
uint16_t free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Lowest byte first: 0x1234 in two bytes gives 34 12. `bytes` can be at most 4, the width of `x`.
void put_le(std::vector<uint8_t>& v, uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// An extended command in one frame (large when over 255 bytes); its reply's status byte.
int ext(int fd, uint8_t& tag, std::vector<uint8_t> cmd) {
    // The tag belongs to the caller, so numbering runs on across the commands of one connection
    // and wraps from 15 to 0.
    tag = uint8_t((tag + 1) & 0x0F);
    std::vector<uint8_t> f;
    if (cmd.size() <= 255) {
        f = frame(kData, tag, cmd, true);
    } else {
        // Pads with zeros to whole 255-byte blocks, as frame() needs: 256 bytes become 510.
        cmd.resize((cmd.size() + 254) / 255 * 255, 0);
        f = frame(kLarge, tag, cmd, true);
    }
    std::vector<uint8_t> reply;
    // Failures on this side are negative, apart from the sign's own status of 0 to 255: -2 for a
    // failed write, -3 for no reply in time, and -4 to -6 for a reply of 0 to 2 bytes.
    if (!write_all(fd, f)) return -2;
    if (!read_reply(fd, &reply, 300.0)) return -3;
    if (reply.size() < 3) return -4 - int(reply.size());
    return reply[2];
}

// Sends `content` as NAME over TCP; the time the last block (the store) took.
bool send_file(uint16_t port, const std::vector<uint8_t>& content, double* store_wall, double* total_wall,
               std::atomic<int>* phase) {
    int fd = connect_tcp(port);
    if (fd < 0) return false;
    constexpr uint32_t kBlock = 254 * 255 - 8;  // a large frame's most, less the block header
    // Rounds up, so the last block may be short: 3,141,632 bytes make 48 blocks of 64,762 and a
    // 49th of 33,056.
    uint32_t blocks = uint32_t((content.size() + kBlock - 1) / kBlock);
    uint8_t tag = 0;
    std::vector<uint8_t> head = {0x80, 1, 0};
    std::string name = "BIG.BIN";
    // The name field has a fixed width, so the fields after it stay at fixed offsets. The whole
    // command is 131 bytes and goes out as a plain data frame.
    name.resize(110, '\0');
    head.insert(head.end(), name.begin(), name.end());
    put_le(head, uint32_t(std::time(nullptr)), 4);
    // The block count is split: its low 16 bits go here and its high 16 bits at the end of the
    // command.
    put_le(head, blocks & 0xFFFF, 2);
    put_le(head, kBlock, 2);
    put_le(head, uint32_t(content.size()), 4);
    put_le(head, 0, 4);
    put_le(head, blocks >> 16, 2);
    auto t0 = Clock::now();
    int st0 = ext(fd, tag, head);
    bool ok = st0 == 0;
    if (!ok) std::fprintf(stderr, "send: status %d\n", st0);
    // Blocks are numbered from 1. A refused opening command skips the loop, and the first block
    // with a non-zero status ends it.
    for (uint32_t b = 1; ok && b <= blocks; ++b) {
        // Nine bytes precede the content, so a full block is 64,771 bytes, which ext() pads to 255
        // blocks, the most the length byte can hold.
        std::vector<uint8_t> cmd = {0x80, 5, 0};
        put_le(cmd, b, 4);
        cmd.push_back(0);
        cmd.push_back(0);
        size_t from = size_t(b - 1) * kBlock, to = std::min(content.size(), from + kBlock);
        cmd.insert(cmd.end(), content.begin() + long(from), content.begin() + long(to));
        // The last block's reply comes once the file is stored.
        if (b == blocks) phase->store(2);
        auto tb = Clock::now();
        int st = ext(fd, tag, cmd);
        ok = st == 0;
        if (!ok) std::fprintf(stderr, "block %u of %u: status %d\n", b, blocks, st);
        if (b == blocks) *store_wall = seconds_since(tb);
    }
    *total_wall = seconds_since(t0);
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    double idle = argc > 1 ? std::atof(argv[1]) : 5.0;
    // Line buffering lets each result appear as soon as it is printed, even when the output goes
    // to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // mkdtemp() writes the chosen name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/signfw-storebench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    sim::set_data_dir(dir);

    std::string console;
    std::mutex console_m;
    // The sink holds references to `console` and its mutex, so it has to be removed before main()
    // returns.
    sim::monitor::set_console_sink([&](char c) {
        std::lock_guard<std::mutex> g(console_m);
        console += c;
    });
    sim::monitor::Settings settings;
    settings.console = "none";
    sim::monitor::power_on(settings);
    sim::Board board;
    std::string error;
    auto uart = sim::join_uart("pty", board.uart0(), &error);
    if (!uart) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    sim::image_ensure_default(sim::card_image_path());
    board.attach_sd_card(sim::card_image_path()).host.set_card_present(true);
    sim::fpga::install();
    sim::monitor::set_fpga_loader(sim::fpga::program);
    uint16_t port = free_port();
    // Connections meant for the sign's port 3001 use a free host port instead, the one send_file()
    // connects to. The map is set before the kernel boots.
    sim::net::set_port_map({{3001, port}});

    sim::KernelOptions o;
    o.mode = sim::TimeMode::Wall;
    o.low_level_init = _tx_initialize_low_level;
    o.application_define = tx_application_define;
    o.free_memory_bytes = 8u * 1024u * 1024u;
    sim::kernel_boot(o);

    Probe probe;
    probe.fd = ::open(uart->name().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(probe.fd, &t);
    // Raw mode stops the terminal layer from echoing, translating line ends or acting on control
    // characters, which would damage binary frames.
    cfmakeraw(&t);
    tcsetattr(probe.fd, TCSANOW, &t);
    // Booted once the serial port answers (start-up takes a few seconds).
    auto b0 = Clock::now();
    bool up = false;
    while (!up && seconds_since(b0) < 120) {
        probe.once();
        // Locked only after once() has returned, because once() takes the same mutex.
        std::lock_guard<std::mutex> g(probe.m);
        up = !probe.rtts.empty();
    }
    int rc = 0;
    if (!up) {
        std::fprintf(stderr, "the serial port never answered:\n%s\n", console.c_str());
        rc = 1;
    } else {
        // The display settles into its refresh after the boot screens.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // Drops the start-up answers and losses, which would otherwise count against the idle
        // sign.
        probe.reset();
        unsigned f0 = board.frame_memory().frames();
        auto t0 = Clock::now();
        while (seconds_since(t0) < idle) {
            probe.once();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Uses the measured time, since the last probe and pause run past the requested length.
        double wall = seconds_since(t0);
        Figures idle_f = figures(probe, board.frame_memory().frames() - f0, wall);
        print("idle sign", wall, idle_f);

        std::vector<uint8_t> content(3u * 1024u * 1024u - 4096u);
        // A fixed seed gives the same file content on every run.
        std::mt19937 rnd(3);
        for (auto& b : content) b = uint8_t(rnd());
        // 1 while blocks are uploaded, 2 from just before the last block is sent, 0 once
        // send_file() has returned, whether or not it succeeded.
        std::atomic<int> phase{1};
        double store_wall = 0, total_wall = 0;
        bool sent = false;
        std::thread host([&] {
            sent = send_file(port, content, &store_wall, &total_wall, &phase);
            phase = 0;
        });
        // The upload's blocks, then the store, each measured on its own.
        probe.reset();
        f0 = board.frame_memory().frames();
        t0 = Clock::now();
        // Also ends when the phase goes straight to 0, as it does if the transfer fails before its
        // last block.
        while (phase == 1) {
            probe.once();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        wall = seconds_since(t0);
        Figures up_f = figures(probe, board.frame_memory().frames() - f0, wall);
        probe.reset();
        f0 = board.frame_memory().frames();
        t0 = Clock::now();
        // The store's reply may come before the sign has caught up with what
        // it held back: the window is the store or kAfter seconds from its
        // start, whichever is longer.
        constexpr double kAfter = 20.0;
        while (phase == 2 || seconds_since(t0) < kAfter) {
            probe.once();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        wall = seconds_since(t0);
        Figures store_f = figures(probe, board.frame_memory().frames() - f0, wall);
        // The sender's times and result are plain variables, so they are read only after the join.
        host.join();
        print("receiving 3 MB over TCP", total_wall - store_wall, up_f);
        std::printf("the store's reply came after %.1f s\n", store_wall);
        print("storing it on the card, and after", wall, store_f);
        if (!sent) {
            std::fprintf(stderr, "the transfer failed\n");
            rc = 1;
        }
        // Compares the store window with the idle one: 45 frames a second against 60 prints 75%.
        std::printf("store: frame rate %.0f%% of idle, worst status round trip %.3f s\n",
                    100.0 * store_f.fps / idle_f.fps, store_f.rtt_max);
    }
    ::close(probe.fd);
    sim::request_stop(0);
    // The kernel stops before the serial link, the FPGA model and the monitor that it runs on are
    // taken away.
    sim::kernel_shutdown();
    uart.reset();
    sim::fpga::uninstall();
    sim::monitor::power_off();
    sim::monitor::set_console_sink(nullptr);
    std::string rm = "rm -rf " + dir;
    // A failed clean-up is only reported; the exit code still tells how the measurement went.
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return rc;
}
