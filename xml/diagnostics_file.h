// DIAGNOSTICS.XML: board and sensor identities, the network identity, the
// display hardware's state and the display drivers' communication state.
// Written into flash only; never read.
#pragma once

#include "xml/z5xml_parser.h"

class CDiagnosticsFile : public CZ5XMLParser {
public:
    unsigned char GetFileType() override { return kFileDiagnostics; }
    int WriteDiagnostics(char* name) override;
};

extern CDiagnosticsFile g_DiagnosticsFile;
