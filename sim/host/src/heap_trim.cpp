// malloc_trim is glibc's; elsewhere the trim is only counted.
#include "sim_heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sim {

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
