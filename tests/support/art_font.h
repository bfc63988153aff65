// Font file images (.FNT bytes) for tests, drawn as ASCII art: one row of
// '#' and '.' per glyph row, top row first. The same text is read by the
// python models, so both draw with identical glyphs.
//
//   font <height> <vertical separator> <horizontal separator>
//   glyph <code>
//   .#.
//   #.#
//   ...
// Blank lines and lines starting with ';' are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace art_font {

struct Glyph {
    uint8_t code = 0;
    std::vector<std::string> rows;  // rows top to bottom, '#' a set pixel
};

struct Font {
    uint8_t height = 0;
    uint8_t vSeparator = 0;
    uint8_t hSeparator = 0;
    std::vector<Glyph> glyphs;
};

// Empty height on a malformed text.
Font Parse(const std::string& text);
Font Load(const std::string& path);
// The file image: header, size table, glyph columns.
std::vector<uint8_t> Build(const Font& font);

}  // namespace art_font
