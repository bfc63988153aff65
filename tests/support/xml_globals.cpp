// The singleton the XML and log tests touch (the image's are in
// platform/globals.cpp).
#include "xml/log_manager.h"

CLogManager g_Log;
