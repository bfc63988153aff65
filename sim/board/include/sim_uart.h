// A 16550-style UART: 16-byte receive and transmit FIFOs, divisor latch,
// interrupt identification by priority, line and modem status, scratch.
// The line runs in simulated time: a character takes start + data + parity +
// stop bits at the programmed baud rate, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "hw/uart.h"
#include "sim_bus.h"
#include "sim_kernel.h"

namespace sim {

class Uic;

class Uart : public BusDevice {
public:
    static constexpr size_t kFifo = hw::uart::kFifoDepth;

    Uart(uint32_t base, Uic* uic, uint32_t uic_bit);
    ~Uart() override;
    // Power-on state; the scratch register survives when `keep_scratch`.
    void reset(bool keep_scratch = false);

    uint32_t bus_read(uint32_t addr, unsigned width) override;
    void bus_write(uint32_t addr, unsigned width, uint32_t value) override;

    // ---- line side (device context) ----
    // Bytes put on the receive line; they arrive one character time apart.
    void receive(const uint8_t* data, size_t n);
    void receive(const std::vector<uint8_t>& data) { receive(data.data(), data.size()); }
    // A host endpoint's bytes wait on the host side while the receive FIFO
    // is full, and move on as the firmware reads it: a host process that
    // falls behind the line's time (a loaded machine) must not lose what the
    // firmware would have read in time. Off, a full FIFO overruns.
    void pace_input_by_fifo(bool on) {
        quiet_until_ = 0;
        pace_input_ = on;
    }
    // Modem status inputs (hw::uart::kMsr* bits); changes set the delta bits.
    void set_modem_inputs(uint8_t bits);
    void set_dcd(bool on) {
        set_modem_inputs(on ? uint8_t(modem_in_ | hw::uart::kMsrDcd) : uint8_t(modem_in_ & ~hw::uart::kMsrDcd));
    }
    // Every byte that has left the transmitter, in order, each at the end of
    // its character.
    void set_sink(std::function<void(uint8_t)> sink) {
        quiet_until_ = 0;
        sink_ = std::move(sink);
    }
    // The same for a host endpoint, whose clock is not the line's: bytes
    // that have left come together, once the line has been quiet for a
    // character time or the oldest has waited kHostBatchNs (a reply written
    // a byte at a time would otherwise cost the host a write a byte).
    void set_line_sink(std::function<void(const uint8_t*, size_t)> sink) {
        quiet_until_ = 0;
        flush_host();
        line_sink_ = std::move(sink);
    }
    static constexpr uint64_t kHostBatchNs = 5'000'000;
    const std::vector<uint8_t>& transmitted();
    // Off, the bytes sent are handed on and not kept (a board joined to the
    // host runs for days); transmitted() then holds only the last batch.
    void keep_transmitted(bool on) {
        quiet_until_ = 0;
        keep_sent_ = on;
        if (!on) sent_.clear();
    }
    // A transmitter that never finishes its character (a fault): while held,
    // the character in the shift register stays there and TEMT stays clear.
    void hold_transmitter(bool held);
    // Line status register reads since power-on.
    uint64_t lsr_reads() const { return lsr_reads_; }
    void clear_transmitted() {
        quiet_until_ = 0;
        now_ = now_ns();
        catch_up_tx();
        sent_.clear();
    }

    uint32_t base() const { return base_; }
    uint8_t mcr() const { return mcr_; }
    uint8_t scratch() const { return scr_; }
    uint16_t divisor() const { return uint16_t(dll_ | (dlm_ << 8)); }
    uint64_t char_time_ns() const;
    // The receive FIFO as it stands now.
    size_t rx_fifo_count();

private:
    void cancel_line_events();
    uint8_t iir() const;
    void update_line();
    void start_shift();
    void catch_up_tx();
    void catch_up_thre();
    unsigned char_bits() const;
    void schedule_tx();
    void tx_arrive();
    void rx_arrive();
    void catch_up_rx();
    void schedule_rx();
    void schedule_rx_wake(uint64_t at);
    void flush_host();
    void arm_host_flush(uint64_t at);
    // How long a host sleeps through a burst's arrivals at most: what the
    // firmware sends meanwhile (an echo) is that much late at worst.
    static constexpr uint64_t kQuietSpanNs = 25'000'000;
    void settle_rx();
    void resume_paced_input();
    void arm_timeout();
    uint8_t lsr() const;
    void note_quiet();
    size_t fifo_depth() const { return (fcr_ & 1) ? kFifo : 1; }
    size_t rx_trigger() const;

    uint32_t base_;
    Uic* uic_;
    uint32_t uic_bit_;
    uint8_t ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, lsr_err_ = 0, scr_ = 0, dll_ = 0, dlm_ = 0;
    uint8_t modem_in_ = 0, modem_delta_ = 0;
    std::deque<uint8_t> tx_, rx_, line_in_;
    bool shifting_ = false;
    uint8_t shift_reg_ = 0;
    bool thre_pending_ = false;
    uint64_t thre_due_at_ = 0;    // a delayed empty indication falls due then
    bool fifo_held_two_ = false;  // since the transmit FIFO last ran empty
    bool timeout_pending_ = false;
    bool held_ = false, held_char_ = false;
    bool pace_input_ = false;
    uint64_t lsr_reads_ = 0;
    // Until this time, with no other entry in between, a line status read
    // would find nothing to catch up, schedule or signal: it is only counted
    // (a transmit handler polls it hundreds of times a character). Every
    // other entry clears it; a full register access sets it.
    uint64_t quiet_until_ = 0;
    unsigned quiet_polls_ = 0;  // status reads in a row that found nothing due
    static constexpr unsigned kQuietPolls = 3;
    EventId tx_event_ = 0, rx_event_ = 0, timeout_event_ = 0;
    // On the wall clock a trigger reached inside a burst is a quiet event;
    // this one wakes the host at the burst's end (or a span on).
    EventId rx_wake_event_ = 0;
    uint64_t rx_wake_at_ = 0;
    bool rx_event_quiet_ = false;
    uint64_t tx_at_ = 0;          // end of the last character scheduled
    uint64_t rx_at_ = 0;          // end of the last character received
    uint64_t rx_next_at_ = 0;     // end of line_in_'s first, unless it waits
    uint64_t rx_touched_at_ = 0;  // the last arrival or read: the time-out runs from it
    uint64_t rx_event_at_ = 0, tx_event_at_ = 0;
    uint64_t now_ = 0;  // the simulated time of the access or event being handled
    bool line_known_ = false, line_level_ = false;
    bool rx_waiting_ = false;  // line_in_'s first waits for room (paced)
    bool rx_arrived_ = false;  // a character came or went: the time-out starts again
    std::function<void(uint8_t)> sink_;
    std::function<void(const uint8_t*, size_t)> line_sink_;
    std::vector<uint8_t> sent_;
    std::vector<uint8_t> host_out_;  // left the line, not yet handed to the host
    uint64_t host_out_since_ = 0;
    EventId host_flush_event_ = 0;
    bool keep_sent_ = true;
};

}  // namespace sim
