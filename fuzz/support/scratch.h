// A scratch data folder for a fuzz process.
#pragma once

#include <string>

namespace fuzzsupport {

// A new folder named after `what` in $SIGNFW_FUZZ_SCRATCH, else in memory
// where the host has it, since the flash store syncs every change it makes.
// A process that crashes leaves it behind: scripts/fuzz gives each run its
// own $SIGNFW_FUZZ_SCRATCH and removes it.
std::string ScratchFolder(const char* what);

}  // namespace fuzzsupport
