// mallopt and malloc_trim are glibc's; elsewhere the trim is only counted.
#include "sim_heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sim {

void map_big_blocks() {
#if defined(__GLIBC__)
    // glibc's own starting value; setting it also stops it moving.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

bool HeapTrim::maybe(int64_t now_ns) {
    if (!started_) {
        started_ = true;
        last_ns_ = now_ns;
        if (every_ns_ > 0) return false;
    } else if (now_ns - last_ns_ < every_ns_) {
        return false;
    }
    last_ns_ = now_ns;
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    count_++;
    return true;
}

}  // namespace sim
