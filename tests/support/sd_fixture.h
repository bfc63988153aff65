// The SD card driver against the board's card slot: a fresh data folder with
// the default card image, the monitor for console lines, and a kernel in
// virtual time whose one thread runs the test body.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fx_card.h"
#include "platform/monitor.h"
#include "platform/sd/sd_card.h"
#include "sim_board.h"
#include "sim_host.h"
#include "sim_kernel.h"
#include "sim_monitor.h"
#include "sim_sd.h"
#include "support/scenario.h"

extern "C" void _tx_initialize_low_level(void);

namespace sdtest {

constexpr uint32_t kPartition = 233;

// Seeded file contents that show any misplaced or lost byte.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

class Rig : public scenario::Kernel {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/signfw-sd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        sim::set_data_dir(dir_);
        sim::monitor::Settings s;
        s.console = "none";
        s.flash_bytes = 1024 * 1024;
        sim::monitor::power_on(s);
        sim::monitor::set_console_sink([this](char c) { console_ += c; });
        ASSERT_EQ(0, monConnect());
        image_ = sim::card_image_path();
        ASSERT_EQ(sim::image_ensure_default(image_), FX_SUCCESS);
        board_ = std::make_unique<sim::Board>();
        slot_ = std::make_unique<sim::SdSlot>(image_, board_->dma());
        g_byEnableSmartCacheDebug = 0;
        sd_format_state = 0;
    }
    void TearDown() override {
        scenario::Kernel::TearDown();
        slot_.reset();
        board_.reset();
        sim::monitor::power_off();
        sim::monitor::set_console_sink(nullptr);
        std::string cmd = "rm -rf " + dir_;
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }

    // Runs `body` on a kernel thread (with the interrupt entries installed)
    // until it returns.
    void run(std::function<void()> body, std::function<void()> also = nullptr) {
        done_ = false;
        body_ = std::move(body);
        also_ = std::move(also);
        boot(
            [this] {
                scenario::spawn("sd test", 10, 10, [this] {
                    body_();
                    done_ = true;
                });
                if (also_) scenario::spawn("sd other", 9, 9, also_);
            },
            _tx_initialize_low_level);
        for (int i = 0; i < 100000 && !done_; ++i) sim::run_ticks(100);
        ASSERT_TRUE(done_) << "test body never finished";
    }

    UINT mount() {
        return fx_media_open(&media_, "SD CARD", _fx_sd_card_driver, &ctx_, cache_.data(), ULONG(cache_.size()));
    }
    // One driver request straight into the driver.
    UINT request(UINT req, ULONG sector = 0, ULONG count = 0, UCHAR* buffer = nullptr) {
        media_.fx_media_driver_request = req;
        media_.fx_media_driver_logical_sector = sector;
        media_.fx_media_driver_sectors = count;
        media_.fx_media_driver_buffer = buffer;
        media_.fx_media_driver_info = &ctx_;
        media_.fx_media_driver_status = 0xFFFF;
        _fx_sd_card_driver(&media_);
        return media_.fx_media_driver_status;
    }
    bool console_has(const std::string& line) const { return console_.find(line) != std::string::npos; }
    size_t console_count(const std::string& line) const {
        size_t n = 0;
        for (size_t at = console_.find(line); at != std::string::npos; at = console_.find(line, at + 1)) ++n;
        return n;
    }
    sim::SdCard& card() { return slot_->card; }
    sim::SdHost& host() { return slot_->host; }

    std::string dir_, image_, console_;
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<sim::SdSlot> slot_;
    FX_MEDIA media_{};
    SD_CARD_CONTEXT ctx_{};
    std::vector<UCHAR> cache_ = std::vector<UCHAR>(32 * 1024);
    bool done_ = false;
    std::function<void()> body_, also_;
};

}  // namespace sdtest
