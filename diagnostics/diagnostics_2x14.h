// The module test driver, as the display output driver and the console call
// it through the diagnostics outlets. The tests
// and the intensity offset come with the display-link diagnostics; until
// then nothing is written.
#pragma once

class CDiagnostics_2x14 {
public:
    virtual ~CDiagnostics_2x14() = default;
    // The value written (percent x 255 / 100), or 1 above 100.
    int Intensity_Offset_Modify(unsigned char percent, unsigned char /*verbosity*/) {
        return percent <= 100 ? percent * 255 / 100 : 1;
    }
};
