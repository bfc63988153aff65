// The names of files found missing, so that each is logged once, and again
// only after it was found in between.
#pragma once

#include <cstddef>

class CMissingNames {
public:
    static constexpr int kSlots = 16;
    static constexpr std::size_t kNameMax = 127;

    // True when `name` was not known to be missing: the caller logs it.
    bool Missing(const char* name);
    // `name` is there again.
    void Found(const char* name);

private:
    char m_names[kSlots][kNameMax + 1] = {};
    int m_next = 0;  // the slot the next name takes once all are in use
};
