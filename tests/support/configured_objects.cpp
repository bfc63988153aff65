/*
 * Puts the global configured objects back to a common starting state. Most are overwritten with
 * newly built ones in place, so references to them stay valid.
 */
#include "support/configured_objects.h"

#include "comms/comm.h"
#include "comms/plr_application_layer.h"
#include "diagnostics/http/http_diag_app_layer.h"
#include "diagnostics/records/notifications.h"
#include "display/z5display.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/system_manager.h"
#include "xml/config_file.h"
#include "xml/log_manager.h"

namespace support {

void ResetConfiguredObjects() {
    g_Display.ResetSettings();
    g_Comm.Ports() = CCommPorts();
    g_Enet = CZ5Enet();
    HttpDiagClient() = CHttpDiagAppLayer();
    g_DiagDB = CNotifications();
    g_SystemManager = CSystemManager();
    g_Peripheral.Light() = CLight();
    g_Peripheral.Temperature() = CTemperature();
    g_Peripheral.IOManager() = CIOManager();
    g_Peripheral.IOBoard() = CDcioBoard();
    g_Peripheral.Address() = CAddress();
    // The clock is not replaced as a whole: its settings are put back one by one, so a new clock
    // setting needs its own line here.
    CClock& c = g_Peripheral.Clock();
    c.EnableDaylightSavings(true);
    c.SetTimeZoneOffset(0);
    c.SetClockSource(1);
    c.SetSntpClientOn(false);
    // A terminator in the first character empties each of the three strings.
    c.StandardTimeName()[0] = c.SntpPrimary()[0] = c.SntpSecondary()[0] = '\0';
    c.Sntp().SetPollReload(600);  // as the clock is built
    CPlrApplicationLayer::m_bUseFlashFileSystem = 0;
    g_Log.SetLogLevel(0xFF);
    g_Log.SetMaxLogSize(100000);
    g_ConfigFile.Config() = CConfig();
}

}  // namespace support
