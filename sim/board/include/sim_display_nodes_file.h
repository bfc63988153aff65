// display-nodes.txt: one node of the display a line, "PORT TYPE ADDRESS
// [key=value ...]", '#' starts a comment. TYPE is one of logic panel mlc
// pixel repeater module; the keys set a record's data words (static=,
// dynamic=, various=, created=: hexadecimal 16-bit words separated by
// commas), a fault (fault=silent, crc, health, wrong-size, read-locked,
// write-locked) and the boot-load status words (micro=, bl-status=). A
// module node also gives what the module-test registers of its output line
// (its address) answer: the ID byte (id=, decimal) and the pixels whose LEDs
// are open (dead=X,Y;X,Y in sign coordinates, decimal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum class NodeFault { None, Silent, Crc, Health, WrongSize, ReadLocked, WriteLocked };

// The device type of a display module, the last of the link's types.
constexpr unsigned kModuleNodeType = 5;

struct NodeSpec {
    unsigned port = 0;
    unsigned type = 0;  // 0 logic .. 5 module, the link's device types
    unsigned address = 0;
    // Data words from word 6 of the record of each kind (1 static, 2
    // dynamic, 3 various, 4 controller created); empty: the defaults.
    std::vector<uint16_t> records[5];
    NodeFault fault = NodeFault::None;
    std::optional<uint16_t> micro;                    // word 10 of the static record
    std::optional<uint16_t> bl_status;                // word 21 of the static record
    std::optional<uint8_t> module_id;                 // a module's ID byte
    std::vector<std::pair<unsigned, unsigned>> dead;  // (column, row) of the sign
};

struct NodesFile {
    std::vector<NodeSpec> nodes;
    std::vector<std::string> errors;  // one line per refused line or key
};

// Reads the text (name: how the error lines call it). A line with a bad
// port, type or address, or one naming a node an earlier line gave, is
// refused whole; an unknown key or bad value is refused alone, and the node
// keeps the rest.
NodesFile parse_display_nodes(const std::string& text, const std::string& name = "display-nodes.txt");

// The file's name of a device type (0 logic .. 5 module); null for others.
const char* node_type_name(unsigned type);

}  // namespace sim
