// The TAP wire in a network namespace of the test's own: a frame the host
// sends on the device reaches the wire's sink from its reader thread, one
// the board sends reaches the host's side of the device, and a stopped wire
// carries nothing. Skipped where no private namespace can be made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "sim_wire.h"
#include "sim_wire_tap.h"

namespace {

std::string g_no_namespace;
constexpr const char* kDevice = "sfwtap0";
// How long a frame may take through the host's kernel before the test
// gives up on it (a failure, not a pace).
constexpr int kWaitMs = 5000;

bool write_file(const char* path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    return bool(f.flush());
}

std::string make_namespace() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNET) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "cannot map the user into the new namespace";
    }
    if (access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun";
    return "";
}

bool set_up(const char* name) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return ok;
}

// A raw socket on the device's host side, taking only the test's type.
constexpr uint16_t kTestType = 0x88B5;  // local experimental EtherType

int packet_socket(const char* name) {
    int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kTestType));
    if (s < 0) return -1;
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(kTestType);
    a.sll_ifindex = int(if_nametoindex(name));
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

std::vector<uint8_t> test_frame(uint8_t tag, size_t length) {
    std::vector<uint8_t> f(length, tag);
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x02}, src[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    f[12] = kTestType >> 8;
    f[13] = kTestType & 0xFF;
    return f;
}

struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> frames;
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(kWaitMs), [&] { return frames.size() >= n; });
    }
};

class TapWire : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_no_namespace.empty()) GTEST_SKIP() << "no private network namespace here: " << g_no_namespace;
    }
};

TEST_F(TapWire, CarriesFramesBothWaysUntilStopped) {
    auto wire = sim::make_tap_wire(kDevice);
    EXPECT_FALSE(wire->up()) << "nothing before start";
    Received got;
    ASSERT_TRUE(wire->start([&](std::vector<uint8_t> frame) {
        std::lock_guard<std::mutex> g(got.m);
        got.frames.push_back(std::move(frame));
        got.cv.notify_all();
    }));
    EXPECT_TRUE(wire->up());
    ASSERT_TRUE(set_up(kDevice));
    int s = packet_socket(kDevice);
    ASSERT_GE(s, 0) << std::strerror(errno);

    // Host to board: whatever else the host's kernel sends, the test's frame
    // arrives whole.
    const std::vector<uint8_t> out = test_frame(0x5A, 100);
    ASSERT_EQ(::send(s, out.data(), out.size(), 0), ssize_t(out.size()));
    bool seen = false;
    for (size_t n = 1; !seen && got.wait_for(n); n++) {
        std::lock_guard<std::mutex> g(got.m);
        seen = got.frames[n - 1] == out;
    }
    EXPECT_TRUE(seen) << "the host's frame reached the sink";

    // Board to host.
    const std::vector<uint8_t> in = test_frame(0xA5, 64);
    wire->send(in.data(), in.size());
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kWaitMs), 1) << "the board's frame reached the host";
    std::vector<uint8_t> buffer(2000);
    const ssize_t n = ::recv(s, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? size_t(n) : 0);
    EXPECT_EQ(buffer, in);

    wire->stop();
    EXPECT_FALSE(wire->up());
    size_t before;
    {
        std::lock_guard<std::mutex> g(got.m);
        before = got.frames.size();
    }
    ::send(s, out.data(), out.size(), 0);  // the device is gone with the wire: refused or lost
    std::lock_guard<std::mutex> g(got.m);
    EXPECT_EQ(got.frames.size(), before) << "no sink call after stop()";
    ::close(s);
}

TEST_F(TapWire, ADeviceThatCannotBeMadeDoesNotStart) {
    // Two wires cannot hold the same device.
    auto first = sim::make_tap_wire(kDevice);
    ASSERT_TRUE(first->start([](std::vector<uint8_t>) {}));
    auto second = sim::make_tap_wire(kDevice);
    EXPECT_FALSE(second->start([](std::vector<uint8_t>) {}));
    EXPECT_FALSE(second->up());
    second->send(test_frame(1, 60).data(), 60);  // harmless
    first->stop();
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: a new user namespace needs a single-threaded process.
    g_no_namespace = make_namespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
