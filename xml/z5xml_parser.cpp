/*
 * Reads stored XML documents by letting expat callbacks drive one state variable, and sends
 * writing to the writer of the document's kind. FromFile sets the starting state for the kind,
 * then ParseFile loads the whole file into the shared parse buffer and feeds it to expat. During
 * that call startElement hands elements to the per-kind readers, and endElement moves mParseState
 * to kStateDone at the root's close. A read succeeds only if the XML is well formed and that state
 * was reached. ParseFile may write a replacement through ToFile, but the read still counts as
 * failed.
 */
#include "xml/z5xml_parser.h"

#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/hex_digit.h"
#include "xml/doc_names.h"
#include "xml/doc_store.h"
#include "xml/log_manager.h"
#include "xml/xml_text.h"

// DefaultFileName picks from this table by fixed index, so reordering the entries means changing
// its switch too.
const char* const g_DefaultFileNames[9] = {docname::kLog,         docname::kPlaylist, docname::kDirectory,
                                           docname::kConfig,      docname::kStatus,   docname::kRtd,
                                           docname::kDiagnostics, docname::kSystem,   docname::kDiagDb};

// Schedules get null here, which is why FromFile and ToFile refuse one without a name and OwnsName
// judges it by suffix.
const char* DefaultFileName(unsigned char kind) {
    switch (kind) {
        case kFilePlaylist: return g_DefaultFileNames[1];
        case kFileLog: return g_DefaultFileNames[0];
        case kFileDirectory: return g_DefaultFileNames[2];
        case kFileConfig:
        case kFileCurrentConfig: return g_DefaultFileNames[3];
        case kFileStatus: return g_DefaultFileNames[4];
        case kFileDiagnostics: return g_DefaultFileNames[6];
        case kFileSystem: return g_DefaultFileNames[7];
        default: return nullptr;
    }
}

CZ5XMLParser::CZ5XMLParser() : CExpat(true) {}
CZ5XMLParser::~CZ5XMLParser() = default;

int CZ5XMLParser::AddEntry(unsigned char*) { return 0; }
unsigned char* CZ5XMLParser::GetEntry(int) { return nullptr; }

// The prefix must be a lowercase "0x": "0x1F" gives 31, "0X1F" gives 0. An empty string fails the
// first test, so s[1] is not read.
unsigned int CZ5XMLParser::ahextoi(const char* s) {
    if (!s || s[0] != '0' || s[1] != 'x') return 0;
    return HexDigits(s + 2, SIZE_MAX, nullptr);
}

// Each digit shifts the value up by four bits: "1F" goes 1, then 1 * 16 + 15 = 31, with used set
// to 2. With no digits the result is 0 and used is 0, which tells it apart from a real zero.
// Overflow is not reported; the high digits drop out.
unsigned int CZ5XMLParser::HexDigits(const char* s, std::size_t max, std::size_t* used) {
    unsigned int v = 0;
    std::size_t n = 0;
    for (; n < max; n++) {
        const int d = HexDigit(s[n]);
        if (d < 0) break;
        v = v * 16 + unsigned(d);
    }
    if (used) *used = n;
    return v;
}

// The match is case-sensitive, and null counts as an empty name.
bool CZ5XMLParser::IsOldScheduleName(const char* name) {
    std::size_t n = name ? std::strlen(name) : 0;
    return n >= 4 && std::strcmp(name + n - 4, ".OSC") == 0;
}

