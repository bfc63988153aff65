/*
 * Carries CAN frames between the board and its listeners. Frames the board sends go through
 * transmit() into a bounded history and on to each tap; frames for the board enter by deliver(),
 * wait in a bounded queue and leave one at a time by fetch(). One mutex guards the queue, history,
 * taps and counters, and is released before taps or the interrupt controller are called.
 */
#include "sim_can.h"

#include <atomic>

#include "hw/uic.h"
#include "sim_uic.h"

namespace sim {

namespace {
std::atomic<CanBus*> g_board_bus{nullptr};
}

CanBus* board_can_bus() { return g_board_bus.load(); }
void set_board_can_bus(CanBus* bus) { g_board_bus.store(bus); }

void CanBus::start() {
    std::lock_guard<std::mutex> g(m_);
    started_ = true;
}

bool CanBus::started() const {
    std::lock_guard<std::mutex> g(m_);
    return started_;
}

void CanBus::transmit(const CanFrame& f) {
    std::vector<std::pair<int, Tap>> taps;
    {
        std::lock_guard<std::mutex> g(m_);
        // The oldest frame makes room, so sent() holds recent frames only while sent_count_ keeps
        // the full total.
        if (sent_.size() >= kSentKept) sent_.pop_front();
        sent_.push_back(f);
        ++sent_count_;
        // The loop below runs on this copy, so a tap may add or remove taps without disturbing it.
        taps = taps_;
    }
    // Outside the lock: a tap may answer at once.
    for (auto& t : taps) t.second(f);
}

bool CanBus::fetch(CanFrame* f) {
    std::lock_guard<std::mutex> g(m_);
    if (rx_.empty() || !f) return false;
    *f = std::move(rx_.front());
    rx_.pop_front();
    return true;
}

size_t CanBus::waiting() const {
    std::lock_guard<std::mutex> g(m_);
    return rx_.size();
}

uint64_t CanBus::dropped() const {
    std::lock_guard<std::mutex> g(m_);
    return dropped_;
}

void CanBus::reset() {
    std::lock_guard<std::mutex> g(m_);
    started_ = false;
    // Taps, sent history and the drop count stay, so listeners remain joined across a restart.
    rx_.clear();
}

int CanBus::add_tap(Tap tap) {
    std::lock_guard<std::mutex> g(m_);
    taps_.emplace_back(next_tap_, std::move(tap));
    return next_tap_++;
}

void CanBus::remove_tap(int id) {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = taps_.begin(); it != taps_.end(); ++it)
        if (it->first == id) {
            taps_.erase(it);
            return;
        }
}

void CanBus::deliver(const std::vector<CanFrame>& frames) {
    bool any = false;
    {
        std::lock_guard<std::mutex> g(m_);
        for (const CanFrame& f : frames) {
            // Checked per frame: with one slot free and three good frames, the first is queued and
            // two count as dropped.
            if (!started_ || rx_.size() >= kReceiveSlots || f.data.size() > 8) {
                dropped_++;
                continue;
            }
            rx_.push_back(f);
            any = true;
        }
    }
    // One edge per arrival: the status latches once, whatever the trigger
    // set-up, and the firmware drains the FIFO from its task.
    if (any && uic_) {
        uic_->set_input(hw::uic::kCan, true);
        uic_->set_input(hw::uic::kCan, false);
    }
}

uint64_t CanBus::sent_count() const {
    std::lock_guard<std::mutex> g(m_);
    return sent_count_;
}

std::vector<CanFrame> CanBus::sent() const {
    std::lock_guard<std::mutex> g(m_);
    return {sent_.begin(), sent_.end()};
}

}  // namespace sim
