// The FAT stand-in over a damaged card: the input replaces the metadata of
// a small card (support/card.h), which is then mounted, walked (two levels),
// read, written, renamed and deleted in. Whatever the bytes, every call
// returns.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fx_api.h"
#include "support/card.h"

namespace {

struct Entry {
    std::string name;
    UINT attributes;
};

// Stops at 32 entries, so a damaged directory that never reports its end cannot keep the loop
// going. Any status other than success also ends the listing, and the entries gathered so far are
// returned.
std::vector<Entry> List(FX_MEDIA* media) {
    std::vector<Entry> out;
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attr = 0, y, mo, d, h, mi, s;
    ULONG size = 0;
    for (UINT r = fx_directory_first_full_entry_find(media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
         r == FX_SUCCESS && out.size() < 32;
         r = fx_directory_next_full_entry_find(media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s))
        out.push_back({name, attr});
    return out;
}

// Reads at most 16 blocks of 1024 bytes, 16 KB, however large the damaged entry says the file is.
// The seek to 100 then makes a short read start inside a block.
void Read(FX_MEDIA* media, const std::string& name) {
    FX_FILE f{};
    if (fx_file_open(media, &f, name.c_str(), FX_OPEN_FOR_READ) != FX_SUCCESS) return;
    unsigned char buf[1024];
    ULONG got = 0;
    for (int i = 0; i < 16 && fx_file_read(&f, buf, sizeof buf, &got) == FX_SUCCESS; i++) {
    }
    fx_file_seek(&f, 100);
    fx_file_read(&f, buf, 10, &got);
    fx_file_close(&f);
}

// The whole listing is taken before any descent, because the nested call changes the default
// directory that the search runs in. With the root at depth 0, directories down to depth 2 are
// listed, which also bounds a directory whose entry leads back to a parent.
void Walk(FX_MEDIA* media, const std::string& dir, int depth) {
    if (fx_directory_default_set(media, dir.c_str()) != FX_SUCCESS) return;
    std::vector<Entry> entries = List(media);
    for (const Entry& e : entries) {
        if (e.name == "." || e.name == "..") continue;
        // The root already ends in a separator: "\" and "SUB" give "\SUB", whose entry "X" becomes
        // "\SUB\X".
        std::string path = dir == "\\" ? "\\" + e.name : dir + "\\" + e.name;
        if (e.attributes & FX_DIRECTORY) {
            if (depth < 2) Walk(media, path, depth + 1);
        } else if (!(e.attributes & FX_VOLUME)) {
            Read(media, path);
        }
    }
    // Write gives names relative to the default directory, so the root must be set again.
    fx_directory_default_set(media, "\\");
}

void Write(FX_MEDIA* media) {
    const std::string text(1500, 'W');
    if (fx_file_create(media, "NEW file.txt") == FX_SUCCESS) {
        FX_FILE f{};
        if (fx_file_open(media, &f, "NEW file.txt", FX_OPEN_FOR_WRITE) == FX_SUCCESS) {
            fx_file_write(&f, text.data(), text.size());
            fx_file_close(&f);
        }
    }
    // Appending to a file that is there: its chain is followed to the end.
    FX_FILE f{};
    if (fx_file_open(media, &f, "CONFIG.XML", FX_OPEN_FOR_WRITE) == FX_SUCCESS) {
        fx_file_relative_seek(&f, 0, FX_SEEK_END);
        fx_file_write(&f, text.data(), 600);
        fx_file_close(&f);
    }
    fx_file_rename(media, "NEW file.txt", "SUB\\Moved.txt");
    fx_file_delete(media, "A long file name.txt");
    fx_directory_create(media, "MADE");
    fx_directory_delete(media, "MADE");
    ULONG space = 0;
    fx_media_space_available(media, &space);
    fx_media_flush(media);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::RamDisk disk;
    // A fresh card for each input, so that no earlier input's writes carry over.
    disk = fuzzcard::BaseCard();
    fuzzcard::Overlay(disk, data, size);
    static std::vector<UCHAR> cache(16384);
    FX_MEDIA media{};
    if (fx_media_open(&media, "FUZZ", sim::ram_disk_driver, &disk, cache.data(), cache.size()) != FX_SUCCESS) return 0;
    Walk(&media, "\\", 0);
    Write(&media);
    // The second walk goes over the structures as the writes left them.
    Walk(&media, "\\", 0);
    fx_media_close(&media);
    return 0;
}
