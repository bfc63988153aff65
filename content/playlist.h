// The ordered list of playlist entries over a fixed pool: the order array
// points into the pool, so inserting, removing and moving shift pointers only.
// It takes no lock: its owner does.
#pragma once

#include <memory>

#include "content/playlist_entry.h"

class CPlaylist {
public:
    explicit CPlaylist(int capacity);
    virtual ~CPlaylist() = default;
    CPlaylist(const CPlaylist&) = delete;
    CPlaylist& operator=(const CPlaylist&) = delete;

    // Copies entry in at pos (clamped to the size); 0 when full.
    int InsertEntry(int pos, const CPlaylistEntry& entry);
    // 0 when pos is not below the size.
    int RemoveEntry(int pos);
    // Moves the entry at from to position to (clamped to the last position);
    // 0 with fewer than 2 entries, from equal to to, or from not below the size.
    int MoveEntry(int from, int to);
    void RemoveAllEntries();
    int GetSize() const { return m_size; }
    int GetCapacity() const { return m_capacity; }
    // Null beyond the size.
    CPlaylistEntry* GetEntry(int pos) const { return pos >= 0 && pos < m_size ? m_order[pos] : nullptr; }
    // One console line per entry.
    void PrintPlaylist() const;

private:
    std::unique_ptr<CPlaylistEntry[]> m_pool;
    std::unique_ptr<CPlaylistEntry*[]> m_order;
    int m_size = 0;
    int m_capacity;
};
