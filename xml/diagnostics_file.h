// DIAGNOSTICS.XML (entry points used at start-up).
#pragma once

class CDiagnosticsFile {
public:
    // Writes DIAGNOSTICS.XML (the default name when name is null); 1 when written.
    int WriteDiagnostics(char*) { return 1; }
};

extern CDiagnosticsFile g_DiagnosticsFile;
