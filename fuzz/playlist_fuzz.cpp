// PLAYLIST.XML from flash: any bytes are read without fault, and a playlist
// that was read is written back in a form that reads again, with every entry
// the writer keeps (messages in volatile memory, .OMS, are left out), and
// the same text when written once more.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "content/playlist_manager.h"
#include "support/board.h"
#include "support/check.h"
#include "xml/doc_store.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzboard::PowerOn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzboard::ResetDocuments();
    docstore::FlashAdd("PLAYLIST.XML", "", data, size);
    if (g_PlaylistManager.FromFile(nullptr) == 1) {
        int kept = 0;
        for (int i = 0; i < g_PlaylistManager.GetSize(); i++)
            kept += std::strstr(g_PlaylistManager.Entry(i)->name, ".OMS") == nullptr;
        g_PlaylistManager.ToFile(nullptr, 0);
        std::string written = fuzzboard::FlashText("PLAYLIST.XML");
        // Read back as the next start would, from fresh objects.
        fuzzboard::ResetDocuments();
        docstore::FlashAdd("PLAYLIST.XML", "", written.data(), written.size());
        FUZZ_CHECK(g_PlaylistManager.FromFile(nullptr) == 1, "rewritten PLAYLIST.XML does not read back");
        FUZZ_CHECK(g_PlaylistManager.GetSize() == kept, "rewritten PLAYLIST.XML lost entries");
        g_PlaylistManager.ToFile(nullptr, 0);
        FUZZ_CHECK_SAME(written, fuzzboard::FlashText("PLAYLIST.XML"), "PLAYLIST.XML read and written again changes");
    }
    return 0;
}
