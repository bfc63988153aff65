// The byte ring of a serial driver. Its counters are 16 bits wide, so it
// holds at most 65,535 bytes; a larger size is clamped to that.
#pragma once

#include <cstdint>

class CRingBuffer {
public:
    static constexpr uint32_t kMaxSize = 0xFFFF;

    explicit CRingBuffer(uint32_t size);
    virtual ~CRingBuffer();
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    // False when full: the byte is dropped and the ring is unchanged.
    bool Put(uint8_t c);
    // False when empty.
    bool Get(uint8_t* c);
    void Clear() { m_count = m_head = m_tail = 0; }

    uint16_t Count() const { return m_count; }
    uint16_t Head() const { return m_head; }
    uint16_t Tail() const { return m_tail; }
    uint32_t Size() const { return m_size; }
    bool Full() const { return m_count >= m_size; }

private:
    uint16_t Next(uint16_t i) const { return uint16_t(uint32_t(i) + 1 >= m_size ? 0 : i + 1); }

    uint16_t m_count = 0;
    uint16_t m_head = 0;  // where the next byte is written
    uint16_t m_tail = 0;  // where the next byte is read
    uint8_t* m_storage = nullptr;
    uint32_t m_size = 0;
};
