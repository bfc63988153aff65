// The singletons the configuration tests touch, in the image's order (see
// platform/globals.cpp).
#include "comms/comm.h"
#include "diagnostics/notifications.h"
#include "display/z5display.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/sd/file_system_sd.h"
#include "platform/system_manager.h"
#include "xml/config_file.h"
#include "xml/log_manager.h"

CFileSystem_SD g_FileSystem_SD;
CLogManager g_Log;
CPeripheral g_Peripheral;
CZ5Display g_Display;
CComm g_Comm;
CConfigFile g_ConfigFile;
CZ5Enet g_Enet;
CNotifications g_DiagDB;
CSystemManager g_SystemManager;
TX_BYTE_POOL g_BytePool;
