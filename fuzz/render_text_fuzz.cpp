// Message text through the renderer: any bytes decode within their end, and
// measuring or drawing them as a run, styled or travelling, at any depth
// and placement, touches nothing outside the image (its buffer is exactly
// as large as the image, so a stray write is a heap overflow).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/render.h"
#include "display/utf8.h"
#include "support/check.h"

namespace {

// A font for every code, widths 0-6, at 7 or 17 rows.
std::vector<uint8_t> Font(uint8_t height) {
    // The 432-byte head ends with a table of 256 lengths, one per code from offset 176 (176 + 256
    // = 432). Glyph bytes start right after it.
    std::vector<uint8_t> image(432, 0);
    image[160] = height;
    image[161] = 1;
    image[162] = 1;
    const int bytesHigh = (height + 7) / 8;
    for (int code = 0; code < 256; ++code) {
        const int width = code % 7;
        // The table holds bytes, not columns: at 17 rows a column takes 3 bytes, so code 6 with
        // width 6 gives 18.
        image[176 + code] = static_cast<uint8_t>(width * bytesHigh);
        // Glyphs go in code order with no gaps, so a glyph's place is the sum of the lengths
        // before it. Codes 0, 7 and 14 add nothing.
        for (int i = 0; i < width * bytesHigh; ++i) image.push_back(static_cast<uint8_t>(code * 37 + i * 11));
    }
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes 0 to 10 are read below without further tests, so shorter inputs must stop here.
    // Exactly 11 bytes is accepted and means an empty text.
    constexpr size_t kHeader = 11;
    if (size < kHeader || size > 4096) return 0;
    static const std::vector<uint8_t> small = Font(7), tall = Font(17);
    static const uint8_t depths[] = {0, 1, 2, 3, 4, 6, 8, 15, 16, 24};
    const uint8_t style = data[0];
    const uint8_t depth = depths[data[1] % sizeof depths];
    const std::vector<char> text(data + kHeader, data + size);  // exactly the run
    const char* begin = text.data();
    const char* end = begin + text.size();

    for (const char* p = begin; p < end;) {
        int code = 0;
        // A refused sequence (-1) is stepped over by one byte. The check rules out 0, which would
        // keep this loop on the same byte for ever.
        const int used = ConvUTF8toUCS(p, end, &code);
        FUZZ_CHECK(used == -1 || (used >= 1 && used <= end - p), "a character inside the text");
        p += used < 0 ? 1 : used;
    }

    CPellorFont font;
    font.LoadInternalFont((data[1] & 0x80) ? tall.data() : small.data(), "FUZZ");
    const uint16_t w = 40, h = 24;
    // Bytes per pixel, rounded up: 15 bits gives 2 and 24 gives 3. Depth 0 gives 0, and the buffer
    // then still takes one byte a pixel.
    const int bpp = (depth + 7) / 8;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * (bpp ? bpp : 1));
    CImage image;
    image.bitsPerPixel = depth;
    image.width = w;
    image.height = h;
    image.data = pixels.data();
    image.length = static_cast<uint32_t>(pixels.size());

    CWindow window;
    // Position and size run from 0 to 63 against a 40 by 24 image, so a window can be empty, cross
    // the edge or lie wholly outside.
    window.x = static_cast<uint16_t>(data[4] % 64);
    window.y = static_cast<uint16_t>(data[5] % 64);
    window.width = static_cast<uint16_t>(data[6] % 64);
    window.height = static_cast<uint16_t>(data[7] % 64);
    CTextFormat format;
    format.style = style;
    format.textColour = 0x0FFFFFE7 ^ (data[8] & 0x18);  // full on, invert, default or off
    format.effectColour = 0x40000000u | data[9];
    format.shadowX = static_cast<uint8_t>(data[10] & 7);
    format.shadowY = static_cast<uint8_t>(data[10] >> 5);
    format.flashOn = data[10];
    uint8_t counter = data[9];

    CRender render(nullptr);
    render.SetLegacyGrammar(data[8] & 1);
    CLine line;
    line.x = data[2];
    line.y = data[3];
    line.height = static_cast<uint16_t>(data[8] >> 4);
    render.RenderTextString(begin, static_cast<uint32_t>(text.size()), &line, &window, &format, nullptr, 0, 0, &counter,
                            &font);
    // The null image above makes that call a measurement. Drawing starts from a new line at the
    // same x and y, so it doesn't inherit what measuring left in the first.
    CLine drawn;
    drawn.x = data[2];
    drawn.y = data[3];
    render.RenderTextString(begin, static_cast<uint32_t>(text.size()), &drawn, &window, &format, &image, 0, 0, &counter,
                            &font);

    window.holdEffect = (data[8] & 2) ? 64 : 66;
    CWindowState state;
    state.travelColumn = data[9];
    state.travelCharIndex = data[10];
    render.RenderTravelText(begin, static_cast<uint32_t>(text.size()), &line, &window, &format, nullptr, 0, 0, &state,
                            &font);
    render.RenderTravelText(begin, static_cast<uint32_t>(text.size()), &line, &window, &format, &image, 0, 0, &state,
                            &font);

    // The index runs well past the text on purpose: 3 bytes of text are asked for positions 0 to
    // 9. The results are dropped, since only the memory reads matter here.
    for (uint32_t i = 0; i < 2 * text.size() + 4; ++i) {
        render.GetUnRLE8Byte(begin, static_cast<uint32_t>(text.size()), i);
        render.GetUnRLE16Byte(begin, static_cast<uint32_t>(text.size()), i);
    }
    return 0;
}
