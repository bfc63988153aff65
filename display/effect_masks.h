// The constant mask tables of the pattern reveals and the twinkle.
#pragma once

#include <cstdint>

namespace effect_masks {
constexpr unsigned kTwinkleWords = 256;
// The twinkle table followed by the large-diamond masks: one array.
extern const uint16_t kTwinkleAndLargeDiamond[kTwinkleWords + 16 * 16];
extern const uint16_t* const kLargeDiamond;  // 16 masks of 16 rows
extern const uint16_t kCoalesce[16 * 8];
extern const uint16_t kSmallDiamond[8 * 8];
extern const uint16_t kSpiral[16 * 8];
extern const uint16_t kZigZag[16 * 8];
extern const uint16_t kDiagonal[8 * 8];
}  // namespace effect_masks
