// The three-letter effect codes of the markup and the effect identifiers
// they name (0-81, the index of the code in the table).
#pragma once

#include <cstdint>

namespace effect_codes {
constexpr int kCount = 82;
constexpr uint32_t kInstant = 0;     // "INS": no code matched as entry or exit
constexpr uint32_t kStaticHold = 71; // "HST": no code matched as hold
extern const char* const kCodes[kCount];
}  // namespace effect_codes

// The first identifier of 0-70 whose code equals the first three characters
// of text; 0 when none does (or text is shorter).
uint32_t GetEntryEffectIdentifier(const char* text);
uint32_t GetExitEffectIdentifier(const char* text);
// The same over identifiers 63-81; 71 when none matches.
uint32_t GetHoldEffectIdentifier(const char* text);
