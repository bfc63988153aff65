/*
 * Gathers the space figures of the card when one is ready, otherwise of the flash, and passes them
 * through the command protocol's static members, which keep their last values when no new ones are
 * stored.
 */
#include "xml/memory_figures.h"

#include "comms/plr_application_layer.h"
#include "xml/doc_store.h"

namespace docmem {

Figures Query() {
    Figures f;
    docstore::FlashSpaceInfo flash;
    bool flashOk = docstore::FlashSpace(&flash);
    if (docstore::IsCardReady()) {
        std::uint64_t total = 0, free = 0;
        if (docstore::CardSpace(&total, &free)) {
            CPlrApplicationLayer::m_nFileSystemAvailableMemory = free;
            CPlrApplicationLayer::m_nFileSystemDeadMemory = 0;
            f.mem = total;
        } else {
            f.haveMem = false;
        }
    } else {
        if (flashOk && flash.changed) {
            CPlrApplicationLayer::m_nFileSystemAvailableMemory = flash.free;
            CPlrApplicationLayer::m_nFileSystemDeadMemory = flash.dead;
        }
        f.mem = kFlashSize;
    }
    f.dmem = CPlrApplicationLayer::m_nFileSystemDeadMemory;
    // Dead space counts as free here: 5000 available and 1000 dead give 6000. On the card dead is
    // 0.
    f.fmem = CPlrApplicationLayer::m_nFileSystemAvailableMemory + f.dmem;
    f.vfmem = flashOk ? flash.volatileFree : 0;
    return f;
}

}  // namespace docmem
