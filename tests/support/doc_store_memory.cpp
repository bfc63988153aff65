/*
 * Implements the docstore calls over one process-wide Store held in memory. A test sets contents,
 * clock and faults through the mem functions, and the code under test then reaches the same maps
 * through the docstore functions. The faults for the next append and the next card write clear
 * themselves when they strike, while a failing name or space query stays set. The state outlives a
 * single test, so mem::reset has to run between tests.
 */
#include "support/doc_store_memory.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "xml/doc_store.h"

namespace docstore {
namespace {
// The maps are sorted by name, which gives the index walks in CardDirEntry and FlashNext a stable
// order.
struct Store {
    std::map<std::string, mem::FlashFile> flash;
    std::map<std::string, std::string> card;
    bool cardReady = false;
    std::uint32_t seconds = 0;
    int failAppend = 0;
    std::string failAddName;
    std::map<std::string, std::string> env;
    // Takes minus puts for each buffer: above zero, something is still held. takes3 only grows
    // until a reset, so it also shows takes that were put back.
    int held1 = 0, held2 = 0, held3 = 0, takes3 = 0;
    std::map<std::string, mem::CardStamp> stamps;
    std::uint64_t cardTotal = 0, cardFree = 0;
    bool cardSpaceFails = false;
    FlashSpaceInfo flashSpace;
    int temperature = 0;
    std::string monitorVersion;
    mem::CardDirectorySource* cardSource = nullptr;
    std::set<std::string> corrupt;
    // -1 means no cut is set. 0 is a real cut, where no byte lands.
    long cutAt = -1;  // the next card write stops after this many bytes
    bool cutKeepsSize = false;
    // The buffers start with indeterminate contents and are allocated once, for the life of the
    // store.
    std::unique_ptr<unsigned char[]> buf1{new unsigned char[kParseBufferSize]};
    std::unique_ptr<unsigned char[]> buf2{new unsigned char[kWriteBufferSize]};
    std::unique_ptr<unsigned char[]> buf3{new unsigned char[kConvertBufferSize]};
};
Store& S() {
    // Built on the first call, so the store is ready even when another file's static initialiser
    // uses it.
    static Store s;
    return s;
}
}  // namespace

namespace mem {
std::map<std::string, FlashFile>& flash() { return S().flash; }
std::map<std::string, std::string>& card() { return S().card; }
// Clears field by field and leaves the three buffers alone, so pointers to them stay valid and old
// bytes stay in them. A field added to Store needs a line here, or its value leaks into the next
// test.
void reset() {
    S().flash.clear();
    S().card.clear();
    S().cardReady = false;
    S().seconds = 0;
    S().failAppend = 0;
    S().failAddName.clear();
    S().env.clear();
    // A buffer still held here is forgotten, and putting it back later takes its count to -1.
    S().held1 = S().held2 = S().held3 = S().takes3 = 0;
    S().stamps.clear();
    S().cardTotal = S().cardFree = 0;
    S().cardSpaceFails = false;
    S().flashSpace = FlashSpaceInfo{};
    S().temperature = 0;
    S().monitorVersion.clear();
    S().cardSource = nullptr;
    S().corrupt.clear();
    S().cutAt = -1;
    S().cutKeepsSize = false;
}
void corruptCardFile(const char* name) { S().corrupt.insert(name); }
void setCardDirectorySource(CardDirectorySource* source) { S().cardSource = source; }
std::map<std::string, CardStamp>& cardStamps() { return S().stamps; }
void setCardSpace(std::uint64_t total, std::uint64_t free) {
    S().cardTotal = total;
    S().cardFree = free;
}
void failCardSpace(bool fail) { S().cardSpaceFails = fail; }
void setFlashSpace(std::uint64_t free, std::uint64_t dead, std::uint64_t volatileFree) {
    // Set even when the figures are the same as before. FlashSpace clears it after one report.
    S().flashSpace.changed = true;
    S().flashSpace.free = free;
    S().flashSpace.dead = dead;
    S().flashSpace.volatileFree = volatileFree;
}
void setBoardTemperature(int celsius) { S().temperature = celsius; }
void setMonitorVersion(const char* text) { S().monitorVersion = text ? text : ""; }
void setCardReady(bool ready) { S().cardReady = ready; }
void setSeconds(std::uint32_t s) { S().seconds = s; }
void failNextAppend(int result) { S().failAppend = result; }
void cutNextCardWrite(std::size_t bytes, bool keepsSize) {
    S().cutAt = long(bytes);
    S().cutKeepsSize = keepsSize;
}
void failAddOf(const char* name) { S().failAddName = name ? name : ""; }
std::map<std::string, std::string>& env() { return S().env; }
int parseBufferHeld() { return S().held1; }
int writeBufferHeld() { return S().held2; }
int convertBufferHeld() { return S().held3; }
int convertBufferTakes() { return S().takes3; }
}  // namespace mem

// A take counts but does not lock: a second take before the put returns the same memory, and both
// users then write over each other.
unsigned char* GetParseBuffer() {
    S().held1++;
    return S().buf1.get();
}
unsigned char* GetWriteBuffer() {
    S().held2++;
    return S().buf2.get();
}
void PutParseBuffer() { S().held1--; }
void PutWriteBuffer() { S().held2--; }
unsigned char* GetConvertBuffer() {
    S().held3++;
    S().takes3++;
    return S().buf3.get();
}
void PutConvertBuffer() { S().held3--; }

bool IsCardReady() { return S().cardReady; }

bool CardSize(const char* name, std::size_t* size) {
    auto it = S().card.find(name);
    if (it == S().card.end()) return false;
    if (size) *size = it->second.size();
    return true;
}

// Returns -1 for a missing file and 0 at or past its end, otherwise the bytes copied. A 10-byte
// file read at offset 8 with len 4 gives 2.
long CardRead(const char* name, std::size_t offset, void* buf, std::size_t len) {
    auto it = S().card.find(name);
    if (it == S().card.end()) return -1;
    const std::string& d = it->second;
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= d.size()) return 0;
    std::size_t n = std::min(len, d.size() - offset);
    std::memcpy(buf, d.data() + offset, n);
    return long(n);
}

