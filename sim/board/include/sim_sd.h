// The FPGA's SD host, the SD card behind it and DMA channels 1 and 2 that
// move its data. The card keeps its sectors in a (sparse) image file.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "hw/sd_host.h"
#include "sim_bus.h"
#include "sim_image_file.h"
#include "sim_record.h"

namespace sim {

class DmaStatus;

// Faults a test can ask of the card and host. Counters count down as they
// strike; -1 means "for ever".
struct SdFaults {
    int read_crc_errors = 0;     // sectors delivered with a bad CRC
    int write_crc_failures = 0;  // written blocks answered with a bad CRC status
    int command_timeouts = 0;    // commands the card does not answer
    int dropped_dma = 0;         // receive transfers that never complete
    int dma_errors = 0;          // receive transfers that end in error
    bool never_ready = false;    // ACMD41 answers busy for ever
    // A power cut: once this many more blocks are stored the card keeps no
    // more (a multi-block write is cut inside), yet answers as if it did.
    long blocks_before_cut = -1;
};

// One command the card saw, as index (ACMD: app set) and 32-bit argument.
struct SdCommand {
    unsigned index;
    uint32_t arg;
    bool app;
    bool operator==(const SdCommand&) const = default;
};

class SdCard {
public:
    explicit SdCard(std::string image_path);
    ~SdCard();
    SdCard(const SdCard&) = delete;
    SdCard& operator=(const SdCard&) = delete;

    // Power-on state: idle, not selected.
    void reset();
    // Runs a command; false when the card gives no answer. `resp` gets the
    // response as four words, the most significant last (R2: the whole
    // 128-bit register; others: the 48 bits right-aligned).
    bool command(unsigned index, uint32_t arg, uint32_t resp[4]);
    // Data transfer of one 512-byte block at a byte address (transfer state).
    bool read_block(uint32_t byte_address, uint8_t* out);
    bool write_block(uint32_t byte_address, const uint8_t* in);
    // `count` consecutive blocks; returns how many from the first were written.
    uint32_t write_blocks(uint32_t byte_address, const uint8_t* in, uint32_t count);
    // The host ends a multi-block transfer (its own stop command).
    void end_transfer() {
        if (state_ == kData || state_ == kRcv) state_ = kTran;
        ahead_.clear();
    }
    bool transferring() const { return state_ == kTran || state_ == kData || state_ == kRcv; }

    uint16_t rca() const { return rca_; }
    void set_acmd41_busy(int answers) { acmd41_busy_ = answers; }
    void set_csd(const uint32_t csd[4]);
    // A version-1 CSD for `sectors` of 512 bytes, and a high-capacity one.
    static void csd_v1(uint64_t sectors, uint32_t out[4]);
    static void csd_v2(uint64_t sectors, uint32_t out[4]);
    const uint32_t* cid() const { return cid_; }

    // A card is in the slot when its image file exists and is not empty.
    bool inserted() const;
    // The write-protect tab: on by itself when the image opens only for
    // reading. Writes then answer a protection violation and store nothing.
    bool write_protected() const { return write_protected_; }
    void set_write_protected(bool on) { write_protected_ = on; }
    SdFaults faults;
    std::vector<SdCommand> log;  // the latest commands, in order (sim_record.h)
    unsigned long block_reads = 0, block_writes = 0;
    std::vector<uint32_t> written_sectors;  // the latest blocks written, in order

private:
    enum State { kIdle, kReady, kIdent, kStby, kTran, kData, kRcv };
    bool open_image();
    uint32_t status_word() const;

    std::string path_;
    ImageFile image_;
    // Sectors read from the image ahead of a multi-block read, in one file
    // read instead of one per sector; dropped at every command, write and
    // end of transfer, so it never outlives the read it serves.
    static constexpr size_t kReadAheadBytes = 64 * 1024;
    std::vector<uint8_t> ahead_;
    uint64_t ahead_at_ = 0;
    uint64_t bytes_ = 0;
    State state_ = kIdle;
    bool app_ = false;
    int acmd41_busy_ = 2;
    int busy_left_ = 2;
    uint16_t rca_ = 0xB368;
    uint32_t cid_[4];
    uint32_t csd_[4];
    bool csd_set_ = false;
    bool write_protected_ = false;
};

// What the board says of a card image before it boots, one line each: an
// image shorter than its partition table says (a card of the image's size),
// a part sector at its end, or one the host will not let us write (a
// write-protected card). Empty when there is nothing to say.
std::string card_image_notice(const std::string& path);

class SdHost : public BusDevice {
public:
    static constexpr unsigned kFifoSectors = 256;   // receive FIFO depth
    static constexpr unsigned kQueueRuns = 8;       // read-queue entries
    static constexpr unsigned kTxFreeWords = 2048;  // transmit FIFO depth
    static constexpr uint64_t kSectorNs = 25'600;   // card to FIFO, 20 MB/s

