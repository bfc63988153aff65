/*
 * Simulates the 16-bit register block of the display logic and keeps the configuration block that
 * DMA channel 1 delivers. Writes are stored in regs_ and recorded, and a strobe write runs the
 * module command set up before it. Reads return the stored value except at a few addresses, where
 * read16 composes the answer from module results, the programmed revision or overrides. Byte
 * accesses are built on the 16-bit ones, with the high byte at the even address.
 */
#include "sim_display_logic.h"
#include "sim_record.h"

#include "fpga_model.h"
#include "hw/byteorder.h"
#include "hw/display_logic.h"
#include "sim_kernel.h"

namespace sim {

namespace dl = hw::display_logic;

namespace {
// Offset of the colour depth in the layout block, which follows the
// 2,048-byte register block in what channel 1 delivers.
constexpr size_t kDepthOffset = 2048 + 20;
}  // namespace

uint16_t DisplayLogic::read16(uint32_t addr) const {
    switch (addr) {
        case dl::kMemoryMap:
            // The control register's high byte shows above the codes, so that
            // a read-modify-write of the control keeps the module type.
            return uint16_t((regs_[(dl::kControl - dl::kBase) / 2] & 0xFF00) | maps_);
        case dl::kRevision: {
            uint16_t programmed = fpga::revision();
            // A negative revision_ means no override; otherwise it replaces the logic bits, and
            // bits 4 to 7 still come from the programmed revision.
            uint16_t logic = revision_ >= 0 ? uint16_t(revision_ & dl::kRevisionLogicMask)
                                            : uint16_t(programmed & dl::kRevisionLogicMask);
            return uint16_t(refresh_ << dl::kRevisionRefreshShift | (programmed & 0xF0) | logic);
        }
        case dl::kData: {
            // The last value written to the strobe register selects which data is read here.
            uint16_t index = regs_[(dl::kStrobe - dl::kBase) / 2];
            if (modules_.has_data(index)) return modules_.data(index);
            return dvi_ ? dl::kDataDviSignal : 0;
        }
        case dl::kIdResult: return modules_.id_result();
        // The logic reports the display it drives: the programmed geometry.
        case dl::kDisplayColumns: return display_columns_ ? display_columns_ : regs_[(dl::kColumns - dl::kBase) / 2];
        case dl::kDisplayRows: return display_rows_ ? display_rows_ : regs_[(dl::kRows - dl::kBase) / 2];
        default: return regs_[(addr - dl::kBase) / 2];
    }
}

// Command and argument must be in place before the strobe write, which takes them from regs_ to
// run the modules.
void DisplayLogic::write16(uint32_t addr, uint16_t v) {
    regs_[(addr - dl::kBase) / 2] = v;
    record(writes_, std::pair<uint32_t, uint16_t>(addr, v));
    if (addr == dl::kStrobe && (v == dl::kStrobeIdTest || v == dl::kStrobeLod))
        modules_.run(regs_[(dl::kModuleCommand - dl::kBase) / 2], regs_[(dl::kModuleArgument - dl::kBase) / 2], v);
}

uint32_t DisplayLogic::bus_read(uint32_t addr, unsigned width) {
    uint32_t even = addr & ~1u;
    if (width == 1) {
        uint16_t v = read16(even);
        return (addr & 1) ? (v & 0xFF) : (v >> 8);
    }
    if (width == 2 && !(addr & 1)) return read16(addr);
    fault("display logic read of another width or alignment");
}

void DisplayLogic::bus_write(uint32_t addr, unsigned width, uint32_t value) {
    uint32_t even = addr & ~1u;
    if (width == 1) {
        // The other byte is taken from regs_, not from read16, so that computed read values are
        // not written back. With 0x1234 stored, writing 0xAB to the odd address gives 0x12AB.
        uint16_t v = regs_[(even - dl::kBase) / 2];
        v = (addr & 1) ? uint16_t((v & 0xFF00) | (value & 0xFF)) : uint16_t((v & 0x00FF) | (value & 0xFF) << 8);
        write16(even, v);
    } else if (width == 2 && !(addr & 1)) {
        write16(addr, uint16_t(value));
    } else {
        fault("display logic write of another width or alignment");
    }
}

uint16_t DisplayLogic::reg(uint32_t addr) const { return regs_[((addr & ~1u) - dl::kBase) / 2]; }

void DisplayLogic::take_block(const uint8_t* data, size_t n) {
    block_.assign(data, data + n);
    blocks_++;
}

// Falls back to 24 when the block is shorter than 2,070 bytes or gives a depth of zero.
unsigned DisplayLogic::colour_depth() const {
    if (block_.size() < kDepthOffset + 2) return 24;
    unsigned d = bo::get_be16(block_.data() + kDepthOffset);
    return d ? d : 24;
}

// The revision and geometry overrides survive, and the modules are not touched.
void DisplayLogic::reset() {
    for (uint16_t& r : regs_) r = 0;
    writes_.clear();
    block_.clear();
    blocks_ = 0;
}

}  // namespace sim
