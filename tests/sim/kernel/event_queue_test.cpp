// The event queue keeps the timers in slots beside its map: whatever sits
// where, events come out by due time, then by id.
#include "event_queue.h"

#include <gtest/gtest.h>

#include <vector>

using sim::core::Event;
using sim::core::EventQueue;

namespace {
void timer_a() {}
void timer_b() {}
void timer_c() {}

// Takes everything, recording the keys in the order they come out.
std::vector<EventQueue::Key> drain(EventQueue& q) {
    std::vector<EventQueue::Key> out;
    while (!q.empty()) {
        out.push_back(q.first_key());
        q.take_first();
    }
    return out;
}
}  // namespace

TEST(EventQueue, TimersAndDeviceEventsLeaveByTimeThenId) {
    EventQueue q;
    q.add({200, 1}, Event{[] {}});
    q.add_timer({100, 2}, timer_a);
    q.add({100, 3}, Event{[] {}});
    q.add_timer({100, 4}, timer_b);
    q.add_timer({50, 5}, timer_c);  // both slots taken: kept in the map
    q.add({100, 0}, Event{[] {}});
    EXPECT_EQ(q.first_at_where([](uint64_t id) { return id != 5 && id != 0; }, ~0ull), 100u);
    EXPECT_EQ(q.first_at_where([](uint64_t id) { return id == 1; }, ~0ull), 200u);
    EXPECT_EQ(q.first_at_where([](uint64_t) { return false; }, 7), 7u);
    std::vector<EventQueue::Key> want{{50, 5}, {100, 0}, {100, 2}, {100, 3}, {100, 4}, {200, 1}};
    EXPECT_EQ(drain(q), want);
}

TEST(EventQueue, TimerStepsComeBackAsTimersAndCancelsFindEitherKind) {
    EventQueue q;
    q.add_timer({10, 1}, timer_a);
    q.add({20, 2}, Event{[] {}});
    q.add_timer({30, 3}, timer_b);
    q.cancel(1);
    EXPECT_EQ(q.first_key(), (EventQueue::Key{20, 2}));
    Event ev = q.take_first();
    EXPECT_TRUE(ev.fn);
    EXPECT_EQ(ev.locked, nullptr);
    q.add_timer({25, 4}, timer_c);  // the cancelled timer's slot is free again
    q.cancel(3);
    ev = q.take_first();
    EXPECT_EQ(ev.locked, &timer_c);
    EXPECT_FALSE(ev.fn);
    EXPECT_TRUE(q.empty());
    q.add_timer({5, 5}, timer_a);
    q.add({6, 6}, Event{[] {}});
    q.clear();
    EXPECT_TRUE(q.empty());
}
