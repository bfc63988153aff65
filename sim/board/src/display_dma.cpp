/*
 * Simulates the two DMA channels that feed the display: channel 0 copies one or more memory blocks
 * into the frame memory, and channel 1 hands a single block to the display logic. A register write
 * that enables a channel, or sets channel 0's scatter/gather start, schedules an event after the
 * word count times kWordNs. The blocks are read from memory when that event fires, so the buffers
 * must stay mapped until the terminal count is raised. pending_ holds the event ids, with zero for
 * none.
 */
#include "sim_display_dma.h"

#include <cstring>

#include "hw/byteorder.h"
#include "hw/dma.h"
#include "hw/regs.h"
#include "sim_board_regs.h"
#include "sim_display_logic.h"
#include "sim_frame_memory.h"
#include "sim_kernel.h"

namespace sim {

namespace dma = hw::dma;

namespace {
constexpr uint32_t kCh0 = dma::channel(0), kCh1 = dma::channel(1);
}  // namespace

DisplayDma::DisplayDma(DmaStatus& status, DisplayLogic& logic, FrameMemory& frame)
    : status_(status), logic_(logic), frame_(frame) {
    status_.set_display_side(this);
    reset();
    map();
}

DisplayDma::~DisplayDma() {
    unmap();
    // The scheduled callbacks capture this, so none may outlive the object.
    for (uint64_t& id : pending_)
        if (id) cancel_event(id);
    status_.set_display_side(nullptr);
}

void DisplayDma::map() {
    dcr_map(kCh0, 5, this);
    dcr_map(kCh1, 4, this);
    dcr_map(dma::kSgCommand, 1, this);
}

void DisplayDma::unmap() { dcr_unmap(this); }

void DisplayDma::reset() {
    for (uint64_t& id : pending_) {
        if (id) cancel_event(id);
        id = 0;
    }
    std::memset(ch0_, 0, sizeof ch0_);
    std::memset(ch1_, 0, sizeof ch1_);
    sgc_ = 0;
    never_complete_ = 0;
    last_blocks_.clear();
    transfers_[0] = transfers_[1] = 0;
    status_.set_busy(dma::kCh0Busy, false);
}

uint32_t DisplayDma::dcr_read(uint32_t n) {
    if (n == dma::kSgCommand) return sgc_;
    if (n >= kCh1) return ch1_[n - kCh1];
    return ch0_[n - kCh0];
}

void DisplayDma::dcr_write(uint32_t n, uint32_t value) {
    if (n == dma::kSgCommand) {
        bool was = (sgc_ & dma::kSgCh0Start) != 0;
        // A start bit changes only if its mask bit is set in the same write; the other channels
        // keep theirs.
        for (unsigned ch = 0; ch < 4; ++ch) {
            uint32_t start = dma::kSgCh0Start >> ch;
            if (value & (dma::kSgCh0Mask >> ch)) sgc_ = (sgc_ & ~start) | (value & start);
        }
        // Only a change from clear to set starts a chain. Completion clears the bit; a transfer
        // swallowed by lost() leaves it set, so it must be cleared before another start counts.
        if (!was && (sgc_ & dma::kSgCh0Start) && ch0_[dma::kSgDescriptor] != 0)
            start_channel0(walk_chain(ch0_[dma::kSgDescriptor]));
        return;
    }
    if (n >= kCh1) {
        uint32_t reg = n - kCh1;
        ch1_[reg] = value;
        // The SD host paces its own transfers on this channel.
        if (reg == dma::kControl && (value & dma::kControlEnable) && value != dma::kSdTransmitControl) start_channel1();
        return;
    }
    uint32_t reg = n - kCh0;
    ch0_[reg] = value;
    if (reg == dma::kControl && (value & dma::kControlEnable))
        start_channel0({Block{ch0_[dma::kSource], ch0_[dma::kCount] & dma::kMaxCount}});
}

// Zero in never_complete_ lets transfers finish, a positive count swallows that many, and a
// negative one swallows every transfer. Each call uses up one, so a start must ask just once.
bool DisplayDma::lost() {
    if (never_complete_ == 0) return false;
    if (never_complete_ > 0) --never_complete_;
    return true;
}

std::vector<DisplayDma::Block> DisplayDma::walk_chain(uint32_t first) {
    std::vector<Block> blocks;
    uint32_t at = first;
    while (at != 0) {
        // Stops a chain that loops back on itself; a chain of exactly kMaxDescriptors blocks is
        // still accepted.
        if (blocks.size() == kMaxDescriptors) fault("DMA descriptor chain does not end");
        const uint8_t* d = static_cast<const uint8_t*>(bus_pointer(at, dma::kSgWords * 4));
        uint32_t count = bo::get_be32(d + 4 * dma::kSgCount);
        blocks.push_back(Block{bo::get_be32(d + 4 * dma::kSgSource), count & dma::kSgCountMask});
        if (!(count & dma::kSgLink)) break;
        at = bo::get_be32(d + 4 * dma::kSgNext);
    }
    return blocks;
}

void DisplayDma::start_channel0(std::vector<Block> blocks) {
    transfers_[0]++;
    last_blocks_.clear();
    uint64_t words = 0;
    for (const Block& b : blocks) {
        last_blocks_.push_back(b.words);
        words += b.words;
    }
    ch0_[dma::kControl] &= ~dma::kControlEnable;
    if (lost()) return;
    status_.set_busy(dma::kCh0Busy, true);
    if (pending_[0]) cancel_event(pending_[0]);  // restarted: the old transfer stops
    pending_[0] = schedule_in(words * kWordNs, [this, blocks = std::move(blocks)] {
        pending_[0] = 0;
        size_t at = 0;
        // Blocks land end to end: 100 words and then 50 fill bytes 0 to 399 and 400 to 599.
        for (const Block& b : blocks) {
            size_t n = size_t(b.words) * 4;
            if (n) frame_.write(at, static_cast<const uint8_t*>(bus_pointer(b.source, n)), n);
            at += n;
        }
        sgc_ &= ~dma::kSgCh0Start;
        // Busy drops before the terminal count is raised, so whatever reacts to it finds the
        // channel idle.
        status_.set_busy(dma::kCh0Busy, false);
        status_.raise(dma::kCh0TerminalCount);
        frame_.frame_done();
    });
}

void DisplayDma::start_channel1() {
    transfers_[1]++;
    // Captured now, so register writes made while the transfer runs do not alter it.
    uint32_t words = ch1_[dma::kCount] & dma::kMaxCount, source = ch1_[dma::kSource];
    ch1_[dma::kControl] &= ~dma::kControlEnable;
    if (lost()) return;
    if (pending_[1]) cancel_event(pending_[1]);
    pending_[1] = schedule_in(uint64_t(words) * kWordNs, [this, words, source] {
        pending_[1] = 0;
        size_t n = size_t(words) * 4;
        logic_.take_block(n ? static_cast<const uint8_t*>(bus_pointer(source, n)) : nullptr, n);
        status_.raise(dma::kCh1TerminalCount);
    });
}

}  // namespace sim
