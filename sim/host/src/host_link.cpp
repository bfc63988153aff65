/*
 * Carries bytes between a simulated board connector and the host, through a pseudo-terminal or a
 * one-client TCP socket on the loopback. open() makes the endpoint or takes over the one a
 * previous run left, then starts a thread that runs reader(), which passes incoming bytes to the
 * receiver; send() carries the board's bytes the other way. The TCP client and the backlog are
 * shared between those two sides, so client_m_ guards them. Before a restart, hand_over_all()
 * stops each registered link's reader and records its descriptors, which the next run picks up
 * under the same role and spec.
 */
#include "sim_host_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "sim_host_handover.h"

namespace sim {

namespace {

// The links that are board connectors, for the hand-over at a restart.
std::mutex g_connectors_m;
// Guarded by g_connectors_m. Links opened with an empty role are not entered here and so do not
// outlive a restart.
std::set<HostLink*>& connectors() {
    static std::set<HostLink*> s;
    return s;
}

// Raw mode keeps the terminal layer from echoing bytes back or translating line ends. A descriptor
// that is not a terminal, or -1, is left alone because tcgetattr fails on it.
void set_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

}  // namespace

// The descriptors a previous run handed over: a pty master and its held
// slave, or a listening socket and its client (-1: none).
bool HostLink::adopt(const std::string& spec, const std::vector<int>& fds) {
    // The order of the pair matches what hand_over_all() writes. The fields are set after the
    // checks have passed, so a false return leaves the link blank and open() goes on to build a
    // new endpoint.
    if (fds.size() != 2 || fds[0] < 0) return false;
    struct stat sb {};
    if (spec == "pty") {
        const char* path = ::isatty(fds[0]) ? ptsname(fds[0]) : nullptr;
        if (!path) return false;
        name_ = path;
        fd_ = fds[0];
        slave_fd_ = fds[1];
        return true;
    }
    if (::fstat(fds[0], &sb) != 0 || !S_ISSOCK(sb.st_mode)) return false;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fds[0], reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    tcp_ = true;
    fd_ = fds[0];
    client_ = fds[1];
    name_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    return true;
}

// Returns null on failure with the reason in *error, if the caller gave one. The spec "none" also
// returns null, but with an empty reason, which is how a caller tells "not wanted" from "failed".
std::unique_ptr<HostLink> HostLink::open(const std::string& spec, Receiver on_bytes, std::string* error,
                                         const std::string& role) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<HostLink>();
    };
    if (spec == "none") return fail("");
    std::unique_ptr<HostLink> link(new HostLink());
    link->on_bytes_ = std::move(on_bytes);
    link->role_ = role;
    link->spec_ = spec;
    std::vector<int> kept = role.empty() ? std::vector<int>() : take_handed_over(role, spec);
    if (!kept.empty() && link->adopt(spec, kept)) {
        // The connector as the previous run left it.
    } else if (spec == "pty") {
        int m = posix_openpt(O_RDWR | O_NOCTTY);
        if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
            if (m >= 0) ::close(m);
            return fail("no pseudo-terminal");
        }
        const char* path = ptsname(m);
        if (!path) {
            ::close(m);
            return fail("no pseudo-terminal name");
        }
        link->name_ = path;
        link->fd_ = m;
        // The link holds the slave side open itself: without an open slave, reads on the master
        // fail with EIO as soon as the last terminal program closes it.
        link->slave_fd_ = ::open(path, O_RDWR | O_NOCTTY);
        set_raw(link->slave_fd_);
    } else if (spec.rfind("tcp:", 0) == 0) {
        int port = std::atoi(spec.c_str() + 4);
        // atoi gives 0 for text that is not a number, so this range check refuses that too.
        if (port <= 0 || port > 65535) return fail("bad port in " + spec);
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Lets a new run bind the port while connections of an earlier one still linger in
        // TIME_WAIT.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
            // The text is fetched before close(), which may change errno.
            std::string why = std::strerror(errno);
            if (s >= 0) ::close(s);
            return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
        }
        link->tcp_ = true;
        link->fd_ = s;
        link->name_ = "127.0.0.1:" + std::to_string(port);
    } else {
        return fail("unknown host endpoint " + spec);
    }
    if (pipe(link->wake_) != 0) return fail("no pipe");
    HostLink* self = link.get();
    // The thread starts after the descriptors, the receiver and the wake pipe are in place, since
    // reader() uses them from its first pass.
    link->thread_ = std::thread([self] { self->reader(); });
    if (!role.empty()) {
        std::lock_guard<std::mutex> g(g_connectors_m);
        connectors().insert(self);
    }
    return link;
}

