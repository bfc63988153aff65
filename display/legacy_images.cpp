// Images of older message forms: the legacy graphic files (".OGR", three bit
// planes of the sign's size) that control-code messages show, and the inline
// images of older markup, converted into the header form of the image part.
#include <cstdio>
#include <cstring>

#include "display/render.h"
#include "display/simple_parser.h"
#include "platform/monitor.h"

namespace {
constexpr const char* kGraphicSuffix = ".OGR";
constexpr uint32_t kHeaderMax = 160;

// The fifth character decides: it must be a space or '>', so a longer tag name that begins with
// IMG is not taken for an image.
bool IsImageTag(const char* p, const char* lim) {
    return lim - p >= 5 && std::memcmp(p, "<IMG", 4) == 0 && (p[4] == ' ' || p[4] == '>');
}
const char* Find(const char* p, const char* lim, const char* word) {
    const size_t n = std::strlen(word);
    for (; lim - p >= long(n); ++p)
        if (std::memcmp(p, word, n) == 0) return p;
    return nullptr;
}
}  // namespace

// Returns 1 with the graphic in the frame's first image slot, or 0. Every check comes before the
// first pixel is written, so on 0 the slot and its pixels are unchanged.
int SimpleParser::LoadImage(const char* name) {
    CImage& slot = m_Message.frame.images[0];
    if (!name || !*name || std::strlen(name) > size_t(CImage::kIdMax)) return 0;
    // Every step walks the frame again: the graphic is read once.
    if (!slot.empty && slot.data == m_LegacyArea && std::strcmp(slot.id, name) == 0) return 1;
    const uint32_t rows = GetSignHeight(), columns = GetSignWidth();
    const uint32_t groups = (rows + 7) / 8;  // bytes per column of one plane
    const uint64_t plane = uint64_t(columns) * groups;
    // The 64-bit product cannot wrap, so a huge sign size is rejected here rather than passing as
    // a small one.
    if (rows == 0 || columns == 0 || uint64_t(rows) * columns > kLegacyPixels) return 0;
    char file[CImage::kIdMax + 5];
    std::snprintf(file, sizeof file, "%s%s", name, kGraphicSuffix);
    tfshdr* h = mon_tfsstat(file);
    if (!h) return 0;
    const uint8_t* bits = nullptr;
    uint64_t size = 0;
    // Compressed or volatile files are first unpacked into the scratch buffer; others are read
    // where they lie.
    if (tfs::flags(h) & (tfs::kFlagCompressed | tfs::kFlagVolatile)) {
        size = tfs::unpacked_size(h);
        if (!m_Scratch || size > m_ScratchSize) return 0;
        int got = mon_tfsopen(file, long(size), m_Scratch);
        if (got < 0 || uint64_t(got) != size) return 0;
        bits = m_Scratch;
    } else {
        bits = tfs::data(h);
        size = tfs::size(h);
    }
    if (size < plane * 3) return 0;
    for (uint32_t x = 0; x < columns; ++x)
        for (uint32_t y = 0; y < rows; ++y) {
            // Planes run column by column, top to bottom in groups of eight rows. With 20 rows a
            // column takes 3 bytes, so x = 2, y = 10 is bit 2 of byte 2 * 3 + 1 = 7.
            const uint64_t at = uint64_t(x) * groups + y / 8;
            const int bit = int(y % 8);  // bit 0 is the group's top row
            // Plane 0 gives bit 0, plane 1 bit 1 and plane 2 bit 2: set in the first and third
            // only, a pixel becomes 5.
            m_LegacyArea[y * columns + x] = uint8_t((bits[at] >> bit & 1) | (bits[plane + at] >> bit & 1) << 1 |
                                                    (bits[2 * plane + at] >> bit & 1) << 2);
        }
    slot.Reset();
    slot.data = m_LegacyArea;
    slot.bitsPerPixel = 3;
    slot.bytesPerPixel = 1;
    slot.width = uint16_t(columns);
    slot.height = uint16_t(rows);
    slot.length = rows * columns;
    std::snprintf(slot.id, sizeof slot.id, "%s", name);
    slot.empty = 0;
    return 1;
}

