#include "comms/plr_application_layer.h"

uint8_t CPlrApplicationLayer::m_bUseFlashFileSystem = 0;
uint64_t CPlrApplicationLayer::m_nFileSystemAvailableMemory = 0;
uint64_t CPlrApplicationLayer::m_nFileSystemDeadMemory = 0;
