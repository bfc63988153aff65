// A scratch data folder for a fuzz process.
#pragma once

#include <string>

namespace fuzzsupport {

// A new folder named after `what`: in memory where the host has it, since
// the flash store syncs every change it makes.
std::string ScratchFolder(const char* what);

}  // namespace fuzzsupport
