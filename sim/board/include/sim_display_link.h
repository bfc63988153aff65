// The FPGA's display link on external bus bank 6: 32-bit registers from
// hw::display_link::kBase. It captures the frame header burst of each bank
// and answers the presence byte 0x5A in its control register. Until the bus
// controller has set bank 6 up, nothing answers there: reads float high and
// writes are lost.
//
// The diagnostic FIFO: words written to it wait in the transmit FIFO; the
// receive mode sends them to the display's nodes (a DiagNode, by default
// one that never answers) and their reply fills the receive FIFO once the
// words have crossed the link. The status register shows the receive FIFO
// empty and the error bits that came with the reply; a FIFO reset clears
// both FIFOs and the bits, and drops the replies still on their way.
//
// The load ports: translation words and boot-load words are counted and
// digested as they come (a boot load is millions of words), keeping only
// the first kKeepWords of each load or pass; the link control and boot-load
// control values are logged in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sim_bus.h"
#include "sim_diag_node.h"
#include "sim_kernel.h"

namespace sim {

class Ebc;

class DisplayLink : public BusDevice {
public:
    static constexpr uint32_t kWindow = 0x100;
    // The time one link word takes, either way.
    static constexpr uint64_t kDiagWordNs = 1'000;

    explicit DisplayLink(const Ebc* ebc) : ebc_(ebc) {}
    ~DisplayLink() override;
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;
    uint32_t bus_read(uint32_t addr, unsigned width) override;
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override;

    // Input: the link hardware is fitted (its presence byte shows).
    void set_present(bool present) { present_ = present; }

    uint32_t reg(uint32_t addr) const { return regs_[(addr & (kWindow - 1)) / 4]; }
    // The header words of the last complete burst into a bank (start, data
    // words, end), and how many such bursts each bank took.
    const std::vector<uint16_t>& header(unsigned bank) const { return header_[bank & 1]; }
    unsigned bursts(unsigned bank) const { return bursts_[bank & 1]; }
    unsigned swaps() const { return swaps_; }
    // Register writes that reached the link.
    unsigned writes() const { return writes_; }
    // The values written to the link control, in order (the gamma and the
    // translation loads both start and end with one).
    const std::vector<uint32_t>& link_controls() const { return link_controls_; }
    // The gamma table: the data port's words since the last gamma load
    // start (link control 10), and how many loads a load end (18) closed.
    const std::vector<uint32_t>& gamma_table() const { return gamma_; }
    unsigned gamma_loads() const { return gamma_loads_; }

    // The display's nodes on the diagnostic FIFO (null: none answers). The
    // link does not own it; it stays plugged in across a reset.
    void set_diag_node(DiagNode* node) { node_ = node ? node : &silent_; }
    DiagNode& diag_node() const { return *node_; }
    // Records every write to the diagnostic FIFO, reply length and control
    // registers as (address, value), in order (null: none).
    using DiagLog = std::vector<std::pair<uint32_t, uint32_t>>;
    void set_diag_log(DiagLog* log) { diag_log_ = log; }
    // Words waiting in the receive FIFO.
    size_t diag_rx_words() const { return rx_.size() - rx_at_; }

    // What went into a load port: how many words, their digest (digest_of)
    // and the first kKeepWords of them.
    static constexpr size_t kKeepWords = 4096;
    struct Load {
        uint64_t words = 0;
        uint64_t digest = kDigestStart;
        std::vector<uint32_t> head;
    };
    // FNV-1a over each word's four bytes, most significant first.
    static constexpr uint64_t kDigestStart = 0xCBF29CE484222325ull;
    static uint64_t digest_step(uint64_t digest, uint32_t word) {
        for (int shift = 24; shift >= 0; shift -= 8) digest = (digest ^ ((word >> shift) & 0xFF)) * 0x100000001B3ull;
        return digest;
    }
    static uint64_t digest_of(const std::vector<uint32_t>& words) {
        uint64_t d = kDigestStart;
        for (uint32_t w : words) d = digest_step(d, w);
        return d;
    }
    // Translation words since the last translation load start (link control
    // 17).
    const Load& translation() const { return translation_; }
    // Boot-load passes ended by control 3, the words since the last pass
    // start not yet ended, and the control values written.
    const std::vector<Load>& boot_passes() const { return boot_passes_; }
    const Load& boot_open_pass() const { return boot_pass_; }
    const std::vector<uint32_t>& boot_control_log() const { return boot_control_log_; }

    void reset();

private:
    const Ebc* ebc_;
    bool present_ = true;
    uint32_t regs_[kWindow / 4] = {};
    std::vector<uint16_t> header_[2];
    std::vector<uint16_t> capture_;
    int capturing_ = -1;  // bank mask of the burst under way, -1 none
    unsigned bursts_[2] = {};
    unsigned swaps_ = 0;
    unsigned writes_ = 0;
    Load translation_;
    Load boot_pass_;
    std::vector<Load> boot_passes_;
    std::vector<uint32_t> boot_control_log_;
    static void take(Load& load, uint32_t word);
    std::vector<uint32_t> gamma_;
    std::vector<uint32_t> link_controls_;
    bool gamma_loading_ = false;
    unsigned gamma_loads_ = 0;

    uint32_t diag_status() const;
    void diag_control(uint32_t value);
    void diag_reset();
    SilentDiagNode silent_;
    DiagNode* node_ = &silent_;
    void arrive(uint64_t number);
    // The buffers are kept and reused: a long run of polling allocates
    // nothing here.
    DiagTransfer transfer_;     // the transmit FIFO's words
    std::vector<uint16_t> rx_;  // the receive FIFO, read from rx_at_
    size_t rx_at_ = 0;
    uint32_t diag_flags_ = 0;  // error bits of the last reply
    DiagLog* diag_log_ = nullptr;
    // Replies on their way, by number; a slot not busy is free.
    struct Pending {
        bool busy = false;
        uint64_t number = 0;
        EventId event = 0;
        DiagReply reply;
    };
    std::vector<Pending> pending_;
    uint64_t next_reply_ = 0;
};

}  // namespace sim
