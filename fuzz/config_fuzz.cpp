// CONFIG.XML as the board reads it from flash: any bytes are read without
// fault, and a configuration that was read is written back in a form that
// reads again.
#include <cstddef>
#include <cstdint>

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
        // FromFile rewrote nothing; write what was read and read it again.
        g_ConfigFile.ToFile(nullptr, 0);
        FUZZ_CHECK(g_ConfigFile.FromFile(nullptr) == 1, "rewritten CONFIG.XML does not read back");
    }
    return 0;
}
