// The card the FAT target starts every input from, and the parts of it an
// input replaces: the sectors the file system reads to find its way (the
// partition table, the boot sector, the first sector of each FAT, the root
// directory and a folder's first cluster), so that the input is small and
// nearly all of it is metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fx_card.h"

namespace fuzzcard {

// A small FAT16 card (the smallest cluster count FAT16 allows, one sector a
// cluster) holding short and long names, a folder, a file over several
// clusters and a deleted entry. Made once.
const sim::RamDisk& BaseCard();

struct Region {
    std::size_t offset, bytes;  // in the card image
};
// The replaced parts, in the order an input gives them.
const std::vector<Region>& Regions();
// Copies an input over the regions, one after another; bytes past them are
// ignored and a short input leaves the rest of the base card as it is.
void Overlay(sim::RamDisk& disk, const uint8_t* data, std::size_t size);
// The base card's bytes in the regions: the seed.
std::string BaseRegions();

}  // namespace fuzzcard
