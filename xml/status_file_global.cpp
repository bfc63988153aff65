/*
 * Defines the one status document object the whole program shares.
 */
#include "xml/status_file.h"

CStatusFile g_StatusFile;