bool CardWrite(const char* name, std::size_t offset, const void* data, std::size_t len) {
    // Creates the file if it is missing, even when the write is then cut after 0 bytes.
    std::string& d = S().card[name];
    if (S().cutAt >= 0) {
        // Cut: the first bytes land; the file's length is the old one or
        // covers them.
        std::size_t n = std::min(len, std::size_t(S().cutAt)), old = d.size();
        // Cleared before the failure is returned, so a retry of the same write goes through.
        S().cutAt = -1;
        if (d.size() < offset + n) d.resize(offset + n, '\0');
        std::memcpy(d.data() + offset, data, n);
        // The bytes past the old length are lost again. A 10-byte file written at offset 8 and cut
        // after 4 bytes grows to 12, then drops back to 10 with only bytes 8 and 9 changed.
        if (S().cutKeepsSize && d.size() > old) d.resize(old);
        return false;
    }
    // A write never shortens the file, and a gap before offset reads as zeros: 3 bytes at offset
    // 12 of a 10-byte file make it 15 long, with bytes 10 and 11 zero.
    if (d.size() < offset + len) d.resize(offset + len, '\0');
    std::memcpy(d.data() + offset, data, len);
    return true;
}

bool CardDelete(const char* name) { return S().card.erase(name) == 1; }

// Swaps the whole content, so a shorter text leaves no old tail. It does not look at cutAt: a
// pending cut waits for the next CardWrite.
bool CardReplace(const char* name, const void* data, std::size_t len) {
    S().card[name].assign(static_cast<const char*>(data), len);
    return true;
}

