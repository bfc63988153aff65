// A UART on the wall clock: which of its events the idle host wakes for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <vector>

#include "hw/uart.h"
#include "sim_kernel.h"
#include "sim_uart.h"
#include "support/manual_clock.h"

namespace {

constexpr uint32_t U0 = hw::uart::kUart0Base;

// Runs `fn` in the simulation's context and waits for it.
void in_sim(std::function<void()> fn) {
    std::promise<void> done;
    sim::post_from_host([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace

// Joined to a host endpoint only, a busy transmitter's own events (its FIFO
// running empty, its last character's end) do not wake the host: the
// flushes to the host do, at most a batch time apart, and those events are
// taken then, at their times. A byte sink, following every character, has
// the host woken at each character's end.
TEST(UartWall, AHostEndpointAloneSleepsThroughTheTransmittersOwnEvents) {
    for (bool byte_sink : {false, true}) {
        SCOPED_TRACE(byte_sink ? "byte sink" : "host endpoint");
        testclock::ManualClock clock;
        sim::KernelOptions o;
        o.mode = sim::TimeMode::Wall;
        o.wall_clock = &clock;
        o.application_define = [](void*) {};
        sim::kernel_boot(o);
        clock.wait_for_sleeps_beyond(0);
        auto u = std::make_unique<sim::Uart>(U0, nullptr, 0);
        std::vector<uint8_t> heard;
        std::vector<uint64_t> heard_at;
        uint64_t start = 0, ct = 0;
        in_sim([&] {
            if (byte_sink)
                u->set_sink([&](uint8_t c) {
                    heard.push_back(c);
                    heard_at.push_back(sim::now_ns());
                });
            else
                u->set_line_sink([&](const uint8_t* b, size_t n) {
                    heard.insert(heard.end(), b, b + n);
                    heard_at.insert(heard_at.end(), n, sim::now_ns());
                });
            u->bus_write(U0 + hw::uart::kLcr, 1, 0x83);  // 9,600 baud, 8N1
            u->bus_write(U0 + hw::uart::kDll, 1, 12);
            u->bus_write(U0 + hw::uart::kLcr, 1, 0x03);
            u->bus_write(U0 + hw::uart::kFcr, 1, 0x01);
            ct = u->char_time_ns();
            start = sim::now_ns();
            for (int i = 0; i < 16; i++) u->bus_write(U0 + hw::uart::kThr, 1, uint8_t('A' + i));
        });
        // The firmware tops the FIFO up while the line is busy, as its
        // transmit interrupt would.
        clock.advance_to(10'000'000);
        uint64_t topped_at = 0;
        in_sim([&] {
            topped_at = sim::now_ns();
            for (int i = 16; i < 26; i++) u->bus_write(U0 + hw::uart::kThr, 1, uint8_t('A' + i));
        });
        for (uint64_t at = 11'000'000; at <= 45'000'000; at += 1'000'000) clock.advance_to(at);
        const std::set<uint64_t> deadlines = clock.deadlines();
        auto woken_for = [&](uint64_t t) { return deadlines.count(t) != 0; };
        const uint64_t fifo_empty = start + 25 * ct, line_done = start + 26 * ct;
        EXPECT_EQ(woken_for(fifo_empty), byte_sink);
        EXPECT_EQ(woken_for(line_done), byte_sink);
        ASSERT_EQ(heard.size(), 26u);
        for (size_t i = 0; i < heard.size(); i++) EXPECT_EQ(heard[i], uint8_t('A' + i));
        if (byte_sink) {
            EXPECT_EQ(heard_at.back(), line_done);
        } else {
            // What left the line goes to the host a batch time after the
            // first of it was seen, and the rest once the line fell quiet.
            EXPECT_TRUE(woken_for(topped_at + sim::Uart::kHostBatchNs));
            EXPECT_EQ(heard_at.front(), topped_at + sim::Uart::kHostBatchNs);
            EXPECT_GE(heard_at.back(), line_done + ct);
            EXPECT_LE(heard_at.back(), line_done + sim::Uart::kHostBatchNs);
        }
        sim::kernel_shutdown();
        u.reset();
    }
}
