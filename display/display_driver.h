// The display output driver: the logic file it loads and the module type.
#pragma once

#include <cstdint>

class CDisplayDriver {
public:
    static constexpr int kNameMax = 110;
    virtual ~CDisplayDriver() = default;

    // Takes the logic file name up to its first '-'; the number after the
    // '-' is ORed into the module type.
    void SetModuleID(const char* name);
    const char* GetDisplayDriverVersion() const { return m_logicName; }
    uint32_t GetType() const { return m_type; }
    void Configure(int32_t dviX, int32_t dviY) {
        m_dviX = dviX;
        m_dviY = dviY;
    }

    // Display logic register whose bit 4 reports a DVI input signal.
    bool IsDviSignalPresent() const;
    // The module memory map of a face.
    uint32_t GetMemoryMap(int face) const { return face == 0 ? m_memoryMap : 0; }
    void SetMemoryMap(uint32_t map) { m_memoryMap = map; }

private:
    uint32_t m_memoryMap = 0;
    char m_logicName[kNameMax + 1] = {};
    uint32_t m_type = 0;
    int32_t m_dviX = 0, m_dviY = 0;
};
