// The playlist and the schedule under the simulated kernel: the schedule
// task on its timer, and the playlist shared by three threads.
#include <atomic>
#include <functional>
#include <random>
#include <set>

#include "content/content_fixture.h"
#include "net/z5enet.h"
#include "platform/system_manager.h"
#include "sim_kernel.h"
#include "support/scenario.h"

namespace {

// Runs the playlist and schedule managers inside a booted kernel and checks the built-in schedule,
// the pace of its task, and a playlist changed by competing threads. A test hands Boot a function,
// which Define() keeps until ApplicationDefine has made the byte pool and both mutexes and then
// calls it, so Initialize and the spawned threads find them ready. After that, the test moves
// simulated time on with run_ticks.
std::function<void()>& Define() {
    static std::function<void()> f;
    return f;
}

// What start-up makes before the managers run: the byte pool and their mutexes.
void ApplicationDefine(void* first_free) {
    // The pool and the mutexes are globals used again by every boot, so their control blocks are
    // zeroed first; ThreadX refuses to create an object that still looks created.
    g_BytePool = TX_BYTE_POOL{};
    tx_byte_pool_create(&g_BytePool, const_cast<CHAR*>("byte pool 0"), first_free, 256 * 1024);
    g_PlaylistManager.Mutex() = TX_MUTEX{};
    g_ScheduleManager.Mutex() = TX_MUTEX{};
    tx_mutex_create(&g_PlaylistManager.Mutex(), const_cast<CHAR*>("PlaylistManagerMutex"), TX_NO_INHERIT);
    tx_mutex_create(&g_ScheduleManager.Mutex(), const_cast<CHAR*>("ScheduleManagerMutex"), TX_NO_INHERIT);
    Define()();
}

class ContentKernel : public ContentTest {
protected:
    // Replaces the stored function before booting, so one left by an earlier test, with references
    // to that test's locals, is not run again. The clock is set back to noon once the boot
    // returns.
    void Boot(std::function<void()> define) {
        scenario::slot_count() = 0;
        Define() = std::move(define);
        sim::KernelOptions o;
        o.application_define = ApplicationDefine;
        sim::kernel_boot(o);
        clock_double::reset();
        SetClock(2024, 1, 10, 12, 0, 0);
    }
    // The kernel stops first, so no task can still call the outlets while the base class detaches
    // them.
    void TearDown() override {
        sim::kernel_shutdown();
        ContentTest::TearDown();
    }
};

// The fields that differ between built-in rows; the defaulted comparison lets a whole schedule be
// compared at once, order included.
struct BuiltInRow {
    uint8_t action;
    uint32_t period;
    uint8_t kind;
    uint32_t id;
    bool operator==(const BuiltInRow&) const = default;
};

std::vector<BuiltInRow> BuiltIns() {
    std::vector<BuiltInRow> rows;
    CSchedule& s = g_ScheduleManager.Schedule();
    for (unsigned char i = 0; i < s.GetSize(); i++) {
        const CScheduleEntry* e = s.GetEntry(i);
        // Owner and trigger are the same for every built-in row, so they are checked here and left
        // out of the result.
        EXPECT_EQ(e->owner, 1);
        EXPECT_EQ(e->trigger, kTrigFrequency);
        rows.push_back({e->action, e->value, e->pollDevice, e->pollAddress});
    }
    return rows;
}

}  // namespace

