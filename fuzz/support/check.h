// A property a target checks beyond the sanitizers' own: a broken one stops
// the fuzzer like a crash, with the reason on stderr.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                                 \
    do {                                                                       \
        if (!(cond)) {                                                         \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                      \
        }                                                                      \
    } while (0)
