// Every long-lived object of the firmware, defined here in the one order in
// which they must be built (one translation unit keeps that order). No
// constructor touches the kernel or the boot monitor. The libraries only
// declare them; this file comes with the image and the whole-system tests
// (unit tests define the few they touch in tests/support).
#include "comms/comm.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "diagnostics/records/notifications.h"
#include "display/z5display.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/sd/file_system_sd.h"
#include "platform/system_manager.h"
#include "xml/config_file.h"
#include "xml/diagnostics_file.h"
#include "xml/directory_file.h"
#include "xml/log_manager.h"
#include "xml/status_file.h"
#include "xml/system_file.h"

CFileSystem_SD g_FileSystem_SD;
CLogManager g_Log;
CPeripheral g_Peripheral;
CPlaylistManager g_PlaylistManager;
CZ5Display g_Display;
CComm g_Comm;
CScheduleManager g_ScheduleManager;
CStatusFile g_StatusFile;
CConfigFile g_ConfigFile;
CZ5Enet g_Enet;
CNotifications g_DiagDB;
CDiagnosticsFile g_DiagnosticsFile;
CDirectory g_DirectoryFile;
CSystemFile g_SystemFile;
CSystemManager g_SystemManager;

char g_sBootString[32];
uint32_t g_ExternalTimeStamp = 0;
TX_BYTE_POOL g_BytePool;