// The root states react only to their own root element, so a document of another kind never leaves
// its starting state.
void CZ5XMLParser::startElement(const char* name, const char** atts) {
    using xmltext::NameIs;
    switch (mParseState) {
        case kStatePlaylistRoot:
            if (NameIs(name, "PL")) mParseState = kStateInPlaylist;
            break;
        case kStateConfigRoot:
            if (NameIs(name, "CFG")) {
                ReadConfigRoot(atts);
                mParseState = kStateInConfig;
            }
            break;
        case kStateScheduleRoot:
            if (NameIs(name, "SCH")) mParseState = kStateInSchedule;
            break;
        case kStateInPlaylist:
            if (NameIs(name, "ENT")) ReadPlaylistEntry(atts);
            break;
        case kStateInConfig:
            // KVOR itself reaches no reader; it only redirects the elements inside it to
            // ReadLayoutElement.
            if (NameIs(name, "KVOR"))
                mParseState = kStateInLayout;
            else
                ReadConfigElement(name, atts);
            break;
        case kStateInSchedule:
            if (NameIs(name, "ENT")) {
                ReadScheduleEntryStart(atts);
                mParseState = kStateInScheduleEntry;
            }
            break;
        case kStateInScheduleEntry:
            // Once the entry is complete the state drops back, so its remaining children are
            // ignored until the next ENT.
            if (ReadScheduleChild(name, atts)) mParseState = kStateInSchedule;
            break;
        case kStateSystemRoot:
            if (NameIs(name, "SYS")) mParseState = kStateInSystem;
            break;
        case kStateInSystem: ReadSystemElement(name, atts); break;
        case kStateInLayout: ReadLayoutElement(name, atts); break;
        default: break;
    }
}

void CZ5XMLParser::endElement(const char* name) {
    using xmltext::NameIs;
    switch (mParseState) {
        case kStateScheduleRoot:
        case kStateInSchedule:
        case kStateInScheduleEntry:
            if (NameIs(name, "SCH")) mParseState = kStateDone;
            break;
        case kStateInPlaylist:
            if (NameIs(name, "PL")) mParseState = kStateDone;
            break;
        case kStateInConfig:
            if (NameIs(name, "CFG")) mParseState = kStateDone;
            break;
        case kStateSystemRoot:
        case kStateInSystem:
            if (NameIs(name, "SYS")) mParseState = kStateDone;
            break;
        // Going back to kStateInConfig sends later siblings to ReadConfigElement again and lets
        // the closing CFG be recognised.
        case kStateInLayout:
            if (NameIs(name, "KVOR")) mParseState = kStateInConfig;
            break;
        default: break;
    }
}

// The starting state must be set before ParseFile, which doesn't touch it itself. Kinds without a
// reader return 0 before any file is opened.
int CZ5XMLParser::FromFile(char* name) {
    unsigned char kind = GetFileType();
    bool unnamed = !name || !name[0];
    switch (kind) {
        case kFilePlaylist: mParseState = kStatePlaylistRoot; break;
        case kFileSchedule:
            if (unnamed) return 0;
            mParseState = kStateScheduleRoot;
            break;
        case kFileConfig: mParseState = kStateConfigRoot; break;
        case kFileSystem: mParseState = kStateSystemRoot; break;
        default: return 0;
    }
    if (unnamed) name = const_cast<char*>(DefaultFileName(kind));

    if (!ParseFile(name)) {
        if (kind == kFileSchedule) g_Log.AddEntry(0, const_cast<char*>("ParseFile Error"));
        return 0;
    }
    // Well-formed XML with the wrong root ends up here. A schedule file whose root is not SCH
    // stays in kStateScheduleRoot, so 4 is logged.
    if (mParseState != kStateDone) {
        if (kind == kFileSchedule) g_Log.AddEntry((unsigned char)mParseState, const_cast<char*>("Error Parsing State"));
        return 0;
    }
    // ParseFile has returned by now, so the shared parse buffer is already released when the
    // schedule runs.
    if (kind == kFileSystem) RunSystemSchedule();
    return 1;
}

bool CZ5XMLParser::OwnsName(const char* name) {
    unsigned char kind = GetFileType();
    if (kind == kFileSchedule) {
        // Hosts send schedules as ".Z5S" files; any other name may be another
        // kind's file and is never replaced.
        std::size_t n = std::strlen(name);
        // The name needs at least one character before the suffix: "A.z5s" passes, ".Z5S" alone
        // does not.
        return n > 4 && strcasecmp(name + n - 4, ".Z5S") == 0;
    }
    const char* def = DefaultFileName(kind);
    return def && strcasecmp(name, def) == 0;
}

