/*
 * Keeps schedule entries in order by moving pointers, not records: m_index lists the used pool
 * slots by position, and inUse marks which slots are taken. Inserting copies into the first free
 * slot and removing only frees it, so a pointer from GetEntry stays on its record until that slot
 * is reused.
 */
#include "xml/schedule.h"

namespace {
// The count and capacity are bytes.
unsigned char ClampCapacity(int capacity) { return capacity < 0 ? 0 : capacity > 255 ? 255 : (unsigned char)capacity; }
}  // namespace

CSchedule::CSchedule(int capacity)
    : m_pool(new CScheduleEntry[ClampCapacity(capacity)]()),
      m_index(new CScheduleEntry*[ClampCapacity(capacity)]()),
      m_capacity(ClampCapacity(capacity)) {}

CSchedule::~CSchedule() {
    delete[] m_index;
    delete[] m_pool;
}

int CSchedule::InsertEntry(unsigned char pos, CScheduleEntry* entry) {
    if (!entry || m_count >= m_capacity) return 0;
    if (pos > m_count) pos = m_count;
    CScheduleEntry* slot = nullptr;
    for (unsigned i = 0; i < m_capacity; i++)
        if (!m_pool[i].inUse) {
            slot = &m_pool[i];
            break;
        }
    if (!slot) return 0;
    *slot = *entry;
    // The copy brought the caller's flag along, which may be 0.
    slot->inUse = 1;
    // Runs from the back so that no pointer is overwritten before it has moved.
    for (unsigned i = m_count; i > pos; i--) m_index[i] = m_index[i - 1];
    m_index[pos] = slot;
    m_count++;
    return 1;
}

int CSchedule::RemoveEntry(unsigned char pos) {
    if (pos >= m_count) return 0;
    m_index[pos]->inUse = 0;
    for (unsigned i = pos; i + 1 < m_count; i++) m_index[i] = m_index[i + 1];
    m_count--;
    m_index[m_count] = nullptr;
    return 1;
}

CScheduleEntry* CSchedule::GetEntry(unsigned char pos) { return pos < m_count ? m_index[pos] : nullptr; }

unsigned char* CSchedule::GetEntry(int index) {
    return index >= 0 && index < m_count ? reinterpret_cast<unsigned char*>(m_index[index]) : nullptr;
}

int CSchedule::RemoveAllOwnerEntries(unsigned char owner) {
    for (unsigned char pos = 0; pos < m_count;) {
        // After a removal the next entry sits at the same pos, so pos stays; advancing would skip
        // the second of two neighbours with this owner.
        if (m_index[pos]->owner == owner)
            RemoveEntry(pos);
        else
            pos++;
    }
    return 1;
}

int CSchedule::RemoveAllEntries() {
    for (unsigned i = 0; i < m_capacity; i++) {
        m_pool[i].inUse = 0;
        m_index[i] = nullptr;
    }
    m_count = 0;
    return 1;
}
