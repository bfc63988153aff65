// The singletons the file service needs, for its tests only.
#include "platform/sd/file_system_sd.h"

CFileSystem_SD g_FileSystem_SD;
TX_BYTE_POOL g_BytePool;
