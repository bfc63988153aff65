// The display-link polling application. Held for the display output driver
// by CSystemDiagnostics; its polling comes with the display-link diagnostics.
#pragma once

class CArvane4DiagnosticsAPP {
public:
    virtual ~CArvane4DiagnosticsAPP() = default;
};