// Wakes the reader's poll through the pipe and waits for the thread to end. A second call finds
// nothing to join and returns. It must not run on the reader thread, which cannot join itself.
void HostLink::stop_reader() {
    if (wake_[1] >= 0) {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
}

// Must run before prepare_restart_descriptors(), which writes the recorded descriptors into the
// environment. Locks are taken in the order g_connectors_m, then client_m_.
void HostLink::hand_over_all() {
    std::lock_guard<std::mutex> g(g_connectors_m);
    for (HostLink* l : connectors()) {
        if (l->handed_over_) continue;
        // With the reader gone, nothing can accept or close a client while the pair is being
        // recorded.
        l->stop_reader();
        std::lock_guard<std::mutex> c(l->client_m_);
        hand_over(l->role_, l->spec_, {l->fd_, l->tcp_ ? l->client_.load() : l->slave_fd_});
        l->handed_over_ = true;
    }
}

// The link leaves the set first, so a hand-over running beside this cannot pick up a link that is
// going away. The reader is joined before the descriptors it polls are closed.
HostLink::~HostLink() {
    {
        std::lock_guard<std::mutex> g(g_connectors_m);
        connectors().erase(this);
    }
    if (on_close_) on_close_();
    stop_reader();
    // Descriptors that were handed over stay open, because the next program image uses them.
    if (!handed_over_)
        for (int fd : {fd_, slave_fd_, client_.load()})
            if (fd >= 0) ::close(fd);
    for (int fd : {wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

// Sets how many bytes are kept for a TCP client that has not connected yet; 0 keeps none. Lowering
// the limit drops the oldest bytes first.
void HostLink::keep_backlog(size_t bytes) {
    std::lock_guard<std::mutex> g(client_m_);
    backlog_limit_ = bytes;
    while (backlog_.size() > backlog_limit_) backlog_.pop_front();
}

// Device context: a host that does not keep up loses bytes, as a line would.
void HostLink::send(const uint8_t* bytes, size_t n) {
    if (handed_over_ || n == 0) return;
    if (!tcp_) {
        if (fd_ >= 0) (void)!::write(fd_, bytes, n);
        return;
    }
    std::lock_guard<std::mutex> g(client_m_);
    // The lock keeps the reader from closing this client between the load and the send.
    int fd = client_.load();
    if (fd >= 0) {
        (void)!::send(fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (backlog_limit_ > 0) {
        // With a limit of 4 and 3 bytes held, 2 new ones make 5, and the oldest one is dropped.
        backlog_.insert(backlog_.end(), bytes, bytes + n);
        while (backlog_.size() > backlog_limit_) backlog_.pop_front();
    }
}

void HostLink::accept_client() {
    int fd = ::accept(fd_, nullptr, nullptr);
    if (fd < 0) return;
    // Bytes go out one at a time, as the line gives them: none may wait
    // for the peer's acknowledgement of the one before.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> g(client_m_);
    // What was said before anyone listened comes first.
    std::vector<uint8_t> kept(backlog_.begin(), backlog_.end());
    // The backlog goes to one client; the next one does not get it again.
    backlog_.clear();
    size_t done = 0;
    while (done < kept.size()) {
        // This send may wait for the peer, unlike the one in send(). client_m_ is held throughout,
        // so newer board bytes cannot overtake the backlog.
        ssize_t n = ::send(fd, kept.data() + done, kept.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
    // Published last, even if the backlog broke off: the reader then finds the broken connection
    // on its next read and closes it.
    client_ = fd;
}

// Thread body. TCP has two states: without a client it watches the listening socket, with one it
// watches that client, so a second caller waits in the listen queue until the first has gone.
void HostLink::reader() {
    for (;;) {
        int data_fd = tcp_ ? client_.load() : fd_;
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {data_fd >= 0 ? data_fd : fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        // Checked before the data, so a stop request wins even when bytes are waiting.
        if (p[0].revents) return;
        if (tcp_ && data_fd < 0) {
            if (p[1].revents & POLLIN) accept_client();
            continue;
        }
        // Hang-up and error count as readable, so that the read below reports the end of the
        // connection.
        if (!(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        uint8_t buf[256];
        ssize_t n = ::read(data_fd, buf, sizeof buf);
        if (n <= 0) {
            if (tcp_) {
                std::lock_guard<std::mutex> g(client_m_);
                ::close(data_fd);
                // Cleared under the same lock as the close, or send() could write to a descriptor
                // number already reused for something else. The next pass listens again.
                client_ = -1;
            }
            continue;
        }
        // The receiver runs on this thread with up to 256 bytes and without client_m_ held, so it
        // may call send().
        on_bytes_(std::vector<uint8_t>(buf, buf + n));
    }
}

}  // namespace sim
