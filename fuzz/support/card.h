// The card the FAT target starts every input from, and the part of it an
// input replaces: its first bytes hold the partition table, the boot
// sector, both FATs, the root directory and the first clusters.
#pragma once

#include <cstddef>

#include "fx_card.h"

namespace fuzzcard {

constexpr std::size_t kOverlayBytes = 48 * 1024;

// A small FAT16 card (the smallest cluster count FAT16 allows, one sector a
// cluster) holding short and long names, a folder, a file over several
// clusters and a deleted entry. Made once.
const sim::RamDisk& BaseCard();

}  // namespace fuzzcard
