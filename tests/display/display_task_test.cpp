// The display task on the kernel in virtual time: the fixed-interval pacing,
// and holds measured by the hold timer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/z5display.h"
#include "platform/interrupts.h"
#include "platform/isr_hooks.h"
#include "platform/monitor.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "support/art_font.h"
#include "support/display_engine_fixture.h"
#include "support/monitor_fixture.h"

namespace {

// Counts the steps by the tick they ran at.
class StepOutlets : public displaytest::Outlets {
public:
    // Each call stores the tick it happened at, so a test can count the steps and also measure the
    // gaps between them.
    void DisplayLinkStep() override { steps.push_back(tx_time_get()); }
    std::vector<ULONG> steps;
};

// Define, DriverThread and the captureless bodies get no fixture pointer, so they reach the
// display and its outlets through these globals. Make fills them in; TearDown clears g_display
// again.
CZ5Display* g_display = nullptr;
uint32_t g_columns = 16;  // the sign is 8 rows of this many columns
StepOutlets* g_out = nullptr;
std::function<void()> g_body;
TX_THREAD g_driver;
alignas(16) uint8_t g_driverStack[64 * 1024];

// Runs whatever body Boot stored. A body that captures locals by reference needs the test to run
// its ticks before those locals go out of scope.
void DriverThread(ULONG) { g_body(); }

void Define(void*) {
    // A failed ASSERT returns from Define only, so the driver thread is then not created and the
    // test's body does not run.
    ASSERT_EQ(1, g_display->Initialize(nullptr, 8, g_columns, 24, 220, 8, 8, nullptr, nullptr));
    // The same static control block serves every boot, so what the last kernel left in it is
    // cleared before it is created again.
    g_driver = TX_THREAD{};
    tx_thread_create(&g_driver, const_cast<CHAR*>("test driver"), DriverThread, 0, g_driverStack, sizeof g_driverStack,
                     5, 5, TX_NO_TIME_SLICE, TX_AUTO_START);
}

// A thread that asks the display task for a step at every tick.
void StartPacer() {
    // Static because the thread goes on using its control block and stack after StartPacer has
    // returned.
    static TX_THREAD pacer;
    alignas(16) static uint8_t stack[16 * 1024];
    pacer = TX_THREAD{};
    // Priority 4 comes before the driver's 5 (a lower number wins in ThreadX), so the pacer gets
    // its turn at each tick even while the driver loops without sleeping.
    tx_thread_create(
        &pacer, const_cast<CHAR*>("pacer"),
        [](ULONG) {
            for (;;) {
                tx_event_flags_set(g_display->Events(), CDisplay::kEventStep, TX_OR);
                tx_thread_sleep(1);
            }
        },
        0, stack, sizeof stack, 4, 4, TX_NO_TIME_SLICE, TX_AUTO_START);
}

class Task : public montest::Monitor {
protected:
    // Has to come before Boot, because Define dereferences g_display. A second call destroys the
    // previous display, so a test that loops over cases shuts the kernel down first, while the old
    // display still exists for its task.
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
        // Stored before the kernel boots, since the driver thread that Define creates starts
        // itself and calls it.
        g_body = std::move(body);
        sim::KernelOptions o;
        o.application_define = Define;
        sim::kernel_boot(o);
    }
    void TearDown() override {
        // The kernel stops first, while the display its threads use is still alive. The column
        // count goes back to 16 because the justification test widens it to 64.
        sim::kernel_shutdown();
        g_display = nullptr;
        g_columns = 16;
        montest::Monitor::TearDown();
    }
    sim::Board board_;
    StepOutlets out_;
    std::unique_ptr<CZ5Display> d_;
};

}  // namespace

// The interrupt's fields are this test's display.
DisplayFitFields display_fit_fields() {
    // Without a display, before the first Make or after TearDown, the interrupt gets
    // value-initialised fields instead of a null dereference.
    if (!g_display) return {};
    return {g_display->FitTicks(), g_display->FitDivisor(), g_display->FramePeriods(), g_display->Events()};
}

