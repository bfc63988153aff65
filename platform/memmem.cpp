/*
 * Finds a byte string by trying each start offset in turn, comparing the first byte before the
 * rest.
 */
#include "platform/memmem.h"

#include <cstring>

namespace fw {

const void* memmem(const void* haystack, size_t haystack_length, const void* needle, size_t needle_length) {
    if (needle_length == 0) return haystack;
    if (!haystack || !needle || needle_length > haystack_length) return nullptr;
    const auto* h = static_cast<const unsigned char*>(haystack);
    const auto* n = static_cast<const unsigned char*>(needle);
    // Naive scan: the buffers searched here are short.
    for (size_t i = 0; i + needle_length <= haystack_length; ++i) {
        // The length checks above guarantee that n[0] exists; with 5 and 3 bytes, offsets 0 to 2
        // are tried.
        if (h[i] == n[0] && std::memcmp(h + i, n, needle_length) == 0) return h + i;
    }
    return nullptr;
}

}  // namespace fw
