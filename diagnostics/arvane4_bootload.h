// The display-link node boot loader. Held for the display output driver by
// CSystemDiagnostics; the boot loads come with the display-link diagnostics.
#pragma once

class CArvane4Bootload {
public:
    virtual ~CArvane4Bootload() = default;
};
