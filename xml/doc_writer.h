// Builds a document's text line by line into a bounded buffer, or only
// counts its length when given no buffer. Once a piece does not fit, the
// text stops growing and ok() turns false.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xmltext {

class Builder {
public:
    Builder(char* buf, std::size_t cap) : m_buf(buf), m_cap(cap) {}
    __attribute__((format(printf, 2, 3))) bool Add(const char* fmt, ...);
    // " attr=\"value\"" with the value escaped, at most max bytes of it.
    bool Text(const char* attr, const char* value, std::size_t max = 255);
    // The value alone, escaped, at most max (up to 256) bytes of it, never
    // ending in half a character.
    bool Escaped(const char* value, std::size_t max = 255);
    bool ok() const { return m_ok; }
    std::size_t size() const { return m_len; }
    const char* data() const { return m_buf; }
    // Where the next line starts; lets a caller hand out each line.
    void Mark() { m_mark = m_len; }
    const char* SinceMark() const { return m_buf ? m_buf + m_mark : nullptr; }
    std::size_t SinceMarkSize() const { return m_len - m_mark; }

private:
    char* m_buf;
    std::size_t m_cap;
    std::size_t m_len = 0;
    std::size_t m_mark = 0;
    bool m_ok = true;
};

// Attribute values: the standard decimal conversion (leading digits, 0 when
// there are none), wrapping into the field as the board's 32-bit int does.
std::uint32_t DecU32(const char* s);
inline std::uint8_t DecU8(const char* s) { return std::uint8_t(DecU32(s)); }
inline std::uint16_t DecU16(const char* s) { return std::uint16_t(DecU32(s)); }
// Copies a text into a field of size bytes, cut to fit on a character
// boundary and zero-terminated.
void CopyField(char* field, std::size_t size, const char* text);

}  // namespace xmltext