TEST_F(ContentKernel, ScheduleTaskChecksEveryFiftyTicks) {
    std::snprintf(g_Enet.updateHost, sizeof g_Enet.updateHost, "%s", "dyn.example");
    std::snprintf(g_Enet.updateUser, sizeof g_Enet.updateUser, "%s", "user");
    std::snprintf(g_Enet.updatePassword, sizeof g_Enet.updatePassword, "%s", "pw");
    g_Peripheral.Clock().SetSntpClientOn(true);
    std::snprintf(g_Peripheral.Clock().SntpPrimary(), CClock::kSntpNameSize, "%s", "time.example");
    int started = 0;
    Boot([&] { started = g_ScheduleManager.Initialize(); });
    // Cleared before the assertion, which would leave the test on failure and pass these global
    // settings on to the next one.
    g_Enet.updateHost[0] = g_Enet.updateUser[0] = g_Enet.updatePassword[0] = '\0';
    g_Peripheral.Clock().SetSntpClientOn(false);
    g_Peripheral.Clock().SntpPrimary()[0] = '\0';
    ASSERT_EQ(started, 1);

    std::vector<BuiltInRow> expected = {
        {kActPoll, 10, 1, 0x42101},    {kActPoll, 10, 2, 0x42002},     {kActPoll, 20, 3, 0x42801},
        {kActPoll, 10, 4, 0x42901},    {kActOverTemperature, 2, 0, 0}, {kActLightReading, 10, 0, 0},
        {kActPhyPoll, 3, 0, 0},        {kActSdFlush, 40, 0, 0},        {kActClockSync, 600, 0, 0},
        {kActSensorStatus, 600, 0, 0}, {kActRouterCheck, 28800, 0, 0}, {kActSntp, 1, 0, 0},
    };
    EXPECT_EQ(BuiltIns(), expected);

    uint32_t ticks = g_ScheduleManager.GetTickCounter();
    sim::run_ticks(49);
    EXPECT_EQ(g_ScheduleManager.GetTickCounter(), ticks);
    // The task's start, before its first check.
    EXPECT_EQ(out.calls, V({"StartClock", "StartCan", "Poll(2,0x42002)", "Poll(1,0x42101)", "DirectLight"}));
    out.calls.clear();
    // 49 + 952 = 1001 ticks in all, one past the twentieth check at tick 1000.
    sim::run_ticks(20 * 50 - 49 + 1);  // the check at tick 1000 included
    EXPECT_EQ(g_ScheduleManager.GetTickCounter(), ticks + 20);
    // Periods count checks, not ticks: in 20 checks a period of 10 comes due twice, 20 once and 2
    // ten times, wherever the counter started.
    EXPECT_EQ(out.Count("Poll(1,"), 2);
    EXPECT_EQ(out.Count("Poll(3,"), 1);
    EXPECT_EQ(out.Count("Threshold"), 10);
    int phyPolls = 0;  // every third check, counted from start-up
    // 20 is not a multiple of 3, so the number depends on the start: counting from 0 gives 6 (3 to
    // 18), from 1 gives 7 (3 to 21).
    for (uint32_t t = ticks + 1; t <= ticks + 20; t++) phyPolls += t % 3 == 0;
    EXPECT_EQ(out.Count("PollPhy"), phyPolls);
}

TEST_F(ContentKernel, BuiltInsWithoutTheNetworkAccounts) {
    int started = 0;
    Boot([&] { started = g_ScheduleManager.Initialize(); });
    ASSERT_EQ(started, 1);
    // Two fewer than the twelve rows above, which had the update account and the time server set.
    EXPECT_EQ(BuiltIns().size(), 10u);
}