    SdHost(SdCard& card, uint8_t logic_revision = 9);
    uint32_t bus_read(uint32_t addr, unsigned width) override;
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override;

    void reset();
    SdCard& card() { return card_; }
    void set_card_present(bool present) { present_ = present; }
    void set_sd_support(bool supported) { supported_ = supported; }
    void set_logic_revision(uint8_t rev) { revision_ = rev; }

    // DMA side: receive data for channel 2 (whole sectors from the FIFO) and
    // transmit data from channel 1.
    bool rx_dma_enabled() const { return rx_dma_enable_ != 0; }
    unsigned take_sectors(uint8_t* out, unsigned sectors);
    void push_tx_bytes(const uint8_t* data, uint32_t bytes);
    // Transmit DMA requested (start bit of 0x5C) with this byte offset.
    bool tx_dma_requested() const { return (tx_dma_ctl_ & hw::sd_host::kTxDmaStart) != 0; }
    unsigned tx_dma_offset() const { return tx_dma_ctl_ & hw::sd_host::kTxDmaOffsetMask; }

    unsigned long queue_writes = 0;  // runs written into the read queue
    unsigned long tx_register_words = 0, tx_dma_words = 0;
    std::vector<uint32_t> clock_writes;  // the latest clock settings
    void (*on_tx_dma_start)(void* self) = nullptr;
    void* tx_dma_owner = nullptr;

private:
    struct Run {
        uint32_t first, count;
    };
    struct Sector {
        uint8_t data[512];
        bool crc_ok;
    };
    void execute(uint32_t word, uint32_t arg_word);
    void prefetch();
    void push_tx_words(const uint8_t* data, uint32_t words);
    void write_blocks(const uint8_t* p, uint32_t count);

    SdCard& card_;
    uint8_t revision_;
    bool present_ = true, supported_ = true;
    uint32_t tx_len_ = 0, arg_ = 0, cmd_ = 0, clock_ = 0, rx_dma_enable_ = 0, tx_dma_ctl_ = 0;
    uint32_t resp_[4] = {};
    bool resp_good_ = false;
    uint32_t pending_count_ = 0;
    std::deque<Run> queue_;
    std::deque<Sector> fifo_;
    uint64_t fill_time_ = 0;  // simulated time the prefetch has reached
    std::deque<bool> rx_crc_, tx_crc_;
    bool writing_ = false;
    uint32_t write_address_ = 0, tx_words_left_ = 0;
    std::array<uint8_t, 512> block_{};
    uint32_t block_fill_ = 0;  // bytes of block_ gathered
};

// DMA channels 1 (transmit to the SD host) and 2 (receive from it): their
// control, count, destination and source registers, and the scatter-gather
// command register, whose mask bits protect the other channels' enables.
class SdDma : public DcrDevice {
public:
    static constexpr uint64_t kWordNs = 50;  // 80 MB/s bus transfer

    SdDma(SdHost& host, DmaStatus& status);
    ~SdDma() override;
    uint32_t dcr_read(uint32_t dcrn) override;
    void dcr_write(uint32_t dcrn, uint32_t value) override;
    void reset();
    uint32_t scatter_gather() const { return sgc_; }

private:
    void start_receive();
    void start_transmit();
    // A transfer's completion no longer needs cancelling once it has run.
    void forget(uint64_t token);

    SdHost& host_;
    DmaStatus& status_;
    uint32_t regs_[2][4] = {};  // [channel 1, 2][control, count, destination, source]
    uint32_t sgc_ = 0;
    // Completions still queued (transfer token, event id): reset cancels them.
    std::vector<std::pair<uint64_t, uint64_t>> events_;
    uint64_t next_token_ = 0;
};

// The card slot as the board carries it: card, host and DMA, mapped.
class SdSlot {
public:
    SdSlot(const std::string& image_path, DmaStatus& status);
    ~SdSlot();
    SdCard card;
    SdHost host;
    SdDma dma;
};

}  // namespace sim
