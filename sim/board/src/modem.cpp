/*
 * Answers AT commands arriving on a UART and drives its carrier detect line. Each byte goes
 * through from_line(), which echoes and collects it until a carriage return; command() then works
 * through the line and replies once through answer(). Carrier detect is on while a command forces
 * it and no drop has come since.
 */
#include "sim_modem.h"
#include "sim_record.h"

#include <cctype>

#include "sim_uart.h"

namespace sim {

HayesModem::HayesModem(Uart& uart) : uart_(uart) {
    uart_.set_sink([this](uint8_t c) { from_line(c); });
    update_dcd();
}

// The sink captures this, so it must not outlive the modem.
HayesModem::~HayesModem() { uart_.set_sink(nullptr); }

void HayesModem::send(const std::string& s) { uart_.receive(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

void HayesModem::update_dcd() {
    dcd_ = dcd_forced_ && !dropped_;
    uart_.set_dcd(dcd_);
}

void HayesModem::from_line(uint8_t c) {
    if (echo_) send(std::string(1, char(c)));
    if (c == '\r') {
        std::string line = line_;
        line_.clear();
        if (line.size() >= 2 && std::toupper(uint8_t(line[0])) == 'A' && std::toupper(uint8_t(line[1])) == 'T')
            command(line);
        return;
    }
    if (c == '\n') return;
    if (c == 8 && !line_.empty()) {
        line_.pop_back();
        return;
    }
    // A line no modem would take: keep the last part only.
    if (line_.size() >= 256) line_.erase(0, 128);
    line_ += char(c);
}

void HayesModem::command(const std::string& line) {
    record(commands_, line);
    if (line.size() > 2) init_strings_++;
    bool error = false;
    for (size_t i = 2; i < line.size(); i++) {
        char c = char(std::toupper(uint8_t(line[i])));
        // Leaves i on the last digit taken, so the loop's own increment moves past it. No digits
        // give 0: E alone means E0.
        auto number = [&]() {
            int n = 0;
            while (i + 1 < line.size() && std::isdigit(uint8_t(line[i + 1]))) n = n * 10 + (line[++i] - '0');
            return n;
        };
        if (c == ' ') continue;
        if (c == '&') {
            if (++i >= line.size()) {
                error = true;
                break;
            }
            char f = char(std::toupper(uint8_t(line[i])));
            int n = number();
            if (f == 'F') {
                echo_ = verbal_ = true;
                dcd_forced_ = false;
            } else if (f == 'C') {
                // &C0 or a bare &C forces carrier detect on and undoes an earlier drop; any other
                // number ends the forcing.
                dcd_forced_ = n == 0;
                if (dcd_forced_) dropped_ = false;
            }
            continue;  // &D, &K, &W and the rest are taken as they come
        }
        if (c == 'S') {  // Sn=v or Sn?
            number();
            if (i + 1 < line.size() && (line[i + 1] == '=' || line[i + 1] == '?')) {
                i++;
                number();
            }
            continue;
        }
        if (c == 'E')
            echo_ = number() != 0;
        else if (c == 'V')
            verbal_ = number() != 0;
        else if (c == 'Z') {
            number();
            echo_ = verbal_ = true;
        } else if (std::isalpha(uint8_t(c)))
            number();
        else {
            // Parsing stops here, but settings already made stay: ATE0? turns the echo off and
            // still answers ERROR.
            error = true;
            break;
        }
    }
    update_dcd();
    if (error)
        answer("ERROR", "4");
    else
        answer("OK", "0");
    if (trace_) trace_(line + (error ? " -> ERROR" : " -> OK") + (dcd_ ? ", carrier detect on" : ""));
}

void HayesModem::answer(const std::string& verbal, const char* numeric) {
    // Uses the setting the line has just made, so ATV0 is itself answered with the numeric "0".
    send(verbal_ ? "\r\n" + verbal + "\r\n" : std::string(numeric) + "\r");
}

void HayesModem::drop_carrier() {
    dropped_ = true;
    // Taken before update_dcd() overwrites it, so the trace can tell a real change.
    bool was = dcd_;
    update_dcd();
    answer("NO CARRIER", "3");
    if (trace_) trace_(std::string("carrier lost") + (was ? ", carrier detect off" : ""));
}

}  // namespace sim
