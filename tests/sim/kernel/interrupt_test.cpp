#include "hw/delay.h"
#include "hw/processor.h"
#include "hw/regs.h"
#include "sim_bus.h"
#include "support/scenario.h"

#include <thread>
#include <vector>

using namespace scenario;

namespace {

TX_EVENT_FLAGS_GROUP g_irq_flags;

// A device that raises the external line at a given time and drops it when
// its status register is written.
class Pulse : public sim::BusDevice {
public:
    uint32_t bus_read(uint32_t, unsigned) override { return asserted; }
    void bus_write(uint32_t, unsigned, uint32_t) override {
        asserted = false;
        sim::set_external_interrupt_line(false);
    }
    void fire_at(uint64_t ns) {
        sim::schedule_at(ns, [this] {
            asserted = true;
            sim::set_external_interrupt_line(true);
        });
    }
    bool asserted = false;
};
Pulse g_pulse;

void isr() {
    T("isr");
    reg_write32(0xE0000000, 1);  // acknowledge
    tx_event_flags_set(&g_irq_flags, 1, TX_OR);
}

class Interrupts : public Kernel {
protected:
    void SetUp() override { sim::bus_map(0xE0000000, 4, &g_pulse); }
    void TearDown() override {
        Kernel::TearDown();
        sim::bus_reset();
    }
};

void low_loop() {
    for (int i = 0; i < 6; i++) {
        T("low " + std::to_string(i));
        sim::charge(1'000'000);
    }
}

}  // namespace

