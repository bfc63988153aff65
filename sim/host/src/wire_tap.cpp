/*
 * Joins a Wire to a host TAP interface. A reader thread passes frames it reads from the device to
 * the sink, while send writes to the same descriptor on the caller's thread. start takes over a
 * kept descriptor or opens a new one, makes the wake pipe and then starts the reader. stop runs
 * the other way: it wakes the reader through the pipe, joins it and closes the descriptors last.
 * running_ both keeps the loop going and answers up.
 */
#include "sim_wire_tap.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim_host_handover.h"
#include "sim_wire.h"

namespace sim {

namespace {

// Longer than any frame the board takes: what is longer still is cut and
// the controller marks it too long all the same.
constexpr size_t kReadBytes = 65536;

class TapWire : public Wire {
public:
    explicit TapWire(std::string name) : name_(std::move(name)) {}
    ~TapWire() override { stop(); }

    bool start(Sink sink) override {
        stop();
        // A restart keeps the device: closing it would take it away from
        // the host, its addresses with it.
        std::vector<int> kept = take_handed_over(kRole, name_);
        int fd = kept.empty() ? open_device() : kept[0];
        if (fd < 0) return false;
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) < 0) {
            ::close(fd);
            return fail("cannot make its pipe");
        }
        hand_over(kRole, name_, {fd});
        // Set before the thread starts, as read_loop uses fd_ and tests running_ at once.
        fd_ = fd;
        running_ = true;
        reader_ = std::thread([this, sink = std::move(sink)] { read_loop(sink); });
        return true;
    }

    // Never waits: a frame the device cannot take now is dropped, as a
    // full transmit queue drops it.
    void send(const uint8_t* frame, size_t length) override {
        if (fd_ < 0) return;
        if (::write(fd_, frame, length) < 0) dropped_++;
    }

    bool up() const override { return running_; }

    void stop() override {
        // Tests the thread, not running_: a reader that ended on a device error has cleared
        // running_ but must still be joined and its descriptors closed.
        if (!reader_.joinable()) return;
        running_ = false;
        const char c = 0;
        if (::write(wake_[1], &c, 1) < 0) {
        }
        // The reader uses fd_ and wake_ without a lock, so they may be closed only after it has
        // ended.
        reader_.join();
        hand_over(kRole, name_, {});
        ::close(fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        fd_ = wake_[0] = wake_[1] = -1;
    }

private:
    static constexpr const char* kRole = "tap";

    int open_device() {
        int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            fail("cannot open /dev/net/tun");
            return -1;
        }
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        // The zeroed last byte ends the name; with IFNAMSIZ 16, anything past 15 characters is
        // cut.
        std::strncpy(ifr.ifr_name, name_.c_str(), IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
            fail("cannot attach");
            ::close(fd);
            return -1;
        }
        return fd;
    }

    bool fail(const char* what) {
        std::fprintf(stderr, "TAP %s: %s: %s\n", name_.c_str(), what, std::strerror(errno));
        return false;
    }

    void read_loop(const Sink& sink) {
        std::vector<uint8_t> buffer(kReadBytes);
        while (running_) {
            struct pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents) break;
            if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
            if (!(p[0].revents & POLLIN)) continue;
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            // The sink gets its own copy, so the buffer can be reused. A failed or empty read just
            // goes back to poll.
            if (n > 0) sink(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
        }
        running_ = false;
    }

    std::string name_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::atomic<unsigned> dropped_{0};
    std::thread reader_;
};

}  // namespace

std::unique_ptr<Wire> make_tap_wire(const std::string& name) { return std::make_unique<TapWire>(name); }

}  // namespace sim
