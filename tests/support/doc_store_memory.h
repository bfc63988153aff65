// In-memory stand-in behind doc_store.h for host tests: two maps of named
// files, a card-ready switch and a settable clock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "xml/doc_store.h"

namespace docstore::mem {

struct FlashFile {
    std::string data;
    bool inPlace = false;
    std::size_t used = 0;             // in-place files: bytes written so far
    std::size_t declaredContent = 0;  // non-zero: what a whole read would unpack to
    std::string flags;                // flag letters it was added with
    std::uint32_t flagWord = 0;       // header flag word (FlashNext)
    std::uint32_t modified = 0;       // modification time (FlashNext)
};
// A card directory entry's date and time, by path ("DIR\\NAME" for
// files in folders). Files without one read as 1980-01-01 00:00:00.
using CardStamp = CardTime;
std::map<std::string, CardStamp>& cardStamps();
// Card files that exist but do not open (a corrupt entry).
void corruptCardFile(const char* name);
// Card size and free space; failCardSpace makes the query fail.
void setCardSpace(std::uint64_t total, std::uint64_t free);
void failCardSpace(bool fail);
// Flash space figures; changed is reported once per set.
void setFlashSpace(std::uint64_t free, std::uint64_t dead, std::uint64_t volatileFree);
// Another source for the card's directories and space (a real card image in
// tests); null returns to the in-memory card.
struct CardDirectorySource {
    virtual ~CardDirectorySource() = default;
    virtual bool space(std::uint64_t* total, std::uint64_t* free) = 0;
    virtual bool entry(const char* directory, int index, CardEntry* out) = 0;
};
void setCardDirectorySource(CardDirectorySource* source);
void setBoardTemperature(int celsius);
void setMonitorVersion(const char* text);

std::map<std::string, FlashFile>& flash();
std::map<std::string, std::string>& card();
void reset();  // empties both stores, card not ready, time 0, no faults
void setCardReady(bool ready);
void setSeconds(std::uint32_t s);
// Makes the next FlashAppend return this value instead of working (0 = off).
void failNextAppend(int result);
// Cuts the next CardWrite after `bytes` bytes (it then fails): keepsSize,
// the file keeps its old length (its entry was not updated), else it is as
// long as the bytes written.
void cutNextCardWrite(std::size_t bytes, bool keepsSize);
// Makes every FlashAdd of this name fail (empty name = off).
void failAddOf(const char* name);
// The boot monitor's environment variables.
std::map<std::string, std::string>& env();
// Counts of buffer takes not yet put back.
int parseBufferHeld();
int writeBufferHeld();
int convertBufferHeld();
// Takes of buffer 3 since the last reset.
int convertBufferTakes();

}  // namespace docstore::mem
