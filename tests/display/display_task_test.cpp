// The display task on the kernel in virtual time: the fixed-interval pacing,
// and holds measured by the hold timer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/z5display.h"
#include "platform/interrupts.h"
#include "platform/isr_hooks.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "support/display_engine_fixture.h"
#include "support/monitor_fixture.h"

namespace {

// Counts the steps by the tick they ran at.
class StepOutlets : public displaytest::Outlets {
public:
    void DisplayLinkStep() override { steps.push_back(tx_time_get()); }
    std::vector<ULONG> steps;
};

CZ5Display* g_display = nullptr;
StepOutlets* g_out = nullptr;
std::function<void()> g_body;
TX_THREAD g_driver;
alignas(16) uint8_t g_driverStack[64 * 1024];

void DriverThread(ULONG) { g_body(); }

void Define(void*) {
    ASSERT_EQ(1, g_display->Initialize(nullptr, 8, 16, 24, 220, 8, 8, nullptr, nullptr));
    g_driver = TX_THREAD{};
    tx_thread_create(&g_driver, const_cast<CHAR*>("test driver"), DriverThread, 0, g_driverStack,
                     sizeof g_driverStack, 5, 5, TX_NO_TIME_SLICE, TX_AUTO_START);
}

class Task : public montest::Monitor {
protected:
    void Make(uint8_t rate, uint8_t refreshCode) {
        board_.display_logic().set_refresh_code(refreshCode);
        d_ = std::make_unique<CZ5Display>();
        d_->SetOutlets(&out_);
        d_->SetCardMedia(nullptr);
        d_->SetFrameRate(rate);
        d_->Driver().SetHooks({[](const char*) { return 1; }, nullptr});
        g_display = d_.get();
        g_out = &out_;
    }
    void Boot(std::function<void()> body) {
        g_body = std::move(body);
        sim::KernelOptions o;
        o.application_define = Define;
        sim::kernel_boot(o);
    }
    void TearDown() override {
        sim::kernel_shutdown();
        g_display = nullptr;
        montest::Monitor::TearDown();
    }
    sim::Board board_;
    StepOutlets out_;
    std::unique_ptr<CZ5Display> d_;
};

}  // namespace

// The interrupt's fields are this test's display.
DisplayFitFields display_fit_fields() {
    if (!g_display) return {};
    return {g_display->FitTicks(), g_display->FitDivisor(), g_display->FramePeriods(), g_display->Events()};
}

TEST_F(Task, TheFitDivisorFollowsTheFrameRate) {
    EXPECT_EQ(CZ5Display().GetFitDivisor(), CDisplay::kUnconfiguredDivisor);
    struct Case {
        uint8_t rate, refresh;
        uint16_t divisor;
    };
    for (const Case& c : {Case{60, 120, 66}, Case{120, 120, 33}, Case{120, 60, 66}}) {
        SCOPED_TRACE(int(c.rate));
        Make(c.rate, c.refresh);
        std::vector<size_t> seen;
        Boot([&] {
            tx_thread_sleep(1);
            const size_t before = g_out->steps.size();
            for (int i = 1; i < c.divisor; i++) fit_handler();
            tx_thread_sleep(1);
            seen.push_back(g_out->steps.size() - before);
            fit_handler();
            tx_thread_sleep(1);
            seen.push_back(g_out->steps.size() - before);
        });
        sim::run_ticks(5);
        EXPECT_EQ(d_->GetFitDivisor(), c.divisor);
        EXPECT_EQ(seen, (std::vector<size_t>{0, 1})) << "one step per divisor's worth of interrupts";
        sim::kernel_shutdown();
    }
}

TEST_F(Task, AShortHoldLastsItsTicks) {
    Make(120, 120);
    const std::string m = "<MS><FR ht=\"0.05\"><WD>a</WD></FR><FR ht=\"0.05\"><WD>b</WD></FR></MS>";
    ASSERT_EQ(0, mon_tfsadd("HOLD.Z5M", "", "", reinterpret_cast<const unsigned char*>(m.data()), int(m.size())));
    out_.playlist = {{"HOLD.Z5M", 1}};
    d_->ClearCalibrationStep();
    d_->SetBootScreens(false);
    Boot([] {
        // A step is due at every tick.
        for (int i = 0; i < 60; i++) {
            tx_event_flags_set(g_display->Events(), CDisplay::kEventStep, TX_OR);
            tx_thread_sleep(1);
        }
    });
    sim::run_ticks(70);
    // The task blocks through each hold: consecutive steps 5 ticks apart.
    int holds = 0;
    for (size_t i = 1; i < out_.steps.size(); i++) {
        ULONG gap = out_.steps[i] - out_.steps[i - 1];
        EXPECT_TRUE(gap == 1 || gap == 5) << "gap " << gap << " at step " << i;
        holds += gap == 5;
    }
    EXPECT_GE(holds, 5);
}

TEST_F(Task, FrameSelectionsFromAnotherThreadAreAnsweredByTheTask) {
    Make(120, 120);
    const std::string m = "<MS><FR ht=\"1\"><WD>1</WD></FR><FR ht=\"1\"><WD>2</WD></FR><FR ht=\"1\"><WD>3</WD></FR></MS>";
    ASSERT_EQ(0, mon_tfsadd("SEL.Z5M", "", "", reinterpret_cast<const unsigned char*>(m.data()), int(m.size())));
    out_.playlist = {{"SEL.Z5M", 1}};
    d_->ClearCalibrationStep();
    d_->SetBootScreens(false);
    static std::vector<int> answers;
    answers.assign(4, 0);
    Boot([] {
        // Steps at every tick from the pacing side; the selections come from
        // this thread meanwhile.
        static TX_THREAD pacer;
        alignas(16) static uint8_t stack[16 * 1024];
        pacer = TX_THREAD{};
        tx_thread_create(&pacer, const_cast<CHAR*>("pacer"), [](ULONG) {
            for (;;) {
                tx_event_flags_set(g_display->Events(), CDisplay::kEventStep, TX_OR);
                tx_thread_sleep(1);
            }
        }, 0, stack, sizeof stack, 4, 4, TX_NO_TIME_SLICE, TX_AUTO_START);
        tx_thread_sleep(3);
        for (int i = 0; i < 1000; i++) {
            int a = g_display->SelectFrame(uint16_t(1 + i % 4), 0, "");
            answers[std::size_t(a)]++;
        }
    });
    sim::run_ticks(3000);
    EXPECT_EQ(answers[0], 750) << "frames 1-3 are there";
    EXPECT_EQ(answers[2], 250) << "frame 4 is not";
    EXPECT_EQ(answers[1], 0);
    EXPECT_GE(d_->GetFrameCounter(), 1u);
}