// Two threads change the playlist at random while a third plays it; the list
// stays whole and PLAYLIST.XML always says what the list holds.
TEST_F(ContentKernel, RandomOperationsFromTwoThreadsWhileGetNextRuns) {
    constexpr int kOpsPerThread = 500;
    constexpr int kNames = 8;
    // Only eight names, M0.Z5M to M7.Z5M, so the threads keep meeting each other's entries.
    auto nameOf = [](unsigned i) { return "M" + std::to_string(i % kNames) + ".Z5M"; };
    for (int i = 0; i < kNames; i++) Message(nameOf(i).c_str());

    std::atomic<int> finished{0};
    int plays = 0, broken = 0;
    auto changer = [&](unsigned seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < kOpsPerThread; i++) {
            unsigned op = rng() % 100;
            if (op < 45) {
                // The index runs to 259 before the cast, so 256 to 259 wrap to 0 to 3. C++ leaves
                // the order of evaluating arguments open, so a seed repeats the same run only with
                // the same compiler.
                g_PlaylistManager.InsertEntry(nameOf(rng()).c_str(), uint8_t(rng() & 2), 0, rng() % 4 == 0,
                                              uint8_t(rng() % 5), uint8_t(rng() % 260), uint8_t(rng() % 4),
                                              rng() % 25 == 0 ? uint8_t(1 + rng() % 3) : 0,
                                              rng() % 5 == 0 ? rng() % 20 : 0, nullptr);
            } else if (op < 80) {
                // Pick an entry and act on it under the lock, which the
                // operation then takes again.
                g_PlaylistManager.Lock();
                int size = g_PlaylistManager.GetSize();
                if (size) {
                    // A copy, because the calls below change the list the pointer leads into while
                    // still using the name and id.
                    CPlaylistEntry e = *g_PlaylistManager.Entry(int(rng() % size));
                    // The lock has been held since the entry was picked, so removing it must
                    // succeed. A move may aim past the end, so its result is not checked.
                    if (op < 65)
                        EXPECT_EQ(g_PlaylistManager.RemoveEntry(e.name, e.id, true), 1);
                    else
                        g_PlaylistManager.MoveEntry(e.name, e.id, int(rng() % 260));
                }
                g_PlaylistManager.Unlock();
            } else if (op < 90) {
                g_PlaylistManager.RemoveEntry(nameOf(rng()).c_str(), 0, true);
            } else if (op < 98) {
                int index = 0;
                g_PlaylistManager.InPlaylist(nameOf(rng()).c_str(), &index);
            } else {
                g_PlaylistManager.RemoveAllEntries();
            }
            if (rng() % 3 == 0)
                tx_thread_relinquish();
            else if (rng() % 11 == 0)
                tx_thread_sleep(1 + rng() % 3);
        }
        finished++;
    };
    // Plays until both changers have finished. Size and entries are read under one lock, so they
    // describe the same state of the list.
    auto player = [&] {
        while (finished < 2) {
            char name[CPlaylistEntry::kNameMax + 1];
            uint32_t id = 0;
            if (g_PlaylistManager.GetNext(name, &id)) {
                plays++;
                if (id == 0 || std::strncmp(name, "M", 1) != 0) broken++;
            }
            g_PlaylistManager.Lock();
            std::set<uint32_t> ids;
            int n = g_PlaylistManager.GetSize();
            for (int i = 0; i < n; i++) ids.insert(g_PlaylistManager.Entry(i)->id);
            if (CPlaylistEntry* r = g_PlaylistManager.Entry(CPlaylistManager::kRotating)) ids.insert(r->id);
            // A set drops repeats, so a shared id shows as a short count: three entries with ids
            // 5, 6 and 6 give two. The rotating entry is held apart from the list and adds one
            // when present.
            if (ids.count(0) || int(ids.size()) != n + (g_PlaylistManager.Entry(CPlaylistManager::kRotating) ? 1 : 0) ||
                n > CPlaylistManager::kCapacity)
                broken++;
            g_PlaylistManager.Unlock();
            // Sleeping lets simulated time move on for the sleeping changers.
            tx_thread_sleep(1);
        }
    };
    Boot([&] {
        scenario::spawn("changer 1", 10, 10, [&] { changer(1); });
        scenario::spawn("changer 2", 10, 10, [&] { changer(2); });
        scenario::spawn("player", 10, 10, player);
    });
    // At most 1000 slices of 100 ticks, so a changer that hangs fails the assertion below and does
    // not loop forever.
    for (int i = 0; i < 1000 && finished < 2; i++) sim::run_ticks(100);
    ASSERT_EQ(finished.load(), 2);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(plays, 0);

    // A second manager loads the saved file, so the comparison covers writing and parsing, not
    // just the list in memory.
    CPlaylistManager fromFile;
    ASSERT_EQ(fromFile.FromFile(nullptr), 1);
    ASSERT_EQ(fromFile.GetSize(), g_PlaylistManager.GetSize());
    // Plays are counted in memory; the file takes them with the next change.
    auto same = [](const CPlaylistEntry* a, const CPlaylistEntry* b) {
        return std::strcmp(a->name, b->name) == 0 && a->id == b->id && a->fill == b->fill && a->owner == b->owner &&
               a->maxPlays == b->maxPlays && a->flags == b->flags && a->rotate == b->rotate && a->expiry == b->expiry;
    };
    for (int i = 0; i < g_PlaylistManager.GetSize(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(same(fromFile.Entry(i), g_PlaylistManager.Entry(i)));
    }
    CPlaylistEntry* live = g_PlaylistManager.Entry(CPlaylistManager::kRotating);
    CPlaylistEntry* read = fromFile.Entry(CPlaylistManager::kRotating);
    // Both must have a rotating entry or neither; otherwise the comparison below could follow a
    // null pointer.
    ASSERT_EQ(live == nullptr, read == nullptr);
    if (live) {
        EXPECT_TRUE(same(live, read));
    }
}
