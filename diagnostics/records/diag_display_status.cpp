// The data collector's writes to the display status.
#include <cstdlib>
#include <cstring>

#include "diagnostics/records/diag_database.h"
#include "diagnostics/records/diag_schedule_entry.h"

// Takes one write command of the data collector and stores the number in its text as the display's
// critical flag or health level. The checks run in order and the first that fails picks the status
// code, so while evaluation is enabled the answer is 1 whatever else the command holds.
int CDiagDatabase::SetDisplayStatus(CDiagScheduleEntry& command, int& status) {
    if (command.free || command.read) return 0;
    if (m_evaluationEnabled) {
        status = 1;  // the system judges its health itself
    } else if (command.type != 4) {
        status = 3;
    } else if (!command.parameter[0]) {
        status = 5;
    } else if (command.table != 16) {
        status = 2;
    } else if (command.value == 56 || command.value == 61) {
        // The text may fill its field without a terminator.
        char text[CDiagScheduleEntry::kParameterSize + 1] = {};
        std::memcpy(text, command.parameter, CDiagScheduleEntry::kParameterSize);
        char* end = nullptr;
        long v = std::strtol(text, &end, 10);
        // A level of "8" is stored, while "8x" stops short of the terminator and gives 5.
        bool number = end != text && *end == 0;
        if (command.value == 56 && number && (v == 0 || v == 1)) {
            m_status.critical = uint8_t(v);
            status = 0;
        } else if (command.value == 61 && number && v >= 0 && v < 9) {
            m_status.level = uint32_t(v);
            status = 0;
        } else {
            status = 5;
        }
    } else {
        status = 4;
    }
    return 1;
}
