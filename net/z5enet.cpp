#include "net/z5enet.h"

#include <cstdio>
#include <cstring>

int CZ5Enet::Address_to_long(const char* text, uint8_t* out) {
    // Parsed whole into a temporary: a malformed text changes nothing.
    uint8_t b[4];
    const char* p = text;
    for (int i = 0; i < 4; i++) {
        if (!p) return 1;
        while (*p == ' ' || *p == '\t') p++;   // as the number reader allows
        if (*p == '-' || *p == '+') return 1;  // "-1" would wrap to a large number
        unsigned v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + unsigned(*p++ - '0');
            if (v > 255) return 1;
        }
        b[i] = uint8_t(v);  // an empty part reads as 0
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
    if (count) *count = m_primaryDns[0] == 0 ? 0 : (m_secondaryDns[0] == 0 ? 1 : 2);
    const uint8_t* a = which == 0 ? m_primaryDns : m_secondaryDns;
    if (a[0] == 0) return "";
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return text;
}

const char* CZ5Enet::GetIPAddress() {
    static char text[16];
    uint8_t a[4];
    if (m_ipCreated) {
        ULONG v = ip.nx_ip_address;
        a[0] = uint8_t(v >> 24), a[1] = uint8_t(v >> 16), a[2] = uint8_t(v >> 8), a[3] = uint8_t(v);
    } else {
        std::memcpy(a, m_ip, 4);
    }
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return text;
}

void CZ5Enet::CopyText(char* field, std::size_t size, const char* text) {
    // A field without room even for the NUL is left alone.
    if (size == 0) return;
    std::size_t n = text ? std::strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}
