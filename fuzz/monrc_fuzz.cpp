// The boot monitor's start-up script built from a CONFIG.XML a host sends:
// the first input byte picks which network variables the monitor holds
// (valid, malformed or unset), the rest is the file. Whatever the text, the
// script holds only whole "set NAME value" lines of printable values, and a
// refusal leaves the output untouched and says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comms/file_transfer.h"

namespace {

uint8_t g_pick = 0;

const char* Env(const char* name) {
    static const char* const kValues[] = {nullptr, "10.1.1.5", "10.1.1", "255.0.0.0\nset X 1"};
    if (std::strcmp(name, "ETHERADD") == 0) return "00:50:c2:00:00:01";
    int shift = std::strcmp(name, "IPADD") == 0 ? 0 : std::strcmp(name, "NETMASK") == 0 ? 2 : 4;
    return kValues[(g_pick >> shift) & 3];
}

bool WholeLines(const char* s) {
    while (*s) {
        if (std::strncmp(s, "set ", 4) != 0) return false;
        const char* end = std::strstr(s, "\r\n");
        if (!end) return false;
        for (const char* p = s; p < end; p++)
            if (*p < 0x20 || *p > 0x7E) return false;
        s = end + 2;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    g_pick = data[0];
    // An exact copy, so a read past the text is caught.
    std::string xml(reinterpret_cast<const char*>(data + 1), size - 1);
    char* text = new char[size];
    std::memcpy(text, xml.data(), xml.size());
    char out[2048];
    std::memset(out, 'u', sizeof out);
    std::string refusal;
    bool ok = BuildMonrc(text, xml.size(), &Env, out, sizeof out, &refusal);
    delete[] text;
    if (ok) {
        if (!refusal.empty() || std::strncmp(out, "set ETHERADD ", 13) != 0 || !WholeLines(out)) std::abort();
    } else {
        if (refusal.empty() || out[0] != 'u') std::abort();
    }
    return 0;
}
