#include "display/display_driver.h"

#include <cstdlib>
#include <cstring>

#include "hw/display_logic.h"
#include "hw/regs.h"

bool CDisplayDriver::IsDviSignalPresent() const {
    return (reg_read16(hw::display_logic::kData) & hw::display_logic::kDataDviSignal) != 0;
}

void CDisplayDriver::SetModuleID(const char* name) {
    if (!name) return;
    const char* dash = std::strchr(name, '-');
    std::size_t n = dash ? std::size_t(dash - name) : std::strlen(name);
    if (n > std::size_t(kNameMax)) n = kNameMax;
    std::memcpy(m_logicName, name, n);
    m_logicName[n] = '\0';
    if (dash) m_type |= uint32_t(std::strtoul(dash + 1, nullptr, 10));
}