TEST_F(Task, TheFitDivisorFollowsTheFrameRate) {
    EXPECT_EQ(CZ5Display().GetFitDivisor(), CDisplay::kUnconfiguredDivisor);
    struct Case {
        uint8_t rate, refresh;
        uint16_t divisor;
    };
    // Halving either the frame rate or the refresh doubles the divisor: 33 at 120 and 120 becomes
    // 66 at 60 and 120, and also at 120 and 60.
    for (const Case& c : {Case{60, 120, 66}, Case{120, 120, 33}, Case{120, 60, 66}}) {
        SCOPED_TRACE(int(c.rate));
        Make(c.rate, c.refresh);
        std::vector<size_t> seen;
        Boot([&] {
            // Lets the start-up settle, so that the baseline taken next leaves out any step made
            // before the interrupts are counted.
            tx_thread_sleep(1);
            const size_t before = g_out->steps.size();
            // Starts at 1 and so makes one call fewer than the divisor, 65 for 66: no step may
            // come yet. The single call after the sleep completes the count, and the total since
            // the baseline becomes 1.
            for (int i = 1; i < c.divisor; i++) fit_handler();
            tx_thread_sleep(1);
            seen.push_back(g_out->steps.size() - before);
            fit_handler();
            tx_thread_sleep(1);
            seen.push_back(g_out->steps.size() - before);
        });
        // The body sleeps three ticks in all, so five are enough for it to finish and fill in both
        // entries of seen.
        sim::run_ticks(5);
        EXPECT_EQ(d_->GetFitDivisor(), c.divisor);
        EXPECT_EQ(seen, (std::vector<size_t>{0, 1})) << "one step per divisor's worth of interrupts";
        sim::kernel_shutdown();
    }
}

TEST_F(Task, AShortHoldLastsItsTicks) {
    Make(120, 120);
    // Each hold of 0.05 is expected to last 5 ticks. Two frames make the message alternate, so
    // holds keep coming for as long as steps are asked for.
    const std::string m = "<MS><FR ht=\"0.05\"><WD>a</WD></FR><FR ht=\"0.05\"><WD>b</WD></FR></MS>";
    ASSERT_EQ(0, mon_tfsadd("HOLD.Z5M", "", "", reinterpret_cast<const unsigned char*>(m.data()), int(m.size())));
    out_.playlist = {{"HOLD.Z5M", 1}};
    d_->ClearCalibrationStep();
    d_->SetBootScreens(false);
    Boot([] {
        // A step is due at every tick.
        for (int i = 0; i < 60; i++) {
            // Event flags do not count: requests made while the task is blocked merge into one
            // pending flag. A hold therefore shows up as one gap of 5, not as a burst of steps
            // afterwards.
            tx_event_flags_set(g_display->Events(), CDisplay::kEventStep, TX_OR);
            tx_thread_sleep(1);
        }
    });
    sim::run_ticks(70);
    // The task blocks through each hold: consecutive steps 5 ticks apart.
    int holds = 0;
    // Only gaps of 1 (stepping) and 5 (holding) are accepted. A hold one tick short or long would
    // give 4 or 6 and fail with its position.
    for (size_t i = 1; i < out_.steps.size(); i++) {
        ULONG gap = out_.steps[i] - out_.steps[i - 1];
        EXPECT_TRUE(gap == 1 || gap == 5) << "gap " << gap << " at step " << i;
        holds += gap == 5;
    }
    EXPECT_GE(holds, 5);
}

TEST_F(Task, FrameSelectionsFromAnotherThreadAreAnsweredByTheTask) {
    Make(120, 120);
    const std::string m =
        "<MS><FR ht=\"1\"><WD>1</WD></FR><FR ht=\"1\"><WD>2</WD></FR><FR ht=\"1\"><WD>3</WD></FR></MS>";
    ASSERT_EQ(0, mon_tfsadd("SEL.Z5M", "", "", reinterpret_cast<const unsigned char*>(m.data()), int(m.size())));
    out_.playlist = {{"SEL.Z5M", 1}};
    d_->ClearCalibrationStep();
    d_->SetBootScreens(false);
    // Static so that the captureless body can use it; assign clears the counts in case the test is
    // run again in the same process.
    static std::vector<int> answers;
    answers.assign(4, 0);
    Boot([] {
        // Steps at every tick from the pacing side; the selections come from
        // this thread meanwhile.
        StartPacer();
        tx_thread_sleep(3);
        for (int i = 0; i < 1000; i++) {
            // 1 + i % 4 cycles through frames 1 to 4, so 1000 calls ask for each 250 times. The
            // three that exist give 750 answers of 0, the fourth 250 answers of 2.
            int a = g_display->SelectFrame(uint16_t(1 + i % 4), 0, "");
            answers[std::size_t(a)]++;
        }
    });
    // Leaves three ticks per selection. If the loop did not finish in that time, the exact totals
    // below would come out short.
    sim::run_ticks(3000);
    EXPECT_EQ(answers[0], 750) << "frames 1-3 are there";
    EXPECT_EQ(answers[2], 250) << "frame 4 is not";
    // Answer 1 means the caller gave up waiting, which must not happen while the pacer keeps the
    // task stepping.
    EXPECT_EQ(answers[1], 0);
    EXPECT_GE(d_->GetFrameCounter(), 1u);
}

