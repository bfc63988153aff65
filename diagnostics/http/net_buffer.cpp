/*
 * Builds the text of a request inside one borrowed buffer. UseNetBuffer3 has to succeed first; a
 * part is then started at the cursor and extended there, so a part stops growing once the next one
 * has been started and written. The cursor and the free count move by the same amount, which keeps
 * every write inside the buffer.
 */
#include "diagnostics/http/net_buffer.h"

#include <cstring>

#include "platform/buffers.h"

CNetBuffer::~CNetBuffer() { ReleaseNetBuffer3(); }

int CNetBuffer::UseNetBuffer3() {
    ReleaseNetBuffer3();
    uint8_t* b = GetBuffer3();
    if (!b) return 0;
    std::memset(b, 0, kBuffer3Size);
    m_base = reinterpret_cast<char*>(b);
    m_size = kBuffer3Size;
    m_cursor = m_base;
    m_free = m_size;
    return 1;
}

void CNetBuffer::ReleaseNetBuffer3() {
    if (m_base) PutBuffer3();
    m_base = m_header = m_body = m_cursor = nullptr;
    m_size = m_headerLength = m_bodyLength = m_free = 0;
}

char* CNetBuffer::StartPart() {
    // One past the terminator of what was written before, if anything was.
    if (m_cursor && m_cursor != m_base && m_free) {
        // After a 5-character part at the base the cursor stands on its zero at offset 5, so the
        // next part starts at offset 6 and the first stays terminated.
        m_cursor++;
        m_free--;
    }
    return m_cursor;
}

void CNetBuffer::UseHttpBuffer() {
    m_header = StartPart();
    m_headerLength = 0;
}

void CNetBuffer::UseBodyBuffer() {
    m_body = StartPart();
    m_bodyLength = 0;
}

int CNetBuffer::Append(char* part, std::size_t& length, const char* text) {
    if (!part || !text) return 0;
    std::size_t n = std::strlen(text);
    // The part must end at the cursor for the text to extend it.
    if (part + length != m_cursor || n >= m_free) return 0;
    std::memcpy(m_cursor, text, n);
    m_cursor[n] = 0;
    m_cursor += n;
    m_free -= n;
    length += n;
    return 1;
}

int CNetBuffer::UseBodyBuffer(const char* text) { return Append(m_body, m_bodyLength, text); }
int CNetBuffer::UseHttpBuffer(const char* text) { return Append(m_header, m_headerLength, text); }

char* CNetBuffer::BodyRoom(std::size_t& room) {
    room = 0;
    if (!m_body || m_body + m_bodyLength != m_cursor || m_free < 1) return nullptr;
    room = m_free - 1;
    return m_cursor;
}

int CNetBuffer::BodyCommit(std::size_t n) {
    std::size_t room = 0;
    // Asking BodyRoom again keeps the terminator at m_cursor[n] inside the buffer.
    if (!BodyRoom(room) || n > room) return 0;
    m_cursor[n] = 0;
    m_cursor += n;
    m_free -= n;
    m_bodyLength += n;
    return 1;
}
