// Any bytes as a gamma table file, at the highest verbosity: nothing is read
// beyond the text (the buffer ends exactly there), the result is one of the
// file results, the load is always closed and no more values are written
// than the text could hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "diagnostics/drivers/gamma.h"
#include "hw/display_link.h"
#include "hw/ebc.h"
#include "hw/regs.h"
#include "sim_board.h"
#include "support/check.h"
#include "support/flash_store.h"

namespace {

sim::Board& Board() {
    static sim::Board* board = [] {
        fuzzsupport::UseFlashFolder("gamma");
        fuzzsupport::PowerOnFlash();
        auto* b = new sim::Board();
        dcr_write(hw::ebc::kConfigAddress, hw::ebc::kBank6Config);
        dcr_write(hw::ebc::kConfigData, hw::ebc::kBank6ConfigDisplayLink);
        dcr_write(hw::ebc::kConfigAddress, hw::ebc::kBank6Access);
        dcr_write(hw::ebc::kConfigData, hw::ebc::kBank6AccessDisplayLink);
        return b;
    }();
    return *board;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    sim::DisplayLink& link = Board().display_link();
    link.reset();
    reg_write32(hw::display_link::kLinkControl, hw::display_link::kLinkGammaLoadStart);
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);
    for (unsigned char verbosity : {0, 4}) {
        int r = CGamma().SendGammaTableText(text.get(), size, verbosity);
        FUZZ_CHECK(r == CGamma::kFileError || r == CGamma::kFileDone, "result");
        FUZZ_CHECK(!link.link_controls().empty() && link.link_controls().back() == hw::display_link::kLinkLoadEnd,
                   "the load is closed");
        // A value takes four characters of a record of at least eleven.
        FUZZ_CHECK(link.gamma_table().size() <= size / 4 + 1, "values come from the text");
    }
    return 0;
}
