// DMA channels 1 and 2 of the processor as the SD host uses them: channel 1
// feeds the host's transmit FIFO, channel 2 empties its receive FIFO. Both
// report through the shared DMA status register.
#include <algorithm>
#include <cstring>

#include "hw/dma.h"
#include "hw/regs.h"
#include "hw/sd_host.h"
#include "sim_board_regs.h"
#include "sim_kernel.h"
#include "sim_sd.h"

namespace sim {

namespace {

using hw::dma::kControl, hw::dma::kCount, hw::dma::kDestination, hw::dma::kSource;
constexpr uint32_t kFirstCh1 = hw::dma::channel(1), kFirstCh2 = hw::dma::channel(2), kSgc = hw::dma::kSgCommand;
constexpr uint32_t kChannelEnable = hw::dma::kControlEnable;

// Uses up one charge of an injected fault: 0 means none, a positive count fires that many times (2
// gives true, true, then false), and a negative one fires on each call without running out.
bool strike(int& counter) {
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

}  // namespace

// The host keeps a raw pointer to this object for its start callback, so the destructor has to
// clear that callback.
SdDma::SdDma(SdHost& host, DmaStatus& status) : host_(host), status_(status) {
    host_.tx_dma_owner = this;
    host_.on_tx_dma_start = [](void* self) { static_cast<SdDma*>(self)->start_transmit(); };
}

SdDma::~SdDma() {
    reset();
    host_.on_tx_dma_start = nullptr;
}

void SdDma::reset() {
    for (auto& e : events_) cancel_event(e.second);
    events_.clear();
    std::memset(regs_, 0, sizeof regs_);
    // The scatter-gather enables of channel 0 belong to its own user.
    sgc_ &= hw::dma::kSgCh0Start;
}

uint32_t SdDma::dcr_read(uint32_t n) {
    if (n == kSgc) return sgc_;
    unsigned ch = n >= kFirstCh2 ? 1 : 0;
    return regs_[ch][n - (ch ? kFirstCh2 : kFirstCh1)];
}

void SdDma::dcr_write(uint32_t n, uint32_t value) {
    if (n == kSgc) {
        // A start bit changes only where the written value has the channel's mask bit set, so one
        // user's write leaves the other channels as they were.
        for (unsigned ch = 0; ch < 4; ++ch) {
            uint32_t start = hw::dma::kSgCh0Start >> ch;
            if (value & (hw::dma::kSgCh0Mask >> ch)) sgc_ = (sgc_ & ~start) | (value & start);
        }
        if (DcrDevice* display = status_.display_side()) display->dcr_write(n, value);
        return;
    }
    unsigned ch = n >= kFirstCh2 ? 1 : 0;
    unsigned reg = n - (ch ? kFirstCh2 : kFirstCh1);
    // Worked out before the register is overwritten: only a write that turns the enable bit on
    // starts a transfer; rewriting it while set starts no second one. Index 1 is channel 2;
    // channel 1 waits for the host's transmit start instead.
    bool starting = reg == kControl && (value & kChannelEnable) && !(regs_[ch][kControl] & kChannelEnable);
    regs_[ch][reg] = value;
    if (starting && ch == 1) start_receive();
    // Channel 1 also serves the display logic.
    if (ch == 0)
        if (DcrDevice* display = status_.display_side()) display->dcr_write(n, value);
}

void SdDma::start_receive() {
    if (!host_.rx_dma_enabled()) return;
    uint32_t words = regs_[1][kCount];
    uint32_t dest = regs_[1][kDestination];
    SdFaults& f = host_.card().faults;
    // A dropped transfer does not use up an error charge, so one transfer takes at most one of the
    // two faults.
    bool dropped = strike(f.dropped_dma);
    bool error = !dropped && strike(f.dma_errors);
    uint64_t token = next_token_++;
    events_.emplace_back(token, schedule_in(uint64_t(words) * kWordNs, [this, token, words, dest, dropped, error] {
                             forget(token);
                             // The enable bit falls even for a dropped transfer, which then moves
                             // no data and reports no completion.
                             regs_[1][kControl] &= ~kChannelEnable;
                             if (dropped) return;
                             if (!error)
                                 host_.take_sectors(static_cast<uint8_t*>(bus_pointer(dest, size_t(words) * 4)),
                                                    words / 128);
                             status_.complete_channel2(error);
                         }));
}

void SdDma::start_transmit() {
    if (!(regs_[0][kControl] & kChannelEnable) || regs_[0][kCount] == 0) return;
    // The zero refused above would wrap here. A count of 129 moves 128 words, one block, but is
    // timed for all 129.
    uint32_t words = regs_[0][kCount] - 1;  // one word more to cover the offset
    uint32_t source = regs_[0][kSource] + host_.tx_dma_offset();
    // Copied straight from the source range: no zero fill first.
    const size_t bytes = size_t(words) * 4;
    // The source is read now, not at completion, so later changes to the buffer do not reach the
    // card. A count of 1 leaves no bytes and needs no bus pointer.
    const uint8_t* from = bytes ? static_cast<const uint8_t*>(bus_pointer(source, bytes)) : nullptr;
    std::vector<uint8_t> data(from, from + bytes);
    uint64_t token = next_token_++;
    events_.emplace_back(token, schedule_in(uint64_t(words + 1) * kWordNs, [this, token, data = std::move(data)] {
                             forget(token);
                             regs_[0][kControl] &= ~kChannelEnable;
                             host_.push_tx_bytes(data.data(), uint32_t(data.size()));
                             status_.complete_channel1();
                         }));
}

// Each completion removes its own entry first, so reset cancels only events still pending. The
// token is needed because the callback is built before its event id exists.
void SdDma::forget(uint64_t token) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->first != token) continue;
        events_.erase(it);
        return;
    }
}

SdSlot::SdSlot(const std::string& image_path, DmaStatus& status) : card(image_path), host(card), dma(host, status) {
    bus_map(hw::sd_host::kBase, hw::sd_host::kSize, &host);
    dcr_map(kFirstCh1, 4, &dma);
    dcr_map(kFirstCh2, 4, &dma);
    dcr_map(kSgc, 1, &dma);
}

SdSlot::~SdSlot() {
    bus_unmap(&host);
    dcr_unmap(&dma);
}

}  // namespace sim
