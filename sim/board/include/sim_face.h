// The sign face as a picture: the display logic's frame memory turned back
// into the sign's pixels (undoing the output's memory map) and written as
// an 8-bit RGB PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct FaceFormat {
    int rows = 0, columns = 0;
    unsigned depth = 24;  // the pixels' colour depth in bits
    unsigned code = 0;    // the output's memory-map code
};

// Bytes of frame memory the format occupies from its start (0: the code
// sends nothing). The re-ordering codes carry one byte per pixel.
size_t face_bytes(const FaceFormat& f);
// The image as it was before the memory map: rows x columns pixels, row
// after row, of the format's bytes per pixel (1 for the re-ordering codes).
// Empty when the code sends nothing or memory is short.
std::vector<uint8_t> unmap_face(const uint8_t* memory, size_t size, const FaceFormat& f);
// Pixels of that depth (least significant byte first) as RGB triples.
std::vector<uint8_t> face_rgb(const std::vector<uint8_t>& pixels, const FaceFormat& f);
// Writes rows x columns RGB triples as a PNG at `path`, through a temporary
// file renamed into place. False (with the reason) when it cannot.
// False in a build without libpng, where write_png always fails.
bool png_available();
bool write_png(const std::string& path, const uint8_t* rgb, int rows, int columns, std::string* error = nullptr);
// The PNG write_png writes, in memory; empty when it cannot be made.
std::vector<uint8_t> encode_png(const uint8_t* rgb, int rows, int columns);
// Writes bytes made by encode_png as write_png writes its own.
bool write_png_bytes(const std::string& path, const std::vector<uint8_t>& png, std::string* error = nullptr);

}  // namespace sim
