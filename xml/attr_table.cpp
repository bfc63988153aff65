/*
 * Searches a code table both ways, from text to number and back. Each search stops at the first
 * fitting row, so row order decides between overlapping texts.
 */
#include "xml/attr_table.h"

#include <cstring>

namespace xmltext {

bool CodeOf(const char* value, std::span<const Code> codes, std::uint32_t* code) {
    for (const Code& c : codes) {
        if (c.compared == Code::kNotRead) continue;
        // The extra character for kWhole takes in the terminator, so longer values fail.
        std::size_t n = c.compared == Code::kListed  ? std::strlen(c.text)
                        : c.compared == Code::kWhole ? std::strlen(c.text) + 1
                                                     : c.compared;
        if (NameIsN(value, c.text, n)) {
            *code = c.code;
            return true;
        }
    }
    return false;
}

const char* TextOf(std::uint32_t code, std::span<const Code> codes, const char* otherwise) {
    for (const Code& c : codes)
        if (c.code == code) return c.text;
    return otherwise;
}

}  // namespace xmltext
