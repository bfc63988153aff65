/*
 * Simulates an Ethernet controller as the driver sees it: EMAC registers on the bus, and the
 * memory access layer's DCRs, which hold the descriptor tables and channel states. A transmit
 * start walks the ready descriptors into sent_, and with a wire attached the frames go on to it at
 * once. Frames from the wire are queued under a mutex by host threads, and a posted call then
 * moves them into the receive ring. Changes to interrupt status end in update_lines(), which sets
 * the interrupt inputs afresh.
 */
#include "sim_ethernet.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "hw/byteorder.h"
#include "hw/emac.h"
#include "hw/mal.h"
#include "hw/regs.h"
#include "hw/uic.h"
#include "sim_kernel.h"
#include "sim_pcap.h"

namespace sim {

namespace {
constexpr uint32_t kTxEnable = hw::emac::kMode0TxEnable;
constexpr uint32_t kRxEnable = hw::emac::kMode0RxEnable;
constexpr size_t kShortestFrame = 60;  // without the check sequence
constexpr size_t kLongestFrame = 1518;
// How soon frames waiting for a free receive descriptor look again.
constexpr uint64_t kWireRetryNs = 1'000'000;
constexpr uint32_t kStaRegister = 0x1F;
constexpr uint32_t kStaAddressShift = 5;
constexpr uint32_t kStaReadOp = 0x1000, kStaWriteOp = 0x2000;
constexpr unsigned kPhyAddress = 1;

// Points straight into simulated memory, so what is stored through it is what the driver reads
// next. The fields are big-endian, hence the bo:: accessors.
uint8_t* descriptor(uint32_t table, unsigned index) {
    return static_cast<uint8_t*>(bus_pointer(table + index * hw::mal::kDescSize, hw::mal::kDescSize));
}
}  // namespace

// What the wire's sink shares with the controller: the sink runs on host
// threads and may be called until the wire's stop() returns.
struct Ethernet::WireSide {
    std::mutex m;
    Ethernet* owner = nullptr;  // null once the controller is gone
    std::deque<std::vector<uint8_t>> queue;
    bool posted = false;  // a take of the queue is due
    unsigned dropped = 0, sent = 0;
    PcapFile pcap;
};

Ethernet::Ethernet(Uic* uic) : uic_(uic), side_(std::make_shared<WireSide>()) {
    side_->owner = this;
    bus_map(hw::emac::kBase, hw::emac::kSize, this);
    dcr_map(hw::mal::kDcrFirst, hw::mal::kDcrCount, this);
    dcr_map(hw::emac::kChipControlDcr, 1, this);
    reset();
}

Ethernet::~Ethernet() {
    // The wire has to stop first, so that no sink call is still running. Clearing owner then
    // disarms a take that was posted but has not run: its function keeps only the WireSide alive
    // and does nothing when owner is null.
    detach_wire();
    {
        std::lock_guard<std::mutex> g(side_->m);
        side_->owner = nullptr;
        side_->queue.clear();
    }
    bus_unmap(this);
    dcr_unmap(this);
}

// Returns the registers, PHY and ring positions to their start values. The attached wire, its
// queue and its sent and dropped counts are kept.
void Ethernet::reset() {
    std::memset(emac_, 0, sizeof emac_);
    phy_.reset();
    emac_reset_stuck_ = mal_reset_stuck_ = false;
    emac_reset_reads_ = mal_reset_reads_ = 0;
    mal_resets_ = emac_resets_ = 0;
    chip_control_ = 0;
    tx_go_ = false;
    sta_ = hw::phy::kStaComplete;
    sta_busy_reads_ = 2;
    sta_left_ = sta_idle_busy_ = sta_idle_left_ = 0;
    sta_error_ = false;
    mal_config_ = esr_ = mal_ier_ = 0;
    tx_active_ = rx_active_ = tx_eob_ = rx_eob_ = tx_de_ = rx_de_ = 0;
    tx_table_ = rx_table_ = rx_buffer_size_ = 0;
    tx_index_ = rx_index_ = lost_ = 0;
    sent_.clear();
    update_lines();
}

// Works out the level of each input from the status registers alone, so it can be called after any
// change and repeated without effect. EMAC status bits reach their line only where the enable
// register has the same bit set.
void Ethernet::update_lines() {
    if (!uic_) return;
    uic_->set_input(hw::uic::kMalSerr, (esr_ & hw::mal::kErrorValid) != 0);
    uic_->set_input(hw::uic::kMalTxEob, tx_eob_ != 0);
    uic_->set_input(hw::uic::kMalRxEob, rx_eob_ != 0);
    uic_->set_input(hw::uic::kMalTxDe, tx_de_ != 0);
    uic_->set_input(hw::uic::kMalRxDe, rx_de_ != 0);
    const uint32_t isr = emac_[(hw::emac::kIntStatus - hw::emac::kBase) / 4];
    const uint32_t ier = emac_[(hw::emac::kIntEnable - hw::emac::kBase) / 4];
    uic_->set_input(hw::uic::kEmac, (isr & ier) != 0);
}

// ---- controller registers ----

uint32_t Ethernet::bus_read(uint32_t addr, unsigned width) {
    const uint32_t off = (addr - hw::emac::kBase) & ~3u;
    if (width != 4) fault("Ethernet controller registers are 32-bit");
    const uint32_t reg = hw::emac::kBase + off;
    uint32_t& v = emac_[off / 4];
    if (reg == hw::emac::kMode0) {
        // These bits are worked out at each read and not taken from the stored value. A soft reset
        // sets emac_reset_reads_ to 1, so the first read after it still shows the reset bit and
        // the second shows it clear, unless emac_reset_stuck_ holds it. Each idle bit is the
        // inverse of its enable.
        uint32_t r = v & ~(hw::emac::kMode0SoftReset | hw::emac::kMode0RxIdle | hw::emac::kMode0TxIdle);
        if (emac_reset_stuck_ || emac_reset_reads_ > 0) r |= hw::emac::kMode0SoftReset;
        if (emac_reset_reads_ > 0) emac_reset_reads_--;
        if (!(v & kRxEnable)) r |= hw::emac::kMode0RxIdle;
        if (!(v & kTxEnable)) r |= hw::emac::kMode0TxIdle;
        return r;
    }
    if (reg == hw::emac::kTxMode0) return tx_go_ ? hw::emac::kTxMode0Start : 0;
    if (reg == hw::emac::kStaControl) {
        if (sta_left_ != 0) {
            // The operation runs inside the read that brings the count to 0. With sta_busy_reads_
            // at 2, the first read leaves 1 and shows busy; the second leaves 0, does the PHY
            // access and shows complete. A negative count is never run down, so the operation
            // stays busy.
            if (sta_left_ > 0 && --sta_left_ == 0) {
                const unsigned r = sta_ & kStaRegister;
                const bool ours = ((sta_ >> kStaAddressShift) & 0x1F) == kPhyAddress;
                const uint32_t low = sta_ & 0xFFFF & ~(hw::phy::kStaComplete | hw::phy::kStaPhyError);
                uint32_t data = sta_ >> hw::phy::kStaDataShift;
                // The link state is fetched just before the PHY status is read, so the driver sees
                // the wire as it is now.
                if (ours && r == hw::phy::kStatus) follow_wire_link();
                // Another PHY address reads as all ones, as a bus with no device driving it does,
                // and a write to it is lost.
                if (sta_ & kStaReadOp)
                    data = ours ? phy_.read(r) : 0xFFFF;
                else if (ours)
                    phy_.write(r, uint16_t(data));
                sta_ = data << hw::phy::kStaDataShift | low | hw::phy::kStaComplete |
                       (sta_error_ ? hw::phy::kStaPhyError : 0);
                sta_idle_left_ = sta_idle_busy_;
                return sta_;
            }
            return sta_ & ~hw::phy::kStaComplete;
        }
        // After the completing read, the next sta_idle_busy_ reads show busy again; a negative
        // setting is never counted down. Reset leaves it at 0, so completion then stays visible.
        if (sta_idle_left_ != 0) {
            if (sta_idle_left_ > 0) sta_idle_left_--;
            return sta_ & ~hw::phy::kStaComplete;
        }
        return sta_;
    }
    return v;
}

void Ethernet::start_sta(uint32_t command) {
    if (sta_left_ != 0) return;  // one operation at a time: a write while busy is ignored
    if (!(command & (kStaReadOp | kStaWriteOp))) return;
    sta_ = command & ~(hw::phy::kStaComplete | hw::phy::kStaPhyError);
    // At least one read has to be counted, because the operation is done in bus_read() and a count
    // of 0 means that none is pending.
    sta_left_ = sta_busy_reads_ == 0 ? 1 : sta_busy_reads_;
}

void Ethernet::bus_write(uint32_t addr, unsigned width, uint32_t value) {
    const uint32_t off = (addr - hw::emac::kBase) & ~3u;
    if (width != 4) fault("Ethernet controller registers are 32-bit");
    const uint32_t reg = hw::emac::kBase + off;
    if (reg == hw::emac::kMode0) {
        if (value & hw::emac::kMode0SoftReset) {
            // Clears only the EMAC's own registers. The descriptor tables, channel states and ring
            // positions stay, as they belong to the memory access layer and have their own reset
            // in dcr_write().
            std::memset(emac_, 0, sizeof emac_);
            emac_resets_++;
            emac_reset_reads_ = 1;
            tx_go_ = false;
            update_lines();
            return;
        }
        emac_[off / 4] = value;
        return;
    }
    if (reg == hw::emac::kTxMode0) {
        // The start bit lives in tx_go_, not in the stored register. With no wire attached it
        // stays set, and the frames stay in their descriptors, until transmit() is called from
        // outside.
        if (value & hw::emac::kTxMode0Start) tx_go_ = true;
        emac_[off / 4] = value & ~hw::emac::kTxMode0Start;
        if (tx_go_ && wired_) send_to_wire();
        return;
    }
    if (reg == hw::emac::kIntStatus) {
        // Status is cleared by writing ones: a bit written as 0 keeps its state. The error and
        // end-of-buffer status DCRs work the same way.
        emac_[off / 4] &= ~value;
        update_lines();
        return;
    }
    if (reg == hw::emac::kStaControl) {
        start_sta(value);
        return;
    }
    emac_[off / 4] = value;
    if (reg == hw::emac::kIntEnable) update_lines();
}

// ---- memory access layer ----

uint32_t Ethernet::dcr_read(uint32_t dcrn) {
    using namespace hw::mal;
    switch (dcrn) {
        case hw::emac::kChipControlDcr: return chip_control_;
        case kConfig: {
            uint32_t r = mal_config_;
            if (mal_reset_stuck_ || mal_reset_reads_ > 0) r |= kConfigReset;
            if (mal_reset_reads_ > 0) mal_reset_reads_--;
            return r;
        }
        case kErrorStatus: return esr_;
        case kIntEnable: return mal_ier_;
        case kTxActivate: return tx_active_;
        case kRxActivate: return rx_active_;
        case kTxEobStatus: return tx_eob_;
        case kRxEobStatus: return rx_eob_;
        case kTxDescError: return tx_de_;
        case kRxDescError: return rx_de_;
        case kTxTable0: return tx_table_;
        case kRxTable0: return rx_table_;
        case kRxBufferSize0: return rx_buffer_size_;
        default: return 0;
    }
}

void Ethernet::dcr_write(uint32_t dcrn, uint32_t value) {
    using namespace hw::mal;
    switch (dcrn) {
        case hw::emac::kChipControlDcr: chip_control_ = value; return;
        case kConfig:
            if (value & kConfigReset) {
                mal_resets_++;
                // The next three reads of kConfig show the reset bit still set, so a driver has to
                // poll for its end.
                mal_reset_reads_ = 3;
                mal_config_ = esr_ = mal_ier_ = 0;
                tx_active_ = rx_active_ = tx_eob_ = rx_eob_ = tx_de_ = rx_de_ = 0;
                tx_table_ = rx_table_ = rx_buffer_size_ = 0;
                tx_index_ = rx_index_ = 0;
            } else {
                mal_config_ = value;
            }
            break;
        case kErrorStatus: esr_ &= ~value; break;
        case kIntEnable: mal_ier_ = value; break;
        // The activate registers only set channel bits and the reset registers only clear them.
        // Resetting channel 0 also takes its ring back to the first descriptor, while activating
        // it again goes on from the current one.
        case kTxActivate: tx_active_ |= value; break;
        case kRxActivate: rx_active_ |= value; break;
        case kTxReset:
            tx_active_ &= ~value;
            if (value & kChannel0) tx_index_ = 0;
            break;
        case kRxReset:
            rx_active_ &= ~value;
            if (value & kChannel0) rx_index_ = 0;
            break;
        case kTxEobStatus: tx_eob_ &= ~value; break;
        case kRxEobStatus: rx_eob_ &= ~value; break;
        case kTxDescError: tx_de_ &= ~value; break;
        case kRxDescError: rx_de_ &= ~value; break;
        case kTxTable0: tx_table_ = value; break;
        case kRxTable0: rx_table_ = value; break;
        case kRxBufferSize0: rx_buffer_size_ = value; break;
        default: return;
    }
    update_lines();
}

// ---- frames ----

unsigned Ethernet::transmit() {
    using namespace hw::mal;
    if (!tx_go_) return 0;
    // The start is used up before the checks, so one given while the channel or transmitter is off
    // is dropped and has to be given again.
    tx_go_ = false;
    if (!(tx_active_ & kChannel0) || !(emac_[0] & kTxEnable) || !tx_table_) return 0;
    unsigned n = 0;
    // Ends at the first descriptor that is not ready. Each one handled loses its ready bit, so a
    // full ring is walked once: with three ready and the wrap bit on the third, the index goes 0,
    // 1, 2, 0, finds the first no longer ready, and 3 is returned.
    for (;;) {
        uint8_t* d = descriptor(tx_table_, tx_index_);
        uint16_t ctrl = bo::get_be16(d, kDescControl);
        if (!(ctrl & kDescReady)) break;
        const uint16_t len = bo::get_be16(d, kDescLength);
        const uint32_t buf = bo::get_be32(d, kDescBuffer);
        std::vector<uint8_t> frame(len);
        if (len) std::memcpy(frame.data(), bus_pointer(buf, len), len);
        if ((ctrl & kDescTxPad) && frame.size() < kShortestFrame) frame.resize(kShortestFrame, 0);
        sent_.push_back(std::move(frame));
        n++;
        // Clearing ready hands the descriptor and its buffer back to the driver, so this comes
        // after the copy.
        bo::put_be16(d, kDescControl, uint16_t(ctrl & ~kDescReady));
        if (ctrl & kDescInterrupt) tx_eob_ |= kChannel0;
        tx_index_ = (ctrl & kDescWrap) ? 0 : tx_index_ + 1;
    }
    update_lines();
    return n;
}

bool Ethernet::receive_on() const { return (rx_active_ & hw::mal::kChannel0) && (emac_[0] & kRxEnable) && rx_table_; }

// Puts one frame in one descriptor. With reception off or no free descriptor, the frame is counted
// in lost_ and the ring is left alone.
bool Ethernet::receive(const std::vector<uint8_t>& frame, uint16_t errors) {
    using namespace hw::mal;
    if (!receive_on()) {
        lost_++;
        return false;
    }
    uint8_t* d = descriptor(rx_table_, rx_index_);
    const uint16_t ctrl = bo::get_be16(d, kDescControl);
    if (!(ctrl & kDescReady)) {
        lost_++;
        return false;
    }
    const size_t room = size_t(rx_buffer_size_) * kRxBufferUnit;
    // A frame larger than the buffer is cut, but its full length is reported: with room for 1536
    // bytes, a frame of 2000 copies 1536 and stores the length 2000.
    const size_t n = std::min(frame.size(), room);
    if (n) std::memcpy(bus_pointer(bo::get_be32(d, kDescBuffer), n), frame.data(), n);
    bo::put_be16(d, kDescLength, uint16_t(std::min<size_t>(frame.size(), 0xFFFF)));
    bo::put_be16(d, kDescControl,
                 uint16_t((ctrl & ~(kDescReady | kDescRxErrors)) | kDescLast | (errors & kDescRxErrors)));
    if (ctrl & kDescInterrupt) rx_eob_ |= kChannel0;
    rx_index_ = (ctrl & kDescWrap) ? 0 : rx_index_ + 1;
    update_lines();
    return true;
}

// ---- the wire ----

bool Ethernet::attach_wire(Wire* wire) {
    detach_wire();
    // Set even for a null wire: transmit starts are then served at once, but the link reads as
    // down and the frames go nowhere.
    wired_ = true;
    if (!wire) return true;
    std::shared_ptr<WireSide> side = side_;
    wire_ = wire;  // before the first frame can come
    const bool started = wire->start([side](std::vector<uint8_t> frame) {
        bool post = false;
        {
            std::lock_guard<std::mutex> g(side->m);
            if (!side->owner) return;
            if (frame.empty() || side->queue.size() >= kWireQueueFrames) {
                side->dropped++;
                return;
            }
            side->queue.push_back(std::move(frame));
            // Only the first frame since the queue was last emptied posts a call; later ones are
            // picked up by the same take.
            post = !side->posted;
            side->posted = true;
        }
        if (post)
            post_from_host([side] {
                Ethernet* owner = nullptr;
                {
                    std::lock_guard<std::mutex> g(side->m);
                    owner = side->owner;
                }
                // Called with the mutex released, since take_wire_frames() locks it again and a
                // std::mutex cannot be locked twice by one thread.
                if (owner) owner->take_wire_frames();
            });
    });
    if (!started) wire_ = nullptr;
    return started;
}

void Ethernet::detach_wire() {
    // Stopped before the mutex is taken, because a sink call still running may be waiting for it.
    if (wire_) wire_->stop();
    wire_ = nullptr;
    wired_ = false;
    if (retry_event_) cancel_event(retry_event_);
    retry_event_ = 0;
    std::lock_guard<std::mutex> g(side_->m);
    side_->dropped += unsigned(side_->queue.size());
    side_->queue.clear();
    // A call already posted may still run later; it then finds the queue empty, or takes what a
    // new wire has queued.
    side_->posted = false;
}

bool Ethernet::wire_up() const { return wire_ && wire_->up(); }

void Ethernet::follow_wire_link() {
    if (wired_) phy_.set_link(wire_up());
}

bool Ethernet::open_pcap(const std::string& path) {
    std::lock_guard<std::mutex> g(side_->m);
    return side_->pcap.open(path);
}

bool Ethernet::open_pcap(int fd, bool header) {
    std::lock_guard<std::mutex> g(side_->m);
    return side_->pcap.adopt(fd, header);
}

size_t Ethernet::wire_waiting() const {
    std::lock_guard<std::mutex> g(side_->m);
    return side_->queue.size();
}

unsigned Ethernet::wire_dropped() const {
    std::lock_guard<std::mutex> g(side_->m);
    return side_->dropped;
}

unsigned Ethernet::wire_sent() const {
    std::lock_guard<std::mutex> g(side_->m);
    return side_->sent;
}

// A start command on the wire: the ready frames leave at once (the transmit
// end is raised as for the capture); with the link down they go nowhere.
void Ethernet::send_to_wire() {
    // Frames captured earlier, before a wire was attached, stay in sent_. Only those that
    // transmit() adds now are sent, and they are removed again at the end.
    const size_t before = sent_.size();
    transmit();
    follow_wire_link();
    const bool up = wire_up();
    const uint64_t now = now_ns();
    for (size_t i = before; i < sent_.size(); i++) {
        if (!up) continue;
        const std::vector<uint8_t>& frame = sent_[i];
        {
            std::lock_guard<std::mutex> g(side_->m);
            side_->pcap.write(frame.data(), frame.size(), now);
            side_->sent++;
        }
        // Sent without holding the mutex: a wire that answers by calling the sink from within
        // send() would otherwise deadlock.
        wire_->send(frame.data(), frame.size());
    }
    sent_.resize(before);
}

// Frames from the wire into the ring, as the controller takes them: a
// short one padded as a sender pads it, a long one marked too long (the
// driver drops it). One finding no free descriptor waits for the driver to
// give some back.
void Ethernet::take_wire_frames() {
    using namespace hw::mal;
    follow_wire_link();
    const bool up = wire_up();
    for (;;) {
        std::vector<uint8_t> frame;
        {
            std::lock_guard<std::mutex> g(side_->m);
            // The empty test and the clearing of posted share one lock. A frame queued right after
            // it therefore posts a new call; with a gap between the two it could be left waiting
            // with no take due.
            if (side_->queue.empty() || !up) {
                side_->dropped += unsigned(side_->queue.size());
                side_->queue.clear();
                side_->posted = false;
                return;
            }
            // Looks before taking the frame, so that it keeps its place at the front. With
            // reception switched off there is no waiting: the frame is taken and receive() counts
            // it as lost.
            if (receive_on() && !(bo::get_be16(descriptor(rx_table_, rx_index_), kDescControl) & kDescReady)) break;
            frame = std::move(side_->queue.front());
            side_->queue.pop_front();
            side_->pcap.write(frame.data(), frame.size(), now_ns());
        }
        if (frame.size() < kShortestFrame) frame.resize(kShortestFrame, 0);
        // A frame of 1518 bytes goes in without an error bit; one of 1519 gets kDescRxTooLong.
        receive(frame, frame.size() > kLongestFrame ? kDescRxTooLong : 0);
    }
    // posted stays true while frames wait, so new arrivals only queue up behind them and this
    // event resumes the work. At most one retry is pending.
    if (!retry_event_)
        retry_event_ = schedule_in(kWireRetryNs, [this] {
            retry_event_ = 0;
            take_wire_frames();
        });
}

// Reports a descriptor error on channel 0 and stops that direction. The driver has to clear the
// status and activate the channel again, as neither does the other.
void Ethernet::descriptor_error(bool receive) {
    if (receive) {
        rx_de_ |= hw::mal::kChannel0;
        rx_active_ &= ~hw::mal::kChannel0;
    } else {
        tx_de_ |= hw::mal::kChannel0;
        tx_active_ &= ~hw::mal::kChannel0;
    }
    update_lines();
}

// Replaces the error status and raises its line through kErrorValid. A channel is stopped only if
// the status names one; the receive bit decides which.
void Ethernet::system_error(uint32_t status) {
    esr_ = status | hw::mal::kErrorValid;
    if (status & hw::mal::kErrorChannelBits) {
        if (status & hw::mal::kErrorReceiveChannel)
            rx_active_ &= ~hw::mal::kChannel0;
        else
            tx_active_ &= ~hw::mal::kChannel0;
    }
    update_lines();
}

void Ethernet::raise_emac_status(uint32_t bits) {
    emac_[(hw::emac::kIntStatus - hw::emac::kBase) / 4] |= bits;
    update_lines();
}

}  // namespace sim
