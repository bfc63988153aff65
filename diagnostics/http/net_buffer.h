// A request assembled in shared work buffer 3: a header part followed by a
// body part, each zero-terminated, written through one cursor.
#pragma once

#include <cstddef>

class CNetBuffer {
public:
    virtual ~CNetBuffer();

    // Takes (and clears) buffer 3, releasing one already held; 0 when the
    // buffer cannot be had.
    int UseNetBuffer3();
    void ReleaseNetBuffer3();
    // Start the header or the body part at the cursor; length 0.
    void UseHttpBuffer();
    void UseBodyBuffer();
    // Appends to the body part when it fits with its terminator; else 0.
    int UseBodyBuffer(const char* text);
    // Appends to the header part likewise (the header is written after the
    // body, once the body's length is known).
    int UseHttpBuffer(const char* text);

    // Raw bytes into the body: the room left at the cursor (keeping one for
    // the terminator), then the count written there.
    char* BodyRoom(std::size_t& room);
    int BodyCommit(std::size_t n);

    bool Held() const { return m_base != nullptr; }
    const char* Header() const { return m_header; }
    std::size_t HeaderLength() const { return m_headerLength; }
    const char* Body() const { return m_body; }
    std::size_t BodyLength() const { return m_bodyLength; }

private:
    char* StartPart();
    int Append(char* part, std::size_t& length, const char* text);

    char* m_base = nullptr;
    std::size_t m_size = 0;
    char* m_header = nullptr;
    std::size_t m_headerLength = 0;
    char* m_body = nullptr;
    std::size_t m_bodyLength = 0;
    char* m_cursor = nullptr;
    std::size_t m_free = 0;
};
