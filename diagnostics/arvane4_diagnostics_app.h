// The display-link polling application. Held by the display output driver;
// its polling comes with the display-link diagnostics.
#pragma once

class CArvane4DiagnosticsAPP {
public:
    virtual ~CArvane4DiagnosticsAPP() = default;
};
