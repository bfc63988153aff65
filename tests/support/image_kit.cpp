/*
 * Holds test images in memory, turns their pixels into the colours the LEDs show, and compares or
 * stores the result. Pixels are packed row after row without padding, in whole bytes, and both
 * OwnedImage and the free functions that take a CImage rely on that layout. For PNG output and
 * colour comparison a picture goes through PixelAt, LedColour and ToRgb, while Diff compares the
 * raw values. PNG support is chosen at build time, with stubs that return false in its place.
 */
#include "support/image_kit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if SIGNFW_HAVE_PNG
#include <png.h>
#endif

namespace image_kit {

// Depths are rounded up to whole bytes: 1 to 8 take one, 15 takes two, 24 takes three. An image
// without pixels gets a null data pointer.
OwnedImage::OwnedImage(uint8_t depth, uint16_t width, uint16_t height, uint8_t fill) {
    m_image.bitsPerPixel = depth;
    m_image.bytesPerPixel = static_cast<uint8_t>((depth + 7) / 8);
    m_image.width = width;
    m_image.height = height;
    m_image.empty = 0;
    m_bytes.assign(static_cast<size_t>(width) * height * m_image.bytesPerPixel, fill);
    m_image.data = m_bytes.empty() ? nullptr : m_bytes.data();
    m_image.length = static_cast<uint32_t>(m_bytes.size());
}

// The copied CImage still points into the other object's buffer, so data must be set again to this
// object's own copy.
OwnedImage::OwnedImage(const OwnedImage& other) : m_image(other.m_image), m_bytes(other.m_bytes) {
    m_image.data = m_bytes.empty() ? nullptr : m_bytes.data();
}

// Surplus bytes are ignored, and a short input leaves the tail as it was. The vector is never
// resized, so m_image.data stays valid.
void OwnedImage::Assign(const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), m_bytes.size())),
              m_bytes.begin());
}

// With depth 15, pixel (1,0) starts at byte 2, and bytes 0x34 0x12 there read as 0x1234. at()
// throws past the end of the buffer, but an x beyond the width lands in a later row.
uint32_t OwnedImage::Pixel(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * m_image.width + x) * bpp();
    uint32_t v = 0;
    for (int i = 0; i < bpp(); ++i) v |= uint32_t{m_bytes.at(at + i)} << (8 * i);
    return v;
}

