// SYSTEM.XML (entry points used at start-up).
#pragma once

class CSystemFile {
public:
    // Reads SYSTEM.XML (the default name when name is null) and starts the
    // schedule it names; 1 when read.
    int FromFile(char*) { return 1; }
};

extern CSystemFile g_SystemFile;
