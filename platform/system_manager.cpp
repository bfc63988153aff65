#include "platform/system_manager.h"

CSystemManager g_SystemManager;
