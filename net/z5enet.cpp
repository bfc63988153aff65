#include "net/z5enet.h"

#include <cstdio>
#include <cstring>


int CZ5Enet::Address_to_long(const char* text, uint8_t* out) {
    uint8_t b[4];
    const char* p = text;
    for (int i = 0; i < 4; i++) {
        if (!p || *p < '0' || *p > '9') return 1;
        unsigned v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + unsigned(*p++ - '0');
            if (++digits > 3 || v > 255) return 1;
        }
        b[i] = uint8_t(v);
        if (i < 3 && *p++ != '.') return 1;
    }
    if (*p) return 1;
    if (out) std::memcpy(out, b, 4);
    return 0;
}

int CZ5Enet::SetDnsAddress(const char* text, uint8_t which) {
    return Address_to_long(text, which == 0 ? m_primaryDns : m_secondaryDns);
}

const char* CZ5Enet::GetDnsAddress(uint8_t* count, uint8_t which) {
    static char text[16];
    if (count) {
        *count = m_primaryDns[0] == 0 ? 0 : (m_secondaryDns[0] == 0 ? 1 : 2);
        if (*count == 0) return "";
    }
    const uint8_t* a = which == 0 ? m_primaryDns : m_secondaryDns;
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return text;
}

const char* CZ5Enet::GetIPAddress() {
    static char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", m_ip[0], m_ip[1], m_ip[2], m_ip[3]);
    return text;
}

void CZ5Enet::CopyText(char* field, std::size_t size, const char* text) {
    std::size_t n = text ? std::strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}
