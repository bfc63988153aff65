#include "xml/directory_file.h"

CDirectory g_DirectoryFile;
