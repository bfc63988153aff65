// A fixed ring of 11 places that holds at most 10 elements. Overfilling or
// over-draining it is a program fault: the assertion prints and stops.
#pragma once

#include <cstdint>

namespace diag_queue {
[[noreturn]] void AssertFailed(const char* expression, const char* file, int line);
}

template <typename T>
class Queue {
public:
    static constexpr int32_t MAX_NUM = 10;
    static constexpr int32_t kPlaces = MAX_NUM + 1;

    void Enqueue(const T& element) {
        if (!(m_count < MAX_NUM)) diag_queue::AssertFailed("ElemCount < MAX_NUM", "..\\Queue.h", 97);
        m_items[m_write] = element;
        m_write = Next(m_write);
        m_count++;
    }
    void Dequeue(T* element) {
        if (!(m_count > 0)) diag_queue::AssertFailed("ElemCount > 0", "..\\Queue.h", 112);
        *element = m_items[m_read];
        m_read = Next(m_read);
        m_count--;
    }
    void Clear() { m_read = m_write = m_count = 0; }
    int32_t Count() const { return m_count; }
    bool IsEmpty() const { return m_count <= 0; }

private:
    static int32_t Next(int32_t i) { return i + 1 > MAX_NUM ? i + 1 - kPlaces : i + 1; }

    T m_items[kPlaces] = {};
    int32_t m_read = 0;
    int32_t m_write = 0;
    int32_t m_count = 0;
};