// Bits above the pixel's whole bytes are dropped, but bits above the depth are kept: at depth 1, a
// value of 0xFF is stored as 0xFF.
void OwnedImage::SetPixel(int x, int y, uint32_t value) {
    const size_t at = (static_cast<size_t>(y) * m_image.width + x) * bpp();
    for (int i = 0; i < bpp(); ++i) m_bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

void OwnedImage::FillPixels(uint32_t value) {
    for (int y = 0; y < m_image.height; ++y)
        for (int x = 0; x < m_image.width; ++x) SetPixel(x, y, value);
}

namespace {

// Adding half of max rounds to the nearest level: 16 of 31 gives (4080 + 15) / 31 = 132, where
// plain division would give 131.
uint8_t Scale(uint32_t level, uint32_t max) { return static_cast<uint8_t>((level * 255 + max / 2) / max); }

// Works on any CImage, not just an OwnedImage, and checks no bounds: data must be set and x and y
// must lie inside the image.
uint32_t PixelAt(const CImage& image, int x, int y) {
    const int bpp = (image.bitsPerPixel + 7) / 8;
    const uint8_t* p = image.data + (static_cast<size_t>(y) * image.width + x) * bpp;
    uint32_t v = 0;
    for (int i = 0; i < bpp; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

void Hex(std::ostream& out, uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    out << text;
}

}  // namespace

Rgb LedColour(uint8_t depth, uint32_t v) {
    switch (depth) {
        case 1:
        case 2:
        case 3:
            return Rgb{static_cast<uint8_t>((v & 1) ? 255 : 0), static_cast<uint8_t>((v & 2) ? 255 : 0),
                       static_cast<uint8_t>((v & 4) ? 255 : 0)};
        case 6: {
            const uint8_t grey = Scale(v & 63, 63);
            return Rgb{grey, grey, grey};
        }
        // The high nibble is red and the low one green, so 0xF0 is full red and 0x08 is green at
        // 136.
        case 8: return Rgb{Scale((v >> 4) & 15, 15), Scale(v & 15, 15), 0};
        case 15: {
            // Bit 15 is the lowest of red's six bits, below bits 10 to 14. So 0x7C00 gives red 62,
            // scaled to 251, and only 0xFC00 reaches 63 and 255.
            const uint32_t red = (((v >> 10) & 31) << 1) | ((v >> 15) & 1);
            return Rgb{Scale(red, 63), Scale((v >> 5) & 31, 31), Scale(v & 31, 31)};
        }
        // Depths not listed above also end here and are read as 0xRRGGBB.
        default: return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    }
}

std::vector<uint8_t> ToRgb(const CImage& image) {
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = LedColour(image.bitsPerPixel, PixelAt(image, x, y));
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
    }
    return rgb;
}

#if SIGNFW_HAVE_PNG
bool HavePng() { return true; }

bool WriteRgbPng(const std::vector<uint8_t>& rgb, int width, int height, const std::string& path) {
    // libpng is given no buffer length and would read width * height * 3 bytes, so the size must
    // match first. The row stride of 0 below means rows without padding.
    if (rgb.size() != static_cast<size_t>(width) * height * 3) return false;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// width and height are set only on success, but rgb may already be resized and overwritten when
// the second step fails.
bool ReadPng(const std::string& path, std::vector<uint8_t>* rgb, int* width, int* height) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    // Asks libpng to convert whatever the file holds to three bytes per pixel. It must come before
    // PNG_IMAGE_SIZE, which works out the buffer size from the format.
    png.format = PNG_FORMAT_RGB;
    rgb->assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, rgb->data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    *width = static_cast<int>(png.width);
    *height = static_cast<int>(png.height);
    return true;
}
#else
// Without libpng a test can ask HavePng() first, to tell missing support from a failed read or
// write.
bool HavePng() { return false; }
bool WriteRgbPng(const std::vector<uint8_t>&, int, int, const std::string&) { return false; }
bool ReadPng(const std::string&, std::vector<uint8_t>*, int*, int*) { return false; }
#endif

bool WritePng(const CImage& image, const std::string& path) {
    return WriteRgbPng(ToRgb(image), image.width, image.height, path);
}

int Diff(const CImage& actual, const CImage& expected, std::ostream& out, int show) {
    if (actual.width != expected.width || actual.height != expected.height ||
        actual.bitsPerPixel != expected.bitsPerPixel) {
        out << "images differ in shape: " << actual.width << "x" << actual.height << " depth "
            << int{actual.bitsPerPixel} << " against " << expected.width << "x" << expected.height << " depth "
            << int{expected.bitsPerPixel} << "\n";
        // At least 1, so that an empty image against one of another shape does not count as equal.
        return std::max(1, actual.width * actual.height);
    }
    int count = 0;
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            const uint32_t a = PixelAt(actual, x, y), e = PixelAt(expected, x, y);
            if (a == e) continue;
            // Counting goes on after printing stops: with show 2 and five differences, two are
            // printed, then "... 3 more", and 5 is returned.
            if (count++ < show) {
                out << "(" << x << "," << y << ") got ";
                Hex(out, a);
                out << " want ";
                Hex(out, e);
                out << "\n";
            }
        }
    }
    if (count > show) out << "... " << count - show << " more\n";
    return count;
}

// Pixel values that light the LEDs alike count as equal: at depth 1, 0x01 and 0x09 are both red.
// An rgb buffer of the wrong length is treated as a size mismatch.
int DiffRgb(const CImage& actual, const std::vector<uint8_t>& rgb, int width, int height, std::ostream& out, int show) {
    if (actual.width != width || actual.height != height || rgb.size() != static_cast<size_t>(width) * height * 3) {
        out << "image is " << actual.width << "x" << actual.height << ", expected " << width << "x" << height << "\n";
        return std::max(1, width * height);
    }
    const std::vector<uint8_t> got = ToRgb(actual);
    int count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * 3;
            if (std::memcmp(&got[at], &rgb[at], 3) == 0) continue;
            if (count++ < show) {
                out << "(" << x << "," << y << ") got ";
                // Packs the three bytes as 0xRRGGBB; the raw pixel value follows, since several
                // values can share a colour.
                Hex(out, (got[at] << 16) | (got[at + 1] << 8) | got[at + 2]);
                out << " (pixel ";
                Hex(out, PixelAt(actual, x, y));
                out << ") want ";
                Hex(out, (rgb[at] << 16) | (rgb[at + 1] << 8) | rgb[at + 2]);
                out << "\n";
            }
        }
    }
    if (count > show) out << "... " << count - show << " more\n";
    return count;
}

}  // namespace image_kit
