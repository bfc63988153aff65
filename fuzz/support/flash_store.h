// The boot monitor's flash store for a fuzz process: a small store in a
// scratch data folder of the process's own, emptied and powered on afresh
// for every input so that no input sees another's files.
#pragma once

#include <cstdint>
#include <string>

namespace fuzzsupport {

constexpr uint32_t kSmallFlashBytes = 64 * 1024;

// Makes the folder (named after `what`) the data folder; it is removed,
// with the monitor powered off, when the process ends.
void UseFlashFolder(const char* what);
const std::string& FlashFolder();
// Removes whatever the last input left in the folder.
void EmptyFlashFolder();
// Powers the monitor on over the folder; aborts when its services do not bind.
void PowerOnFlash(uint32_t flashBytes = kSmallFlashBytes);

}  // namespace fuzzsupport
