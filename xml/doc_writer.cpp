/*
 * Formats document text into a bounded buffer, escaping values on the way, and converts attribute
 * text back into numbers and fixed-size fields. Add does the writing for the other Builder
 * methods, so its failure state stops them all.
 */
#include "xml/doc_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xml/xml_text.h"

namespace xmltext {

bool Builder::Add(const char* fmt, ...) {
    if (!m_ok) return false;
    va_list ap;
    va_start(ap, fmt);
    int n;
    if (m_buf) {
        n = std::vsnprintf(m_buf + m_len, m_cap - m_len, fmt, ap);
    } else {
        n = std::vsnprintf(nullptr, 0, fmt, ap);
    }
    va_end(ap);
    if (n < 0 || (m_buf && std::size_t(n) >= m_cap - m_len)) {
        m_ok = false;
        // Drops the partial piece, so the buffer still ends after the last complete one.
        if (m_buf && m_len < m_cap) m_buf[m_len] = '\0';
        return false;
    }
    m_len += std::size_t(n);
    return true;
}

bool Builder::Text(const char* attr, const char* value, std::size_t max) {
    return Add(" %s=\"", attr) && Escaped(value, max) && Add("\"");
}

bool Builder::Escaped(const char* value, std::size_t max) {
    char cut[257];
    if (max > sizeof cut - 1) max = sizeof cut - 1;
    std::size_t n = value ? Utf8Cut(value, strnlen(value, max)) : 0;
    if (n) std::memcpy(cut, value, n);
    cut[n] = '\0';
    char esc[EscapedMax(sizeof cut) + 1];
    Escape(esc, sizeof esc, cut);
    return Add("%s", esc);
}

std::uint32_t DecU32(const char* s) {
    if (!s) return 0;
    // Conversion is 64-bit and then wraps: "4294967297" gives 1 and "-1" gives 4294967295.
    return std::uint32_t(std::strtoll(s, nullptr, 10));
}

void CopyField(char* field, std::size_t size, const char* text) {
    std::size_t n = text ? Utf8Cut(text, strnlen(text, size - 1)) : 0;
    if (n) std::memcpy(field, text, n);
    // At most size - 1 bytes were copied, so at least one zero follows; size must not be 0.
    std::memset(field + n, 0, size - n);
}

}  // namespace xmltext
