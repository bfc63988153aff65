// What a device model notes for tests (commands, blocks written, register
// writes) keeps only its latest entries: a board that runs for days must not
// grow by a few bytes per access. Past the cap the older half goes, so the
// record costs one move now and then, not one per entry.
#pragma once

#include <cstddef>
#include <vector>

namespace sim {

constexpr size_t kRecordCap = 65536;

template <typename T, typename U>
void record(std::vector<T>& v, U&& entry) {
    if (v.size() >= kRecordCap) v.erase(v.begin(), v.begin() + long(kRecordCap / 2));
    v.push_back(T(static_cast<U&&>(entry)));
}

}  // namespace sim
