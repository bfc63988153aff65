/*
 * Checks the command line against one table of options and prints the help from the same table.
 * accept_host_options() is the entry: it passes the arguments to check_options(), which looks each
 * name up, finds its value and has well_formed() judge it by the option's kind. It returns if the
 * line is good and otherwise ends the process, after the help or an error message. The values are
 * not stored here, so nothing but the verdict leaves the check.
 */
#include "sim_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "sim_host.h"

namespace sim {

namespace {

// The kind selects the test in well_formed() and the wording in expected(). A new kind needs a
// case in the first, since a value of a kind without one is refused.
enum class Kind { kFlag, kText, kEndpoint, kSerial0, kConsole, kCard, kNumber, kMac, kPortMap, kFace, kNet };

// One row of the table. Its strings are literals, so the pointers stay valid for the whole run.
struct Option {
    const char* name;
    Kind kind;
    const char* value;  // how the value is written in the help
    const char* help;
    // Both bounds are themselves allowed values.
    long low = 0, high = 0;  // kNumber
};

// The help lists the rows in this order. An option of an existing kind needs just a new row here
// to be accepted and documented.
const Option kOptions[] = {
    {"help", Kind::kFlag, "", "print these options and exit"},
    {"data", Kind::kText, "DIR", "the board's data folder (default: data)"},
    {"card", Kind::kCard, "default|none", "start with the card SDCARD.IMG in the data folder, or with none"},
    {"console", Kind::kConsole, "stdio|pty|tcp:PORT|none", "the boot monitor's console (default: stdio)"},
    {"edid", Kind::kCard, "default|none",
     "the video input's EDID EEPROM, backed by edid.bin in the data folder (read-only: write-protected), or none"},
    {"uart0", Kind::kSerial0, "pty|tcp:PORT|none|modem", "serial port 0, or a modem on it (default: pty)"},
    {"uart1", Kind::kEndpoint, "pty|tcp:PORT|none", "serial port 1 (default: pty)"},
    {"flash-bytes", Kind::kNumber, "N", "size of the flash file store (tfs.img) in bytes (default: 16777216)", 65536,
     1L << 30},
    {"address", Kind::kNumber, "N", "the sign address switch, 0 to 255 (default: 1)", 0, 255},
    {"frames", Kind::kText, "DIR", "also keep every changed sign face as a numbered PNG in DIR"},
    {"face", Kind::kFace, "light|frame",
     "face.png and the frames show the light output (the frame dimmed as the display link says; default) or the frame "
     "as sent"},
    {"can", Kind::kEndpoint, "pty|tcp:PORT|none", "the CAN bus, as candump-style lines (default: none)"},
    {"light-level", Kind::kNumber, "N", "the on-board light sensor's reading (default: 400)", 0, 65535},
    {"board-temp", Kind::kNumber, "C", "the board's temperature in degrees Celsius (default: 25)", -55, 125},
    {"mac", Kind::kMac, "XX:XX:XX:XX:XX:XX",
     "the board's Ethernet address (ETHERADD; default: the environment's, else 02:53:46:57:00:01)"},
    {"time-scale", Kind::kNumber, "N", "the board's clock runs N times the host's (default: 1)", 1, 1000},
    {"clock", Kind::kEndpoint, "pty|tcp:PORT|none",
     "lines that move the board's clock on: \"advance SECONDS\" runs that much board time as fast as the host can, "
     "then answers \"at SECONDS\" (default: none)"},
    {"port-map", Kind::kPortMap, "PORT=PORT,...", "host ports for the network's ports, e.g. 3001=13001,53=15353"},
    {"net", Kind::kNet, "sockets|slirp|tap:NAME|none",
     "what carries the network: Ethernet frames through the board's driver to a user-mode network on the host's "
     "loopback (default), to the TAP device NAME, or to no wire (link down); or host sockets on 127.0.0.1"},
    {"pcap", Kind::kText, "FILE", "write every Ethernet frame on the wire, both ways, to FILE (pcap, board time)"},
};

// Matches the whole name, without the leading dashes; abbreviations are not found.
const Option* find(const std::string& name) {
    for (const Option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// Takes decimal digits with an optional minus sign; a plus sign, blanks and a lone "-" are
// refused. For the range -55 to 125, "-55" passes and "-56" does not.
bool number(const std::string& text, long low, long high) {
    // The length limit keeps the value well inside a 64-bit long, so strtol cannot overflow there.
    if (text.empty() || text.size() > 12) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9') return false;
    long v = std::strtol(text.c_str(), nullptr, 10);
    return v >= low && v <= high;
}

// A network interface's name as the kernel takes it: 1-15 characters, no
// slash, blank or colon, and not a directory's dot names.
bool interface_name(const std::string& name) {
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\0') return false;
    return true;
}

// "tcp:5000" passes; "tcp:" and "tcp:0" do not.
bool tcp_port(const std::string& text) { return text.rfind("tcp:", 0) == 0 && number(text.substr(4), 1, 65535); }

// "FROM=TO,...": each firmware port once, both sides 1-65535.
bool port_map(const std::string& text) {
    std::set<std::string> from;
    size_t at = 0;
    // The comparison includes the end of the text, so an empty text or a trailing comma yields one
    // more, empty item, which is refused for lacking "=". In "3001=13001,53=15353" the first comma
    // is at 10, the second item starts at 11 and ends at 19, and at = 20 ends the loop.
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        std::string a = item.substr(0, eq), b = item.substr(eq + 1);
        if (a[0] == '-' || b[0] == '-' || !number(a, 1, 65535) || !number(b, 1, 65535)) return false;
        // The port is compared as a number written afresh, so "053" and "53" count as the same
        // one. Host ports are not compared and may repeat.
        if (!from.insert(std::to_string(std::atol(a.c_str()))).second) return false;
        at = end + 1;
    }
    return true;
}

// Judges the form of a value, not whether it can be used: a path need not exist and a port may be
// taken.
bool well_formed(const Option& o, const std::string& v) {
    switch (o.kind) {
        case Kind::kFlag: return true;
        case Kind::kText: return !v.empty();
        case Kind::kCard: return v == "default" || v == "none";
        case Kind::kFace: return v == "light" || v == "frame";
        case Kind::kEndpoint: return v == "pty" || v == "none" || tcp_port(v);
        case Kind::kSerial0: return v == "pty" || v == "none" || v == "modem" || tcp_port(v);
        case Kind::kConsole: return v == "stdio" || v == "pty" || v == "none" || tcp_port(v);
        case Kind::kNumber: return number(v, o.low, o.high);
        case Kind::kPortMap: return port_map(v);
        case Kind::kNet:
            // "tap:" with nothing after it fails, because interface_name() refuses an empty name.
            return v == "sockets" || v == "slirp" || v == "none" ||
                   (v.rfind("tap:", 0) == 0 && interface_name(v.substr(4)));
        case Kind::kMac: {
            uint8_t b[6];
            // A station address: the group bit of the first byte is clear.
            return parse_mac(v, b) && (b[0] & 1) == 0;
        }
    }
    return false;
}

// Completes the "expected ..." part of an error message.
std::string expected(const Option& o) {
    switch (o.kind) {
        case Kind::kNumber: return "a number from " + std::to_string(o.low) + " to " + std::to_string(o.high);
        case Kind::kMac: return "a unicast address XX:XX:XX:XX:XX:XX";
        case Kind::kText: return "a path";
        case Kind::kPortMap: return "FIRMWARE=HOST[,FIRMWARE=HOST...], each port 1-65535, each firmware port once";
        case Kind::kNet: return "sockets, slirp, none or tap:NAME (an interface name of 1-15 characters)";
        // For the remaining kinds the help column already spells out the choices, such as
        // "pty|tcp:PORT|none".
        default: return std::string(o.value);
    }
}

OptionCheck bad(const std::string& why) { return OptionCheck{OptionCheck::kBad, why}; }

}  // namespace

// Reads six two-digit hex bytes separated by colons, in either letter case. On false, out is
// untouched, because the whole text is checked before a byte is stored. Group addresses pass here;
// well_formed() is what refuses them for --mac.
bool parse_mac(const std::string& text, uint8_t out[6]) {
    if (text.size() != 17) return false;
    for (size_t i = 0; i < 17; i++) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // Each byte takes three characters, so positions 2, 5, 8, 11 and 14 must be colons and the
        // others hex digits. Byte i therefore starts at i * 3: in "02:53:46:57:00:01" byte 2 is
        // read from position 6 and is 0x46.
        if (i % 3 == 2 ? c != ':' : !hex) return false;
    }
    for (int i = 0; i < 6; i++) out[i] = uint8_t(std::strtoul(text.substr(size_t(i) * 3, 2).c_str(), nullptr, 16));
    return true;
}

// Expects the arguments without the program name and stops at the first bad one. A request for
// help is just noted, so an error elsewhere on the line takes precedence over it.
OptionCheck check_options(const std::vector<std::string>& args) {
    std::set<std::string> seen;
    bool help = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        // Values were already consumed with their options, so whatever stands here must be an
        // option; a bare "--" is not one.
        if (a.rfind("--", 0) != 0 || a.size() == 2) return bad("unexpected argument '" + a + "'");
        size_t eq = a.find('=');
        std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const Option* o = find(name);
        if (!o) return bad("unknown option --" + name + " (--help lists the options)");
        // The name is compared without its value, so "--net=none --net slirp" is refused as a
        // repeat.
        if (!seen.insert(name).second) return bad("--" + name + " is given twice");
        std::string value;
        if (o->kind == Kind::kFlag) {
            if (eq != std::string::npos) return bad("--" + name + " takes no value");
            help = help || name == "help";
            continue;
        }
        // Both "--name=value" and "--name value" are taken. An empty value after "=" gets this far
        // and is left to well_formed(), which refuses it for each kind that takes a value.
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
        } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
            // Steps past the value so that the loop does not take it for an argument of its own.
            value = args[++i];
        } else {
            return bad("--" + name + " needs a value: " + expected(*o));
        }
        if (!well_formed(*o, value)) return bad("--" + name + " '" + value + "': expected " + expected(*o));
    }
    return help ? OptionCheck{OptionCheck::kHelp, ""} : OptionCheck{};
}

