// A schedule file (.Z5S) from flash: any bytes are read without fault, and a
// schedule that was read is written back (its host entries, owner 1) in a
// form that reads again, with all of them, and gives the same text when
// written once more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "content/schedule_manager.h"
#include "support/board.h"
#include "support/check.h"
#include "xml/doc_store.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzboard::PowerOn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzboard::ResetDocuments();
    docstore::FlashAdd("IN.Z5S", "", data, size);
    char in[] = "IN.Z5S", out[] = "OUT.Z5S";
    if (g_ScheduleManager.FromFile(in) == 1) {
        CSchedule& s = g_ScheduleManager.Schedule();
        int hosts = 0;
        for (int i = 0; i < s.GetSize(); i++) hosts += s.GetEntry((unsigned char)i)->owner == 1;
        g_ScheduleManager.WriteSchedule(out);
        std::string written = fuzzboard::FlashText(out);
        // Read back as the next start would, from fresh objects.
        fuzzboard::ResetDocuments();
        docstore::FlashAdd(out, "", written.data(), written.size());
        FUZZ_CHECK(g_ScheduleManager.FromFile(out) == 1, "rewritten schedule does not read back");
        FUZZ_CHECK(s.GetSize() == hosts, "rewritten schedule lost entries");
        g_ScheduleManager.WriteSchedule(out);
        FUZZ_CHECK_SAME(written, fuzzboard::FlashText(out), "schedule read and written again changes");
    }
    return 0;
}
