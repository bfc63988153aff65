// The display modules' test interface through the display logic's
// module-test registers: a module's type, the built-in tests, the open-pixel
// (LOD) data and the pixels it names, and the modules' intensity offset.
// Runs on the caller's thread; each command holds its strobe for 5 ticks.
// Printing goes to the console by the verbosity given.
#pragma once

#include <cstdint>

// The LOD data words of one command, in a fixed capacity: 255 modules of
// eight words.
struct Display_Pixels {
    static constexpr unsigned kCapacity = 2040;
    uint16_t words[kCapacity];
    unsigned count;  // words read
};

struct Coordinates {
    uint8_t column;
    uint8_t row;
};

class CDiagnostics_2x14 {
public:
    static constexpr unsigned kModuleTypes = 41;

    virtual ~CDiagnostics_2x14() = default;

    // The module height (4 or 8) of the modules on line; 0 unknown.
    int GetModule_ID(unsigned char modules, unsigned char line);
    // 1 for a test number above 14 (nothing run), else 0.
    int GetModule_Test(unsigned char modules, unsigned char line, unsigned char test);
    // 1 for a plane above 5 (nothing run), else 0.
    int GetModule_LOD(unsigned char modules, unsigned char line, unsigned char plane, unsigned char type);
    // Reads the data words from..to-1 into out, never past its capacity;
    // the number read.
    unsigned GetModule_Data(unsigned short from, unsigned short to, Display_Pixels* out);
    // The tests that failed, one bit each (0 all passed).
    int Validate_Output(unsigned char modules, unsigned char line, unsigned char type);
    void Pixel_Test();
    // 0 after testing; 1 when the line failed validation or is not supported.
    int Selective_Pixel_Test(unsigned char modules, unsigned char line);
    // Whether bit i of data is set, with the pixel it stands for.
    static bool LUT_8x8(unsigned i, const uint16_t* data, Coordinates* at, unsigned modules);
    static bool LUT_8x16(unsigned i, const uint16_t* data, Coordinates* at, unsigned modules);
    // The value written (percent x 255 / 100), or 1 above 100.
    int Intensity_Offset_Modify(unsigned char percent, unsigned char verbosity);

private:
    void Strobe(uint16_t command, uint16_t argument, uint16_t strobe);
};
