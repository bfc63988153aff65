#include "diagnostics/notifications.h"

