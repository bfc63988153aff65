/*
 * Keeps the document store's files, card, environment and clock in memory, so code written against
 * docstore can run without the board. Both halves work on the one Store that S() returns: the mem
 * functions set up and inspect its state, and the docstore functions read and change it. Failures
 * can be arranged in advance, and the buffer counters show whether takes and puts match. Call
 * mem::reset between independent runs, since the state otherwise carries over.
 */
#include "xml/doc_store_memory.h"

#include <cstring>
#include <memory>

#include "xml/doc_store.h"

namespace docstore {
namespace {
struct Store {
    std::map<std::string, mem::FlashFile> flash;
    std::map<std::string, std::string> card;
    bool cardReady = false;
    std::uint32_t seconds = 0;
    int failAppend = 0;
    std::string failAddName;
    std::map<std::string, std::string> env;
    int held1 = 0, held2 = 0;
    std::unique_ptr<unsigned char[]> buf1{new unsigned char[kParseBufferSize]};
    std::unique_ptr<unsigned char[]> buf2{new unsigned char[kWriteBufferSize]};
};
// Built on first use and kept until the program ends, so both work buffers are allocated once and
// their addresses stay the same.
Store& S() {
    static Store s;
    return s;
}
}  // namespace

namespace mem {
std::map<std::string, FlashFile>& flash() { return S().flash; }
std::map<std::string, std::string>& card() { return S().card; }
// Clears the files, settings and counters but leaves the bytes in the work buffers, so a writer
// must not expect them zeroed.
void reset() {
    S().flash.clear();
    S().card.clear();
    S().cardReady = false;
    S().seconds = 0;
    S().failAppend = 0;
    S().failAddName.clear();
    S().env.clear();
    S().held1 = S().held2 = 0;
}
void setCardReady(bool ready) { S().cardReady = ready; }
void setSeconds(std::uint32_t s) { S().seconds = s; }
// Applies to one append only, and 0 cancels it.
void failNextAppend(int result) { S().failAppend = result; }
// Stays in force for each add of that name until it is changed or reset; null turns it off.
void failAddOf(const char* name) { S().failAddName = name ? name : ""; }
std::map<std::string, std::string>& env() { return S().env; }
int parseBufferHeld() { return S().held1; }
int writeBufferHeld() { return S().held2; }
}  // namespace mem

// Taking a buffer neither waits nor fails here; only the count of holders changes. A count back at
// 0 means takes and puts balance.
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

bool IsCardReady() { return S().cardReady; }

bool CardSize(const char* name, std::size_t* size) {
    auto it = S().card.find(name);
    if (it == S().card.end()) return false;
    *size = it->second.size();
    return true;
}

long CardRead(const char* name, std::size_t offset, void* buf, std::size_t len) {
    auto it = S().card.find(name);
    if (it == S().card.end()) return -1;
    const std::string& d = it->second;
    if (offset >= d.size()) return 0;
    // Reads stop at the end of the file: 10 bytes stored, offset 8 and len 5 give 2.
    std::size_t n = std::min(len, d.size() - offset);
    std::memcpy(buf, d.data() + offset, n);
    return long(n);
}

bool CardWrite(const char* name, std::size_t offset, const void* data, std::size_t len) {
    // The lookup creates a missing file. Growth fills any gap with zeros: 3 bytes stored, then 2
    // written at offset 5, give 7 bytes with bytes 3 and 4 zero.
    std::string& d = S().card[name];
    if (d.size() < offset + len) d.resize(offset + len, '\0');
    std::memcpy(d.data() + offset, data, len);
    return true;
}

bool CardDelete(const char* name) { return S().card.erase(name) == 1; }

bool FlashStat(const char* name, FlashInfo* info) {
    auto it = S().flash.find(name);
    if (it == S().flash.end()) return false;
    info->size = it->second.data.size();
    // declaredContent stands in for the decompressed size; 0 means the real data size is used.
    info->content = it->second.declaredContent ? it->second.declaredContent : it->second.data.size();
    return true;
}

long FlashRead(const char* name, void* buf, std::size_t cap) {
    auto it = S().flash.find(name);
    if (it == S().flash.end()) return -1;
    const mem::FlashFile& f = it->second;
    std::size_t content = f.declaredContent ? f.declaredContent : f.data.size();
    // The declared size is what is checked, so a small file can be made to report -2 without
    // storing a large one.
    if (content > cap) return -2;
    std::memcpy(buf, f.data.data(), f.data.size());
    return long(f.data.size());
}

int FlashAdd(const char* name, const char* flags, const void* data, std::size_t size) {
    if (!S().failAddName.empty() && S().failAddName == name) return -1;
    mem::FlashFile f;
    f.flags = flags ? flags : "";
    f.inPlace = flags && std::strchr(flags, 'i');
    // Null data is accepted only for an in-place file, which then reads as erased bytes. The entry
    // is replaced last, so a refused add leaves the old file alone.
    if (data)
        f.data.assign(static_cast<const char*>(data), size);
    else if (f.inPlace)
        f.data.assign(size, '\xFF');
    else
        return -1;
    S().flash[name] = std::move(f);
    return 0;
}

int FlashAppend(const char* name, const void* data, std::size_t size) {
    if (int r = S().failAppend) {
        // Cleared before returning, so the next append is handled normally.
        S().failAppend = 0;
        return r;
    }
    auto it = S().flash.find(name);
    if (it == S().flash.end() || !it->second.inPlace) return -1;
    mem::FlashFile& f = it->second;
    // used counts the bytes written so far within the reserved size. With 8 reserved and 6 used,
    // appending 3 returns -9 and changes nothing.
    if (f.used + size > f.data.size()) return -9;
    std::memcpy(f.data.data() + f.used, data, size);
    f.used += size;
    return 0;
}

int FlashDelete(const char* name) { return S().flash.erase(name) == 1 ? 0 : -1; }

std::uint32_t LocalSeconds() { return S().seconds; }

const char* GetEnv(const char* name) {
    auto it = S().env.find(name);
    // The pointer refers to the stored string and holds until that variable is set again or
    // erased.
    return it == S().env.end() ? nullptr : it->second.c_str();
}

int SetEnv(const char* name, const char* value) {
    if (value)
        S().env[name] = value;
    else
        S().env.erase(name);
    return 0;
}

}  // namespace docstore
