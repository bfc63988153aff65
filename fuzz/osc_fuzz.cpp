// The old binary schedule (.OSC), converted and run, then written as a
// schedule file that must read again (its entries are the board's own, so
// the file holds none of them).
#include <cstddef>
#include <cstdint>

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
    docstore::FlashAdd("OLD.OSC", "", data, size);
    if (g_ScheduleManager.RunOLDPlrSchedule("OLD.OSC") == 1) {
        char out[] = "OLD.Z5S";
        g_ScheduleManager.WriteSchedule(out);
        g_ScheduleManager.Schedule().RemoveAllEntries();
        FUZZ_CHECK(g_ScheduleManager.FromFile(out) == 1, "converted schedule does not read back");
    }
    return 0;
}
