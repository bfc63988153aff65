// DMA channels 0 and 1 on their display side. Channel 0 moves frames from
// memory into the display logic's frame memory, by one transfer or by a
// chain of scatter-gather descriptors walked from DCR 0x104; channel 1 moves
// the register and layout block into the display logic (it also feeds the
// SD host, whose model owns its registers while a card slot is fitted and
// passes the display's writes on). Completion sets the channel's
// terminal-count bit in the shared status register.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_bus.h"

namespace sim {

class DmaStatus;
class DisplayLogic;
class FrameMemory;

class DisplayDma : public DcrDevice {
public:
    static constexpr uint64_t kWordNs = 50;          // as the SD channels
    static constexpr unsigned kMaxDescriptors = 64;  // a longer chain is a loop

    DisplayDma(DmaStatus& status, DisplayLogic& logic, FrameMemory& frame);
    ~DisplayDma() override;
    uint32_t dcr_read(uint32_t dcrn) override;
    void dcr_write(uint32_t dcrn, uint32_t value) override;
    // Claims its DCRs (again, after a card slot that took channel 1 left).
    void map();
    void unmap();

    // Fault: the next `count` channel 0 or 1 transfers never complete
    // (-1: every one); their data never lands.
    void set_never_complete(int count) { never_complete_ = count; }
    // The word counts of the blocks of the last channel 0 transfer.
    const std::vector<uint32_t>& last_blocks() const { return last_blocks_; }
    unsigned transfers(unsigned channel) const { return transfers_[channel & 1]; }

    // Power-on: both channels idle (their terminal counts are clear until a
    // transfer ends).
    void reset();

private:
    struct Block {
        uint32_t source, words;
    };
    bool lost();
    void start_channel0(std::vector<Block> blocks);
    void start_channel1();
    std::vector<Block> walk_chain(uint32_t first);

    DmaStatus& status_;
    DisplayLogic& logic_;
    FrameMemory& frame_;
    uint32_t ch0_[5] = {};  // control, count, destination, source, descriptor
    uint32_t ch1_[4] = {};
    uint32_t sgc_ = 0;
    int never_complete_ = 0;
    std::vector<uint32_t> last_blocks_;
    unsigned transfers_[2] = {};
    uint64_t pending_[2] = {};  // each channel's transfer under way
};

}  // namespace sim
