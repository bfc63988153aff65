/*
 * Defines the shared system-state document; its schedule name starts empty.
 */
#include "xml/system_file.h"

CSystemFile g_SystemFile;
