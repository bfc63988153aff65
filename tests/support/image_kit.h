// Images for display tests: an image with its own buffer, a PNG of any
// depth as the sign's LEDs would show it, and comparisons that print the
// pixels that differ.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "display/image.h"

namespace image_kit {

// A CImage over a buffer it owns; pixels least significant byte first.
class OwnedImage {
public:
    OwnedImage(uint8_t depth, uint16_t width, uint16_t height, uint8_t fill = 0);
    OwnedImage(const OwnedImage& other);
    OwnedImage& operator=(const OwnedImage&) = delete;

    CImage* get() { return &m_image; }
    const CImage& image() const { return m_image; }
    std::vector<uint8_t>& bytes() { return m_bytes; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    int bpp() const { return (m_image.bitsPerPixel + 7) / 8; }

    // Replaces the pixel bytes (same count), keeping the buffer in place.
    void Assign(const std::vector<uint8_t>& bytes);
    uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, uint32_t value);
    void FillPixels(uint32_t value);

private:
    CImage m_image;
    std::vector<uint8_t> m_bytes;
};

struct Rgb {
    uint8_t r, g, b;
};

// A pixel value of a depth as its LEDs light up: depths 1-3 by their red,
// green and blue bits, 6 as grey, 8 as red and green levels, 15 with the
// six-bit red, 24 as it is.
Rgb LedColour(uint8_t depth, uint32_t pixel);
std::vector<uint8_t> ToRgb(const CImage& image);

bool HavePng();
bool WritePng(const CImage& image, const std::string& path);
bool WriteRgbPng(const std::vector<uint8_t>& rgb, int width, int height, const std::string& path);
bool ReadPng(const std::string& path, std::vector<uint8_t>* rgb, int* width, int* height);

// Count of differing pixels (a size or depth mismatch counts every pixel);
// the first `show` of them are printed.
int Diff(const CImage& actual, const CImage& expected, std::ostream& out, int show = 16);
// The same against RGB rows, comparing the LED colours.
int DiffRgb(const CImage& actual, const std::vector<uint8_t>& rgb, int width, int height, std::ostream& out,
            int show = 16);

}  // namespace image_kit
