#include "comms/ertd_outlets.h"

#include <cstring>

#include "comms/ertd_command_layer.h"
#include "hw/tfs_header.h"
#include "platform/monitor.h"

bool CERTDOutlets::FlashFind(const char* name, char* found, size_t size) {
    for (tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h)) {
        // The header's name field, whether or not a NUL ends it.
        char n[tfs::kNameBytes + 1] = {};
        std::memcpy(n, tfs::name(h), tfs::kNameBytes);
        if (!CERTDCommandLayer::NCSensitiveCmp(n, name)) continue;
        if (std::strlen(n) >= size) return false;
        std::strcpy(found, n);
        return true;
    }
    return false;
}

// Images without the global objects keep the stand-alone outlets.
__attribute__((weak)) CERTDOutlets* BoardERTDOutlets() { return nullptr; }

CERTDOutlets* ResolveERTDOutlets(CERTDOutlets* given) {
    static CERTDOutlets standalone;
    if (!given) given = BoardERTDOutlets();
    return given ? given : &standalone;
}