// A selection the task has in hand, where the task waits for something the
// caller holds (as a retrieval holds the documents' buffer that saving the
// playlist needs): the caller is answered 1 and moves on, a second selection
// meanwhile too, and once the caller lets go the task finishes and frees the
// selection for the next.
TEST_F(Task, ACallerHoldingWhatTheTaskWaitsForIsNotHeldForever) {
    struct Blocking : StepOutlets {
        TX_MUTEX* held = nullptr;
        uint32_t InsertOnce(const char* name) override {
            // Taken and released at once: the task only needs to wait here until the driver lets
            // go, and then carries on with the normal insertion.
            tx_mutex_get(held, TX_WAIT_FOREVER);
            tx_mutex_put(held);
            return StepOutlets::InsertOnce(name);
        }
    };
    static Blocking out;
    static TX_MUTEX held;
    out = Blocking{};
    out.held = &held;
    Make(120, 120);
    // Replaces the outlets that Make installed, so it has to follow Make.
    d_->SetOutlets(&out);
    const std::string m = "<MS><FR ht=\"1\"><WD>1</WD></FR><FR ht=\"1\"><WD>2</WD></FR></MS>";
    ASSERT_EQ(0, mon_tfsadd("SEL.Z5M", "", "", reinterpret_cast<const unsigned char*>(m.data()), int(m.size())));
    d_->ClearCalibrationStep();
    d_->SetBootScreens(false);
    static int answers[3];
    static ULONG answeredAt[3];
    Boot([] {
        StartPacer();
        held = TX_MUTEX{};
        tx_mutex_create(&held, const_cast<CHAR*>("held by the caller"), TX_NO_INHERIT);
        // Taken by the driver before it selects anything, so the task is sure to block in
        // InsertOnce when it handles the first selection.
        tx_mutex_get(&held, TX_WAIT_FOREVER);
        ULONG start = tx_time_get();
        // The playlist is empty here, so the message is selected by name, which takes the task
        // through InsertOnce.
        answers[0] = g_display->SelectFrame(1, 0, "SEL.Z5M");
        answeredAt[0] = tx_time_get() - start;
        answers[1] = g_display->SelectFrame(1, 0, "");
        answeredAt[1] = tx_time_get() - start;
        tx_mutex_put(&held);
        // Gives the task time to get the mutex, finish the first selection and become free for the
        // next one.
        tx_thread_sleep(10);
        answers[2] = g_display->SelectFrame(2, 0, "");
        answeredAt[2] = tx_time_get() - start;
    });
    sim::run_ticks(4000);
    EXPECT_EQ(1, answers[0]);
    EXPECT_GE(answeredAt[0], CZ5Display::kSelectGiveUpTicks);
    EXPECT_LT(answeredAt[0], CZ5Display::kSelectGiveUpTicks + 10);
    EXPECT_EQ(1, answers[1]) << "the task still has the first";
    EXPECT_EQ(0, answers[2]) << "the task finished the first and the message is shown";
    // Two full waits and the 10-tick sleep stay below three limits, so the last selection cannot
    // have waited out a full limit after two such waits.
    EXPECT_LT(answeredAt[2], 3 * CZ5Display::kSelectGiveUpTicks);
    d_->SetOutlets(&out_);
}

