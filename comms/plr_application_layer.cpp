#include "comms/plr_application_layer.h"

uint8_t CPlrApplicationLayer::m_bUseFlashFileSystem = 0;
