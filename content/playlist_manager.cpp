/*
 * Decides which message the display shows next and keeps PLAYLIST.XML in step with the list.
 * GetNext first drops the message it returned last if its plays are used up, then gives the
 * rotating message its turn, then walks the list from m_current, passing over fill entries while a
 * non-fill one exists. Removals go through RemoveOne, which only gathers what the display is to be
 * told; the caller then makes the PlaylistChange call and saves. The mutex is taken again by
 * nested calls, such as RemoveOne's InPlaylist.
 */
#include "content/playlist_manager.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "content/mutex_guard.h"
#include "xml/doc_store.h"

namespace {

constexpr uint8_t kLogPlay = 4;
constexpr uint8_t kLogRemove = 5;

// Only the all-capital and all-small spellings count; a name that begins with "Volatile" is an
// ordinary one.
bool IsVolatile(const char* name) {
    return std::strncmp(name, "VOLATILE\\", 9) == 0 || std::strncmp(name, "volatile\\", 9) == 0;
}

bool EndsWith(const char* name, const char* tail) {
    std::size_t n = std::strlen(name), t = std::strlen(tail);
    return n >= t && strcasecmp(name + n - t, tail) == 0;
}

// A host may name any file in an entry; only a message file is ever deleted
// with it, and never one outside the message folders.
bool IsDeletableMessage(const char* name) {
    // Two dots anywhere refuse the name, even in "A..B.Z5M", so that a path cannot climb to a
    // parent folder.
    if (!name[0] || std::strstr(name, "..")) return false;
    return IsVolatile(name) || EndsWith(name, ".Z5M") || EndsWith(name, ".OMS");
}

// Volatile messages always live in flash; others on the card when it is
// ready, else in flash.
void DeleteMessageFile(const char* name) {
    if (!IsDeletableMessage(name)) return;
    if (!IsVolatile(name) && docstore::IsCardReady())
        docstore::CardDelete(name);
    else
        docstore::FlashDelete(name);
}

// A flash file whose name begins with name, or a card file of that name.
bool MessageExists(const char* name) {
    docstore::FlashInfo info;
    if (docstore::FlashStat(name, &info)) return true;
    std::size_t n = std::strlen(name);
    docstore::FlashEntry f;
    for (int i = 0; docstore::FlashNext(i, &f); i++)
        if (std::strncmp(f.name, name, n) == 0) return true;
    return docstore::IsCardReady() && docstore::CardSize(name, nullptr);
}

void CopyName(char* to, const char* from) {
    std::size_t n = strnlen(from, CPlaylistEntry::kNameMax);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

void CPlaylistManager::Lock() { tx_mutex_get(&m_mutex, TX_WAIT_FOREVER); }
void CPlaylistManager::Unlock() { tx_mutex_put(&m_mutex); }

int CPlaylistManager::AddEntry(unsigned char* record) {
    if (!record) return 0;
    const CPlaylistEntry* e = reinterpret_cast<const CPlaylistEntry*>(record);
    // A later record with a rotate interval overwrites the earlier one, so there is one rotating
    // message at most.
    if (e->rotate) {
        m_rotating = *e;
        m_rotating.inUse = 1;
        return 1;
    }
    return m_list.InsertEntry(m_list.GetSize(), *e);
}

// Takes no lock, so the caller holds Lock for as long as it uses the pointer: a removal frees the
// slot for another entry.
unsigned char* CPlaylistManager::GetEntry(int index) {
    if (index == kRotating) return m_rotating.inUse ? reinterpret_cast<unsigned char*>(&m_rotating) : nullptr;
    return reinterpret_cast<unsigned char*>(m_list.GetEntry(index));
}

void CPlaylistManager::Clear() {
    m_list.RemoveAllEntries();
    m_rotating = CPlaylistEntry{};
    m_current = 0;
    m_countdown = 0;
    m_lastId = 0;
}

int CPlaylistManager::Reload() {
    CMutexGuard g(m_mutex);
    // Copies, because Clear empties the slots that the entries live in.
    std::vector<CPlaylistEntry> placed;
    for (int i = 0; CPlaylistEntry* e = m_list.GetEntry(i); i++)
        if (e->owner == kScheduleOwner) placed.push_back(*e);
    if (m_rotating.inUse && m_rotating.owner == kScheduleOwner) placed.push_back(m_rotating);
    Clear();
    int read = FromFile(nullptr);
    // They go behind the file's entries; a rotating message the schedule placed replaces the
    // file's. When the list is full, AddEntry returns 0 and the entry is left out.
    for (CPlaylistEntry& e : placed) AddEntry(reinterpret_cast<unsigned char*>(&e));
    // The file then says what plays.
    if (!placed.empty()) Save();
    m_out->PlaylistChange(false);
    return read;
}

// ---- helpers ----

bool CPlaylistManager::IdInUse(uint32_t id) {
    if (m_rotating.inUse && m_rotating.id == id) return true;
    for (int i = 0; CPlaylistEntry* e = m_list.GetEntry(i); i++)
        if (e->id == id) return true;
    return false;
}

uint32_t CPlaylistManager::NewId() {
    // Seeded at the first ID from the second of the year plus 1: tm_yday 1 at 00:01:05 gives 86400
    // + 65 + 1 = 86466.
    if (!m_seeded) {
        struct tm t = {};
        m_out->LocalTime(&t);
        m_random.seed(uint32_t(t.tm_sec + 60 * (t.tm_min + 60 * (t.tm_hour + 24 * t.tm_yday))) + 1u);
        m_seeded = true;
    }
    // The engine never gives 0; at most 251 IDs are in use.
    uint32_t id;
    do id = uint32_t(m_random());
    while (id == 0 || IdInUse(id));
    return id;
}

// Counts the rotating message too; GetNext and CheckRotatingMessage hold fill messages back while
// this is not 0.
int CPlaylistManager::NonFillCount() {
    int n = m_rotating.inUse && !m_rotating.fill ? 1 : 0;
    for (int i = 0; CPlaylistEntry* e = m_list.GetEntry(i); i++) n += e->fill ? 0 : 1;
    return n;
}

uint32_t CPlaylistManager::ExpiryFor(uint32_t duration) {
    return duration ? uint32_t(m_out->GmtSeconds() + duration) : 0;
}

bool CPlaylistManager::Expired(const CPlaylistEntry& e) {
    // An entry still plays in the second of its expiry and goes after it.
    return e.expiry != 0 && m_out->GmtSeconds() > int64_t(e.expiry);
}

bool CPlaylistManager::PlaysUsedUp(const CPlaylistEntry& e) { return e.maxPlays != 0 && e.playCount >= e.maxPlays; }

void CPlaylistManager::Played(CPlaylistEntry& e) {
    if (e.flags & kFlagLog) m_out->Log(kLogPlay, e.name);
    // Stops at 65535, since a wrap to 0 would make a counted message look unplayed.
    if (e.playCount < 0xFFFF) e.playCount++;
    m_lastId = e.id;
}

void CPlaylistManager::Save() { ToFile(nullptr, 0); }

// Works on a copy of the entry, because its slot is released before the log, the file and the
// display checks need the name.
void CPlaylistManager::RemoveOne(int pos, bool tell, bool* told, bool* displayDeletes, bool forceDelete) {
    CPlaylistEntry gone;
    if (pos == kRotating) {
        if (!m_rotating.inUse) return;
        gone = m_rotating;
        m_rotating = CPlaylistEntry{};
    } else {
        CPlaylistEntry* e = m_list.GetEntry(pos);
        if (!e) return;
        gone = *e;
        m_list.RemoveEntry(pos);
        // Keeps m_current on the same entry: with m_current 5, removing position 2 gives 4.
        // Removing position 5 itself leaves 5, where the following entry now stands.
        if (pos < m_current) m_current--;
    }
    if (gone.flags & kFlagLog) m_out->Log(kLogRemove, gone.name);

    // Another entry of the same message still needs its file.
    int other = 0;
    // Asked after the removal, so the entry does not count itself. When several entries share a
    // file, it can only go with the last of them.
    bool wanted = (m_rotating.inUse && std::strcmp(m_rotating.name, gone.name) == 0) || InPlaylist(gone.name, &other);
    bool deleteFile = ((gone.flags & kFlagDeleteFile) || forceDelete) && !wanted && IsDeletableMessage(gone.name);

    uint32_t shownId = m_out->ShownMessageId();
    const char* shownName = m_out->ShownMessageName();
    bool shown = (shownId != 0 && shownId == gone.id) || (shownName && std::strcmp(shownName, gone.name) == 0);
    if (tell && shown) {
        // The display deletes the file when it moves on from it.
        *told = true;
        *displayDeletes = *displayDeletes || deleteFile;
    } else if (deleteFile) {
        DeleteMessageFile(gone.name);
    }
}

// ---- operations ----

uint32_t CPlaylistManager::InsertEntry(const char* name, uint8_t flags, uint8_t owner, uint8_t fill, uint8_t mode,
                                       uint8_t index, uint8_t maximumPlays, uint8_t rotateInterval, uint32_t duration,
                                       uint8_t* error) {
    CMutexGuard g(m_mutex);
    auto fail = [&](uint8_t why) -> uint32_t {
        if (error) *error = why;
        return 0;
    };
    // A name that does not fit is refused: a cut name would be another file.
    if (!name || !name[0] || std::strlen(name) > std::size_t(CPlaylistEntry::kNameMax)) return fail(kErrorNoFile);
    // A volatile message is accepted before its file exists.
    if (!IsVolatile(name) && !MessageExists(name)) return fail(kErrorNoFile);

    CPlaylistEntry e;
    CopyName(e.name, name);
    e.flags = flags;
    e.owner = owner;
    e.fill = fill;
    e.maxPlays = maximumPlays;
    e.rotate = rotateInterval;
    e.playCount = 0;
    e.expiry = ExpiryFor(duration);

    if (rotateInterval) {
        e.id = NewId();
        e.inUse = 1;
        m_rotating = e;
        m_countdown = rotateInterval;  // due at the next GetNext
    } else {
        if (m_list.GetSize() >= m_list.GetCapacity()) return fail(kErrorFull);
        e.id = NewId();
        // m_current already stands past the regular entry GetNext returned last, so modes 2 and 3
        // put the new one next in line. An index beyond the end is clamped, 200 in a list of 8
        // becoming 8.
        int pos = mode == 1 ? m_list.GetSize() : (mode == 2 || mode == 3) ? m_current : index;
        m_list.InsertEntry(pos, e);
        if (mode == 3) m_out->PlaylistChange(false);
    }
    Save();
    return e.id;
}

int CPlaylistManager::RemoveEntry(const char* name, uint32_t id, bool tell, bool deleteFile) {
    CMutexGuard g(m_mutex);
    if (!name) name = "";
    bool told = false, displayDeletes = false;
    int removed = 0;
    if (m_rotating.inUse && (id ? m_rotating.id == id : std::strcmp(m_rotating.name, name) == 0)) {
        RemoveOne(kRotating, tell, &told, &displayDeletes, deleteFile);
        removed++;
    }
    // After a removal pos stays, because the next entry has moved into it. A search by ID ends at
    // its first match, a search by name goes on to the end.
    for (int pos = 0; CPlaylistEntry* e = m_list.GetEntry(pos);) {
        if (id ? e->id == id : std::strcmp(e->name, name) == 0) {
            RemoveOne(pos, tell, &told, &displayDeletes, deleteFile);
            removed++;
            if (id) break;
        } else {
            pos++;
        }
    }
    if (!removed) return 0;
    if (told) m_out->PlaylistChange(displayDeletes);
    Save();
    return 1;
}

int CPlaylistManager::MoveEntry(const char* name, uint32_t id, int newPos) {
    CMutexGuard g(m_mutex);
    if (!name) return 0;
    for (int pos = 0; CPlaylistEntry* e = m_list.GetEntry(pos); pos++) {
        if (e->id != id || std::strcmp(e->name, name) != 0) continue;
        if (!m_list.MoveEntry(pos, newPos)) return 0;
        // The new position of a volatile message reaches the file only with a later save.
        if (!IsVolatile(name)) Save();
        return 1;
    }
    return 0;
}

void CPlaylistManager::RemoveAllEntries() {
    CMutexGuard g(m_mutex);
    bool told = false, displayDeletes = false;
    // Does nothing without a rotating message. The list is then emptied from its end, so no entry
    // has to shift.
    RemoveOne(kRotating, true, &told, &displayDeletes);
    while (m_list.GetSize()) RemoveOne(m_list.GetSize() - 1, true, &told, &displayDeletes);
    m_current = 0;
    Save();
    // Told in any case, even when no removed message was on display.
    m_out->PlaylistChange(displayDeletes);
}

int CPlaylistManager::RemoveOwnerEntries(uint8_t owner) {
    CMutexGuard g(m_mutex);
    bool told = false, displayDeletes = false;
    int removed = 0;
    if (m_rotating.inUse && m_rotating.owner == owner) {
        RemoveOne(kRotating, true, &told, &displayDeletes);
        removed++;
    }
    for (int pos = 0; CPlaylistEntry* e = m_list.GetEntry(pos);) {
        if (e->owner == owner) {
            RemoveOne(pos, true, &told, &displayDeletes);
            removed++;
        } else {
            pos++;
        }
    }
    if (!removed) return 0;
    if (told) m_out->PlaylistChange(displayDeletes);
    Save();
    return 1;
}

// Looks at the list only; RemoveOne checks the rotating message by itself.
int CPlaylistManager::InPlaylist(const char* name, int* index) {
    CMutexGuard g(m_mutex);
    if (!name) return 0;
    for (int pos = 0; CPlaylistEntry* e = m_list.GetEntry(pos); pos++)
        if (std::strcmp(e->name, name) == 0) {
            if (index) *index = pos;
            return 1;
        }
    return 0;
}

// ---- playing ----

int CPlaylistManager::CheckRotatingMessage() {
    if (!m_rotating.inUse) return 0;
    // With rotate 3, three regular messages raise m_countdown to 3 and the fourth call plays the
    // rotating one. An empty list makes it due at once.
    bool due = m_countdown >= m_rotating.rotate || m_list.GetSize() == 0;
    if (!due) {
        // The only non-fill message is played every time.
        if (m_rotating.fill || NonFillCount() != 1) return 0;
    } else if (m_rotating.fill && NonFillCount() != 0) {
        // A fill message gives up its turn and waits a full interval again.
        m_countdown = 0;
        return 0;
    }
    m_countdown = 0;
    // Returning 0 lets GetNext go on to the regular list in the same call.
    if (Expired(m_rotating) || PlaysUsedUp(m_rotating)) {
        bool told = false, displayDeletes = false;
        RemoveOne(kRotating, true, &told, &displayDeletes);
        if (told) m_out->PlaylistChange(displayDeletes);
        Save();
        return 0;
    }
    Played(m_rotating);
    return 1;
}

int CPlaylistManager::GetNext(char* name, uint32_t* id) {
    CMutexGuard g(m_mutex);
    bool told = false, displayDeletes = false, changed = false;
    // Every return of GetNext goes through here, so the removals gathered in told and changed cost
    // one call to the display and one write of the file.
    auto finish = [&](const CPlaylistEntry* e) {
        if (told) m_out->PlaylistChange(displayDeletes);
        if (changed) Save();
        if (name) {
            if (e)
                CopyName(name, e->name);
            else
                name[0] = '\0';
        }
        if (id) *id = e ? e->id : 0;
        return e ? 1 : 0;
    };

    if (m_current >= m_list.GetSize()) m_current = 0;

    // A message whose plays are used up goes once it has been shown: it is
    // not removed while the display may still be loading it.
    if (m_lastId) {
        if (m_rotating.inUse && m_rotating.id == m_lastId && PlaysUsedUp(m_rotating)) {
            RemoveOne(kRotating, true, &told, &displayDeletes);
            changed = true;
        }
        for (int pos = 0; CPlaylistEntry* e = m_list.GetEntry(pos); pos++)
            if (e->id == m_lastId) {
                if (PlaysUsedUp(*e)) {
                    RemoveOne(pos, true, &told, &displayDeletes);
                    changed = true;
                }
                break;
            }
        m_lastId = 0;
    }
    if (m_current >= m_list.GetSize()) m_current = 0;

    if (CheckRotatingMessage()) {
        CPlaylistEntry copy = m_rotating;
        return finish(&copy);
    }
    if (m_list.GetSize() == 0) return finish(nullptr);

    // Capped at 255, the largest rotate interval; a wrap to 0 would push the rotating message's
    // turn back.
    if (m_countdown < 0xFF) m_countdown++;
    // The size at the start bounds the search, so a list with nothing playable ends it instead of
    // circling.
    for (int examined = 0, size = m_list.GetSize(); examined < size && m_list.GetSize(); examined++) {
        if (m_current >= m_list.GetSize()) m_current = 0;
        CPlaylistEntry* e = m_list.GetEntry(m_current);
        if (e->fill && NonFillCount() != 0) {
            m_current++;
            continue;
        }
        if (Expired(*e) || PlaysUsedUp(*e)) {
            // The next entry moves into this position.
            RemoveOne(m_current, true, &told, &displayDeletes);
            changed = true;
            continue;
        }
        Played(*e);
        m_current++;
        CPlaylistEntry copy = *e;
        return finish(&copy);
    }
    return finish(nullptr);
}
