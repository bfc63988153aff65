/*
 * Simulates the display link's register window, recording what is written and passing diagnostic
 * requests to the nodes. bus_write stores each accepted word in regs_ and then sorts it by address
 * into translation, gamma, boot or header captures, or into the diagnostic FIFO. A diagnostic
 * receive command sends the queued words to node_ as one transfer and schedules arrive(), which
 * moves the reply into rx_ for bus_read to hand out. Until the EBC has bank 6 set up, writes are
 * dropped and reads give all ones.
 */
#include "sim_display_link.h"

#include "hw/display_link.h"
#include "sim_ebc.h"
#include "sim_kernel.h"

#include <utility>

namespace sim {

namespace dk = hw::display_link;

// Cancels the replies still under way, whose callbacks hold this.
DisplayLink::~DisplayLink() { diag_reset(); }

uint32_t DisplayLink::bus_read(uint32_t addr, unsigned width) {
    if (width != 4 || (addr & 3)) fault("display link read of another width or alignment");
    if (!ebc_ || !ebc_->bank6_ready()) return 0xFFFFFFFF;
    if (addr == dk::kDiagControl) return diag_status();
    if (addr == dk::kDiagFifo) {
        // An empty FIFO reads as zero; the empty flag in diag_status() tells that apart from a
        // received zero word.
        if (rx_at_ == rx_.size()) return 0;
        return rx_[rx_at_++];
    }
    uint32_t v = reg(addr);
    if (addr == dk::kControl) {
        // The presence bits come from present_, never from what was written there.
        v &= (1u << dk::kPresenceShift) - 1;
        if (present_) v |= dk::kPresenceValue << dk::kPresenceShift;
    }
    return v;
}

void DisplayLink::bus_write(uint32_t addr, unsigned width, uint32_t value) {
    if (width != 4 || (addr & 3)) fault("display link write of another width or alignment");
    if (!ebc_ || !ebc_->bank6_ready()) return;
    writes_++;
    regs_[(addr & (kWindow - 1)) / 4] = value;
    if (diag_log_ && (addr == dk::kDiagFifo || addr == dk::kDiagReplyLength || addr == dk::kDiagControl))
        diag_log_->emplace_back(addr, value);
    if (addr == dk::kDiagFifo) {  // the most frequent by far
        transfer_.words.push_back(value & dk::kDiagWordMask);
    } else if (addr == dk::kLinkControl) {
        link_controls_.push_back(value);
        if (value == dk::kLinkTranslationLoadStart) translation_ = Load{};
        if (value == dk::kLinkGammaLoadStart) {
            gamma_.clear();
            gamma_loading_ = true;
        } else if (value == dk::kLinkLoadEnd && gamma_loading_) {
            gamma_loading_ = false;
            gamma_loads_++;
        }
    } else if (addr == dk::kGammaData) {
        if (gamma_loading_) gamma_.push_back(value);
    } else if (addr == dk::kTranslationData) {
        take(translation_, value);
    } else if (addr == dk::kBootFifo) {
        take(boot_pass_, value);
    } else if (addr == dk::kBootControl) {
        boot_control_log_.push_back(value);
        if (value == dk::kBootPassStart) {
            boot_pass_ = Load{};
        } else if (value == dk::kBootPassEnd) {
            boot_passes_.push_back(std::move(boot_pass_));
            boot_pass_ = Load{};
        }
        node_->boot_control(value);
    } else if (addr == dk::kDiagControl) {
        diag_control(value);
    } else if (addr == dk::kHeaderData) {
        if (capturing_ >= 0) capture_.push_back(uint16_t(value));
    } else if (addr == dk::kHeaderControl) {
        // The upper bits are a mask of banks: a start with 3 stores the same capture in both
        // header_ entries at the end, and an end without a start stores nothing.
        uint32_t banks = value >> dk::kHeaderBankShift;
        switch (value & 0xFFFF) {
            case dk::kHeaderStart:
                capturing_ = int(banks);
                capture_.clear();
                break;
            case dk::kHeaderEnd:
                // A burst counts for the bank it was started for.
                for (unsigned b = 0; b < 2; b++)
                    if (capturing_ >= 0 && (unsigned(capturing_) & (1u << b))) {
                        header_[b] = capture_;
                        bursts_[b]++;
                    }
                capturing_ = -1;
                break;
            case dk::kHeaderBankSwap: swaps_++; break;
            default: break;
        }
    }
}

void DisplayLink::take(Load& load, uint32_t word) {
    load.words++;
    load.digest = digest_step(load.digest, word);
    // The digest covers the whole load while head keeps its first kKeepWords words, so long loads
    // stay small in memory.
    if (load.head.size() < kKeepWords) load.head.push_back(word);
}

uint32_t DisplayLink::diag_status() const { return diag_flags_ | (rx_at_ == rx_.size() ? dk::kDiagRxEmpty : 0); }

void DisplayLink::diag_control(uint32_t value) {
    switch (value & dk::kDiagModeMask) {
        case dk::kDiagResetFifo: diag_reset(); break;
        case dk::kDiagReceive: {
            transfer_.ports = (value >> dk::kDiagPortShift) & dk::kDiagPortMask;
            transfer_.reply_words = reg(dk::kDiagReplyLength);
            // A free slot, its buffer kept from the replies it held before.
            size_t slot = 0;
            while (slot < pending_.size() && pending_[slot].busy) slot++;
            if (slot == pending_.size()) pending_.emplace_back();
            Pending& p = pending_[slot];
            node_->exchange_into(transfer_, p.reply);
            size_t sent = transfer_.words.size();
            transfer_.words.clear();
            // No words and no status means silence: the slot stays free, no event is scheduled and
            // nothing is added to the receive FIFO.
            if (p.reply.words.empty() && !p.reply.status) break;
            // Both directions take time: 7 words sent and 6 returned wait 13 * kDiagWordNs plus
            // the node's own delay.
            uint64_t at = (sent + p.reply.words.size()) * kDiagWordNs + p.reply.delay_ns;
            p.busy = true;
            p.number = next_reply_++;
            // The event carries the reply's own number, since the slot may serve a later reply.
            p.event = schedule_in(at, [this, number = p.number] { arrive(number); });
            break;
        }
        default: break;  // idle and transmit: the words wait in the FIFO
    }
}

void DisplayLink::arrive(uint64_t number) {
    for (Pending& p : pending_) {
        if (!p.busy || p.number != number) continue;
        p.busy = false;
        // Words already read are dropped once everything is read or more than kKeepWords have
        // gone, which bounds the consumed part without shifting the buffer at each arrival.
        if (rx_at_ == rx_.size() || rx_at_ > kKeepWords) {
            rx_.erase(rx_.begin(), rx_.begin() + long(rx_at_));
            rx_at_ = 0;
        }
        rx_.insert(rx_.end(), p.reply.words.begin(), p.reply.words.end());
        // The flags describe the latest reply; a good one clears an earlier error.
        diag_flags_ = p.reply.status & (dk::kDiagCrcError | dk::kDiagHealth);
        return;
    }
}

void DisplayLink::diag_reset() {
    for (Pending& p : pending_)
        if (p.busy) {
            cancel_event(p.event);
            p.busy = false;
        }
    transfer_.words.clear();
    rx_.clear();
    rx_at_ = 0;
    diag_flags_ = 0;
}

// Forgets the traffic and the captures, but keeps present_, the EBC and node connections and the
// reply numbering.
void DisplayLink::reset() {
    diag_reset();
    for (uint32_t& r : regs_) r = 0;
    header_[0].clear();
    header_[1].clear();
    capture_.clear();
    capturing_ = -1;
    bursts_[0] = bursts_[1] = 0;
    swaps_ = 0;
    writes_ = 0;
    translation_ = Load{};
    boot_pass_ = Load{};
    boot_passes_.clear();
    boot_control_log_.clear();
    gamma_.clear();
    link_controls_.clear();
    gamma_loading_ = false;
    gamma_loads_ = 0;
}

}  // namespace sim
