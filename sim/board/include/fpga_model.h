// The board's FPGA as far as loading logic goes: it accepts an image whose
// header it recognises ("SIGNFPGA", revision byte, file name) and then shows
// that revision in the low 4 bits of its 16-bit revision register
// (hw::display_logic::kRevision).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::fpga {

// Maps the revision register on the bus (unmapped by uninstall or bus_reset).
void install();
void uninstall();
// Loads an image; false (revision unchanged) when the header is not there.
bool program(const std::string& name, const std::vector<uint8_t>& image);
uint16_t revision();
// Builds an image the model accepts (tests).
std::vector<uint8_t> make_image(unsigned revision, const std::string& name, size_t size);

}  // namespace sim::fpga