TEST_F(Interrupts, ThreadReadiedByAnInterruptRunsBeforeTheInterruptedOneGoesOn) {
    boot([] {
        ppc_set_vector(VEC_EXTERNAL, isr);
        g_irq_flags = {};
        tx_event_flags_create(&g_irq_flags, "irq");
        g_pulse.fire_at(2'500'000);
        spawn("high", 3, 3, [] {
            ULONG got;
            tx_event_flags_get(&g_irq_flags, 1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
            T("high");
        });
        spawn("low", 20, 20, low_loop);
    });
    sim::run_ticks(1);
    EXPECT_EQ(trace(), expect({"low 0", "low 1", "low 2", "isr", "high", "low 3", "low 4", "low 5"}));
}

TEST_F(Interrupts, MaskedInterruptsWaitUntilEnabled) {
    boot([] {
        ppc_set_vector(VEC_EXTERNAL, isr);
        g_irq_flags = {};
        tx_event_flags_create(&g_irq_flags, "irq");
        g_pulse.fire_at(500'000);
        spawn("low", 20, 20, [] {
            uint32_t msr = ppc_mfmsr();
            EXPECT_TRUE(msr & MSR_EE);
            ppc_mtmsr(msr & ~MSR_EE);
            low_loop();
            T("enable");
            ppc_mtmsr(msr);
            T("after");
        });
    });
    sim::run_ticks(1);
    EXPECT_EQ(trace(), expect({"low 0", "low 1", "low 2", "low 3", "low 4", "low 5", "enable", "isr", "after"}));
}

TEST_F(Interrupts, FixedIntervalTimerPacesItsHandler) {
    static int fits;
    fits = 0;
    boot([] {
        ppc_set_vector(VEC_FIT, [] {
            ppc_mtspr(SPR_TSR, TSR_FIS);
            fits++;
        });
        // Period field 01: 2^13 timer clocks = 256 us.
        ppc_mtspr(SPR_TCR, ppc_mfspr(SPR_TCR) | TCR_FIE | 0x01000000);
    });
    sim::run_ticks(1);  // 10 ms / 256 us
    EXPECT_EQ(fits, 39);
}

// The fixed-interval handler keeps the simulation lock while it runs, but
// device code falling due while it polls still runs without it: another
// host thread gets in meanwhile (a deadlock here hangs the test), and the
// handler sees the device's change at the first poll after its time.
TEST_F(Interrupts, DeviceCodeDueInsideAFixedIntervalHandlerRunsUnlocked) {
    static int fits;
    static bool host_got_in;
    static uint64_t polled_ns;
    fits = 0;
    host_got_in = false;
    polled_ns = 0;
    boot([] {
        ppc_set_vector(VEC_FIT, [] {
            ppc_mtspr(SPR_TSR, TSR_FIS);
            if (++fits != 3) return;
            static bool flag;
            flag = false;
            sim::schedule_in(1'000, [] {
                std::thread host([] {
                    sim::post_from_host([] {});
                    host_got_in = true;
                });
                host.join();
                flag = true;
            });
            uint64_t t0 = sim::now_ns();
            while (!flag) sim::charge(100);
            polled_ns = sim::now_ns() - t0;
        });
        ppc_mtspr(SPR_TCR, ppc_mfspr(SPR_TCR) | TCR_FIE | 0x01000000);  // 256 us
        spawn("low", 20, 20, [] { spin_delay(100'000); });
    });
    sim::run_ticks(1);
    EXPECT_TRUE(host_got_in);
    EXPECT_EQ(polled_ns, 1'000u);
    EXPECT_EQ(fits, 39);
}

// A busy wait lets its time pass on the CPU: the device interrupt inside it
// is taken when it falls due (not when the wait ends), every fixed-interval
// period in it is a separate interrupt, and the handlers' time is not part
// of the wait.
TEST_F(Interrupts, BusyWaitTakesEachInterruptAtItsTime) {
    static int fits;
    static uint64_t high_at, spun_ns, spin_end;
    fits = 0;
    high_at = spun_ns = spin_end = 0;
    boot([] {
        ppc_set_vector(VEC_EXTERNAL, isr);
        ppc_set_vector(VEC_FIT, [] {
            ppc_mtspr(SPR_TSR, TSR_FIS);
            fits++;
        });
        ppc_mtspr(SPR_TCR, ppc_mfspr(SPR_TCR) | TCR_FIE | 0x01000000);  // 256 us
        g_irq_flags = {};
        tx_event_flags_create(&g_irq_flags, "irq");
        g_pulse.fire_at(2'500'000);
        spawn("high", 3, 3, [] {
            ULONG got;
            tx_event_flags_get(&g_irq_flags, 1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
            high_at = sim::now_ns();
            T("high");
        });
        spawn("low", 20, 20, [] {
            T("spin");
            uint64_t t0 = sim::now_ns();
            spin_delay(200'000);
            spin_end = sim::now_ns();
            spun_ns = spin_end - t0;
            T("spun");
        });
    });
    sim::run_ticks(1);
    EXPECT_EQ(trace(), expect({"spin", "isr", "high", "spun"}));
    EXPECT_GE(high_at, 2'500'000u);
    EXPECT_LT(high_at, 2'510'000u);
    constexpr uint64_t kSpin = 200'000 * hw::delay::kNsPerIteration;  // 6 ms
    EXPECT_GT(spun_ns, kSpin);                                        // the handlers ran inside it
    EXPECT_LT(spun_ns, kSpin + 100'000);
    EXPECT_GE(fits, int(spin_end / 256'000));
}

// A long busy wait crossing ticks and run limits: every fixed-interval
// period in it is its own interrupt at its own time, one after the other; a
// handler that readies a thread lets it run at that interrupt's time; with
// interrupts masked the periods only set the status bit, taken once when
// they are enabled again.
TEST_F(Interrupts, BusyWaitTakesEveryFixedIntervalPeriodInOrder) {
    static std::vector<uint64_t> fit_at, high_at;
    static uint64_t spin_end, masked_fits;
    fit_at.clear();
    high_at.clear();
    spin_end = masked_fits = 0;
    boot([] {
        ppc_set_vector(VEC_FIT, [] {
            ppc_mtspr(SPR_TSR, TSR_FIS);
            fit_at.push_back(sim::now_ns());
            if (fit_at.size() % 10 == 0) tx_event_flags_set(&g_irq_flags, 1, TX_OR);
        });
        ppc_mtspr(SPR_TCR, ppc_mfspr(SPR_TCR) | TCR_FIE | 0x01000000);  // 256 us
        g_irq_flags = {};
        tx_event_flags_create(&g_irq_flags, "irq");
        spawn("high", 3, 3, [] {
            for (;;) {
                ULONG got;
                tx_event_flags_get(&g_irq_flags, 1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
                high_at.push_back(sim::now_ns());
            }
        });
        spawn("low", 20, 20, [] {
            spin_delay(2'000'000);  // 60 ms
            spin_end = sim::now_ns();
            uint32_t msr = ppc_mfmsr();
            ppc_mtmsr(msr & ~MSR_EE);
            size_t before = fit_at.size();
            spin_delay(100'000);  // 3 ms, about 11 periods
            masked_fits = fit_at.size() - before;
            ppc_mtmsr(msr);
        });
    });
    for (int i = 0; i < 7; i++) sim::run_ticks(1);
    ASSERT_GE(spin_end, 60'000'000u);
    size_t in_wait = 0;
    while (in_wait < fit_at.size() && fit_at[in_wait] <= spin_end) in_wait++;
    EXPECT_EQ(in_wait, spin_end / 256'000);
    for (size_t i = 0; i < in_wait; i++) ASSERT_EQ(fit_at[i], (i + 1) * 256'000) << "interrupt " << i;
    ASSERT_GE(high_at.size(), in_wait / 10);
    for (size_t k = 0; k < in_wait / 10; k++) EXPECT_EQ(high_at[k], fit_at[10 * k + 9]) << "wake " << k;
    EXPECT_EQ(masked_fits, 0u);
    // The masked span's periods were taken as one interrupt on enabling.
    ASSERT_GT(fit_at.size(), in_wait);
    EXPECT_GT(fit_at[in_wait] - fit_at[in_wait - 1], 256'000u * 10);
}

// Short scheduling points in a row (a status poll) still stop at each thing
// that falls due among them: a device event is seen by the first access
// after its time, the interrupt it raises preempts there, and the world
// stops at the first point past the run limit. The same holds inside a
// handler.
TEST_F(Interrupts, ShortSchedulingPointsStopAtEachEventAndTheLimit) {
    static uint64_t seen_at, high_at, parked_at, in_handler_seen;
    static std::vector<uint64_t> resumed;
    seen_at = high_at = parked_at = in_handler_seen = 0;
    resumed.clear();
    boot([] {
        ppc_set_vector(VEC_EXTERNAL, [] {
            reg_write32(0xE0000000, 1);
            // A device event due while the handler polls is taken there.
            static bool flag;
            flag = false;
            sim::schedule_in(1'000, [] { flag = true; });
            uint64_t t0 = sim::now_ns();
            while (!flag) sim::charge(100);
            in_handler_seen = sim::now_ns() - t0;
            tx_event_flags_set(&g_irq_flags, 1, TX_OR);
        });
        g_irq_flags = {};
        tx_event_flags_create(&g_irq_flags, "irq");
        g_pulse.fire_at(3'000'100);
        spawn("high", 3, 3, [] {
            ULONG got;
            tx_event_flags_get(&g_irq_flags, 1, TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
            high_at = sim::now_ns();
        });
        spawn("low", 20, 20, [] {
            static bool ready;
            ready = false;
            sim::schedule_at(1'000'100, [] { ready = true; });
            while (!ready) sim::charge(250);
            seen_at = sim::now_ns();
            uint64_t last = sim::now_ns();
            for (;;) {
                sim::charge(250);
                uint64_t now = sim::now_ns();
                if (now != last + 250) resumed.push_back(now);  // another ran in between, or the world stopped
                last = now;
                if (now >= 25'000'000) break;
            }
        });
    });
    sim::run_ticks(1);
    parked_at = sim::now_ns();
    sim::run_ticks(2);
    EXPECT_EQ(seen_at, 1'000'250u);
    EXPECT_EQ(high_at, 3'000'250u + 250 + in_handler_seen);  // the handler's acknowledge and its poll
    EXPECT_EQ(in_handler_seen, 1'000u);
    EXPECT_EQ(parked_at, 10'000'250u);  // the first point past the limit
    // The low thread went on only after the high one had run.
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(resumed.front(), high_at);
}
