// The display link's gamma writer, as the display output driver and the
// console call it through the diagnostics outlets.
// The computed table and its transfer come with the display-link
// diagnostics; until then nothing is sent.
#pragma once

class CGamma {
public:
    virtual ~CGamma() = default;
    // 0 when written.
    int SendGammaTableArray(float /*gamma*/, unsigned char /*verbosity*/) { return 0; }
};
