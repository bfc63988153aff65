// The playlist: what the display shows next. An ordered list of up to 250
// entries and one rotating message played after every so many regular ones,
// kept in PLAYLIST.XML and rewritten after every change. Every operation but
// GetEntry and AddEntry holds "PlaylistManagerMutex", which its owner may take
// again (the schedule and GetNext itself call in while holding it).
#pragma once

#include <cstdint>
#include <random>

#include "content/outlets.h"
#include "content/playlist.h"
#include "content/playlist_entry.h"
#include "tx_api.h"
#include "xml/z5xml_parser.h"

class CPlaylistManager : public CZ5XMLParser {
public:
    static constexpr int kCapacity = 250;
    static constexpr int kRotating = 255;  // GetEntry index of the rotating message
    // InsertEntry's errors.
    static constexpr uint8_t kErrorNoFile = 0;
    static constexpr uint8_t kErrorFull = 1;
    // Entry flags.
    static constexpr uint8_t kFlagDeleteFile = 0x01;
    static constexpr uint8_t kFlagLog = 0x02;
    // The owner of the entries the schedule places.
    static constexpr uint8_t kScheduleOwner = 1;

    CPlaylistManager() : m_list(kCapacity) {}

    // "PlaylistManagerMutex", created at start-up.
    TX_MUTEX& Mutex() { return m_mutex; }
    void Lock();
    void Unlock();
    // Tests watch the managers' calls out through their own outlets.
    void SetOutlets(CContentOutlets* outlets) { m_out = outlets ? outlets : &SystemOutlets(); }

    unsigned char GetFileType() override { return kFilePlaylist; }
    // The PLAYLIST.XML reader's callback: a record with a rotate interval
    // becomes the rotating message, any other is appended; 0 when full.
    int AddEntry(unsigned char* record) override;
    // kRotating: the rotating message; else the entry at index; null when none.
    unsigned char* GetEntry(int index) override;
    CPlaylistEntry* Entry(int index) { return reinterpret_cast<CPlaylistEntry*>(GetEntry(index)); }
    int GetSize() const { return m_list.GetSize(); }
    // Forgets every entry and the play state without touching any file.
    void Clear();
    // PLAYLIST.XML was replaced by a host: the playlist becomes the file's,
    // read as at start-up, and the display moves on to it. The entries the
    // running schedule placed are kept (the file's own are skipped, as at
    // start-up, where the schedule places them again). 1 when the file was
    // read whole.
    int Reload();

    // Inserts a message by position mode (0 at index, 1 at the end, 2 at the
    // current position, 3 there and the display is told, 4 and above at
    // index); a non-zero rotateInterval makes it the rotating message.
    // Returns the new entry ID, or 0 with *error kErrorNoFile or kErrorFull.
    uint32_t InsertEntry(const char* name, uint8_t flags, uint8_t owner, uint8_t fill, uint8_t mode, uint8_t index,
                         uint8_t maximumPlays, uint8_t rotateInterval, uint32_t duration, uint8_t* error);
    // id non-zero: the entry (or rotating message) of that ID; id 0: every
    // entry of that name. tell: tell the display when its message goes.
    // deleteFile: the file goes too, as for an entry flagged so.
    // 1 when something was removed.
    int RemoveEntry(const char* name, uint32_t id, bool tell, bool deleteFile = false);
    // Moves the entry whose name and ID both match; 1 when moved.
    int MoveEntry(const char* name, uint32_t id, int newPos);
    void RemoveAllEntries();
    // Removes every entry of this owner, the rotating message included,
    // telling the display; 1 when something was removed.
    int RemoveOwnerEntries(uint8_t owner);
    // 1 and the position of the first entry of exactly this name, else 0.
    int InPlaylist(const char* name, int* index);
    // The next message to show: its name (room for kNameMax + 1) and ID;
    // 0 (name cleared, ID 0) when there is none. A play alone does not
    // rewrite PLAYLIST.XML (its count goes with the next change); removals do.
    int GetNext(char* name, uint32_t* id);

    int WritePlaylist(char* name) override;

protected:
    void ReadPlaylistEntry(const char** atts) override;

private:
    // 1 when the rotating message is to be played now.
    int CheckRotatingMessage();
    uint32_t NewId();
    bool IdInUse(uint32_t id);
    int NonFillCount();
    uint32_t ExpiryFor(uint32_t duration);
    bool Expired(const CPlaylistEntry& e);
    static bool PlaysUsedUp(const CPlaylistEntry& e);
    // Removes one entry (kRotating: the rotating message): logs it, and asks
    // for its file's deletion, handed to the display when it is on display
    // and tell is set. Does not rewrite PLAYLIST.XML.
    // told and displayDeletes gather what the display is to be told.
    void RemoveOne(int pos, bool tell, bool* told, bool* displayDeletes, bool deleteFile = false);
    void Played(CPlaylistEntry& e);
    void Save();

    TX_MUTEX m_mutex{};
    CPlaylist m_list;
    int m_current = 0;
    CPlaylistEntry m_rotating;
    uint8_t m_countdown = 0;
    uint32_t m_lastId = 0;  // ID of the entry GetNext returned last
    bool m_seeded = false;
    std::minstd_rand m_random;
    CContentOutlets* m_out = &SystemOutlets();
};

extern CPlaylistManager g_PlaylistManager;
