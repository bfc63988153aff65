// SYSTEM.XML from flash, with the schedule it may name present: any bytes
// are read without fault, and a state that was read is written back in a
// form that reads again and gives the same text when written once more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/board.h"
#include "support/check.h"
#include "xml/doc_store.h"
#include "xml/system_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzboard::PowerOn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzboard::ResetDocuments();
    const std::string day = "<SCH><ENT own=\"0\"><ALW/><STB/></ENT></SCH>";
    docstore::FlashAdd("DAY.Z5S", "", day.data(), day.size());
    docstore::FlashAdd("SYSTEM.XML", "", data, size);
    CSystemFile sys;
    if (sys.FromFile(nullptr) == 1) {
        char name[] = "SYSTEM.XML";
        g_SystemFile.WriteSystem(name);
        std::string written = fuzzboard::FlashText(name);
        // Read back as the next start would, from fresh objects.
        fuzzboard::ResetDocuments();
        docstore::FlashAdd("DAY.Z5S", "", day.data(), day.size());
        docstore::FlashAdd(name, "", written.data(), written.size());
        CSystemFile again;
        FUZZ_CHECK(again.FromFile(nullptr) == 1, "rewritten SYSTEM.XML does not read back");
        g_SystemFile.WriteSystem(name);
        FUZZ_CHECK_SAME(written, fuzzboard::FlashText(name), "SYSTEM.XML read and written again changes");
    }
    return 0;
}
