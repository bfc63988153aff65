// CONFIG.XML as the board reads it from flash: any bytes are read without
// fault, and a configuration that was read is written back in a form that
// reads again and gives the same text when written once more. The same bytes
// as a host sends them are judged by the layout a start reads from them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/board.h"
#include "support/check.h"
#include "xml/config_file.h"
#include "xml/config_layout_probe.h"
#include "xml/doc_store.h"
#include "xml/scratch_records.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzboard::PowerOn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzboard::ResetDocuments();
    CConfigLayoutProbe probe;
    const bool probed = probe.Read(reinterpret_cast<const char*>(data), size);
    docstore::FlashAdd("CONFIG.XML", "", data, size);
    ScratchRecord<CConfig>() = CConfig();  // as at start-up
    if (g_ConfigFile.FromFile(nullptr) == 1) {
        FUZZ_CHECK(!probed || (probe.Config().moduleRows == g_ConfigFile.Config().moduleRows &&
                               probe.Config().moduleColumns == g_ConfigFile.Config().moduleColumns &&
                               std::memcmp(probe.Config().SignBlock(), g_ConfigFile.Config().SignBlock(),
                                           layout::kSignBlockSize) == 0),
                   "the received file's layout differs from the one a start reads");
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
