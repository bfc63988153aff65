/*
 * Fills the service table handed to the CAN peripherals: the shared byte pool and three functions
 * that forward to the log, the revision byte and the enclosure switch.
 */
#include "platform/peripheral_services_board.h"

#include "display/display_modes.h"
#include "display/z5display.h"
#include "platform/carried_images.h"
#include "platform/system_manager.h"
#include "xml/log_manager.h"
#include "xml/system_file.h"

namespace {

// The text stays const to its caller; the cast only fits AddEntry's parameter.
void Log(uint8_t type, const char* text) { g_Log.AddEntry(type, const_cast<char*>(text)); }

uint8_t LogicRevision() { return gbyZ5Revision; }

constexpr uint8_t kEnclosureSource = 3;  // the mode source the log names

void EnclosureSwitch() {
    g_Display.SetMode(DISPLAY_MODE_NORMAL, 0, kEnclosureSource);
    CSystemFile system;
    system.ToFile(nullptr, 0);
}

}  // namespace

PeripheralServices BoardPeripheralServices() {
    PeripheralServices s;
    s.pool = &g_BytePool;
    s.log = Log;
    s.logicRevision = LogicRevision;
    s.enclosureSwitch = EnclosureSwitch;
    return s;
}
