// The singletons the configuration, document, content and network tests
// touch, in the image's order (see platform/globals.cpp).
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
TX_BYTE_POOL g_BytePool;
