// One media shared by kernel threads: operations never interleave at the
// driver, and each thread keeps its own local path.
#include "support/fat_fixture.h"
#include "support/scenario.h"

using namespace scenario;
using namespace fattest;

namespace {

// The thread bodies and the boot function are lambdas without captures, so they reach the card and
// their results through globals.
Card* g_card;
int g_in_flight = 0;
bool g_overlap = false;
std::vector<std::string> g_seen[2];

// The RAM disk, slowed so that a request spans ticks.
void slow_driver(FX_MEDIA* m) {
    // A count above zero on entry means another request is still inside the driver.
    if (g_in_flight++) g_overlap = true;
    // Sleeping lets the other thread run in the middle of a request; without it an overlap might
    // never get a chance to happen.
    if (m->fx_media_driver_request == FX_DRIVER_WRITE) tx_thread_sleep(1);
    sim::ram_disk_driver(m);
    --g_in_flight;
}

// Changes to its own directory, then creates files by bare name, so a path leaking between threads
// would put files in the wrong listing.
void worker(int id) {
    const std::string dir = id ? "B" : "A";
    FX_LOCAL_PATH lp{};
    EXPECT_EQ(fx_directory_local_path_set(&g_card->media, &lp, dir.c_str()), FX_SUCCESS);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(g_card->put(dir + " file " + std::to_string(i), pattern(1500, unsigned(id * 10 + i))), FX_SUCCESS);
    g_seen[id] = g_card->list();
    EXPECT_EQ(fx_directory_local_path_clear(&g_card->media), FX_SUCCESS);
}

}  // namespace

class FatThreads : public Kernel {};

TEST_F(FatThreads, SharedMediaIsSerialisedAndPathsArePerThread) {
    Card card(fat16_layout());
    g_card = &card;
    g_overlap = false;
    boot([] {
        ASSERT_EQ(fx_media_open(&g_card->media, "SD CARD", slow_driver, &g_card->disk, g_card->cache.data(),
                                g_card->cache.size()),
                  FX_SUCCESS);
        ASSERT_EQ(fx_directory_create(&g_card->media, "A"), FX_SUCCESS);
        ASSERT_EQ(fx_directory_create(&g_card->media, "B"), FX_SUCCESS);
        spawn("first", 5, 5, [] { worker(0); });
        spawn("second", 5, 5, [] { worker(1); });
    });
    // Gives both workers time to finish before their listings are read.
    sim::run_ticks(2000);
    EXPECT_FALSE(g_overlap);
    for (int id = 0; id < 2; ++id) {
        const std::string d = id ? "B" : "A";
        std::vector<std::string> want{".", ".."};
        for (int i = 0; i < 4; ++i) want.push_back(d + " file " + std::to_string(i));
        EXPECT_EQ(g_seen[id], want);
    }
    // Seeds are id * 10 + i, so file 3 of worker 1 has 13. Full paths confirm where the files
    // landed, with either separator.
    EXPECT_EQ(card.get("B/B file 3"), pattern(1500, 13));
    EXPECT_EQ(card.get("\\A\\A file 0"), pattern(1500, 0));
    EXPECT_EQ(card.close(), FX_SUCCESS);
}
