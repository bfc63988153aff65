/*
 * Static scanning helpers that keep no state: they cut the host out of a URL, tell names from
 * dotted numbers, and pick values out of header text with strstr and strtol.
 */
#include "diagnostics/http/net_parser.h"

#include <cstdlib>
#include <cstring>

int CNetParser::HttpAddressInURI(const char* uri, char* host, int max) {
    if (!uri || !host || max <= 0) return 0;
    const char* from = std::strstr(uri, "://");
    from = from ? from + 3 : uri;
    std::size_t n = std::strcspn(from, "/:");
    // A max of 16 takes at most 15 characters, leaving one for the zero.
    if (n >= std::size_t(max)) return 0;
    std::memcpy(host, from, n);
    host[n] = 0;
    return 1;
}

int CNetParser::UseDNS(const char* host) {
    for (const char* p = host; p && *p; p++)
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return 1;
    return 0;
}

// Starts at key[1], so the caller has already matched key[0]; on a mismatch position stays
// unchanged.
bool CNetParser::Compare(const char* text, int& position, const char* key, int length) {
    int at = position;
    for (int i = 1; i < length; i++, at++)
        if (text[at] != key[i]) return false;
    position = at;
    return true;
}

namespace {
long NumberAfter(const char* header, const char* key) {
    const char* at = header ? std::strstr(header, key) : nullptr;
    if (!at) return 0;
    long v = std::strtol(at + std::strlen(key), nullptr, 10);
    // Negative numbers become 0, which PollInterval treats like an absent key.
    return v < 0 ? 0 : v;
}
}  // namespace

int CNetParser::PollInterval(const char* header, int dflt) {
    long v = NumberAfter(header, "PollInterval:");
    return v ? int(v) : dflt;
}

bool CNetParser::CFGProcessed(const char* header, bool dflt) {
    const char* at = header ? std::strstr(header, "CFGProcessed:") : nullptr;
    if (!at) return dflt;
    return std::strtol(at + 13, nullptr, 10) != 0;
}
