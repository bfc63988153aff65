// The thirteen fonts built into the firmware, as .FNT images (made at build
// time by tools/gen_internal_fonts.py). The first is the default font.
#pragma once

#include <cstdint>

namespace internal_fonts {
constexpr int kCount = 13;
extern const char* const kNames[kCount];
extern const uint8_t* const kImages[kCount];
}  // namespace internal_fonts
