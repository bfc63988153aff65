/*
 * Reads the text that describes the display's nodes, one node per line, into NodeSpec entries and
 * a list of error messages. parse_display_nodes() splits each line into port, type, address and
 * optional key=value fields, with number(), words() and pixels() checking the values. A line whose
 * first three fields fail yields no node, while a bad key costs just that key. Those helpers write
 * to their output only on success, so a refused value leaves the spec as it was.
 */
#include "sim_display_nodes_file.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

namespace sim {

namespace {

// The position is the type number used in NodeSpec and by node_type_name(), so the order must
// stay.
const char* const kTypes[] = {"logic", "panel", "mlc", "pixel", "repeater", "module"};
// Indexed by record kind, which starts at 1; loops must skip the null entry.
const char* const kRecords[] = {nullptr, "static", "dynamic", "various", "created"};

struct FaultName {
    const char* name;
    NodeFault fault;
};
const FaultName kFaults[] = {{"silent", NodeFault::Silent},          {"crc", NodeFault::Crc},
                             {"health", NodeFault::Health},          {"wrong-size", NodeFault::WrongSize},
                             {"read-locked", NodeFault::ReadLocked}, {"write-locked", NodeFault::WriteLocked}};

bool number(const std::string& s, int base, unsigned long limit, unsigned long* out) {
    if (s.empty() || s.size() > 10) return false;
    std::string t = s;
    if (base == 16 && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    if (t.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(t.c_str(), &end, base);
    // strtoul takes signs and wraps "-1" to a huge value, hence the sign check. A number too large
    // for it comes back as the maximum and fails the limit.
    if (*end != '\0' || t[0] == '-' || t[0] == '+' || v > limit) return false;
    *out = v;
    return true;
}

bool words(const std::string& s, std::vector<uint16_t>* out) {
    std::vector<uint16_t> w;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ',')) {
        unsigned long v = 0;
        // An empty item, as in "12,,3", fails in number().
        if (!number(item, 16, 0xFFFF, &v) || w.size() >= 300) return false;
        w.push_back(uint16_t(v));
    }
    if (w.empty()) return false;
    *out = std::move(w);
    return true;
}

// "X,Y;X,Y": decimal pixel coordinates of the sign.
bool pixels(const std::string& s, std::vector<std::pair<unsigned, unsigned>>* out) {
    std::vector<std::pair<unsigned, unsigned>> p;
    if (s.empty() || s.back() == ';') return false;  // an empty last pair
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ';')) {
        // Splitting at the first comma makes "1,2,3" fail, as number() then gets "2,3".
        size_t comma = item.find(',');
        unsigned long x = 0, y = 0;
        if (comma == std::string::npos || !number(item.substr(0, comma), 10, 0xFFFF, &x) ||
            !number(item.substr(comma + 1), 10, 0xFFFF, &y) || p.size() >= 1000)
            return false;
        p.emplace_back(unsigned(x), unsigned(y));
    }
    if (p.empty()) return false;
    *out = std::move(p);
    return true;
}

}  // namespace

const char* node_type_name(unsigned type) { return type < 6 ? kTypes[type] : nullptr; }

NodesFile parse_display_nodes(const std::string& text, const std::string& name) {
    NodesFile file;
    // A node given twice would leave one of its lines silently unused. A line
    // with a refused key does not hold its node: the corrected line that
    // follows it is taken in its place.
    struct Given {
        int line;
        size_t index;  // in file.nodes
        bool clean;
    };
    std::map<std::tuple<unsigned, unsigned, unsigned>, Given> given;
    std::istringstream lines(text);
    std::string line;
    int number_of_line = 0;
    while (std::getline(lines, line)) {
        number_of_line++;
        std::string where = name + ":" + std::to_string(number_of_line) + ": ";
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string port, type, address;
        if (!(fields >> port)) continue;  // blank or comment
        if (!(fields >> type >> address)) {
            file.errors.push_back(where + "refused: a line needs PORT TYPE ADDRESS");
            continue;
        }
        NodeSpec n;
        unsigned long v = 0;
        if (!number(port, 10, 7, &v)) {
            file.errors.push_back(where + "refused: bad port \"" + port + "\"");
            continue;
        }
        n.port = unsigned(v);
        int t = -1;
        for (int i = 0; i < 6; i++)
            if (type == kTypes[i]) t = i;
        if (t < 0) {
            file.errors.push_back(where + "refused: unknown type \"" + type + "\"");
            continue;
        }
        n.type = unsigned(t);
        if (!number(address, 10, 0xFFFF, &v)) {
            file.errors.push_back(where + "refused: bad address \"" + address + "\"");
            continue;
        }
        n.address = unsigned(v);
        // emplace keeps an existing entry, so first may describe an earlier line; fresh says
        // whether this line is the first for its node. The index is the place the node takes in
        // file.nodes when it is pushed below.
        auto [first, fresh] =
            given.emplace(std::make_tuple(n.port, n.type, n.address), Given{number_of_line, file.nodes.size(), true});
        // Only an earlier line without refused keys blocks this one.
        if (!fresh && first->second.clean) {
            file.errors.push_back(where + "refused: node given on line " + std::to_string(first->second.line));
            continue;
        }
        // Comparing error counts at the end tells whether this line had a refused key.
        const size_t errors_before = file.errors.size();
        std::string kv;
        while (fields >> kv) {
            size_t eq = kv.find('=');
            // Without an equals sign the whole field is the key and the value is empty, which none
            // of the known keys accepts.
            std::string key = kv.substr(0, eq), value = eq == std::string::npos ? "" : kv.substr(eq + 1);
            bool known = false, good = false;
            for (int k = 1; k <= 4; k++)
                if (key == kRecords[k]) known = true, good = words(value, &n.records[k]);
            if (key == "fault") {
                known = true;
                for (const FaultName& f : kFaults)
                    if (value == f.name) n.fault = f.fault, good = true;
            } else if (key == "id" || key == "dead") {
                known = true;
                if (n.type != kModuleNodeType) {
                    file.errors.push_back(where + "\"" + key + "\" is for module nodes, refused");
                    // The message is already given, so the general check below is skipped.
                    continue;
                }
                if (key == "dead") {
                    good = pixels(value, &n.dead);
                } else {
                    // Decimal here, while micro and bl-status are hexadecimal: "10" is 10 for id
                    // and 16 for micro.
                    good = number(value, 10, 0xFF, &v);
                    if (good) n.module_id = uint8_t(v);
                }
            } else if (key == "micro" || key == "bl-status") {
                known = true;
                good = number(value, 16, 0xFFFF, &v);
                if (good) (key == "micro" ? n.micro : n.bl_status) = uint16_t(v);
            }
            if (!known)
                file.errors.push_back(where + "unknown key \"" + key + "\" refused");
            else if (!good)
                file.errors.push_back(where + "bad value for \"" + key + "\" refused");
        }
        const bool clean = file.errors.size() == errors_before;
        if (fresh) {
            // The node is kept even with refused keys, so that its good keys still count.
            first->second.clean = clean;
            file.nodes.push_back(std::move(n));
        } else {
            first->second.line = number_of_line;
            first->second.clean = clean;
            // The later line replaces the whole node in its old place; good keys from the earlier
            // line do not carry over.
            file.nodes[first->second.index] = std::move(n);
        }
    }
    return file;
}

}  // namespace sim
