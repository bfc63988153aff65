// The display-link node boot loader. Held by the display output driver; the
// boot loads come with the display-link diagnostics.
#pragma once

class CArvane4Bootload {
public:
    virtual ~CArvane4Bootload() = default;
};
