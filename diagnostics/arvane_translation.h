// The display link's translation table. Held by the display output driver;
// loading and sending the table come with the display-link diagnostics.
#pragma once

class CArvaneTranslation {
public:
    virtual ~CArvaneTranslation() = default;
};
