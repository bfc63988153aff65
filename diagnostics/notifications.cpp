#include "diagnostics/notifications.h"

CNotifications g_DiagDB;
