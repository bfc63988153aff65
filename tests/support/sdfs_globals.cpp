// The singletons the file service needs, for its tests only (the image's are
// in platform/globals.cpp).
#include "platform/sd/file_system_sd.h"

CFileSystem_SD g_FileSystem_SD;
TX_BYTE_POOL g_BytePool;
