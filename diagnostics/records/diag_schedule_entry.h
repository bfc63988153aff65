// One command of the data collector: a value to report (read) or a display
// status value to set (write).
#pragma once

#include <cstdint>
#include <cstring>

class CDiagScheduleEntry {
public:
    static constexpr std::size_t kParameterSize = 160;

    CDiagScheduleEntry() { ClearEntry(); }
    virtual ~CDiagScheduleEntry() = default;

    void ClearEntry() {
        free = 1;
        read = 1;
        commandId = 0;
        table = 0;
        type = 0;
        value = 0;
        form = 0;
        period = 0;
        countdown = 0;
        std::memset(parameter, 0, sizeof parameter);
    }

    uint8_t free;
    uint8_t read;
    uint32_t commandId;
    uint8_t table;   // 0 DD, 1 MLC, 2 module, 16 a sign value
    uint8_t type;    // block number; 4 for a write
    uint16_t value;  // word offset, or value ID
    uint8_t form;    // the type code of the read
    uint32_t period;
    uint32_t countdown;
    char parameter[kParameterSize];
};
