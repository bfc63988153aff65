// Hands the free pages inside the process's heaps back to the system, at
// most once an interval of the caller's clock. A host thread whose library
// frees big blocks among small live ones (libslirp's per-connection
// buffers) leaves free pages in the middle of its heap, which the
// allocator gives back only from the top: they stay resident until trimmed.
#pragma once

#include <cstdint>

namespace sim {

// Blocks of 128 KiB and more (libslirp's socket buffers, held by each
// connection until it is done) are mapped on their own from now on, for the
// whole process, and go back to the system whole when freed: only the pages
// written stay resident. glibc's default threshold moves up to the size of
// the first such block freed, after which they are cut from the heap among
// small live blocks.
void map_big_blocks();

class HeapTrim {
public:
    // every_ns 0: on every call.
    explicit HeapTrim(int64_t every_ns) : every_ns_(every_ns) {}
    // Trims when the interval has passed since the last trim (the first
    // call only starts it); true when it did.
    bool maybe(int64_t now_ns);
    uint64_t count() const { return count_; }

private:
    int64_t every_ns_;
    int64_t last_ns_ = 0;
    bool started_ = false;
    uint64_t count_ = 0;
};

}  // namespace sim
