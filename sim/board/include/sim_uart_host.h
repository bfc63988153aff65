// Joins a UART model to the host: a pseudo-terminal or a TCP port on
// 127.0.0.1. A reader thread hands received bytes to the model through
// post_from_host; transmitted bytes are written to the host side directly.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace sim {

class Uart;

class UartHostLink {
public:
    // "pty", "tcp:PORT"; null for "none" or on failure (reason in `error`).
    static std::unique_ptr<UartHostLink> open(const std::string& spec, Uart& uart, std::string* error = nullptr);
    ~UartHostLink();
    UartHostLink(const UartHostLink&) = delete;
    UartHostLink& operator=(const UartHostLink&) = delete;
    // The pseudo-terminal's path, or "127.0.0.1:PORT".
    const std::string& name() const { return name_; }

private:
    UartHostLink(Uart& uart) : uart_(uart) {}
    void reader();
    void send(uint8_t c);

    Uart& uart_;
    std::string name_;
    bool tcp_ = false;
    int fd_ = -1;          // pty master, or the listening socket
    int slave_fd_ = -1;    // held open so the master never sees a hang-up
    std::atomic<int> client_{-1};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace sim
