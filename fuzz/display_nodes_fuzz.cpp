// display-nodes.txt as a user writes it: whatever the text, every refused
// line is named, the nodes it gives answer a transfer with the request's
// header, a silent node answers nothing, and no node is given twice (a line
// that replaces a flawed one takes its place).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "sim_display_nodes.h"
#include "support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    sim::NodesFile f = sim::parse_display_nodes(text);
    for (const std::string& e : f.errors) FUZZ_CHECK(e.rfind("display-nodes.txt:", 0) == 0, "an error names the file");
    sim::DisplayNodes nodes;
    std::set<std::tuple<unsigned, unsigned, unsigned>> given;
    for (const sim::NodeSpec& n : f.nodes) {
        FUZZ_CHECK(n.type < 6 && n.port < 8, "type and port in range");
        FUZZ_CHECK(given.emplace(n.port, n.type, n.address).second, "each node once");
        nodes.add(n);
    }
    for (const sim::NodeSpec& n : f.nodes) {
        for (uint32_t command : {0x1BC07u, 0x1BC0Au}) {
            for (uint32_t kind = 1; kind <= 4; kind++) {
                sim::DiagTransfer t;
                t.ports = 1u << n.port;
                t.words = {0x1FB01, command, n.type, n.address, 0, 3, kind, 0, 0};
                sim::DiagReply r = nodes.exchange(t);
                if (n.fault == sim::NodeFault::Silent) {
                    FUZZ_CHECK(r.words.empty() && r.status == 0, "a silent node answers nothing");
                    continue;
                }
                FUZZ_CHECK(r.words.size() >= 6, "a reply has its header");
                FUZZ_CHECK(r.words[1] == n.type && r.words[2] == n.address && r.words[5] == kind, "header echoed");
            }
        }
    }
    return 0;
}
