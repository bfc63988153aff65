// A byte stream joined to the host: a pseudo-terminal or a TCP port on
// 127.0.0.1. A reader thread hands what the host sent to the owner; send()
// writes to the host side directly. The board joins its UARTs and the
// monitor its console through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class HostLink {
public:
    // "pty", "tcp:PORT"; null for "none" or on failure (reason in `error`).
    // `on_bytes` runs on the reader thread with what the host sent. A link
    // with a `role` ("uart0", "console", ...) is one of the board's
    // connectors: it outlives the board's restarts (hand_over_all), and
    // opening it again after one takes the same pseudo-terminal or
    // listening socket, with its connected client.
    using Receiver = std::function<void(const std::vector<uint8_t>&)>;
    static std::unique_ptr<HostLink> open(const std::string& spec, Receiver on_bytes, std::string* error = nullptr,
                                          const std::string& role = "");
    // Stops every link with a role and hands its descriptors to the run
    // after the restart; the links then only wait to be destroyed.
    static void hand_over_all();
    void send(uint8_t c) { send(&c, 1); }
    void send(const uint8_t* bytes, size_t n);
    // TCP: the last `bytes` sent while no client is connected are kept and
    // go to the next client when it connects (0, the default: dropped).
    void keep_backlog(size_t bytes);
    // Runs when the link closes, before it is gone (owners stop sending).
    void set_on_close(std::function<void()> f) { on_close_ = std::move(f); }
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;
    // The pseudo-terminal's path, or "127.0.0.1:PORT".
    const std::string& name() const { return name_; }

private:
    HostLink() = default;
    void reader();
    void accept_client();
    bool adopt(const std::string& spec, const std::vector<int>& fds);
    void stop_reader();

    Receiver on_bytes_;
    std::function<void()> on_close_;
    std::string name_;
    std::string role_;
    std::string spec_;
    std::atomic<bool> handed_over_{false};
    bool tcp_ = false;
    int fd_ = -1;        // pty master, or the listening socket
    int slave_fd_ = -1;  // held open so the master never sees a hang-up
    std::atomic<int> client_{-1};
    std::mutex client_m_;  // the client's coming and going against send()
    std::deque<uint8_t> backlog_;
    size_t backlog_limit_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace sim
