// DIRECTORY.XML: memory figures on the DIR root, one ENT line per file.
#include "xml/directory_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "xml/doc_names.h"
#include "xml/doc_store.h"
#include "xml/log_manager.h"
#include "xml/memory_figures.h"
#include "xml/xml_text.h"

namespace {
// Log code passed to g_Log.AddEntry when the listing outgrows its room.
constexpr unsigned char kLogFlashAdd = 18;
// Files produced on request rather than stored.
constexpr const char* kProducedFiles[] = {docname::kRtd, docname::kDiagDb};

// An ENT line's name: prefix and file name, escaped.
void EntryName(char* out, std::size_t cap, const char* prefix, const char* name) {
    // Room for the longest case: a 255-byte folder name, its backslash, a 255-byte file name and
    // the terminator make 512. If escaping fails, the name becomes empty rather than half written.
    char joined[512];
    std::snprintf(joined, sizeof joined, "%s%s", prefix, name);
    if (xmltext::Escape(out, cap, joined) < 0) out[0] = '\0';
}
}  // namespace

// m_full is sticky: after one refused line the later ones are refused too, so a shorter line
// cannot slip in behind a gap. On success the caller moves its own position on by m_added.
bool CDirectory::Line(char* at, const char* fmt, ...) {
    if (m_full) return false;
    va_list ap;
    va_start(ap, fmt);
    std::size_t room = std::size_t(m_end - at);
    int n = std::vsnprintf(at, room, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length without the terminator, so with room 10 a line of 9 characters
    // fits and one of 10 does not. The cut text is then dropped by ending the string at its start.
    if (n < 0 || std::size_t(n) >= room) {
        *at = '\0';
        m_full = true;
        return false;
    }
    m_added = n;
    return true;
}

int CDirectory::WriteDirectoryEntries(char* text, char* prefix) {
    // m_end is set only while WriteDirectory runs; without it there is no bound to write against.
    if (!m_end) return 0;
    // The folder is the prefix without its backslash.
    char folder[256] = {};
    std::size_t n = strnlen(prefix, sizeof folder - 1);
    std::memcpy(folder, prefix, n);
    if (n && folder[n - 1] == '\\') folder[n - 1] = '\0';

    CClock& clock = g_Peripheral.Clock();
    char* p = text;
    docstore::CardEntry e;
    for (int i = 0; !m_full && docstore::CardDirEntry(folder, i, &e); i++) {
        if (e.directory) continue;
        struct tm t = {};
        // struct tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
        t.tm_year = e.year - 1900;
        t.tm_mon = e.month - 1;
        t.tm_mday = e.day;
        t.tm_hour = e.hour;
        t.tm_min = e.minute;
        t.tm_sec = e.second;
        int64_t sec = utc_seconds(t);
        // The card's date is converted as it stands, with no time zone applied; an hour is added
        // when the clock places it in daylight-saving time.
        if (clock.IsDaylightSavings(&t)) sec += 3600;
        char esc[xmltext::EscapedMax(512) + 1];
        EntryName(esc, sizeof esc, prefix, e.name);
        if (!Line(p, "<ENT name=\"%s\" size=\"%u\" sec=\"%u\"/>\r\n", esc, unsigned(e.size), unsigned(sec))) break;
        p += m_added;
    }
    return int(p - text);
}

int CDirectory::WriteFileXDirectory(char* text) {
    char* p = text;
    docstore::CardEntry e;
    // Folders of the root, one level down; the root's own files last.
    for (int i = 0; !m_full && docstore::CardDirEntry("", i, &e); i++) {
        if (!e.directory) continue;
        char prefix[260];
        std::snprintf(prefix, sizeof prefix, "%s\\", e.name);
        p += WriteDirectoryEntries(p, prefix);
    }
    // This pass skips directories, so the folders walked above add nothing here. The cast is
    // harmless to the literal because prefix is only read.
    if (!m_full) p += WriteDirectoryEntries(p, const_cast<char*>(""));
    return int(p - text);
}

int CDirectory::WriteDirectory(char* name) {
    char* buf = reinterpret_cast<char*>(docstore::GetWriteBuffer());
    if (!buf) return 0;
    // Runs on each return below, so the buffer taken above is given back once and m_end does not
    // outlive it.
    struct Release {
        CDirectory* d;
        ~Release() {
            d->m_end = nullptr;
            docstore::PutWriteBuffer();
        }
    } release{this};
    // Only the first 1,000,000 bytes of the buffer are cleared and used; m_end marks that limit
    // for Line.
    std::memset(buf, 0, kListingMax);
    m_end = buf + kListingMax;
    m_full = false;

    bool card = docstore::IsCardReady();
    docmem::Figures mem = docmem::Query();
    // A card that cannot report its space leaves the last listing in place.
    if (!mem.haveMem) return 0;

    char* p = buf;
    if (Line(p, "<DIR mem=\"%llu\" fmem=\"%llu\" dmem=\"%llu\" vmem=\"%llu\" vfmem=\"%llu\">\r\n",
             (unsigned long long)mem.mem, (unsigned long long)mem.fmem, (unsigned long long)mem.dmem,
             (unsigned long long)docmem::kVolatileSize, (unsigned long long)mem.vfmem))
        p += m_added;
    if (card && !m_full) p += WriteFileXDirectory(p);
    docstore::FlashEntry f;
    // Without a card every flash file is listed, whatever its flags.
    for (int i = 0; !m_full && docstore::FlashNext(i, &f); i++) {
        // With the card, flash holds only the volatile files a host may fetch.
        if (card && !(f.flags & docstore::kFlashFlagVolatile)) continue;
        char esc[xmltext::EscapedMax(512) + 1];
        EntryName(esc, sizeof esc, "", f.name);
        if (Line(p, "<ENT name=\"%s\" size=\"%u\" sec=\"%u\"/>\r\n", esc, unsigned(f.size), unsigned(f.modified)))
            p += m_added;
    }
    // These entries carry no size or time, since no stored file exists to take them from.
    for (const char* produced : kProducedFiles)
        if (Line(p, "<ENT name=\"%s\"/>\r\n", produced)) p += m_added;
    if (Line(p, "</DIR>")) p += m_added;
    // An incomplete listing is logged and not stored, so an earlier one stays as it was.
    if (m_full) {
        g_Log.AddEntry(kLogFlashAdd, name);
        return 0;
    }
    // The text is stored before release gives the buffer back, and its length leaves out the
    // terminator.
    return docstore::FlashAdd(name, "v", buf, std::size_t(p - buf)) == 0 ? 1 : 0;
}
