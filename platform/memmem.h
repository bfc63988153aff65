// Byte-string search in a byte buffer. In the firmware's namespace so that
// it never collides with the C library's own memmem.
#pragma once

#include <cstddef>

namespace fw {

// First occurrence of needle in haystack, or null. An empty needle matches
// at the start of the haystack (as the C library's memmem does).
const void* memmem(const void* haystack, size_t haystack_length, const void* needle, size_t needle_length);

}  // namespace fw
