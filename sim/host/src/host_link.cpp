#include "sim_host_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>


namespace sim {

std::unique_ptr<HostLink> HostLink::open(const std::string& spec, Receiver on_bytes, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<HostLink>();
    };
    if (spec == "none") return fail("");
    std::unique_ptr<HostLink> link(new HostLink());
    link->on_bytes_ = std::move(on_bytes);
    if (spec == "pty") {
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
        link->slave_fd_ = ::open(path, O_RDWR | O_NOCTTY);
        termios t{};
        if (tcgetattr(link->slave_fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(link->slave_fd_, TCSANOW, &t);
        }
    } else if (spec.rfind("tcp:", 0) == 0) {
        int port = std::atoi(spec.c_str() + 4);
        if (port <= 0 || port > 65535) return fail("bad port in " + spec);
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
            if (s >= 0) ::close(s);
            return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
        }
        link->tcp_ = true;
        link->fd_ = s;
        link->name_ = "127.0.0.1:" + std::to_string(port);
    } else {
        return fail("unknown host endpoint " + spec);
    }
    if (pipe(link->wake_) != 0) return fail("no pipe");
    HostLink* self = link.get();
    link->thread_ = std::thread([self] { self->reader(); });
    return link;
}

HostLink::~HostLink() {
    if (on_close_) on_close_();
    if (wake_[1] >= 0) {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {fd_, slave_fd_, client_.load(), wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void HostLink::keep_backlog(size_t bytes) {
    std::lock_guard<std::mutex> g(client_m_);
    backlog_limit_ = bytes;
    while (backlog_.size() > backlog_limit_) backlog_.pop_front();
}

// Device context: a host that does not keep up loses bytes, as a line would.
void HostLink::send(uint8_t c) {
    if (!tcp_) {
        if (fd_ >= 0) (void)!::write(fd_, &c, 1);
        return;
    }
    std::lock_guard<std::mutex> g(client_m_);
    int fd = client_.load();
    if (fd >= 0) {
        (void)!::send(fd, &c, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (backlog_limit_ > 0) {
        backlog_.push_back(c);
        if (backlog_.size() > backlog_limit_) backlog_.pop_front();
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
    backlog_.clear();
    size_t done = 0;
    while (done < kept.size()) {
        ssize_t n = ::send(fd, kept.data() + done, kept.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
    client_ = fd;
}

void HostLink::reader() {
    for (;;) {
        int data_fd = tcp_ ? client_.load() : fd_;
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {data_fd >= 0 ? data_fd : fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[0].revents) return;
        if (tcp_ && data_fd < 0) {
            if (p[1].revents & POLLIN) accept_client();
            continue;
        }
        if (!(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        uint8_t buf[256];
        ssize_t n = ::read(data_fd, buf, sizeof buf);
        if (n <= 0) {
            if (tcp_) {
                std::lock_guard<std::mutex> g(client_m_);
                ::close(data_fd);
                client_ = -1;
            }
            continue;
        }
        on_bytes_(std::vector<uint8_t>(buf, buf + n));
    }
}

}  // namespace sim
