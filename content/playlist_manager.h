// The playlist: the ordered entries and the rotating message, kept in
// PLAYLIST.XML. This holds the list the document reads and writes; playing
// it is the playlist's own business.
#pragma once

#include "content/playlist_entry.h"
#include "tx_api.h"
#include "xml/z5xml_parser.h"

class CPlaylistManager : public CZ5XMLParser {
public:
    // "PlaylistManagerMutex", created at start-up.
    TX_MUTEX& Mutex() { return m_mutex; }
    static constexpr int kCapacity = 250;
    static constexpr int kRotating = 255;  // GetEntry index of the rotating message

    unsigned char GetFileType() override { return kFilePlaylist; }
    // A record with a rotate interval becomes the rotating message, any other
    // is appended; 0 when the list is full.
    int AddEntry(unsigned char* record) override;
    // kRotating: the rotating message; else the entry at index; null when none.
    unsigned char* GetEntry(int index) override;
    CPlaylistEntry* Entry(int index) { return reinterpret_cast<CPlaylistEntry*>(GetEntry(index)); }
    int GetSize() const { return m_count; }
    void Clear();

    int WritePlaylist(char* name) override;

protected:
    void ReadPlaylistEntry(const char** atts) override;

private:
    TX_MUTEX m_mutex{};
    CPlaylistEntry m_entries[kCapacity];
    int m_count = 0;
    CPlaylistEntry m_rotating;
};

extern CPlaylistManager g_PlaylistManager;
