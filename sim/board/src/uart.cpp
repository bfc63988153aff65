#include "sim_uart.h"

#include "sim_uic.h"

#include <algorithm>
#include <limits>

namespace sim {

Uart::Uart(uint32_t base, Uic* uic, uint32_t uic_bit) : base_(base), uic_(uic), uic_bit_(uic_bit) { reset(); }

// Pending line events refer to this model; what left the line still goes out.
Uart::~Uart() {
    flush_host();
    cancel_line_events();
}

void Uart::cancel_line_events() {
    if (tx_event_) cancel_event(tx_event_);
    if (rx_event_) cancel_event(rx_event_);
    if (timeout_event_) cancel_event(timeout_event_);
    if (rx_wake_event_) cancel_event(rx_wake_event_);
    if (host_flush_event_) cancel_event(host_flush_event_);
    tx_event_ = rx_event_ = timeout_event_ = rx_wake_event_ = host_flush_event_ = 0;
}

void Uart::reset(bool keep_scratch) {
    quiet_until_ = 0;
    now_ = now_ns();
    flush_host();
    cancel_line_events();
    uint8_t scr = scr_;
    ier_ = fcr_ = lcr_ = mcr_ = lsr_err_ = dlm_ = modem_delta_ = 0;
    dll_ = 1;
    scr_ = keep_scratch ? scr : 0;
    tx_.clear();
    rx_.clear();
    line_in_.clear();
    rx_waiting_ = rx_arrived_ = false;
    rx_touched_at_ = rx_next_at_ = rx_event_at_ = tx_event_at_ = rx_wake_at_ = 0;
    rx_event_quiet_ = false;
    shifting_ = thre_pending_ = timeout_pending_ = held_ = held_char_ = fifo_held_two_ = false;
    tx_at_ = rx_at_ = thre_due_at_ = 0;
    sent_.clear();
    line_known_ = false;
    update_line();
}

unsigned Uart::char_bits() const { return 1 + 5 + (lcr_ & 3) + ((lcr_ & 4) ? 2 : 1) + ((lcr_ & 8) ? 1 : 0); }

uint64_t Uart::char_time_ns() const {
    uint64_t div = divisor() ? divisor() : 65536;
    return uint64_t(char_bits()) * 16 * div * 1'000'000'000ULL / hw::uart::kClockHz;
}

size_t Uart::rx_trigger() const {
    if (!(fcr_ & 1)) return 1;
    static const size_t kLevels[4] = {1, 4, 8, 14};
    return kLevels[fcr_ >> 6];
}

// Highest-priority pending source, as the identification register shows it.
uint8_t Uart::iir() const {
    uint8_t fifo = (fcr_ & 1) ? 0xC0 : 0x00;
    if ((ier_ & 0x04) && lsr_err_) return fifo | hw::uart::kIirLineStatus;
    if ((ier_ & 0x01) && !rx_.empty() && rx_.size() >= rx_trigger()) return fifo | hw::uart::kIirRxData;
    if ((ier_ & 0x01) && timeout_pending_) return fifo | hw::uart::kIirCharTimeout;
    if ((ier_ & hw::uart::kIerThre) && thre_pending_) return fifo | hw::uart::kIirThre;
    if ((ier_ & 0x08) && modem_delta_) return fifo | hw::uart::kIirModemStatus;
    return fifo | hw::uart::kIirNone;
}

// Only a change reaches the interrupt controller: the line is looked at on
// every register access.
void Uart::update_line() {
    bool level = (iir() & 1) == 0;
    if (line_known_ && level == line_level_) return;
    line_known_ = true;
    line_level_ = level;
    if (uic_) uic_->set_input(uic_bit_, level);
}

// The transmitter is followed lazily too: each character's end is known
// when it starts, so the FIFO and the shift register are brought up to the
// present when something looks, and events fall only where the line or the
// interrupt changes: where the FIFO runs empty, where the last character
// ends, and, for a sink that follows the line character by character, at
// each character's end.
void Uart::start_shift() {
    shift_reg_ = tx_.front();
    tx_.pop_front();
    // Chained from the previous character's end, not from when it was
    // looked at, so the line keeps its timing.
    tx_at_ = (shifting_ ? tx_at_ : std::max(tx_at_, now_)) + char_time_ns();
    shifting_ = true;
    if (held_) held_char_ = true;
    if (!tx_.empty()) return;
    // In FIFO mode a FIFO that never held two characters at once since it
    // last ran empty says so again (status bit and interrupt) only a
    // character time, less the stop bit, after this one starts, as the
    // 16550's does: a writer feeding it a byte at a time has that long to
    // follow up before the empty interrupt comes.
    if ((fcr_ & 1) && !fifo_held_two_) {
        thre_due_at_ = tx_at_ - char_time_ns() / char_bits();
    } else {
        thre_pending_ = true;
        fifo_held_two_ = false;
    }
}

void Uart::catch_up_thre() {
    if (thre_due_at_ && thre_due_at_ <= now_) {
        thre_due_at_ = 0;
        thre_pending_ = true;
        fifo_held_two_ = false;
    }
}

void Uart::hold_transmitter(bool held) {
    quiet_until_ = 0;
    now_ = now_ns();
    catch_up_tx();
    held_ = held;
    if (!held && held_char_) {
        held_char_ = false;
        tx_at_ = now_ + char_time_ns();
    }
    schedule_tx();
}

void Uart::catch_up_tx() {
    uint64_t now = now_;
    size_t first = sent_.size();
    while (shifting_ && !held_char_ && tx_at_ <= now) {
        sent_.push_back(shift_reg_);
        if (sink_) sink_(shift_reg_);
        if (!tx_.empty())
            start_shift();  // the next character follows without a gap
        else
            shifting_ = false;
    }
    catch_up_thre();
    if (line_sink_ && sent_.size() > first) {
        if (host_out_.empty()) host_out_since_ = now;
        host_out_.insert(host_out_.end(), sent_.begin() + long(first), sent_.end());
        if (now >= host_out_since_ + kHostBatchNs) {
            flush_host();
            if (shifting_ && !held_char_) arm_host_flush(now + kHostBatchNs);
        } else if (!shifting_) {
            // The line falls quiet: unless a character follows within a
            // character time, what it carried goes to the host then.
            arm_host_flush(now + char_time_ns());
        } else if (!host_flush_event_) {
            arm_host_flush(host_out_since_ + kHostBatchNs);
        }
    }
    if (!keep_sent_) sent_.clear();
}

// While a host endpoint alone follows a busy line, this event is what wakes
// the host; the transmitter's own events meanwhile are the firmware's
// business, taken at their times once it wakes (see schedule_tx).
void Uart::arm_host_flush(uint64_t at) {
    if (host_flush_event_) cancel_event(host_flush_event_);
    host_flush_event_ = schedule_at(at, [this] {
        host_flush_event_ = 0;
        quiet_until_ = 0;
        now_ = now_ns();
        catch_up_tx();
        if (!shifting_ || now_ >= host_out_since_ + kHostBatchNs) flush_host();
        if (shifting_ && !held_char_ && !host_flush_event_) arm_host_flush(now_ + kHostBatchNs);
    });
}

void Uart::flush_host() {
    if (host_flush_event_) cancel_event(host_flush_event_);
    host_flush_event_ = 0;
    if (host_out_.empty()) return;
    std::vector<uint8_t> out;
    out.swap(host_out_);
    if (line_sink_) line_sink_(out.data(), out.size());
}

void Uart::schedule_tx() {
    uint64_t at = 0;
    if (shifting_ && !held_char_)
        at = sink_ || tx_.empty() ? tx_at_ : tx_at_ + uint64_t(tx_.size() - 1) * char_time_ns();
    if (thre_due_at_ && (!at || thre_due_at_ < at)) at = thre_due_at_;
    if (tx_event_ && at == tx_event_at_) return;
    if (tx_event_) cancel_event(tx_event_);
    tx_event_ = 0;
    tx_event_at_ = at;
    if (!at) return;
    // Followed by a host endpoint only, the line's own events need not wake
    // the host: its next flush, due within a batch time, does, and they are
    // taken then, each at its time (the FIFO refills when the firmware
    // would refill it; only the host's wake is later).
    if (line_sink_ && !sink_ && host_flush_event_)
        tx_event_ = schedule_quiet_at(at, [this] { tx_arrive(); });
    else
        tx_event_ = schedule_at(at, [this] { tx_arrive(); });
}

void Uart::tx_arrive() {
    quiet_until_ = 0;
    now_ = now_ns();
    tx_event_ = 0;
    catch_up_tx();
    schedule_tx();
    update_line();
}

const std::vector<uint8_t>& Uart::transmitted() {
    quiet_until_ = 0;
    now_ = now_ns();
    catch_up_tx();
    return sent_;
}

// The receive line is followed lazily: a byte's arrival time is known when
// it is put on the line, so the FIFO is brought up to the present when
// something looks at it (a register access) and an event is due only where
// an arrival changes what the interrupt line shows. A burst thus costs a few
// events instead of one a character, with the same bytes at the same times.
void Uart::receive(const uint8_t* data, size_t n) {
    quiet_until_ = 0;
    now_ = now_ns();
    if (n == 0) return;
    catch_up_rx();
    if (line_in_.empty()) {
        rx_next_at_ = std::max(rx_at_, now_) + char_time_ns();
        rx_waiting_ = false;
    }
    line_in_.insert(line_in_.end(), data, data + n);
    schedule_rx();
    update_line();
}

void Uart::resume_paced_input() {
    if (!rx_waiting_ || line_in_.empty()) return;
    rx_waiting_ = false;
    rx_next_at_ = now_ + char_time_ns();
}

void Uart::catch_up_rx() {
    uint64_t now = now_;
    while (!line_in_.empty() && !rx_waiting_ && rx_next_at_ <= now) {
        // Paced: the byte waits until a read makes room (resume_paced_input).
        if (pace_input_ && rx_.size() >= fifo_depth()) {
            rx_waiting_ = true;
            break;
        }
        uint8_t c = line_in_.front();
        line_in_.pop_front();
        if (rx_.size() >= fifo_depth())
            lsr_err_ |= hw::uart::kLsrOe;  // the new character is lost
        else
            rx_.push_back(c);
        timeout_pending_ = false;
        rx_at_ = rx_next_at_;
        rx_touched_at_ = std::max(rx_touched_at_, rx_at_);
        rx_next_at_ += char_time_ns();
        rx_arrived_ = true;
    }
}

// The next arrival that matters: the one that reaches the trigger level,
// the first with no room (an overrun, or a paced byte that must wait), the
// one that ends a pending time-out, and the last, from which a time-out runs.
void Uart::schedule_rx() {
    uint64_t at = 0, last = 0;
    bool quiet = false;
    if (!line_in_.empty() && !rx_waiting_) {
        size_t n = rx_.size(), depth = fifo_depth(), trigger = rx_trigger();
        size_t k = line_in_.size() - 1;
        if (timeout_pending_ || n >= depth) k = 0;
        if (n < depth) k = std::min(k, depth - n);
        if ((ier_ & 0x01) && n < trigger) k = std::min(k, trigger - n - 1);
        at = rx_next_at_ + uint64_t(k) * char_time_ns();
        last = rx_next_at_ + uint64_t(line_in_.size() - 1) * char_time_ns();
        // More of the burst follows: the host need not wake for this one.
        // The handler still runs at its own time, once the host wakes.
        quiet = k + 1 < line_in_.size();
    }
    schedule_rx_wake(quiet ? std::min(last, at + kQuietSpanNs) : 0);
    if (rx_event_ && at == rx_event_at_ && quiet == rx_event_quiet_) return;
    if (rx_event_) cancel_event(rx_event_);
    rx_event_ = 0;
    rx_event_at_ = at;
    rx_event_quiet_ = quiet;
    if (at)
        rx_event_ = quiet ? schedule_quiet_at(at, [this] { rx_arrive(); }) : schedule_at(at, [this] { rx_arrive(); });
}

// What a host sleeping through quiet arrivals wakes for: nothing to do but
// be awake, having taken every event before it in order.
void Uart::schedule_rx_wake(uint64_t at) {
    if (at && rx_wake_event_ && rx_wake_at_ > now_ && rx_wake_at_ <= at) return;  // an earlier wake does
    if (rx_wake_event_) cancel_event(rx_wake_event_);
    rx_wake_event_ = 0;
    rx_wake_at_ = at;
    if (at) rx_wake_event_ = schedule_at(at, [this] { rx_wake_event_ = 0; });
}

void Uart::rx_arrive() {
    quiet_until_ = 0;
    now_ = now_ns();
    rx_event_ = 0;
    catch_up_rx();
    settle_rx();
    schedule_tx();
    update_line();
}

// After a look at the receive side: the next event, and the time-out
// started again from the latest arrival.
void Uart::settle_rx() {
    if (rx_arrived_) {
        rx_arrived_ = false;
        arm_timeout();
    }
    schedule_rx();
}

// A character time-out: data below the trigger level and no character put
// in or taken out for four character times. While the line still brings
// bytes one character time apart it cannot run out; it is armed from the
// last of them.
void Uart::arm_timeout() {
    if (timeout_event_) cancel_event(timeout_event_);
    timeout_event_ = 0;
    if (rx_.empty()) return;
    if (!line_in_.empty() && !rx_waiting_) return;
    uint64_t at = std::max(rx_touched_at_, now_) + 4 * char_time_ns();
    timeout_event_ = schedule_at(at, [this] {
        quiet_until_ = 0;
        now_ = now_ns();
        timeout_event_ = 0;
        catch_up_rx();
        if (rx_arrived_) {
            settle_rx();
        } else {
            if (!rx_.empty()) timeout_pending_ = true;
            schedule_rx();
        }
        update_line();
    });
}

size_t Uart::rx_fifo_count() {
    quiet_until_ = 0;
    now_ = now_ns();
    catch_up_rx();
    settle_rx();
    update_line();
    return rx_.size();
}

void Uart::set_modem_inputs(uint8_t bits) {
    quiet_until_ = 0;
    uint8_t changed = uint8_t((modem_in_ ^ bits) & 0xF0);
    modem_delta_ |= uint8_t(changed >> 4);
    modem_in_ = bits & 0xF0;
    update_line();
}

uint8_t Uart::lsr() const {
    return uint8_t((rx_.empty() ? 0 : hw::uart::kLsrDr) | lsr_err_ |
                   (tx_.empty() && !thre_due_at_ ? hw::uart::kLsrThre : 0) |
                   (tx_.empty() && !shifting_ ? hw::uart::kLsrTemt : 0));
}

// After a full access: the next time a look would catch something up (a
// character arriving or leaving the shift register).
void Uart::note_quiet() {
    uint64_t until = std::numeric_limits<uint64_t>::max();
    if (shifting_ && !held_char_) until = std::min(until, tx_at_);
    if (thre_due_at_) until = std::min(until, thre_due_at_);
    if (!line_in_.empty() && !rx_waiting_) until = std::min(until, rx_next_at_);
    quiet_until_ = until;
}

uint32_t Uart::bus_read(uint32_t addr, unsigned width) {
    if (width != 1) fault("UART register read wider than a byte");
    // The repeated poll: the full path below would change nothing else (a
    // pending line error is cleared by the read, which moves the interrupt).
    if (addr - base_ == hw::uart::kLsr && lsr_err_ == 0) {
        uint64_t now = now_ns();
        if (now < quiet_until_) {
            now_ = now;
            lsr_reads_++;
            const uint8_t v = lsr();
            // An interrupt handler polling for a change that cannot come
            // before quiet_until_ (the character leaving the shift register,
            // the next one arriving) passes that time in this read: the
            // change is seen when it would be, give or take one read, with
            // a few reads instead of hundreds a character.
            if (++quiet_polls_ >= kQuietPolls && quiet_until_ != std::numeric_limits<uint64_t>::max() &&
                sim::in_interrupt_context())
                sim::charge_busy(quiet_until_ - now);
            return v;
        }
    }
    quiet_polls_ = 0;
    quiet_until_ = 0;
    now_ = now_ns();
    catch_up_rx();
    catch_up_tx();
    uint8_t v = 0;
    switch (addr - base_) {
        case hw::uart::kRbr:
            if (lcr_ & hw::uart::kLcrDlab) {
                v = dll_;
            } else if (!rx_.empty()) {
                v = rx_.front();
                rx_.pop_front();
                resume_paced_input();
                timeout_pending_ = false;
                rx_touched_at_ = now_;
                rx_arrived_ = true;
            }
            break;
        case hw::uart::kIer: v = (lcr_ & hw::uart::kLcrDlab) ? dlm_ : ier_; break;
        case hw::uart::kIir:
            v = iir();
            // Reading it acknowledges the empty holding register.
            if ((v & hw::uart::kIirIdMask) == hw::uart::kIirThre) thre_pending_ = false;
            break;
        case hw::uart::kLcr: v = lcr_; break;
        case hw::uart::kMcr: v = mcr_; break;
        case hw::uart::kLsr:
            lsr_reads_++;
            v = lsr();
            lsr_err_ = 0;
            break;
        case hw::uart::kMsr:
            v = uint8_t(modem_in_ | modem_delta_);
            modem_delta_ = 0;
            break;
        case hw::uart::kScr: v = scr_; break;
        default: break;
    }
    settle_rx();
    schedule_tx();
    update_line();
    note_quiet();
    return v;
}

void Uart::bus_write(uint32_t addr, unsigned width, uint32_t value) {
    if (width != 1) fault("UART register write wider than a byte");
    quiet_until_ = 0;
    now_ = now_ns();
    catch_up_rx();
    catch_up_tx();
    uint8_t v = uint8_t(value);
    switch (addr - base_) {
        case hw::uart::kThr:
            if (lcr_ & hw::uart::kLcrDlab) {
                dll_ = v;
                break;
            }
            thre_pending_ = false;
            thre_due_at_ = 0;
            if (tx_.size() < fifo_depth()) tx_.push_back(v);  // a full FIFO drops the byte
            if (tx_.size() >= 2) fifo_held_two_ = true;
            if (!shifting_) start_shift();
            break;
        case hw::uart::kIer:
            if (lcr_ & hw::uart::kLcrDlab) {
                dlm_ = v;
                break;
            }
            // Enabling the empty-holding-register interrupt while it is empty raises it.
            if ((v & hw::uart::kIerThre) && !(ier_ & hw::uart::kIerThre) && tx_.empty() && !thre_due_at_)
                thre_pending_ = true;
            ier_ = v & 0x0F;
            break;
        case hw::uart::kFcr:
            if ((v & 1) != (fcr_ & 1)) {
                rx_.clear();
                tx_.clear();
            }
            if (v & 0x02) rx_.clear();
            resume_paced_input();
            // An emptied receive FIFO has nothing left to time out.
            if (rx_.empty()) timeout_pending_ = false;
            if (v & 0x04) tx_.clear();
            fcr_ = v & 0xC1;
            rx_touched_at_ = std::max(rx_at_, now_);
            rx_arrived_ = true;
            break;
        case hw::uart::kLcr: lcr_ = v; break;
        case hw::uart::kMcr: mcr_ = v & 0x1F; break;
        case hw::uart::kScr: scr_ = v; break;
        default: break;
    }
    settle_rx();
    schedule_tx();
    update_line();
    note_quiet();
}

}  // namespace sim