bool CardStat(const char* name, CardEntry* out) {
    // Files of the root: names without a folder.
    for (const auto& [path, data] : S().card) {
        // Case is ignored here, while the other lookups by name need the exact spelling. The entry
        // returns the stored spelling.
        if (path.find('\\') != std::string::npos || strcasecmp(path.c_str(), name) != 0) continue;
        *out = CardEntry{};
        std::snprintf(out->name, sizeof out->name, "%s", path.c_str());
        out->size = std::uint32_t(data.size());
        auto st = S().stamps.find(path);
        CardTime t = st == S().stamps.end() ? CardTime{} : st->second;
        out->year = t.year, out->month = t.month, out->day = t.day;
        out->hour = t.hour, out->minute = t.minute, out->second = t.second;
        return true;
    }
    return false;
}

CardOpen CardOpenCheck(const char* name) {
    // Asked first, so a name marked corrupt reports kCorrupt whether or not the card map holds it.
    if (S().corrupt.count(name)) return CardOpen::kCorrupt;
    return S().card.count(name) ? CardOpen::kOpens : CardOpen::kFails;
}

CardReadStatus CardReadWhole(const char* name, void* buf, std::size_t len) {
    CardReadStatus out;
    auto it = S().card.find(name);
    // Missing and corrupt files give the same open status here; CardOpenCheck tells them apart.
    if (it == S().card.end() || S().corrupt.count(name)) {
        out.open = 1;
        return out;
    }
    out.got = std::min(len, it->second.size());
    std::memcpy(buf, it->second.data(), out.got);
    return out;
}

// Unlike CardDelete, also drops the stamp and the corrupt mark, so a new file of this name starts
// without them.
bool CardUnlink(const char* name) {
    S().stamps.erase(name);
    S().corrupt.erase(name);
    return S().card.erase(name) == 1;
}

bool CardCreate(const char* name, const void* data, std::size_t len, const CardTime& when) {
    // An existing file is left untouched, so replacing one takes a CardUnlink first.
    if (S().card.count(name)) return false;
    S().card[name].assign(static_cast<const char*>(data), len);
    S().stamps[name] = when;
    return true;
}

// Writes reach the map at once, so nothing is pending.
void CardFlush() {}

bool CardSpace(std::uint64_t* total, std::uint64_t* free) {
    // Comes before the source, so the fault works with a card image too.
    if (S().cardSpaceFails) return false;
    if (S().cardSource) return S().cardSource->space(total, free);
    *total = S().cardTotal;
    *free = S().cardFree;
    return true;
}

bool CardDirEntry(const char* directory, int index, CardEntry* out) {
    // Card names are paths with '\\' between folders; a folder exists while
    // a file lies under it.
    if (S().cardSource) return S().cardSource->entry(directory, index, out);
    // The separator belongs to the prefix, so listing LOG does not pick up files under LOGS.
    std::string prefix = directory && directory[0] ? std::string(directory) + "\\" : "";
    std::string last;
    int n = 0;
    for (const auto& [path, data] : S().card) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rest = path.substr(prefix.size());
        std::size_t sep = rest.find('\\');
        bool dir = sep != std::string::npos;
        std::string name = dir ? rest.substr(0, sep) : rest;
        // Files of one folder are neighbours in the sorted map, so comparing with the last name is
        // enough to list a folder once. A\1, A\2 and B give A at index 0 and B at index 1.
        if (dir && name == last) continue;
        last = dir ? name : "";
        if (n++ != index) continue;
        *out = CardEntry{};
        std::snprintf(out->name, sizeof out->name, "%s", name.c_str());
        out->directory = dir;
        if (!dir) {
            out->size = std::uint32_t(data.size());
            auto st = S().stamps.find(path);
            if (st != S().stamps.end()) {
                out->year = st->second.year;
                out->month = st->second.month;
                out->day = st->second.day;
                out->hour = st->second.hour;
                out->minute = st->second.minute;
                out->second = st->second.second;
            }
        }
        return true;
    }
    return false;
}

bool FlashStat(const char* name, FlashInfo* info) {
    auto it = S().flash.find(name);
    if (it == S().flash.end()) return false;
    info->size = it->second.data.size();
    info->content = it->second.declaredContent ? it->second.declaredContent : it->second.data.size();
    info->modified = it->second.modified;
    info->flags = it->second.flagWord;
    // Points into the stored string, so it is good only until the file is changed, replaced or
    // deleted.
    info->stored = it->second.data.data();
    return true;
}

