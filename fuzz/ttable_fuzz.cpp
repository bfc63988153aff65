// Any bytes as TRANSLATIONTABLE.HEX, loaded into the board's display link:
// the loader ends with one of its statuses, and only a table that passed
// whole reaches the link (translation load control 17 then 18, and the word
// count it wrote matches the words sent); anything else leaves the link
// untouched. The same bytes stored compressed are refused unread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "diagnostics/system/arvane_translation.h"
#include "display/display_driver.h"
#include "hw/display_link.h"
#include "platform/monitor.h"
#include "platform/tfs_compression.h"
#include "sim_board.h"
#include "sim_monitor.h"
#include "support/check.h"
#include "support/flash_store.h"

namespace {

constexpr uint32_t kFlashBytes = 256 * 1024;
constexpr char kName[] = "TRANSLATIONTABLE.HEX";

sim::Board* g_board = nullptr;
CDisplayDriver* g_driver = nullptr;
std::vector<uint8_t> g_output;

struct Polling : CDisplayLinkPolling {
    int states = 0;
    void Set_Polling_State(unsigned char) override { states++; }
} g_polling;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseFlashFolder("ttable");
    fuzzsupport::PowerOnFlash(kFlashBytes);
    g_board = new sim::Board;
    g_driver = new CDisplayDriver;
    g_driver->SetHooks({[](const char*) { return 1; }, nullptr});
    g_output.assign(CDisplayDriver::OutputBufferSize(8, 8, 24), 0);
    // Sets the link's bus bank up.
    g_driver->Configure(g_output.data(), 8, 8, 24, 220, 0, 0, nullptr, 0, 0, g_output.size());
    sim::monitor::power_off();
    return 0;
}

namespace {

// The bytes stored compressed, as `tools/tfs add --flags c` stores them: the
// loader refuses the file before it touches the link or the watchdog.
void LoadPacked(const uint8_t* data, size_t size) {
    fuzzsupport::EmptyFlashFolder();
    fuzzsupport::PowerOnFlash(kFlashBytes);
    mon_tfsctrl(mon::kCtrlPack, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));
    if (mon_tfsadd(kName, nullptr, "c", data, int(size)) == 0) {
        sim::DisplayLink& link = g_board->display_link();
        link.reset();
        CArvaneTranslation table;
        table.Attach(g_driver, &g_polling, nullptr);
        FUZZ_CHECK(table.SendTranslationTable(kName, 3) == 2, "a compressed table is refused");
        FUZZ_CHECK(link.writes() == 0, "the link is left as it was");
    }
    sim::monitor::power_off();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 128 * 1024) return 0;
    LoadPacked(data, size);
    fuzzsupport::EmptyFlashFolder();
    fuzzsupport::PowerOnFlash(kFlashBytes);
    if (mon_tfsadd(kName, nullptr, "", data, int(size)) != 0) {
        sim::monitor::power_off();
        return 0;
    }
    sim::DisplayLink& link = g_board->display_link();
    link.reset();
    g_polling.states = 0;
    CArvaneTranslation table;
    table.Attach(g_driver, &g_polling, nullptr);
    const unsigned char status = table.SendTranslationTable(kName, 3);
    FUZZ_CHECK(status <= 3, "a status of the loader");
    FUZZ_CHECK(status == table.Status(), "the status is kept");
    if (status == 0) {
        FUZZ_CHECK(link.link_controls() == (std::vector<uint32_t>{17, 18}), "one load, ended");
        FUZZ_CHECK(link.reg(hw::display_link::kTranslationCount) == link.translation().words, "the words counted");
    } else {
        FUZZ_CHECK(link.writes() == 0, "a refused table leaves the link as it was");
        FUZZ_CHECK(g_polling.states == 0, "no MLC configuration");
    }
    sim::monitor::power_off();
    return 0;
}
