#include "display/missing_names.h"

#include <cstring>

bool CMissingNames::Missing(const char* name) {
    if (!name || !*name) return false;
    for (auto& n : m_names)
        if (std::strncmp(n, name, kNameMax) == 0) return false;
    for (auto& n : m_names)
        if (!n[0]) {
            std::strncpy(n, name, kNameMax);
            return true;
        }
    // More missing names than slots: the oldest is forgotten (and may be
    // logged again), never a new one left unsaid.
    std::strncpy(m_names[m_next], name, kNameMax);
    m_next = (m_next + 1) % kSlots;
    return true;
}

void CMissingNames::Found(const char* name) {
    if (!name) return;
    for (auto& n : m_names)
        if (n[0] && std::strncmp(n, name, kNameMax) == 0) n[0] = '\0';
}
