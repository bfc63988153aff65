// A Hayes-style modem on a UART's line, in command mode: it echoes what it
// is sent (E1), answers each "AT" command line with a result code (verbal,
// or numeric after V0), and drives the UART's carrier-detect input: forced
// on by &C0, following the carrier by &C1 (the factory setting, &F). A
// dropped carrier is reported with NO CARRIER and, whatever &C says, keeps
// carrier detect off until the next command line that sets &C0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Uart;

class HayesModem {
public:
    // Takes over the UART's line: what it transmits reaches the modem.
    explicit HayesModem(Uart& uart);
    ~HayesModem();
    HayesModem(const HayesModem&) = delete;
    HayesModem& operator=(const HayesModem&) = delete;

    // The carrier goes (device context): NO CARRIER, carrier detect off.
    void drop_carrier();
    bool dcd() const { return dcd_; }
    // The latest command lines received (without "AT"'s line end), in order
    // (sim_record.h).
    const std::vector<std::string>& commands() const { return commands_; }
    // Command lines that set the modem up: every one but the bare "AT" probe.
    int init_strings() const { return init_strings_; }
    // Each command line and the modem's answer, as a user watches them.
    void set_trace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

private:
    void from_line(uint8_t c);
    void command(const std::string& line);
    void answer(const std::string& verbal, const char* numeric);
    void send(const std::string& s);
    void update_dcd();

    Uart& uart_;
    std::string line_;
    bool echo_ = true, verbal_ = true;
    bool dcd_forced_ = false, dropped_ = false;
    bool dcd_ = false;
    std::vector<std::string> commands_;
    int init_strings_ = 0;
    std::function<void(const std::string&)> trace_;
};

}  // namespace sim
