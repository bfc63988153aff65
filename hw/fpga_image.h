// An FPGA logic file as the board's logic loader takes it: a fixed-size
// image that opens with a header (magic, the revision the logic reports,
// its NUL-terminated file name).
#pragma once

#include <cstddef>

namespace hw::fpga_image {

constexpr char kMagic[] = "SIGNFPGA";
constexpr std::size_t kMagicBytes = 8;
constexpr std::size_t kOffRevision = 8;
constexpr std::size_t kOffName = 9;
constexpr std::size_t kNameBytes = 64;  // the name with its NUL fits
constexpr std::size_t kImageBytes = 444027;

}  // namespace hw::fpga_image
