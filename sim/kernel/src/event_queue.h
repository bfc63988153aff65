// The device event queue: events ordered by due time, then by the order in
// which they were queued (their id). The processor's timers come due
// thousands of times a simulated second and re-arm from their own step, so
// they take a fixed slot beside the ordered map rather than a map node: the
// order seen from outside is the same.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace sim::core {

// A queued event: device code, run without the lock, or a processor timer's
// step, run with it held (it only updates processor state and re-arms).
struct Event {
    std::function<void()> fn;
    void (*locked)() = nullptr;
};

class EventQueue {
public:
    using Key = std::pair<uint64_t, uint64_t>;  // due time, id

    bool empty() const { return map_.empty() && used_ == 0; }
    // The earliest event's key; the queue must not be empty.
    Key first_key() const {
        if (stale_) refresh();
        return head_;
    }
    uint64_t first_at() const { return first_key().first; }
    // Whether the earliest event is a timer step; the queue must not be empty.
    bool first_is_timer() const {
        if (stale_) refresh();
        return head_slot_ >= 0;
    }

    // A timer step: in a free slot, else in the map like any other event.
    // True when it took a slot.
    bool add_timer(Key key, void (*fn)()) {
        for (size_t i = 0; i < slots_.size(); ++i) {
            Slot& sl = slots_[i];
            if (sl.fn) continue;
            sl.key = key;
            sl.fn = fn;
            // A timer re-arming from its own step finds the head stale
            // already; otherwise the new slot is the head or it is not.
            if (!stale_ && (used_ + map_.size() == 0 || before(key, head_))) {
                head_ = key;
                head_slot_ = int(i);
            }
            used_++;
            return true;
        }
        add(key, Event{nullptr, fn});
        return false;
    }

    // Whether the event `id` is a timer step held in a slot.
    bool in_slot(uint64_t id) const {
        return (slots_[0].fn && slots_[0].key.second == id) || (slots_[1].fn && slots_[1].key.second == id);
    }

    void add(Key key, Event ev) {
        if (!spare_.empty()) {
            auto node = std::move(spare_.back());
            spare_.pop_back();
            node.key() = key;
            node.mapped() = std::move(ev);
            map_.insert(std::move(node));
        } else {
            map_.emplace(key, std::move(ev));
        }
        refresh();
    }

    // Removes and hands back the earliest event; the queue must not be empty.
    Event take_first() {
        if (stale_) refresh();
        if (head_slot_ >= 0) {
            Slot& sl = slots_[size_t(head_slot_)];
            Event ev{nullptr, sl.fn};
            sl.fn = nullptr;
            used_--;
            stale_ = true;  // worked out when next asked: the step re-arms first
            return ev;
        }
        auto node = map_.extract(map_.begin());
        Event ev = std::move(node.mapped());
        recycle(std::move(node));
        refresh();
        return ev;
    }

    // Takes the earliest event if it is a timer step due after `after` and
    // by `until`: its step, with `at` set to its due time; else null
    // (nothing taken: the queue is empty, or its first event is other
    // device code, or due already, or not yet).
    void (*take_timer_due(uint64_t after, uint64_t until, uint64_t& at))() {
        if (stale_) refresh();
        if (head_slot_ < 0 || head_.first <= after || head_.first > until) return nullptr;
        Slot& sl = slots_[size_t(head_slot_)];
        void (*fn)() = sl.fn;
        at = head_.first;
        sl.fn = nullptr;
        used_--;
        stale_ = true;
        return fn;
    }

    // Cancels are rare and the queue short: a walk finds the event by its id.
    void cancel(uint64_t id) {
        for (auto& sl : slots_) {
            if (sl.fn && sl.key.second == id) {
                sl.fn = nullptr;
                used_--;
                refresh();
                return;
            }
        }
        for (auto it = map_.begin(); it != map_.end(); ++it) {
            if (it->first.second != id) continue;
            recycle(map_.extract(it));
            refresh();
            return;
        }
    }

    // Due time of the earliest event whose id `keep` accepts, or `none`.
    template <class Keep>
    uint64_t first_at_where(Keep keep, uint64_t none) const {
        uint64_t at = none;
        for (auto& e : map_) {
            if (!keep(e.first.second)) continue;
            at = e.first.first;
            break;
        }
        for (auto& sl : slots_)
            if (sl.fn && sl.key.first < at && keep(sl.key.second)) at = sl.key.first;
        return at;
    }

    void clear() {
        map_.clear();
        for (auto& sl : slots_) sl.fn = nullptr;
        used_ = 0;
        refresh();
    }

private:
    using Map = std::map<Key, Event>;
    // Nodes kept for reuse: events come and go at a high rate, and this
    // spares an allocation each time.
    static constexpr size_t kSpareNodes = 64;
    struct Slot {
        Key key{};
        void (*fn)() = nullptr;  // null: free
    };

    // Key order, spelt out: the pair's own goes through a three-way compare.
    static bool before(const Key& a, const Key& b) {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    }
    // The earliest event is looked at far more often than the queue
    // changes: it is kept at hand. It is worked out again once per timer
    // period, so the two slots are compared directly rather than in a loop.
    void refresh() const {
        static_assert(std::tuple_size<decltype(slots_)>::value == 2, "refresh() compares two slots");
        stale_ = false;
        const Slot& a = slots_[0];
        const Slot& b = slots_[1];
        int best = a.fn ? 0 : -1;
        if (b.fn && (best < 0 || before(b.key, a.key))) best = 1;
        if (!map_.empty() && (best < 0 || !before(slots_[size_t(best)].key, map_.begin()->first))) {
            head_ = map_.begin()->first;
            head_slot_ = -1;
        } else if (best >= 0) {
            head_ = slots_[size_t(best)].key;
            head_slot_ = best;
        } else {
            head_ = Key{};
            head_slot_ = -1;
        }
    }
    void recycle(Map::node_type node) {
        if (spare_.size() >= kSpareNodes) return;
        node.mapped() = Event{};  // its captures go now, not at reuse
        spare_.push_back(std::move(node));
    }

    Map map_;
    std::vector<Map::node_type> spare_;
    // The interval and fixed-interval timers.
    std::array<Slot, 2> slots_{};
    size_t used_ = 0;
    mutable Key head_{};
    mutable int head_slot_ = -1;  // the slot holding the earliest event, or -1: the map's first
    mutable bool stale_ = false;  // head_ and head_slot_ are to be worked out again
};

}  // namespace sim::core
