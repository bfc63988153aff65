// The CAN peripherals in the whole system: the board started as the image
// starts it, the sensors played on the board's CAN bus, the frames taken by
// the interrupt dispatcher and the peripheral task.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/z5display.h"
#include "fpga_model.h"
#include "fx_card.h"
#include "hw/regs.h"
#include "hw/tfs_header.h"
#include "hw/uic.h"
#include "peripherals/peripheral.h"
#include "platform/monitor.h"
#include "platform/sd/file_system_sd.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "sim_netstack.h"
#include "support/monitor_fixture.h"
#include "tx_api.h"
#include "xml/status_file.h"

extern "C" void tx_application_define(void*);

namespace {

class PeripheralSystem : public montest::Monitor {
protected:
    void SetUp() override {
        flash_bytes_ = 8u * 1024u * 1024u;
        montest::Monitor::SetUp();
        board_ = std::make_unique<sim::Board>();
        board_->attach_sd_card(sim::card_image_path());
        sim::fpga::install();
        sim::monitor::set_end_hook([](sim::monitor::End, int) {});
        // The sign's frames, and the sensors' answers to its temperature polls.
        board_->can().add_tap([this](const sim::CanFrame& f) {
            sent_.push_back(f);
            if (f.id == 0x42101 && f.data.size() == 8 && f.data[0] == 0x00)
                board_->can().deliver({{0x42181, false, {0x40, 1, 1, answer_, 0, 0, 0, 0}}});
        });
        // The board listens on TCP 3001: here on any free host port, as a
        // board elsewhere may hold 3001 itself.
        sim::net::set_port_map({{3001, 0}});
        sim::KernelOptions o;
        o.low_level_init = _tx_initialize_low_level;
        o.application_define = tx_application_define;
        sim::kernel_boot(o);
        sim::run_ticks(300);
    }
    void TearDown() override {
        if (sim::kernel_running()) sim::kernel_shutdown();
        g_FileSystem_SD.Close();
        sim::fpga::uninstall();
        board_.reset();
        montest::Monitor::TearDown();
    }
    std::string flash_text(const char* name) {
        tfshdr* h = mon_tfsstat(name);
        return h ? std::string(reinterpret_cast<const char*>(tfs::data(h)), tfs::size(h)) : "<none>";
    }
    std::unique_ptr<sim::Board> board_;
    std::vector<sim::CanFrame> sent_;
    uint8_t answer_ = 25;
};

TEST_F(PeripheralSystem, ThreeFramesBehindOneInterruptAreAllHandled) {
    sent_.clear();
    // Three commands from the temperature node at once: one interrupt edge.
    board_->can().deliver({{0x42181, false, {0x01, 1, 1, 0, 0, 0, 0, 0}},
                           {0x42181, false, {0x02, 1, 1, 0, 0, 0, 0, 0}},
                           {0x42181, false, {0x03, 1, 1, 0, 0, 0, 0, 0}}});
    sim::run_ticks(5);
    ASSERT_EQ(sent_.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(sent_[i].id, 0x42101u);
        EXPECT_EQ(sent_[i].data, (std::vector<uint8_t>{uint8_t(0xC1 + i), 1, 1, 0, 0, 0, 0, 0}));
    }
    EXPECT_EQ(board_->can().waiting(), 0u);
}

TEST_F(PeripheralSystem, ATemperatureAnsweredToThePollShowsInStatus) {
    g_Peripheral.Poll(1, 0x42101, 0, 0);
    sim::run_ticks(5);
    EXPECT_EQ(g_Peripheral.Temperature().GetCelsiusTemp(), 25);
    ASSERT_EQ(g_StatusFile.ToFile(nullptr, 0), 1);
    EXPECT_NE(flash_text("STATUS.XML").find(" temp=\"25\" "), std::string::npos) << flash_text("STATUS.XML");
    // The reading makes the next poll skip its request.
    sent_.clear();
    g_Peripheral.Poll(1, 0x42101, 0, 0);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(PeripheralSystem, TheIOBoardContactPutsTheDisplayBackOnce) {
    g_Display.SetMode(5, 0, 0);
    for (int i = 0; i < 3; i++) board_->can().deliver({{0x422AF, false, {0x40, 1, 1, 0x01, 0, 0, 0, 0}}});
    sim::run_ticks(20);
    EXPECT_EQ(g_Display.GetMode(), 0);
    EXPECT_EQ(g_Display.GetModeSource(), 3);
    EXPECT_NE(flash_text("SYSTEM.XML").find("<DSP mod=\"0\" tp=\"0\" src=\"3\"/>"), std::string::npos)
        << flash_text("SYSTEM.XML");
    EXPECT_TRUE(g_Peripheral.IOBoard().IsEnclosureOpen());
}

TEST_F(PeripheralSystem, WithoutAnInterruptTheTaskStillLooksEvery1500Ticks) {
    dcr_write(hw::uic::kEr, dcr_read(hw::uic::kEr) & ~hw::uic::kCan);
    sent_.clear();
    board_->can().deliver({{0x42181, false, {0x05, 1, 1, 0, 0, 0, 0, 0}}});
    // The schedule's own polls go out meanwhile; only the acknowledgement
    // of the waiting frame tells that the task looked.
    auto acks = [this] {
        int n = 0;
        for (const sim::CanFrame& f : sent_) n += f.id == 0x42101 && !f.data.empty() && f.data[0] == 0xC5;
        return n;
    };
    sim::run_ticks(100);
    EXPECT_EQ(acks(), 0);
    sim::run_ticks(1500);
    EXPECT_EQ(acks(), 1);
}

}  // namespace
