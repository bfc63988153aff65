// Joins a UART model to the host: a pseudo-terminal or a TCP port on
// 127.0.0.1. A reader thread hands received bytes to the model through
// post_from_host; transmitted bytes are written to the host side directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class Uart;

class UartHostLink {
public:
    // "pty", "tcp:PORT"; null for "none" or on failure (reason in `error`).
    static std::unique_ptr<UartHostLink> open(const std::string& spec, Uart& uart, std::string* error = nullptr);
    // The same endpoint for any byte stream: `on_bytes` runs on the reader
    // thread with what the host sent; send() writes to the host.
    using Receiver = std::function<void(const std::vector<uint8_t>&)>;
    static std::unique_ptr<UartHostLink> open_stream(const std::string& spec, Receiver on_bytes,
                                                     std::string* error = nullptr);
    void send(uint8_t c);
    ~UartHostLink();
    UartHostLink(const UartHostLink&) = delete;
    UartHostLink& operator=(const UartHostLink&) = delete;
    // The pseudo-terminal's path, or "127.0.0.1:PORT".
    const std::string& name() const { return name_; }

private:
    UartHostLink() = default;
    void reader();

    Uart* uart_ = nullptr;
    Receiver on_bytes_;
    std::string name_;
    bool tcp_ = false;
    int fd_ = -1;          // pty master, or the listening socket
    int slave_fd_ = -1;    // held open so the master never sees a hang-up
    std::atomic<int> client_{-1};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace sim
