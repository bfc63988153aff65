// Class-wide settings of the sign command protocol's application layer.
#pragma once

#include <cstdint>

class CPlrApplicationLayer {
public:
    // 1: transferred files are stored without the volatile flag.
    static uint8_t m_bUseFlashFileSystem;
};
