// The display link's gamma table: 256 16-bit entries loaded through the
// link's gamma data port, computed from a gamma value or read from a
// hexadecimal text file in flash. Printing goes to the console, by the
// verbosity given.
#pragma once

#include <cstdint>

class CGamma {
public:
    // Results of SendGammaTableFile.
    static constexpr int kFileNotFound = 1;
    static constexpr int kFileError = 2;  // a bad record, or no EOF record
    static constexpr int kFileDone = 3;
    static constexpr int kInvalidGamma = 4;

    virtual ~CGamma() = default;
    // 0 when written; kInvalidGamma outside 0 to 4.0 (nothing written).
    int SendGammaTableArray(float gamma, unsigned char verbosity);
    int SendGammaTableFile(const char* file, unsigned char verbosity);
    // The records of a gamma file's `size` characters, after the load was
    // started: the values go to the data port, and the load is closed
    // whatever the result.
    int SendGammaTableText(const char* text, unsigned long size, unsigned char verbosity);

    // Entry i of the table for gamma: (i / 255)^gamma x 65535, the ratio in
    // single precision, the power and product in double.
    static uint32_t Entry(unsigned i, float gamma);
};
