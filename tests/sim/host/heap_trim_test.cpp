// The trim's pace on a clock the test moves: at most once an interval,
// never before the first interval is over, on every call with none; and big
// blocks mapped on their own.
#include "sim_heap_trim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;

struct Case {
    const char* name;
    int64_t every_ns;
    std::vector<int64_t> calls_ms;
    std::vector<bool> trims;
};

}  // namespace

TEST(HeapTrim, TrimsAtMostOnceAnIntervalOfTheCallersClock) {
    const Case cases[] = {
        {"a second", 1000 * kMs, {0, 10, 999, 1000, 1001, 1999, 2000, 5000, 5500}, {0, 0, 0, 1, 0, 0, 1, 1, 0}},
        {"a late first call", 1000 * kMs, {7000, 7999, 8000}, {0, 0, 1}},
        {"every pass", 0, {0, 0, 1, 1}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::HeapTrim t(c.every_ns);
        uint64_t expected = 0;
        for (size_t i = 0; i < c.calls_ms.size(); i++) {
            EXPECT_EQ(t.maybe(c.calls_ms[i] * kMs), c.trims[i]) << "call at " << c.calls_ms[i] << " ms";
            expected += c.trims[i];
        }
        EXPECT_EQ(t.count(), expected);
    }
}

#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)
#include <malloc.h>

#include <cstdlib>

// Without the fixed threshold, the second block would come from the heap:
// freeing the first moves glibc's threshold past its size.
TEST(HeapTrim, BigBlocksStayMappedAfterOneIsFreed) {
    sim::map_big_blocks();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("block " + std::to_string(i));
        const size_t before = mallinfo2().hblks;
        void* p = std::malloc(200 * 1024);
        ASSERT_NE(p, nullptr);
        const size_t during = mallinfo2().hblks;
        std::free(p);
        if (i == 0 && during == before) GTEST_SKIP() << "not glibc's allocator (a sanitizer's?)";
        EXPECT_EQ(during, before + 1);
    }
}
#endif
