#include "sim_module_test.h"

#include <algorithm>

#include "hw/display_logic.h"

namespace sim {

namespace dl = hw::display_logic;

namespace {

// How a module's LED drivers are wired to its LOD bits: bit k of a module
// (k below 64 for the 8x8 modules of type 4, below 128 for the 16x16 of
// type 8) is the LED at this column (counted from the module's right edge)
// and row. The 16-row module's bit 41 sits one row lower than its
// neighbours.
std::pair<unsigned, unsigned> Wiring(unsigned k, unsigned type) {
    if (type == 4) {
        unsigned m = 63 - k;
        return {7 - m % 8, 7 - k / 8};
    }
    unsigned m = 127 - k;
    unsigned fromRight = m < 64 ? 15 - m % 8 : 7 - m % 8;
    unsigned row = k == 41 ? 3 : 7 - (k % 64) / 8;
    return {fromRight, row};
}

}  // namespace

void ModuleTestPort::describe(const std::vector<NodeSpec>& modules) {
    clear();
    std::vector<bool> silent(kLines, false);
    for (const NodeSpec& m : modules) {
        if (m.address >= kLines) continue;
        Line& l = lines_[m.address];
        if (m.fault == NodeFault::Silent) silent[m.address] = true;
        if (m.module_id) l.id = *m.module_id;
        l.dead.insert(l.dead.end(), m.dead.begin(), m.dead.end());
    }
    for (unsigned line = 0; line < kLines; line++)
        if (silent[line]) lines_[line] = Line{};
}

void ModuleTestPort::run(uint16_t command, uint16_t argument, uint16_t strobe) {
    commands_++;
    const unsigned line = command >> 8, op = command & 0xFF;
    const unsigned type = argument >> 8, modules = argument & 0xFF;
    const Line& l = lines_[line % kLines];
    words_.clear();
    if (strobe == dl::kStrobeIdTest && op == dl::kOpModuleId) {
        id_result_ = uint16_t(l.id << 8);
    } else if (strobe == dl::kStrobeIdTest && op % dl::kOpStep == 0 && op >= dl::kOpStep) {
        unsigned test = op / dl::kOpStep - 1;
        bool known = line < dl::kTestLines && test < dl::kTestsPerLine;
        test_result_ = l.id && known ? dl::kModuleTestSignatures[line * dl::kTestsPerLine + test] : 0;
    } else if (strobe == dl::kStrobeLod && op % dl::kOpStep == 0 && op >= dl::kOpStep) {
        lod(line, op / dl::kOpStep - 1, type, modules);
    }
}

void ModuleTestPort::lod(unsigned line, unsigned plane, unsigned type, unsigned modules) {
    if (type != 4 && type != 8) return;
    const Line& l = lines_[line % kLines];
    const unsigned bitsPer = type == 4 ? 64 : 128, width = type == 4 ? 8 : 16;
    words_.assign(modules * bitsPer / 16, 0);
    if (!l.id) return;
    // Every colour of a dead pixel is open; a 16-row module's odd planes
    // are its lower eight rows.
    const unsigned top = line * (type == 4 ? 8 : 16) + (type == 8 && plane % 2 ? 8 : 0);
    if (type == 4 && plane % 2) return;
    for (unsigned i = 0; i < modules * bitsPer; i++) {
        auto [fromRight, row] = Wiring(i % bitsPer, type);
        unsigned column = modules * width - 1 - (fromRight + width * (i / bitsPer));
        if (std::find(l.dead.begin(), l.dead.end(), std::make_pair(column, top + row)) != l.dead.end())
            words_[i / 16] = uint16_t(words_[i / 16] | 1u << (i % 16));
    }
}

bool ModuleTestPort::has_data(uint16_t index) const {
    return (index == dl::kStrobeTestResult && commands_) || index < words_.size();
}

uint16_t ModuleTestPort::data(uint16_t index) const {
    if (index == dl::kStrobeTestResult) return test_result_;
    return index < words_.size() ? words_[index] : 0;
}

}  // namespace sim