// The task lays out a message's window: with 5-column glyphs and a
// 1-column separator, "AB" takes 5 + 1 + 5 = 11 columns, so right-justified
// in the 40 columns from x = 10 it fills columns 39-43 and 45-49 (its last
// column is the window's, 49); centred, the 29 spare columns leave 14 on the
// left, so 24-28 and 30-34. The glyphs are solid 5x7 blocks on rows 0-6.
TEST_F(Task, TheTaskDrawsAWindowLaidOutByItsJustification) {
    art_font::Font font;
    font.height = 7;
    font.vSeparator = 1;
    font.hSeparator = 1;
    for (uint8_t code : {uint8_t('A'), uint8_t('B')})
        font.glyphs.push_back({code, std::vector<std::string>(7, "#####")});
    const std::vector<uint8_t> fnt = art_font::Build(font);
    struct Case {
        const char* justify;
        int firstA, firstB;
    };
    // Left-justified, the text starts at the window's edge: A fills columns 10-14 and B 16-20.
    for (const Case& c : {Case{"R", 39, 45}, Case{"C", 24, 30}, Case{"L", 10, 16}}) {
        SCOPED_TRACE(c.justify);
        // Set before Boot, as Define passes it to Initialize; the window reaches column 49 and
        // would not fit in the default 16.
        g_columns = 64;
        Make(120, 120);
        ASSERT_EQ(0, mon_tfsadd("T5.FNT", "", "", fnt.data(), int(fnt.size())));
        const std::string m =
            std::string("<MS><FR ht=\"5\"><WD x=\"10\" y=\"0\" w=\"40\" h=\"8\"><FO fc=\"T5.FNT\"/>") + "<JS h=\"" +
            c.justify + "\"/>AB</WD></FR></MS>";
        ASSERT_EQ(0, mon_tfsadd("JUST.Z5M", "", "", reinterpret_cast<const unsigned char*>(m.data()), int(m.size())));
        out_.playlist = {{"JUST.Z5M", 1}};
        d_->ClearCalibrationStep();
        d_->SetBootScreens(false);
        Boot([] {
            for (int i = 0; i < 20; i++) {
                tx_event_flags_set(g_display->Events(), CDisplay::kEventStep, TX_OR);
                tx_thread_sleep(1);
            }
        });
        sim::run_ticks(30);
        // The picture is compared only once the frame is being held, when its drawing is finished.
        ASSERT_EQ(d_->GetDisplayState(), CDisplay::kStateHold);
        const CImage& out = d_->OutputImage();
        auto lit = [&](int x, int y) {
            // Rows follow one another without padding: in a 64-column image at 3 bytes per pixel,
            // x = 39, y = 2 starts at byte (2 * 64 + 39) * 3 = 501. Any non-zero colour byte
            // counts as lit.
            const uint8_t* p = out.data + (std::size_t(y) * out.width + std::size_t(x)) * out.bytesPerPixel;
            return (p[0] | p[1] | p[2]) != 0;
        };
        // Both pictures are built as text, one line per row, so a mismatch prints as two readable
        // drawings.
        std::string expected, seen;
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 64; x++) {
                const bool inA = x >= c.firstA && x < c.firstA + 5, inB = x >= c.firstB && x < c.firstB + 5;
                expected += (y < 7 && (inA || inB)) ? '#' : '.';
                seen += lit(x, y) ? '#' : '.';
            }
            expected += '\n';
            seen += '\n';
        }
        EXPECT_EQ(seen, expected);
        sim::kernel_shutdown();
        mon_tfsunlink("T5.FNT");
        mon_tfsunlink("JUST.Z5M");
    }
}

// A display task started afresh goes on stepping; the reader outside the
// task sees the sign's state and the output image.
TEST_F(Task, ARestartedTaskStepsAgainAndItsStateCanBeRead) {
    Make(120, 120);
    // The hold is far longer than the 30 ticks run, so the sign is still holding this frame when
    // its state is read.
    const std::string m = "<MS><FR ht=\"50\"><WD>A</WD></FR></MS>";
    ASSERT_EQ(0, mon_tfsadd("R.Z5M", "", "", reinterpret_cast<const unsigned char*>(m.data()), int(m.size())));
    out_.playlist = {{"R.Z5M", 1}};
    d_->ClearCalibrationStep();
    d_->SetBootScreens(false);
    static int restarted;
    static ULONG restartedAt;
    // Neither outcome of the call is assumed: -1 remains if the body never gets as far as the
    // restart.
    restarted = -1;
    Boot([] {
        for (int i = 0; i < 10; i++) {
            tx_event_flags_set(g_display->Events(), CDisplay::kEventStep, TX_OR);
            tx_thread_sleep(1);
        }
        restartedAt = tx_time_get();
        restarted = g_display->RestartDisplayTask();
        for (int i = 0; i < 10; i++) {
            tx_event_flags_set(g_display->Events(), CDisplay::kEventStep, TX_OR);
            tx_thread_sleep(1);
        }
    });
    sim::run_ticks(30);
    EXPECT_EQ(1, restarted);
    int after = 0;
    // Counts only steps from the restart's tick on; those made by the task's first run do not help
    // to reach the 5.
    for (ULONG t : out_.steps) after += t >= restartedAt;
    EXPECT_GE(after, 5) << "steps after the restart";
    // The starting values differ from the expected sizes and counts, so an output left unwritten
    // is noticed.
    uint32_t rows = 0, columns = 0, frame = 0;
    uint8_t state = 0, windows = 0xFF;
    const char* name = nullptr;
    uint8_t* pixels = d_->TempGetDisplayReadFromPointer(&rows, &columns, &state, &name, &windows, &frame);
    EXPECT_EQ(d_->OutputImage().data, pixels);
    EXPECT_EQ(8u, rows);
    EXPECT_EQ(16u, columns);
    EXPECT_EQ(CDisplay::kStateHold, state);
    EXPECT_STREQ("R.Z5M", name);
    EXPECT_EQ(1u, windows);
    EXPECT_EQ(1u, frame);
    // Each output is optional: with null for all of them the call still returns the same pixels.
    EXPECT_EQ(pixels, d_->TempGetDisplayReadFromPointer(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}