std::string options_help(const std::string& program) {
    std::string out = "Usage: " + program +
                      " [options]\n"
                      "Boots the sign firmware on the simulated board. Options:\n";
    for (const Option& o : kOptions) {
        // The value is an empty string for flags, which then get no trailing blank.
        std::string form = std::string("  --") + o.name + (*o.value ? std::string(" ") + o.value : "");
        // Help texts start in column 36: "  --help" has 8 characters and is padded with 28 blanks.
        // A form of 36 or more is followed by two blanks instead, and its text starts further
        // right.
        if (form.size() < 36)
            form.resize(36, ' ');
        else
            form += "  ";
        out += form + o.help + "\n";
    }
    return out;
}

// Returns only when the command line is well formed and help was not asked for. Help goes to
// stdout with exit status 0, an error to stderr with status 2.
void accept_host_options() {
    const std::vector<std::string>& argv = host_argv();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept;
    // "/opt/bin/signfw" becomes "signfw".
    std::string program = argv.empty() ? "signfw" : argv[0].substr(argv[0].rfind('/') + 1);
    // An empty argv is passed on as it is, since begin() + 1 would lie beyond its end.
    OptionCheck c = check_options(argv.empty() ? argv : std::vector<std::string>(argv.begin() + 1, argv.end()));
    if (c.outcome == OptionCheck::kHelp) {
        std::fputs(options_help(program).c_str(), stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    if (c.outcome == OptionCheck::kBad) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), c.message.c_str());
        std::exit(2);
    }
}

}  // namespace sim
