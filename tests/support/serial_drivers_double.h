// The dispatcher's serial entries routed to drivers a test owns (in place
// of g_Comm's): set the two slots and the shared direction line.
#pragma once

#include "comms/serial_direction.h"
#include "comms/z5_serial_driver.h"

namespace serial_double {

extern CZ5SerialDriver* drivers[2];
extern const CSerialDirection* direction;
inline void reset() {
    drivers[0] = drivers[1] = nullptr;
    direction = nullptr;
}

}  // namespace serial_double
