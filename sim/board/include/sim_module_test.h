// The display modules as the display logic's module-test registers reach
// them: per output line, the ID byte its modules answer and the pixels whose
// LEDs are open (dead), in sign coordinates. The display logic asks it when
// the firmware strobes a command; the display's node descriptions fill it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim_display_nodes_file.h"

namespace sim {

class ModuleTestPort {
public:
    struct Line {
        uint8_t id = 0;                                   // 0: nothing connected
        std::vector<std::pair<unsigned, unsigned>> dead;  // (column, row) of the sign
    };
    static constexpr unsigned kLines = 16;

    void set_line(unsigned line, const Line& l) { lines_[line % kLines] = l; }
    const Line& line(unsigned line) const { return lines_[line % kLines]; }
    void clear() {
        for (Line& l : lines_) l = Line{};
    }
    // The lines as the display's module nodes describe them: a module
    // node's address is its output line; its id= is what the line's ID
    // command answers and its dead pixels join the line's. A silent module
    // leaves its line unconnected; a line no module gives an ID has none.
    void describe(const std::vector<NodeSpec>& modules);

    // A strobed command: `command` line and operation, `argument` type and
    // module count, `strobe` the ID/test or LOD strobe. Fills what the data
    // and ID registers read afterwards.
    void run(uint16_t command, uint16_t argument, uint16_t strobe);
    uint16_t id_result() const { return id_result_; }
    // The data word at index (0 beyond what the command produced).
    uint16_t data(uint16_t index) const;
    // Whether the last command produced the word at index.
    bool has_data(uint16_t index) const;
    unsigned commands() const { return commands_; }

private:
    void lod(unsigned line, unsigned plane, unsigned type, unsigned modules);

    Line lines_[kLines];
    uint16_t id_result_ = 0;
    uint16_t test_result_ = 0;
    std::vector<uint16_t> words_;
    unsigned commands_ = 0;
};

}  // namespace sim
