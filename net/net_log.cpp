/*
 * Formats event-log entries in a fixed stack buffer and turns a MAC address's text into six bytes.
 */
#include "net/net_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "xml/log_manager.h"

namespace netlog {

void Log(unsigned char type, const char* format, ...) {
    char text[kLogTextMax + 1];
    va_list ap;
    va_start(ap, format);
    // Longer text is cut to kLogTextMax characters; vsnprintf still ends it with a NUL.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_Log.AddEntry(type, text);
}

bool ParseMac(const char* text, uint8_t out[6]) {
    if (!text || std::strlen(text) != 17) return false;
    for (int i = 0; i < 17; i++) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (i % 3 == 2 ? c != ':' : !hex) return false;
    }
    // Setting bit 0x20 folds capitals to small letters, so 'B' gives 11; it relies on the digits
    // checked above.
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (int i = 0; i < 6; i++) out[i] = uint8_t(nib(text[i * 3]) << 4 | nib(text[i * 3 + 1]));
    return true;
}

}  // namespace netlog
