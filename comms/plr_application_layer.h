// Class-wide settings of the sign command protocol's application layer.
#pragma once

#include <cstdint>

class CPlrApplicationLayer {
public:
    // 1: transferred files are stored without the volatile flag.
    static uint8_t m_bUseFlashFileSystem;
    // Memory figures reported to hosts: free and reclaimable bytes of the store in use.
    static uint64_t m_nFileSystemAvailableMemory;
    static uint64_t m_nFileSystemDeadMemory;
};
