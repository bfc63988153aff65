#include "content/playlist_manager.h"

int CPlaylistManager::AddEntry(unsigned char* record) {
    if (!record) return 0;
    const CPlaylistEntry* e = reinterpret_cast<const CPlaylistEntry*>(record);
    if (e->rotate) {
        m_rotating = *e;
        m_rotating.inUse = 1;
        return 1;
    }
    if (m_count >= kCapacity) return 0;
    m_entries[m_count] = *e;
    m_entries[m_count].inUse = 1;
    m_count++;
    return 1;
}

unsigned char* CPlaylistManager::GetEntry(int index) {
    if (index == kRotating) return m_rotating.inUse ? reinterpret_cast<unsigned char*>(&m_rotating) : nullptr;
    if (index < 0 || index >= m_count) return nullptr;
    return reinterpret_cast<unsigned char*>(&m_entries[index]);
}

void CPlaylistManager::Clear() {
    m_count = 0;
    m_rotating = CPlaylistEntry{};
}
