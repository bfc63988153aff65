// The Ethernet controller (memory-mapped, with the station management
// register and the PHY behind it) and its memory access layer (DCRs), as one
// model: the MAL's channel 0 moves frames between the controller and the
// descriptor rings in bus memory. On a wire (attach_wire) frames go out at
// each start command and come in from any host thread through a bounded
// queue; without one transmitted frames go to a capture and received ones
// are injected by the test, with error bits if it likes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim_bus.h"
#include "sim_phy.h"
#include "sim_uic.h"
#include "sim_wire.h"

namespace sim {

class Ethernet : public BusDevice, public DcrDevice {
public:
    explicit Ethernet(Uic* uic);  // maps itself
    ~Ethernet() override;
    Ethernet(const Ethernet&) = delete;
    Ethernet& operator=(const Ethernet&) = delete;
    void reset();

    uint32_t bus_read(uint32_t addr, unsigned width) override;
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override;
    uint32_t dcr_read(uint32_t dcrn) override;
    void dcr_write(uint32_t dcrn, uint32_t value) override;

    Phy& phy() { return phy_; }

    // Sends what the transmit descriptors hold after a start command; the
    // number of frames sent.
    unsigned transmit();
    bool transmit_started() const { return tx_go_; }
    const std::vector<std::vector<uint8_t>>& sent() const { return sent_; }
    // Writes the capture as a pcap file (Ethernet link type); false on error.
    bool write_pcap(const std::string& path) const;

    // Puts the controller on `wire` (started here; false when it cannot
    // start, the controller then has no wire): a start command sends the
    // ready frames to it at once and the wire's frames are put into the
    // receive ring from the event queue. Null: no wire, the link is down.
    // The PHY's link follows the wire's up(); while it is down no frame
    // passes either way. detach_wire() stops the wire and goes back to the
    // capture.
    bool attach_wire(Wire* wire);
    void detach_wire();
    // Frames from the wire held until a receive descriptor is free; past
    // this many they are dropped.
    static constexpr size_t kWireQueueFrames = 1024;
    size_t wire_waiting() const;
    unsigned wire_dropped() const;  // queue full or link down
    unsigned wire_sent() const;     // frames that went out on the wire
    // Every frame on the wire, both ways, as it passes (received ones as
    // they leave the queue), stamped with the simulated time since the
    // board's start; flushed after each record. False when the file cannot
    // be made.
    bool open_pcap(const std::string& path);
    // The same on the open file `fd` (taken over): a board's restart writes
    // on at the end of its capture, the header only on a file's first start.
    bool open_pcap(int fd, bool header);

    // Puts a frame into the next receive descriptor with `errors` in its
    // status bits; false when reception is off or the descriptor is not
    // empty (the frame is lost).
    bool receive(const std::vector<uint8_t>& frame, uint16_t errors = 0);
    unsigned lost() const { return lost_; }

    // Injected faults.
    void set_reset_stuck(bool stuck) { emac_reset_stuck_ = stuck; }  // mode 0's reset bit
    void set_mal_reset_stuck(bool stuck) { mal_reset_stuck_ = stuck; }
    // Station management: reads of the register before an operation
    // completes (-1: never), and the PHY error bit on completion.
    void set_sta_busy_reads(int reads) { sta_busy_reads_ = reads; }
    void set_sta_error(bool error) { sta_error_ = error; }
    // Status reads of the idle register (before every operation) that show
    // it busy, -1: always.
    void set_sta_idle_busy_reads(int reads) { sta_idle_busy_ = reads; }
    void descriptor_error(bool receive);
    // A MAL system error: `status` (the valid bit is added); the channel it
    // names stops.
    void system_error(uint32_t status);
    void raise_emac_status(uint32_t bits);

    // Register state the tests read.
    uint32_t emac(uint32_t offset) const { return emac_[(offset / 4) % kEmacWords]; }
    uint32_t mal_active(bool receive) const { return receive ? rx_active_ : tx_active_; }
    uint32_t chip_control() const { return chip_control_; }
    unsigned mal_resets() const { return mal_resets_; }
    unsigned emac_resets() const { return emac_resets_; }

private:
    struct WireSide;
    static constexpr unsigned kEmacWords = 0x68 / 4;
    void update_lines();
    bool receive_on() const;
    bool wire_up() const;
    void send_to_wire();
    void take_wire_frames();
    void follow_wire_link();
    void start_sta(uint32_t command);

    Uic* uic_;
    Phy phy_;
    uint32_t emac_[kEmacWords]{};
    bool emac_reset_stuck_ = false, mal_reset_stuck_ = false;
    int emac_reset_reads_ = 0, mal_reset_reads_ = 0;
    unsigned mal_resets_ = 0, emac_resets_ = 0;
    uint32_t chip_control_ = 0;
    bool tx_go_ = false;
    // Station management.
    uint32_t sta_ = hw::phy::kStaComplete;
    int sta_busy_reads_ = 2, sta_left_ = 0, sta_idle_busy_ = 0, sta_idle_left_ = 0;
    bool sta_error_ = false;
    // MAL.
    uint32_t mal_config_ = 0, esr_ = 0, mal_ier_ = 0;
    uint32_t tx_active_ = 0, rx_active_ = 0, tx_eob_ = 0, rx_eob_ = 0, tx_de_ = 0, rx_de_ = 0;
    uint32_t tx_table_ = 0, rx_table_ = 0, rx_buffer_size_ = 0;
    unsigned tx_index_ = 0, rx_index_ = 0, lost_ = 0;
    std::vector<std::vector<uint8_t>> sent_;
    // The wire: shared with its sink, which runs on host threads.
    std::shared_ptr<WireSide> side_;
    Wire* wire_ = nullptr;
    bool wired_ = false;
    uint64_t retry_event_ = 0;
};

}  // namespace sim
