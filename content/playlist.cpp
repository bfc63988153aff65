/*
 * Keeps the entries in a fixed pool and their order in an array of pointers into it. Inserting
 * copies into the first pool slot not in use and opens a gap in the order; removing frees the slot
 * and closes the gap. An entry therefore keeps its address while its position changes, until it is
 * removed.
 */
#include "content/playlist.h"

#include "platform/monitor.h"

CPlaylist::CPlaylist(int capacity)
    : m_pool(new CPlaylistEntry[capacity > 0 ? capacity : 0]()),
      m_order(new CPlaylistEntry*[capacity > 0 ? capacity : 0]()),
      m_capacity(capacity > 0 ? capacity : 0) {}

int CPlaylist::InsertEntry(int pos, const CPlaylistEntry& entry) {
    if (m_size >= m_capacity) return 0;
    if (pos < 0) pos = 0;
    if (pos > m_size) pos = m_size;
    CPlaylistEntry* slot = nullptr;
    for (int i = 0; i < m_capacity && !slot; i++)
        if (!m_pool[i].inUse) slot = &m_pool[i];
    if (!slot) return 0;
    *slot = entry;
    // Set after the copy: a record with inUse 0 would leave the slot open to the next insertion.
    slot->inUse = 1;
    for (int i = m_size; i > pos; i--) m_order[i] = m_order[i - 1];
    m_order[pos] = slot;
    m_size++;
    return 1;
}

int CPlaylist::RemoveEntry(int pos) {
    if (pos < 0 || pos >= m_size) return 0;
    m_order[pos]->inUse = 0;
    for (int i = pos; i + 1 < m_size; i++) m_order[i] = m_order[i + 1];
    m_size--;
    m_order[m_size] = nullptr;
    return 1;
}

int CPlaylist::MoveEntry(int from, int to) {
    if (m_size < 2 || from < 0 || from >= m_size || from == to) return 0;
    if (to < 0) to = 0;
    if (to >= m_size) to = m_size - 1;
    // The pointer itself moves, so a full list needs no free slot for it.
    CPlaylistEntry* moving = m_order[from];
    // The target is the final position: moving 0 to 2 in A B C D gives B C A D.
    if (from < to)
        for (int i = from; i < to; i++) m_order[i] = m_order[i + 1];
    else
        for (int i = from; i > to; i--) m_order[i] = m_order[i - 1];
    m_order[to] = moving;
    return 1;
}

void CPlaylist::RemoveAllEntries() {
    for (int i = 0; i < m_capacity; i++) {
        m_pool[i].inUse = 0;
        m_order[i] = nullptr;
    }
    m_size = 0;
}

void CPlaylist::PrintPlaylist() const {
    for (int i = 0; i < m_size; i++) {
        const CPlaylistEntry& e = *m_order[i];
        mon_printf("%i) %s\t\t%i\t%i\t%i\t%i\t%i\n", i, e.name, e.owner, e.maxPlays, e.fill, e.playCount, int(e.id));
    }
}
