/*
 * Turns a frame as it lies in display memory into an RGB image and a PNG file. face_bytes() gives
 * the size a format takes, unmap_face() undoes the row re-ordering of codes 1 to 5, and face_rgb()
 * widens the pixels to 8 bits per colour. encode_png() and write_png_bytes() then make and store
 * the file. Too little input gives an empty result from unmap_face() and a black image from
 * face_rgb().
 */
#include "sim_face.h"

#include <cstdio>
#include <cstring>

#ifndef SIGNFW_NO_PNG
#include <png.h>
#endif

namespace sim {

namespace {

// Row-group layout of a re-ordering code: group size, group count and
// whether the even groups go before the odd ones.
struct Groups {
    int size = 0, count = 0;
    bool evens_first = false;
};

Groups groups(const FaceFormat& f) {
    // Makes an odd group count even, up to a limit. Code 1 with 100 rows gives 107 / 8 = 13
    // groups, raised to 14, so memory holds 112 rows; 136 rows give 17 groups, which is above 15
    // and stays.
    auto raised = [](int n, int limit) { return (n % 2 && n <= limit) ? n + 1 : n; };
    int r = f.rows;
    switch (f.code) {
        case 1: return {8, raised((r + 7) / 8, 15), false};
        case 2: return {4, (r + 3) / 4, false};
        case 3: return {16, raised((r + 15) / 16, 7), false};
        case 4: return {24, raised(r / 24, 7), false};
        case 5: return {7, raised(r / 7, 15), true};
        default: return {};
    }
}

bool reorders(unsigned code) { return code >= 1 && code <= 5; }
bool sends_nothing(unsigned code) { return code >= 6 && code <= 8; }
// Rounds up to whole bytes: depth 6 takes 1, depth 15 takes 2 and depth 24 takes 3.
unsigned bytes_per_pixel(unsigned depth) { return (depth + 7) / 8; }

// Stretches 0..max to 0..255, rounding down: 16 of 31 gives 4080 / 31 = 131. v must not exceed
// max, or the result wraps.
uint8_t scale(unsigned v, unsigned max) { return uint8_t(v * 255 / max); }

#ifndef SIGNFW_NO_PNG
void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// libpng reports failures by longjmp: nothing here lives past one.
bool encode(png_structp png, png_infop info, std::vector<uint8_t>* out, const uint8_t* rgb, int rows, int columns) {
    // A failure in the libpng calls below comes back here with a nonzero value. The caller then
    // frees the structs and clears the partial output.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, append, nullptr);
    // Faces are written often: speed over size.
    png_set_compression_level(png, 1);
    // Faces are mostly flat areas, which deflate takes well unfiltered; the
    // adaptive choice would try every filter on every row.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, png_uint_32(columns), png_uint_32(rows), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int r = 0; r < rows; r++) png_write_row(png, rgb + size_t(r) * size_t(columns) * 3);
    png_write_end(png, nullptr);
    return true;
}
#endif

}  // namespace

size_t face_bytes(const FaceFormat& f) {
    if (f.rows <= 0 || f.columns <= 0 || sends_nothing(f.code)) return 0;
    if (reorders(f.code)) {
        Groups g = groups(f);
        return size_t(g.size) * size_t(g.count) * size_t(f.columns);
    }
    return size_t(f.rows) * size_t(f.columns) * bytes_per_pixel(f.depth);
}

std::vector<uint8_t> unmap_face(const uint8_t* memory, size_t size, const FaceFormat& f) {
    size_t need = face_bytes(f);
    if (need == 0 || need > size) return {};
    if (!reorders(f.code)) return std::vector<uint8_t>(memory, memory + need);
    std::vector<uint8_t> image(size_t(f.rows) * size_t(f.columns), 0);
    Groups g = groups(f);
    const uint8_t* p = memory;
    // In memory the group changes fastest, then the column, then the row within a group. With code
    // 2 and 8 rows there are two groups of 4: the first two bytes are column 0 of rows 0 and 4,
    // the next two column 1 of the same rows.
    for (int r0 = 0; r0 < g.size; r0++)
        for (int c = 0; c < f.columns; c++)
            for (int i = 0; i < g.count; i++) {
                int k = i;
                if (g.evens_first) {
                    int evens = (g.count + 1) / 2;
                    // With 5 groups there are 3 even ones, so i = 0, 1, 2 gives groups 0, 2, 4 and
                    // i = 3, 4 gives groups 1, 3.
                    k = i < evens ? 2 * i : 2 * (i - evens) + 1;
                }
                int row = g.size * k + r0;
                // The byte is consumed even when its row is padding below the face; otherwise all
                // later pixels would shift.
                uint8_t b = *p++;
                if (row < f.rows) image[size_t(row) * size_t(f.columns) + size_t(c)] = b;
            }
    return image;
}

std::vector<uint8_t> face_rgb(const std::vector<uint8_t>& pixels, const FaceFormat& f) {
    // unmap_face() gives one byte per pixel for the re-ordering codes, whatever the depth says.
    unsigned bpp = reorders(f.code) ? 1 : bytes_per_pixel(f.depth);
    size_t n = size_t(f.rows) * size_t(f.columns);
    std::vector<uint8_t> rgb(n * 3, 0);
    if (pixels.size() < n * bpp) return rgb;
    for (size_t i = 0; i < n; i++) {
        const uint8_t* s = &pixels[i * bpp];
        uint8_t* d = &rgb[i * 3];
        if (bpp >= 3) {
            // bits 23-16 red, 15-8 green, 7-0 blue, low byte first
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        } else if (bpp == 2) {
            // For v = 0xC000, bits 14-10 hold 16 and bit 15 is 1, so red is 33 of 63, which scales
            // to 133.
            unsigned v = unsigned(s[0]) | unsigned(s[1]) << 8;
            // a six-bit red: its upper five bits in 14-10, its lowest in 15
            d[0] = scale(((v >> 10) & 0x1F) << 1 | v >> 15, 63);
            d[1] = scale((v >> 5) & 0x1F, 31);
            d[2] = scale(v & 0x1F, 31);
        } else if (f.depth <= 3) {
            d[0] = (s[0] & 1) ? 255 : 0, d[1] = (s[0] & 2) ? 255 : 0, d[2] = (s[0] & 4) ? 255 : 0;
        } else if (f.depth == 8) {
            d[0] = scale(s[0] >> 4, 15), d[1] = scale(s[0] & 15, 15), d[2] = 0;
        } else {
            uint8_t v = f.depth == 6 ? scale(s[0] & 63, 63) : s[0];
            d[0] = d[1] = d[2] = v;
        }
    }
    return rgb;
}

bool png_available() {
#ifdef SIGNFW_NO_PNG
    return false;
#else
    return true;
#endif
}

std::vector<uint8_t> encode_png(const uint8_t* rgb, int rows, int columns) {
    std::vector<uint8_t> out;
#ifdef SIGNFW_NO_PNG
    (void)rgb, (void)rows, (void)columns;
#else
    if (rows <= 0 || columns <= 0) return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info && encode(png, info, &out, rgb, rows, columns);
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (!ok) out.clear();
#endif
    return out;
}

bool write_png_bytes(const std::string& path, const std::vector<uint8_t>& png, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
#ifdef SIGNFW_NO_PNG
    (void)path, (void)png;
    return fail("built without libpng");
#else
    // Written under another name and renamed when complete, so a reader of path does not meet a
    // half-written file.
    std::string tmp = path + ".tmp";
    FILE* fp = std::fopen(tmp.c_str(), "wb");
    if (!fp) return fail("cannot create " + tmp);
    bool ok = !png.empty() && std::fwrite(png.data(), 1, png.size(), fp) == png.size();
    // Buffered data may be written only at the close, so its result counts too.
    if (std::fclose(fp) != 0) ok = false;
    if (!ok) {
        std::remove(tmp.c_str());
        return fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return fail("cannot rename " + tmp);
    }
    return true;
#endif
}

bool write_png(const std::string& path, const uint8_t* rgb, int rows, int columns, std::string* error) {
#ifndef SIGNFW_NO_PNG
    if (rows <= 0 || columns <= 0) {
        if (error) *error = "empty face";
        return false;
    }
#endif
    return write_png_bytes(path, encode_png(rgb, rows, columns), error);
}

}  // namespace sim
