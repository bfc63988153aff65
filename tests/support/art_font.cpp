/*
 * Turns ASCII-art glyphs into the bytes of a font file. Load reads a file and hands its text to
 * Parse, which collects the glyphs and checks their shape, and Build lays the result out as
 * header, size table and column data. A file that cannot be opened reads as empty text, so it ends
 * as a font of height 0, just like a malformed one.
 */
#include "support/art_font.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace art_font {

Font Parse(const std::string& text) {
    Font font;
    std::istringstream in(text);
    std::string line;
    // Points into font.glyphs, and push_back may move the elements, so it is set again after each
    // glyph is added. Lines before the first glyph have nowhere to go and are dropped.
    Glyph* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "font") {
            int h = 0, v = 0, s = 0;
            words >> h >> v >> s;
            font.height = static_cast<uint8_t>(h);
            font.vSeparator = static_cast<uint8_t>(v);
            font.hSeparator = static_cast<uint8_t>(s);
        } else if (word == "glyph") {
            int code = 0;
            words >> code;
            font.glyphs.push_back(Glyph{static_cast<uint8_t>(code), {}});
            current = &font.glyphs.back();
        } else if (current != nullptr) {
            current->rows.push_back(line);
        }
    }
    // Checked only after the whole text is read, so the font line may also come after glyphs. Each
    // glyph needs exactly height rows of equal length, but widths may differ between glyphs.
    for (const Glyph& g : font.glyphs) {
        if (g.rows.size() != font.height) return Font{};
        for (const std::string& row : g.rows)
            if (row.size() != g.rows[0].size()) return Font{};
    }
    return font;
}

Font Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return Parse(all.str());
}

std::vector<uint8_t> Build(const Font& font) {
    constexpr size_t kSizeTable = 176, kGlyphs = 432;
    std::vector<uint8_t> image(kGlyphs, 0);
    // The signature starts with a zero byte, so it is copied by count: 7 bytes, without the
    // literal's terminator.
    const char signature[] = "\0R7Q2\x06\x01";
    std::copy(signature, signature + 7, image.begin());
    const char desc[] = "art font";
    std::copy(desc, desc + sizeof desc, image.begin() + 80);
    image[160] = font.height;
    image[161] = font.vSeparator;
    image[162] = font.hSeparator;
    // Rounded up to whole bytes: height 8 takes 1 byte per column, height 9 takes 2.
    const int bytesHigh = (font.height + 7) / 8;
    // Glyph data must follow in code order, because the image stores sizes but no offsets. If a
    // code is drawn twice, the later glyph is used; codes without a glyph keep size 0.
    std::vector<const Glyph*> byCode(256, nullptr);
    for (const Glyph& g : font.glyphs) byCode[g.code] = &g;
    for (int code = 0; code < 256; ++code) {
        const Glyph* g = byCode[code];
        if (g == nullptr) continue;
        const size_t width = g->rows.empty() ? 0 : g->rows[0].size();
        // One byte per glyph, so width times bytesHigh has to fit in 255. A glyph 5 wide and 9
        // high gives 10.
        image[kSizeTable + code] = static_cast<uint8_t>(width * bytesHigh);
        for (size_t c = 0; c < width; ++c) {
            for (int b = 0; b < bytesHigh; ++b) {
                uint8_t byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int r = b * 8 + bit;
                    // Bit 0 is the top row of its byte: a column of '#', '.', '#' becomes 5. With
                    // height 9 the second byte takes only row 8, and the row check keeps the other
                    // bits clear.
                    if (r < font.height && g->rows[r][c] == '#') byte |= static_cast<uint8_t>(1u << bit);
                }
                image.push_back(byte);
            }
        }
    }
    return image;
}

}  // namespace art_font