long FlashRead(const char* name, void* buf, std::size_t cap) {
    auto it = S().flash.find(name);
    if (it == S().flash.end()) return -1;
    const mem::FlashFile& f = it->second;
    // The declared size decides only whether the file fits cap. The bytes copied and the count
    // returned are those stored.
    std::size_t content = f.declaredContent ? f.declaredContent : f.data.size();
    if (content > cap) return -2;
    std::memcpy(buf, f.data.data(), f.data.size());
    return long(f.data.size());
}

int FlashAdd(const char* name, const char* flags, const void* data, std::size_t size) {
    if (!S().failAddName.empty() && S().failAddName == name) return -1;
    mem::FlashFile f;
    f.flags = flags ? flags : "";
    f.inPlace = flags && std::strchr(flags, 'i');
    // Each letter found sets its bit, in any order: "bE" gives the brief and exec bits. Other
    // letters stay only in f.flags.
    const std::pair<char, std::uint32_t> letters[] = {
        {'b', kFlashFlagBrief}, {'E', kFlashFlagExec}, {'v', kFlashFlagVolatile}, {'p', kFlashFlagProtect}};
    for (const auto& [letter, bit] : letters)
        if (flags && std::strchr(flags, letter)) f.flagWord |= bit;
    if (data)
        f.data.assign(static_cast<const char*>(data), size);
    else if (f.inPlace)
        f.data.assign(size, '\xFF');
    else
        return -1;
    // Replaces a file of the same name whole, so its used count and modification time start again
    // at 0.
    S().flash[name] = std::move(f);
    return 0;
}

int FlashAddDated(const char* name, const char* flags, const void* data, std::size_t size, std::uint32_t modified) {
    int st = FlashAdd(name, flags, data, size);
    // Has to follow the add, which stores a fresh entry with time 0.
    if (st == 0) S().flash[name].modified = modified;
    return st;
}

int FlashAppend(const char* name, const void* data, std::size_t size) {
    // Checked before the name, so even an append to a missing file uses up the fault.
    if (int r = S().failAppend) {
        S().failAppend = 0;
        return r;
    }
    auto it = S().flash.find(name);
    if (it == S().flash.end() || !it->second.inPlace) return -1;
    mem::FlashFile& f = it->second;
    // All or nothing: with 90 of 100 bytes used, 10 more fit, while 11 return -9 and write
    // nothing.
    if (f.used + size > f.data.size()) return -9;
    std::memcpy(f.data.data() + f.used, data, size);
    f.used += size;
    return 0;
}

int FlashDelete(const char* name) { return S().flash.erase(name) == 1 ? 0 : -1; }

bool FlashSpace(FlashSpaceInfo* info) {
    *info = S().flashSpace;
    S().flashSpace.changed = false;
    return true;
}

// Indexes follow name order at the moment of the call. Deleting entry 2 moves the next file to
// index 2, so a walk that deletes must not step on.
bool FlashNext(int index, FlashEntry* out) {
    int n = 0;
    for (const auto& [name, f] : S().flash) {
        if (n++ != index) continue;
        *out = FlashEntry{};
        std::snprintf(out->name, sizeof out->name, "%s", name.c_str());
        out->size = std::uint32_t(f.data.size());
        out->flags = f.flagWord;
        out->modified = f.modified;
        return true;
    }
    return false;
}

int BoardTemperature() { return S().temperature; }
const char* MonitorVersion() { return S().monitorVersion.c_str(); }

std::uint32_t LocalSeconds() { return S().seconds; }

const char* GetEnv(const char* name) {
    auto it = S().env.find(name);
    return it == S().env.end() ? nullptr : it->second.c_str();
}

// A null value removes the variable, and removing one that is not set also returns 0.
int SetEnv(const char* name, const char* value) {
    if (value)
        S().env[name] = value;
    else
        S().env.erase(name);
    return 0;
}

}  // namespace docstore
