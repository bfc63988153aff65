// The FPGA's SD host: command engine, response words, the read queue that
// streams sector runs from the card into the receive FIFO, and the transmit
// side that gathers 128-word blocks for the card.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hw/byteorder.h"
#include "hw/sd_host.h"
#include "sim_kernel.h"
#include "sim_sd.h"

namespace sim {

namespace {

using namespace hw::sd_host;

// Decides whether an injected CRC fault hits the present sector: 0 never does, a positive count is
// used up one hit at a time, a negative one hits without end.
bool strike(int& counter) {
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

}  // namespace

SdHost::SdHost(SdCard& card, uint8_t logic_revision) : card_(card), revision_(logic_revision) {}

void SdHost::reset() {
    tx_len_ = arg_ = cmd_ = rx_dma_enable_ = tx_dma_ctl_ = 0;
    std::memset(resp_, 0, sizeof resp_);
    resp_good_ = false;
    pending_count_ = 0;
    queue_.clear();
    fifo_.clear();
    rx_crc_.clear();
    tx_crc_.clear();
    writing_ = false;
    tx_words_left_ = 0;
    block_fill_ = 0;
    card_.end_transfer();
}

// The low 16 bits of the command word hold 0x40 plus the index, then the top byte of the argument;
// the other three bytes are the upper ones of arg_word. So 0x5200 with 0x00020000 is command 18 at
// byte address 0x200.
void SdHost::execute(uint32_t word, uint32_t arg_word) {
    unsigned code = (word >> 8) & 0xFF;
    if (code < 0x40 || code > 0x7F) return;  // not a command: a mode word
    unsigned index = code - 0x40;
    uint32_t arg = (word & 0xFF) << 24 | arg_word >> 8;
    bool answered = present_ && card_.command(index, arg, resp_);
    // Data commands always have their response captured: the host waits
    // for it before it moves data.
    bool data_command = index == 18 || index == 25;
    resp_good_ = answered && ((word & kCommandResponse) != 0 || data_command);
    if (!answered) std::memset(resp_, 0, sizeof resp_);
    // The length is latched here, so a later write to the length register leaves this transfer
    // alone. A write-protected card answers too: its blocks are still gathered, but each gets a
    // bad CRC status.
    if (answered && index == 25) {
        writing_ = true;
        write_address_ = arg;
        tx_words_left_ = tx_len_;
        block_fill_ = 0;
        tx_crc_.clear();
    }
}

// Brings the receive FIFO up to the present when something looks at it, one sector for each
// kSectorNs since fill_time_. While nothing can flow, fill_time_ follows the clock, so a stall
// earns no sectors afterwards.
void SdHost::prefetch() {
    uint64_t now = now_ns();
    if (queue_.empty() || fifo_.size() >= kFifoSectors || !present_ || !card_.transferring()) {
        fill_time_ = now;
        return;
    }
    while (fill_time_ + kSectorNs <= now && !queue_.empty() && fifo_.size() < kFifoSectors) {
        Run& r = queue_.front();
        Sector s;
        bool ok = card_.read_block(r.first * 512, s.data);
        // A failed read still fills its place, as zeros with a bad CRC, so sectors and statuses
        // stay in step. It does not use up a CRC fault charge.
        if (!ok) std::memset(s.data, 0, sizeof s.data);
        s.crc_ok = ok && !strike(card_.faults.read_crc_errors);
        fifo_.push_back(s);
        ++r.first;
        if (--r.count == 0) queue_.pop_front();
        // Advanced by one sector time rather than set to now: after 2.5 sector times two sectors
        // arrive and the half counts towards the next.
        fill_time_ += kSectorNs;
    }
    if (queue_.empty() || fifo_.size() >= kFifoSectors) fill_time_ = now;
}

// Returns how many sectors were really copied, which may be fewer than asked. A sector's CRC
// status becomes readable only as the sector leaves the FIFO, in the same order.
unsigned SdHost::take_sectors(uint8_t* out, unsigned sectors) {
    prefetch();
    unsigned n = 0;
    for (; n < sectors && !fifo_.empty(); ++n) {
        std::memcpy(out + size_t(n) * 512, fifo_.front().data, 512);
        rx_crc_.push_back(fifo_.front().crc_ok);
        fifo_.pop_front();
    }
    return n;
}

// Hands `count` gathered blocks to the card, each with its CRC status in
// order; runs between blocks struck by a CRC fault go in one image write.
void SdHost::write_blocks(const uint8_t* p, uint32_t count) {
    // With one fault charge and four blocks, the first is struck and gets a bad status, then the
    // other three go to the card in a single write.
    uint32_t i = 0;
    while (i < count) {
        uint32_t j = i;
        bool bad = false;
        while (j < count && !(bad = strike(card_.faults.write_crc_failures))) ++j;
        if (j > i) {
            uint32_t written = present_ ? card_.write_blocks(write_address_, p + size_t(i) * 512, j - i) : 0;
            // The card may take only the front of a run: 1 written out of 3 gives one good status
            // and two bad ones. The address moves past the whole run all the same.
            for (uint32_t k = i; k < j; ++k) tx_crc_.push_back(k - i < written);
            write_address_ += (j - i) * 512;
        }
        if (bad) {
            tx_crc_.push_back(false);
            write_address_ += 512;
            ++j;
        }
        i = j;
    }
}

// Takes whole words towards the card, at most up to the end of the block
// being gathered (or, from a block boundary, up to the last whole block)
// and of the transfer, so each chunk is one copy or none.
void SdHost::push_tx_words(const uint8_t* data, uint32_t words) {
    while (words > 0 && writing_) {
        // A zero length counts down through the wrap: the transfer never ends.
        uint32_t left = tx_words_left_ ? tx_words_left_ : UINT32_MAX;
        uint32_t n;
        // Whole blocks skip the gathering buffer. From a boundary, 300 words with enough of the
        // transfer left go as 256 straight to the card, and the next pass gathers the remaining
        // 44.
        if (block_fill_ == 0 && std::min(words, left) >= 128) {
            n = std::min(words, left) / 128 * 128;
            write_blocks(data, n / 128);
        } else {
            n = std::min({words, left, uint32_t(block_.size() - block_fill_) / 4});
            std::memcpy(block_.data() + block_fill_, data, size_t(n) * 4);
            block_fill_ += n * 4;
            if (block_fill_ == block_.size()) {
                write_blocks(block_.data(), 1);
                block_fill_ = 0;
            }
        }
        data += size_t(n) * 4;
        words -= n;
        // Tested before the subtraction, and not for a zero length, which wraps below. Words
        // beyond the end are dropped, as is a last part block: a length of 200 writes 128 words
        // and leaves 72 unwritten.
        bool ends = tx_words_left_ != 0 && n == tx_words_left_;
        tx_words_left_ -= n;
        if (ends) {
            writing_ = false;
            card_.end_transfer();
        }
    }
}

void SdHost::push_tx_bytes(const uint8_t* data, uint32_t bytes) {
    tx_dma_words += bytes / 4;
    push_tx_words(data, bytes / 4);
}

uint32_t SdHost::bus_read(uint32_t addr, unsigned width) {
    if (width != 4) fault("SD host: register access of width " + std::to_string(width));
    switch (addr) {
        case kTxLength: return tx_len_;
        case kArgument: return arg_;
        case kCommand: return cmd_;
        case kTestPort: return uint32_t(queue_.size()) << 16 | uint32_t(fifo_.size());
        case kClock: return clock_;
        case kTxCrc: {
            // Reading takes the status off the queue. An empty queue reads 0 just as a bad CRC
            // does, so the status register has to be checked first.
            if (tx_crc_.empty()) return 0;
            bool ok = tx_crc_.front();
            tx_crc_.pop_front();
            return ok ? kCrcGood : 0;
        }
        case kStatus:
            return kStatusIdle | (resp_good_ ? kStatusResponseGood : 0) | (tx_crc_.empty() ? 0 : kStatusWriteCrc) |
                   (rx_crc_.empty() ? 0 : kStatusReadCrc);
        // Counted in words: two waiting sectors read as 256.
        case kRxFill: prefetch(); return uint32_t(fifo_.size()) * 128;
        case kRxCrc: {
            if (rx_crc_.empty()) return 0;
            bool ok = rx_crc_.front();
            rx_crc_.pop_front();
            return ok ? kCrcGood : 0;
        }
        case kRxDmaEnable: return rx_dma_enable_;
        // A constant, since words are taken as soon as they are pushed and never wait in a
        // transmit FIFO.
        case kTxFree: return kTxFreeWords;
        case kPresence:
            return (present_ && card_.inserted() ? kPresenceCard : 0u) | (supported_ ? kPresenceSdSupport : 0u) |
                   uint32_t(revision_) << kPresenceRevisionShift;
        case kQueueRoom: return queue_.size() < kQueueRuns ? 1 : 0;
        case kTxDma: return tx_dma_ctl_;
        default:
            if (addr >= kResponse0 && addr <= kResponse3) return resp_[(addr - kResponse0) / 4];
            return 0;
    }
}

void SdHost::bus_write(uint32_t addr, unsigned width, uint32_t value) {
    if (width != 4) fault("SD host: register access of width " + std::to_string(width));
    switch (addr) {
        case kTxLength: tx_len_ = value; break;
        case kArgument:
            arg_ = value;
            // Writing the argument is what issues the command, so the command register must be
            // written before it.
            execute(cmd_, arg_);
            break;
        case kCommand: cmd_ = value; break;
        case kClock:
            clock_ = value;
            record(clock_writes, value);
            break;
        case kTxData: {
            ++tx_register_words;
            uint8_t b[4];
            // The most significant byte goes to the card first: 0x11223344 is stored as 11 22 33
            // 44.
            bo::put_be32(b, 0, value);
            push_tx_words(b, 1);
            break;
        }
        case kStatus:
            if (value == kStatusResetHost) reset();
            break;
        case kRxDmaEnable: rx_dma_enable_ = value; break;
        case kQueueFirst:
            ++queue_writes;
            // The count must be written before the first sector. It stays set, so another first
            // sector queues a run of the same length; a run written to a full queue is dropped.
            if (pending_count_ != 0 && queue_.size() < kQueueRuns) {
                // Settles the time before the run is added; otherwise a run joining an idle queue
                // would be credited with sectors for the idle time.
                prefetch();
                queue_.push_back({value, pending_count_});
            }
            break;
        case kQueueCount:
            pending_count_ = value;
            // A zero count is the stop: queued runs, waiting sectors and their statuses are
            // discarded, and the card leaves its transfer.
            if (value == 0) {
                queue_.clear();
                fifo_.clear();
                rx_crc_.clear();
                card_.end_transfer();
            }
            break;
        case kTxDma: {
            // Only a change of the start bit from 0 to 1 starts the DMA. Completion does not clear
            // the bit here, so the next start needs a write without it, or a reset, first.
            bool start = (value & kTxDmaStart) && !(tx_dma_ctl_ & kTxDmaStart);
            tx_dma_ctl_ = value;
            if (start && on_tx_dma_start) on_tx_dma_start(tx_dma_owner);
            break;
        }
        default: break;
    }
}

}  // namespace sim