int CZ5XMLParser::ParseFile(char* name) {
    unsigned char* buf = docstore::GetParseBuffer();
    if (!buf) return 0;
    // Gives the buffer back on every return below. It is declared after the null check, so a
    // buffer that was not obtained is not released.
    struct Release {
        ~Release() { docstore::PutParseBuffer(); }
    } release;

    unsigned char kind = GetFileType();
    // CONFIG.XML always lives in flash. Schedules are written to flash, but
    // a host's file transfer puts them on the card while it is ready: the
    // card's copy, when there is one, is the one sent last.
    bool card = docstore::IsCardReady() && std::strcmp(name, docname::kConfig) != 0;
    if (card && kind == kFileSchedule) card = docstore::CardSize(name, nullptr);
    long len;
    if (card) {
        std::size_t size = 0;
        len = docstore::CardSize(name, &size) ? 0 : -1;
        // The size is checked before the read, and -2 keeps "too large" apart from "missing or
        // unreadable", which may lead to a rewrite.
        if (len == 0 && size > kMaxCardDocument) len = -2;
        if (len == 0) len = docstore::CardRead(name, 0, buf, size);
        // A short read counts as a failure, so a truncated text is not parsed: 4096 bytes out of
        // 5000 gives -1.
        if (len >= 0 && std::size_t(len) != size) len = -1;
    } else {
        docstore::FlashInfo info;
        len = docstore::FlashStat(name, &info) ? 0 : -1;
        if (len == 0) len = docstore::FlashRead(name, buf, docstore::kParseBufferSize);
    }
    if (len == -2) {
        // Too large to parse whole: refuse it, but keep the file.
        g_Log.AddEntry(6, name);
        return 0;
    }
    if (len < 0) {
        g_Log.AddEntry(6, name);
        // A schedule that can't be read is not replaced, unlike one with bad XML below.
        if (kind != kFileSchedule && OwnsName(name)) ToFile(name, 0);
        return 0;
    }

    // Without a parser the file was never judged: keep it.
    if (!XML_Reset()) return 0;
    // The readers run inside this call, so elements ahead of an error have already been handed
    // over when it fails.
    if (XML_Parse(mParser, reinterpret_cast<const char*>(buf), int(len), 1) == XML_STATUS_ERROR) {
        g_Log.AddEntry(3, name);
        // The writer replaces the copy in the store it was read from; the
        // other store's copy stays as it is. A schedule's replacement goes
        // to flash, so a bad card copy must go for it to be read.
        if (OwnsName(name)) {
            if (card && kind == kFileSchedule) docstore::CardDelete(name);
            ToFile(name, 0);
        }
        return 0;
    }
    return 1;
}

int CZ5XMLParser::ParseText(const char* text, std::size_t length) {
    // XML_Parse takes its length as an int, so a longer text is refused before the cast.
    if (GetFileType() != kFileConfig || length > std::size_t(INT_MAX)) return 0;
    mParseState = kStateConfigRoot;
    if (!XML_Reset()) return 0;
    if (XML_Parse(mParser, text, int(length), 1) == XML_STATUS_ERROR) return 0;
    return mParseState == kStateDone;
}

// Only the log uses max, where 0 selects kDefaultLogMax. A null name becomes the kind's default,
// but an empty one is passed on as it is.
int CZ5XMLParser::ToFile(char* name, unsigned int max) {
    unsigned char kind = GetFileType();
    if (!name && kind != kFileSchedule) name = const_cast<char*>(DefaultFileName(kind));
    switch (kind) {
        case kFilePlaylist: return WritePlaylist(name);
        case kFileSchedule: return name ? WriteSchedule(name) : 0;
        case kFileLog: return WriteLogEntry(name, max ? max : kDefaultLogMax);
        case kFileDirectory: return WriteDirectory(name);
        case kFileConfig:
        case kFileCurrentConfig: return WriteCurrentConfig(name);
        case kFileStatus: return WriteStatus(name);
        case kFileDiagnostics: return WriteDiagnostics(name);
        case kFileSystem: return WriteSystem(name);
        default: return 0;
    }
}
