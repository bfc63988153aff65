// The board's command-line options: one table with each option's form, help
// text and check. The board reads values through host_option (sim_host.h);
// this decides whether a command line may boot at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct OptionCheck {
    enum Outcome { kRun, kHelp, kBad };
    Outcome outcome = kRun;
    std::string message;  // kBad: the one line that says what is wrong
};

// Checks `args` (everything after the program name): every option known,
// given once, with a well-formed value; "--help" asks for the help text.
OptionCheck check_options(const std::vector<std::string>& args);
// Usage line and one line per option.
std::string options_help(const std::string& program);

// "xx:xx:xx:xx:xx:xx" (hex digits of either case) into six bytes.
bool parse_mac(const std::string& text, uint8_t out[6]);

// signfw: checks the process's own command line; prints the help and exits 0
// when asked for it, or prints one line and exits 2 when it is malformed.
void accept_host_options();

}  // namespace sim
