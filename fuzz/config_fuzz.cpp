// CONFIG.XML as the board reads it from flash: any bytes are read without
// fault, and a configuration that was read is written back in a form that
// reads again and gives the same text when written once more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/board.h"
#include "support/check.h"
#include "xml/config_file.h"
#include "xml/doc_store.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzboard::PowerOn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzboard::ResetDocuments();
    docstore::FlashAdd("CONFIG.XML", "", data, size);
    if (g_ConfigFile.FromFile(nullptr) == 1) {
        // FromFile rewrote nothing; write what was read, then read that as
        // the next start would, from fresh objects, and write it again.
        g_ConfigFile.ToFile(nullptr, 0);
        std::string written = fuzzboard::FlashText("CONFIG.XML");
        fuzzboard::ResetDocuments();
        docstore::FlashAdd("CONFIG.XML", "", written.data(), written.size());
        FUZZ_CHECK(g_ConfigFile.FromFile(nullptr) == 1, "rewritten CONFIG.XML does not read back");
        g_ConfigFile.ToFile(nullptr, 0);
        FUZZ_CHECK_SAME(written, fuzzboard::FlashText("CONFIG.XML"), "CONFIG.XML read and written again changes");
    }
    return 0;
}
