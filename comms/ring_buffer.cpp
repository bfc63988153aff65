/*
 * Put advances the head and Get the tail; a separate count tells full from empty when the two
 * indices meet.
 */
#include "comms/ring_buffer.h"

CRingBuffer::CRingBuffer(uint32_t size) : m_size(size > kMaxSize ? kMaxSize : size) {
    if (m_size) m_storage = new uint8_t[m_size];
}

CRingBuffer::~CRingBuffer() { delete[] m_storage; }

bool CRingBuffer::Put(uint8_t c) {
    // A ring of size 0 counts as full, so its null storage stays untouched.
    if (Full()) return false;
    m_storage[m_head] = c;
    m_head = Next(m_head);
    m_count++;
    return true;
}

bool CRingBuffer::Get(uint8_t* c) {
    if (m_count == 0) return false;
    *c = m_storage[m_tail];
    m_tail = Next(m_tail);
    m_count--;
    return true;
}
