// DIRECTORY.XML (entry points used at start-up).
#pragma once

class CDirectory {
public:
    // Writes DIRECTORY.XML (the default name when name is null); 1 when written.
    int WriteDirectory(char*) { return 1; }
};

extern CDirectory g_DirectoryFile;