void SimpleParser::fpImageTagHandler(const char* tag, uint32_t length, CImage* header) {
    uint32_t ignored = 0;
    ImageTagHandler(tag, length, header, &ignored);
    header->option = 0;
    header->length = 0;
}

// Writes the markup without its images, then a header and packed pixels for each image. Returns
// the bytes written, or 0 on failure, when out may already hold part of the result.
uint32_t SimpleParser::ProcessImages(const char* text, uint32_t length, uint8_t* out, uint32_t max) {
    const char* lim = text + length;
    uint32_t n = 0;
    auto put = [&](const void* data, uint32_t count) {
        if (max - n < count) return false;
        std::memcpy(out + n, data, count);
        n += count;
        return true;
    };
    // The markup without its inline images.
    for (const char* p = text; p < lim;) {
        const char* tag = p;
        while (tag < lim && !IsImageTag(tag, lim)) ++tag;
        if (!put(p, uint32_t(tag - p))) return 0;
        if (tag >= lim) break;
        const char* close = Find(tag, lim, "</IMG>");
        if (!close) return 0;
        p = close + 6;
    }
    // Then each image, in its order, as a header and its pixel bytes.
    CRender decoder(nullptr);
    for (const char* p = text; (p = Find(p, lim, "<IMG")) != nullptr;) {
        if (!IsImageTag(p, lim)) {
            p += 4;
            continue;
        }
        const char* open = static_cast<const char*>(std::memchr(p, '>', size_t(lim - p)));
        const char* close = Find(p, lim, "</IMG>");
        // If the opening tag has no '>' of its own, memchr finds the one of the closing tag; close
        // then lies before open and the text is refused.
        if (!open || !close || close < open) return 0;
        CImage header;
        fpImageTagHandler(p, uint32_t(open - p + 1), &header);
        const uint8_t bits = header.bitsPerPixel;
        const uint32_t pixels = uint32_t(header.width) * header.height;
        // Pixels are packed over the whole image, without padding at row ends. 5 by 3 pixels make
        // 2 bytes at 1 bit, 4 at 2 bits and 8 at 3 bits, where each pixel takes half a byte.
        const uint32_t perByte = bits == 1 ? 8 : bits == 2 ? 4 : bits == 3 ? 2 : 0;
        const uint64_t bytes = perByte                  ? (uint64_t(pixels) + perByte - 1) / perByte
                               : bits == 6 || bits == 8 ? uint64_t(pixels)
                               : bits == 15             ? uint64_t(pixels) * 2
                                                        : 0;
        if (bytes == 0) return 0;
        char line[kHeaderMax];
        int len = std::snprintf(line, sizeof line, "<IM h=\"%i\" w=\"%i\" bc=\"%i\" id=\"%s\" len=\"%i\"/>",
                                int(header.height), int(header.width), int(bits), header.id, int(bytes));
        if (len <= 0 || !put(line, uint32_t(len)) || max - n < bytes) return 0;
        const char* data = open + 1;
        const uint32_t dataLength = uint32_t(close - data);
        // The packed cases below OR their bits in, so the area must start at zero.
        std::memset(out + n, 0, size_t(bytes));
        for (uint32_t i = 0; i < pixels; ++i) {
            const uint16_t v = decoder.GetUnRLE16Byte(data, dataLength, i);
            uint8_t* at = out + n;
            switch (bits) {
                // The first pixel takes the highest bits: pixel 10 goes to byte 1, shifted by 5.
                case 1: at[i / 8] = uint8_t(at[i / 8] | (v & 1) << (7 - i % 8)); break;
                case 2: at[i / 4] = uint8_t(at[i / 4] | (v & 3) << (6 - 2 * (i % 4))); break;
                case 3: at[i / 2] = uint8_t(at[i / 2] | (v & 7) << (i % 2 ? 0 : 4)); break;
                // Low byte first, whatever the processor's byte order.
                case 15:
                    at[2 * i] = uint8_t(v);
                    at[2 * i + 1] = uint8_t(v >> 8);
                    break;
                // Only 6 and 8 bits come here, one byte per pixel; unsupported depths have left at
                // the zero check on bytes.
                default: at[i] = uint8_t(v); break;
            }
        }
        n += uint32_t(bytes);
        p = close + 6;
    }
    return n;
}
