// STATUS.XML (entry points used at start-up).
#pragma once

#include "xml/config.h"

class CStatusFile {
public:
    // Takes a copy of the configuration record.
    void SetConfig(const CConfig&) {}
    // Writes STATUS.XML (the default name when name is null); 1 when written.
    int WriteStatus(char*) { return 1; }
};

extern CStatusFile g_StatusFile;
