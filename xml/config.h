// The sign configuration record with its factory defaults.
#pragma once

#include <cstdint>

#include "xml/config_layout.h"

// Holds plain values and byte arrays with no pointers, so the assignment in the AddEntry methods
// copies the whole record, layout blocks included.
class CConfig {
public:
    // Longest text in bytes without the terminator; signName and acman are one byte longer to hold
    // it.
    static constexpr int kTextMax = 110;

    CConfig();
    virtual ~CConfig() = default;

    // Factory layout blocks.
    static void DefaultRegisterBlock(unsigned char* block);
    static void DefaultSignBlock(unsigned char* block);
    static void DefaultLinkBlock(unsigned char* block);

    unsigned char* RegisterBlock() { return m_blocks; }
    // Follows the register block directly: the display driver sends both.
    unsigned char* SignBlock() { return m_blocks + layout::kRegisterBlockSize; }
    unsigned char* LinkBlock() { return m_link; }
    const unsigned char* RegisterBlock() const { return m_blocks; }
    const unsigned char* SignBlock() const { return m_blocks + layout::kRegisterBlockSize; }
    const unsigned char* LinkBlock() const { return m_link; }

    uint32_t rows = 128;
    uint32_t columns = 384;
    // Class 7 with 24 bits is the pair written as the keyword RGB16M.
    uint8_t colourClass = 7;
    uint8_t bitsPerPixel = 24;
    char signName[kTextMax + 1] = "Z6 Display";
    uint16_t gamma = 220;  // gamma x 100
    uint32_t moduleRows = 16;
    uint32_t moduleColumns = 16;
    uint8_t dataKey = 1;
    uint16_t pp = 6;
    uint32_t dsn = 0;
    uint32_t csn = 0;
    uint32_t acsn = 0;
    char acman[kTextMax + 1] = {};

private:
    // The register and sign blocks share this array, 2048 bytes each, so the sign block starts at
    // byte 2048 with no gap.
    unsigned char m_blocks[layout::kRegisterBlockSize + layout::kSignBlockSize];
    unsigned char m_link[layout::kLinkBlockSize];
};
