// Properties a target checks beyond the sanitizers' own: a broken one stops
// the fuzzer like a crash, with the reason on stderr.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond, what)                                                                 \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace fuzzsupport {

// Two texts that must be equal; when they are not, both are shown around
// where they first differ.
inline void CheckSame(const std::string& first, const std::string& second, const char* what, const char* file,
                      int line) {
    if (first == second) return;
    std::size_t at =
        std::mismatch(first.begin(), first.begin() + long(std::min(first.size(), second.size())), second.begin())
            .first -
        first.begin();
    std::size_t from = at > 60 ? at - 60 : 0;
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d), from byte %zu:\n  first:  [%s]\n  second: [%s]\n", what, file,
                 line, at, first.substr(from, 120).c_str(), second.substr(from, 120).c_str());
    std::abort();
}

}  // namespace fuzzsupport

#define FUZZ_CHECK_SAME(first, second, what) fuzzsupport::CheckSame(first, second, what, __FILE__, __LINE__)
