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

// A busy wait takes a timer step only when it is the first event and falls
// strictly after now and by the wait's end; anything else stays queued for
// the general scheduling point.
TEST(EventQueue, TimerDueIsTakenOnlyInsideItsWindow) {
    struct Case {
        const char* what;
        uint64_t after, until;
        bool taken;
    };
    const Case cases[] = {
        {"inside", 10, 100, true},
        {"at the end", 10, 40, true},
        {"due already", 40, 100, false},
        {"past the end", 10, 39, false},
    };
    for (const Case& c : cases) {
        EventQueue q;
        q.add_timer({40, 1}, timer_a);
        q.add({50, 2}, Event{[] {}});
        uint64_t at = 0;
        auto step = q.take_timer_due(c.after, c.until, at);
        EXPECT_EQ(step != nullptr, c.taken) << c.what;
        EXPECT_EQ(q.first_key(), (c.taken ? EventQueue::Key{50, 2} : EventQueue::Key{40, 1})) << c.what;
        if (c.taken) {
            EXPECT_EQ(step, &timer_a) << c.what;
            EXPECT_EQ(at, 40u) << c.what;
        }
    }
    EventQueue q;
    uint64_t at = 0;
    EXPECT_EQ(q.take_timer_due(0, 100, at), nullptr);  // empty
    q.add({20, 1}, Event{[] {}});
    q.add_timer({30, 2}, timer_a);
    EXPECT_EQ(q.take_timer_due(0, 100, at), nullptr);  // device code first
    q.take_first();
    // Re-arming from its own step, beside the other slot and the map: the
    // earliest of the three comes next each time.
    EXPECT_EQ(q.take_timer_due(0, 100, at), &timer_a);
    q.add_timer({60, 3}, timer_a);
    q.add_timer({45, 4}, timer_b);
    q.add({45, 5}, Event{[] {}});
    EXPECT_EQ(q.take_timer_due(30, 100, at), &timer_b);
    EXPECT_EQ(at, 45u);
    EXPECT_EQ(q.take_timer_due(45, 100, at), nullptr);  // the map's event at 45 is due already
    EXPECT_EQ(q.first_key(), (EventQueue::Key{45, 5}));
    q.take_first();
    EXPECT_EQ(q.take_timer_due(45, 100, at), &timer_a);
    EXPECT_EQ(at, 60u);
    EXPECT_TRUE(q.empty());
}
