// The display link's translation table. Held for the display output driver
// by CSystemDiagnostics; loading and sending the table come with the
// display-link diagnostics.
#pragma once

class CArvaneTranslation {
public:
    virtual ~CArvaneTranslation() = default;
};
