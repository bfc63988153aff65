// Replacing a card file whole. The new content is written under a scratch
// name ("NAME~") and, once closed, renamed to its finished name ("NAME~~");
// only then does the old file go and the finished one take its name. A power
// cut at any step leaves the old or the new version: Recover, run when the
// card is mounted, drops an unfinished scratch and puts a finished one under
// its name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fx_api.h"

namespace card_replace {

// A file's write date and time, as its directory entry holds it.
struct Stamp {
    UINT year, month, day, hour, minute, second;
};

// FX_SUCCESS, or the status of the step that failed; no scratch is left
// behind either way. The file takes `when` when given, else the file
// system's date and time; the scratch is stamped before it is marked whole,
// so the finished file never shows a passing time.
UINT Replace(FX_MEDIA* media, const char* name, const uint8_t* data, std::size_t size, const Stamp* when = nullptr);
// Finishes or drops what a cut replace left in the root directory and the
// directories directly below it; returns how many files it mended.
int Recover(FX_MEDIA* media);

}  // namespace card_replace
