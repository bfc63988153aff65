// The older SD-card console commands on a RAM card, with what they print.
#include <gtest/gtest.h>

#include <string>

#include "platform/sd/sd_terminal.h"
#include "support/fat_fixture.h"
#include "support/monitor_fixture.h"

namespace {

// Runs the commands directly on a FAT16 volume held in memory. The monitor fixture collects what
// they print in console_, and its set-up has to come before the card is opened and its tear-down
// after the card is closed.
class Terminal : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        ASSERT_EQ(FX_SUCCESS, card.open());
    }
    void TearDown() override {
        card.close();
        montest::Monitor::TearDown();
    }
    // Returns the output since the last call and empties it, so each check sees only what the
    // commands in between printed.
    std::string Take() {
        std::string s = console_;
        console_.clear();
        return s;
    }
    fattest::Card card{fattest::fat16_layout()};
    FX_MEDIA* m = &card.media;
};

TEST_F(Terminal, ListRenameRemoveAndDirectories) {
    ASSERT_EQ(FX_SUCCESS, card.put("A.TXT", {1, 2, 3}));
    sd_terminal_mkdir(m, "MSG");
    EXPECT_EQ("", Take());
    sd_terminal_sd_ls(m);
    const std::string listing = Take();
    EXPECT_NE(std::string::npos, listing.find("A.TXT\n")) << listing;
    EXPECT_NE(std::string::npos, listing.find("MSG\n")) << listing;

    sd_terminal_rename(m, "A.TXT", "B.TXT");
    EXPECT_EQ("renaming A.TXT to B.TXT\r\n", Take());
    UINT st = 0;
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), card.get("B.TXT", &st));
    // The first rename already took A.TXT away, so the second finds no such file. The command
    // announces itself before it tries, hence both lines.
    sd_terminal_rename(m, "A.TXT", "C.TXT");
    EXPECT_EQ("renaming A.TXT to C.TXT\r\nfx_file_rename error:0x04\r\n", Take());

    sd_terminal_sd_rm(m, "B.TXT");
    EXPECT_EQ("", Take());
    card.get("B.TXT", &st);
    EXPECT_NE(FX_SUCCESS, st);
    sd_terminal_sd_rm(m, "B.TXT");
    EXPECT_EQ("fx_file_delete: error:0x04, filename:B.TXT\n", Take());

    // In MSG, a new file lands there.
    sd_terminal_cd(m, "MSG");
    // put() follows the current directory that cd has just set; the later look-up by full path
    // from the root confirms where the file went.
    ASSERT_EQ(FX_SUCCESS, card.put("IN.TXT", {9}));
    list_directory_contents(m);
    EXPECT_NE(std::string::npos, Take().find("IN.TXT\n"));
    sd_terminal_cd(m, "\\");
    card.get("MSG\\IN.TXT", &st);
    EXPECT_EQ(FX_SUCCESS, st);

    sd_terminal_mkdir(m, "MSG");
    EXPECT_EQ("fx_directory_create error:0x0B\r\n", Take());
    sd_terminal_rmdir(m, "NONE");
    EXPECT_EQ("fx_directory_remove error:0x04\r\n", Take());
    // FileX removes only empty directories, so the file has to go first.
    sd_terminal_sd_rm(m, "MSG\\IN.TXT");
    sd_terminal_rmdir(m, "MSG");
    EXPECT_EQ("", Take());
    sd_terminal_sd_ls(m);
    EXPECT_EQ(std::string::npos, Take().find("MSG"));
}

}  // namespace
