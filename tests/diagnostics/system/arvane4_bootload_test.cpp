// Node boot loads through the link's boot-load FIFO: the passes of a small
// image, what the display is left in and what Bootload_Complete restores,
// bad images that send nothing, a refused second load, the status requests
// by node type, and one pass against objcopy's reading of the image.
#include "diagnostics/system/arvane4_bootload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/system/arvane_translation.h"
#include "display_link_load_fixture.h"
#include "hw/display_link.h"

namespace dk = hw::display_link;
using linktest::Printed;
using linktest::Watchdog;

namespace {

constexpr char kImage[] = "NODE.HEX";
// Sixteen data bytes make four words, and the four bytes of the type 05 record are sent as a fifth
// one. With the line ends the text is 45 + 21 + 13 = 79 bytes, the size printed by the loader.
const std::string kExample =
    ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
    ":04000005DEADBEEFBF\r\n"
    ":00000001FF\r\n";

// Builds one Intel HEX line. The count is a single byte, so the data may have at most 255 bytes.
std::string Record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), type};
    body.insert(body.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : body) sum = uint8_t(sum + b);
    // The checksum is the negated sum, so that all bytes of a record add up to 0 modulo 256: an
    // empty record of type 1 at address 0 sums to 1 and ends in FF.
    body.push_back(uint8_t(-sum));
    std::string line = ":";
    char hex[3];
    for (uint8_t b : body) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\r\n";
}

class Bootload : public linktest::Link {
protected:
    void SetUp() override {
        linktest::Link::SetUp();
        table_.Attach(&driver_, &polling_, &linktest::Print);
        // The loader gets a pointer to the table, because finishing a load puts the table's
        // outputs back. The table is declared before the loader and is therefore destroyed after
        // it.
        loader_.Attach(&driver_, &table_, &polling_, &linktest::Print);
    }
    CArvaneTranslation table_;
    CArvane4Bootload loader_;
};

TEST_F(Bootload, TheExampleImageGoesInTenPassesOfTheFixedWordCount) {
    driver_.Set_Arvane4_Dimming(0x80);
    Store(kImage, kExample);
    loader_.Send_Bootloader_Frames(kImage, 2);

    std::vector<uint32_t> pass = {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F, 0xDEADBEEF};
    // The five image words are followed by all ones up to the fixed count, and each of the ten
    // passes carries this same sequence.
    pass.resize(dk::kBootPassWords, 0xFFFFFFFF);
    const auto& passes = link().boot_passes();
    ASSERT_EQ(passes.size(), 10u);
    for (const auto& p : passes) {
        EXPECT_EQ(p.words, uint64_t(dk::kBootPassWords));
        EXPECT_EQ(p.digest, sim::DisplayLink::digest_of(pass));
        EXPECT_EQ(p.head, std::vector<uint32_t>(pass.begin(), pass.begin() + sim::DisplayLink::kKeepWords));
    }
    std::vector<uint32_t> control;
    // Each pass leaves a 1 and a 3 in the control log, and one more 1 closes the load, 21 entries
    // in all. The 0 is written later, by Bootload_Complete.
    for (int i = 0; i < 10; i++) control.insert(control.end(), {1, 3});
    control.push_back(1);
    EXPECT_EQ(link().boot_control_log(), control);
    EXPECT_EQ(Watchdog(), (std::vector<int>{0, 1}));
    EXPECT_EQ(polling_.states, (std::vector<int>{2}));
    // Sending the passes does not end the load. It stays open, with the display in its boot-load
    // form, until Bootload_Complete is called.
    EXPECT_TRUE(loader_.Loading());
    // The display in boot-load form.
    EXPECT_EQ(reg(dk::kOutputStart0), 0x01000000u);
    EXPECT_EQ(reg(dk::kOutputStart1), 0x01000000u);
    EXPECT_EQ(reg(dk::kOutputEnd0), 0x3FFFEu);
    EXPECT_EQ(reg(dk::kOutputEnd1), 0x3FFFEu);
    EXPECT_EQ(link().header(0)[5], 256) << "frame type";
    EXPECT_EQ(link().header(0)[8], 0) << "dimming";
    EXPECT_EQ(reg(dk::kControl) & 3u, 3u) << "gamma and pseudo-random off";
    EXPECT_EQ(Printed(), "\rBL File Opened:NODE.HEX\t\tFile Size:79\n\rBootload Send Complete..\n\r");

    loader_.Bootload_Complete();
    EXPECT_EQ(link().boot_control_log().back(), 0u);
    // The one dimming byte 0x80 appears in both halves of the header word.
    EXPECT_EQ(link().header(0)[8], 0x8080) << "dimming restored";
    EXPECT_EQ(link().header(1)[5], 1) << "frame type";
    EXPECT_EQ(reg(dk::kControl) & 3u, 0u) << "gamma and pseudo-random on";
    EXPECT_EQ(reg(dk::kOutputStart0), 0u) << "outputs from the table (none loaded)";
    EXPECT_FALSE(loader_.Loading());
}

TEST_F(Bootload, CompleteRestoresTheTablesOutputs) {
    Store("TRANSLATIONTABLE.HEX",
          linktest::MakeTable(R"({"ports": [{"port": 0, "start": 32, "end": 64}], "data": [7]})"));
    // The table has to be loaded first, since its port settings are what Bootload_Complete goes
    // back to. With no table the start register ends up as 0, as in the test before.
    ASSERT_EQ(0, table_.SendTranslationTable("TRANSLATIONTABLE.HEX", 0));
    Store(kImage, kExample);
    loader_.Send_Bootloader_Frames(kImage, 0);
    EXPECT_EQ(reg(dk::kOutputEnd0), 0x3FFFEu);
    loader_.Bootload_Complete();
    // The start of 32 is 0x20 in the low part, with the same upper bit that the boot-load form had
    // set; the end is the plain 64.
    EXPECT_EQ(reg(dk::kOutputStart0), 0x01000020u);
    EXPECT_EQ(reg(dk::kOutputEnd0), 64u);
}

TEST_F(Bootload, ABadImageSendsNothing) {
    driver_.Set_Arvane4_Dimming(0x40);
    struct Case {
        const char* what;
        const char* file;
        std::string text;
        const char* printed;
    } cases[] = {
        {"bad checksum", kImage, ":10000000000102030405060708090A0B0C0D0E0F77\r\n:00000001FF\r\n",
         "Record Checksum Exp: 77 Calc: 78\n\rHex File Error\n\r"},
        {"LF only", kImage, ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\r\n",
         "No new line at end of record\n\rLength: 10 Addr: 0 Type: 0\n\rHex File Error\n\r"},
        {"missing file", "NONE.HEX", "", "File Not Found\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty text means the file is not stored at all, which makes the missing-file case.
        if (!c.text.empty()) Store(c.file, c.text);
        Printed().clear();
        // Output and link records are cleared for each case, so the zero counts below belong to
        // this load alone.
        link().reset();
        loader_.Send_Bootloader_Frames(c.file, 1);
        EXPECT_EQ(Printed(), c.printed);
        EXPECT_TRUE(link().boot_passes().empty());
        EXPECT_TRUE(link().boot_control_log().empty());
        // The first write may come only after the image has been found good, as a load broken off
        // halfway would leave the display in boot-load form.
        EXPECT_EQ(link().writes(), 0u) << "nothing reached the link";
        EXPECT_TRUE(polling_.states.empty());
        EXPECT_FALSE(loader_.Loading());
        EXPECT_EQ(driver_.Arvane4_Dimming(), 0x40);
    }
}

TEST_F(Bootload, ACompressedImageIsRefusedUnread) {
    driver_.Set_Arvane4_Dimming(0x40);
    StorePacked(kImage, kExample);
    link().reset();
    Watchdog().clear();
    loader_.Send_Bootloader_Frames(kImage, 1);
    EXPECT_EQ(Printed(), "Compressed File Refused\n\r");
    EXPECT_EQ(link().writes(), 0u) << "nothing reached the link";
    EXPECT_TRUE(Watchdog().empty());
    EXPECT_FALSE(loader_.Loading()) << "the next load is taken";
    EXPECT_EQ(driver_.Arvane4_Dimming(), 0x40);
    // The same name now holds the plain image, and the load goes through, so the refusal left no
    // state behind.
    Store(kImage, kExample);
    loader_.Send_Bootloader_Frames(kImage, 0);
    EXPECT_EQ(link().boot_passes().size(), size_t(dk::kBootPasses));
}

TEST_F(Bootload, ASecondLoadWhileNodesAreAskedIsRefused) {
    driver_.Set_Arvane4_Dimming(0x60);
    Store(kImage, kExample);
    loader_.Send_Bootloader_Frames(kImage, 1);
    Printed().clear();
    link().reset();
    // The first load has been sent but not completed, so this one must be turned away before it
    // touches the link.
    loader_.Send_Bootloader_Frames(kImage, 1);
    EXPECT_EQ(Printed(), "Bootload In Progress.. Refused\n\r");
    EXPECT_EQ(link().writes(), 0u);
    loader_.Bootload_Complete();
    // The first load saved 0x60 and set the dimming to 0. Had the refused load saved it again, the
    // 0 would have replaced the 0x60 and would be restored here.
    EXPECT_EQ(driver_.Arvane4_Dimming(), 0x60) << "the dimming before the first load";
}

TEST_F(Bootload, LongRecordsShortWordsAndOverlongImages) {
    // A 6-byte record: its second word takes two bytes of the filling.
    Store(kImage, Record(0, 0, {1, 2, 3, 4, 5, 6}) + Record(1, 0, {}));
    loader_.Send_Bootloader_Frames(kImage, 0);
    ASSERT_EQ(link().boot_passes().size(), 10u);
    EXPECT_EQ(link().boot_passes()[0].head[0], 0x01020304u);
    // The bytes 5 and 6 fill the upper half of the second word, and the missing lower half is
    // taken from the all-ones filling.
    EXPECT_EQ(link().boot_passes()[0].head[1], 0x0506FFFFu);
    loader_.Bootload_Complete();

    // More words than a pass holds: all of them, no fill.
    std::string big;
    const uint32_t words = dk::kBootPassWords + 3;
    std::vector<uint8_t> chunk(252, 0x11);
    // Each record carries 252 bytes, or 63 words. All of them give address 0, yet the words must
    // follow one another, so it is the order of the records that places them. No end record is
    // added, and the image is still taken.
    for (uint32_t w = 0; w < words; w += 63) big += Record(0, 0, chunk);
    Store(kImage, big);
    link().reset();
    loader_.Send_Bootloader_Frames(kImage, 0);
    ASSERT_EQ(link().boot_passes().size(), 10u);
    // The loop writes whole records, so the word count is rounded up to the next multiple of 63.
    const uint64_t sent = (words + 62) / 63 * 63;
    EXPECT_EQ(link().boot_passes()[9].words, sent);
    EXPECT_EQ(link().boot_passes()[9].head.back(), 0x11111111u);
}

TEST_F(Bootload, StatusRequestsWalkTheChosenNodeTypeOfEachEnabledPort) {
    Store("TRANSLATIONTABLE.HEX", linktest::MakeTable(R"({"ports": [{"port": 0, "mlcs": 2, "panels": 1},
                                            {"port": 1, "enabled": false, "mlcs": 3}], "data": [1]})"));
    ASSERT_EQ(0, table_.SendTranslationTable("TRANSLATIONTABLE.HEX", 0));
    loader_.Set_Diag_Node_Type(CArvane4Bootload::kMlcs);
    // A call returns 1 when a node was asked, 0 when none was asked this time, and 2 when all
    // ports have been gone through. A caller therefore repeats the call until it gets 2.
    EXPECT_EQ(1, loader_.Bootload_Node_Status_Request());
    polling_.refuse = 1;
    EXPECT_EQ(0, loader_.Bootload_Node_Status_Request()) << "refused: asked again";
    EXPECT_EQ(1, loader_.Bootload_Node_Status_Request());
    EXPECT_EQ(0, loader_.Bootload_Node_Status_Request()) << "port 0 done";
    EXPECT_EQ(0, loader_.Bootload_Node_Status_Request()) << "port 1 disabled";
    EXPECT_EQ(2, loader_.Bootload_Node_Status_Request()) << "all ports";
    using R = std::tuple<int, int, int>;
    // Three calls tried to ask, but the refused one left no entry, and the node it was meant for
    // was asked by the next call.
    EXPECT_EQ(polling_.requests, (std::vector<R>{{2, 0, 0}, {2, 0, 1}}));

    // Repeater cards: none on port 0 (all ones), so it finishes at once.
    polling_.requests.clear();
    // After a 2 the walk begins again at port 0, so no reset is needed between node types.
    loader_.Set_Diag_Node_Type(CArvane4Bootload::kRepeaterCards);
    EXPECT_EQ(0, loader_.Bootload_Node_Status_Request());
    EXPECT_EQ(0, loader_.Bootload_Node_Status_Request());
    EXPECT_EQ(2, loader_.Bootload_Node_Status_Request());
    EXPECT_TRUE(polling_.requests.empty());
    // An unknown type asks nothing and does not move on.
    loader_.Set_Diag_Node_Type(9);
    EXPECT_EQ(0, loader_.Bootload_Node_Status_Request());
    EXPECT_EQ(0, loader_.Bootload_Node_Status_Request());
    loader_.Set_Diag_Node_Type(CArvane4Bootload::kPanelControllers);
    // The two calls with the unknown type left the walk at port 0, so the first panel controller
    // there is asked now.
    EXPECT_EQ(1, loader_.Bootload_Node_Status_Request());
    EXPECT_EQ(polling_.requests, (std::vector<R>{{1, 0, 0}}));
}

TEST_F(Bootload, OnePassBeforeTheFillIsWhatObjcopyReadsFromTheImage) {
    if (std::system("objcopy --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no objcopy";
    // The fixed seed gives the same image on each run, so a failure can be repeated.
    std::mt19937 rng(47);
    std::string image;
    std::vector<uint8_t> all;
    // 2048 bytes in records of 32 make 64 records and 512 words.
    for (uint16_t at = 0; at < 2048; at += 32) {
        std::vector<uint8_t> d(32);
        for (uint8_t& b : d) b = uint8_t(rng());
        all.insert(all.end(), d.begin(), d.end());
        image += Record(0, at, d);
    }
    image += Record(1, 0, {});
    Store(kImage, image);
    loader_.Send_Bootloader_Frames(kImage, 0);
    ASSERT_FALSE(link().boot_passes().empty());
    const auto& head = link().boot_passes()[0].head;

    // mkdtemp replaces the X characters in place, so the name must be a writable array and not a
    // string literal.
    char dir[] = "/tmp/signfw-objcopy-XXXXXX";
    std::string d = mkdtemp(dir);
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // objcopy opens it.
    std::ofstream(d + "/i.hex", std::ios::binary) << image;
    std::string pass;
    // Words are taken apart from the highest byte down, so 0x00010203 becomes 00 01 02 03, the
    // order in the image. The simulated link must keep at least 513 words of a pass, as the word
    // after these is checked too.
    for (std::size_t i = 0; i < all.size() / 4; i++)
        for (int s = 24; s >= 0; s -= 8) pass += char(head[i] >> s);
    std::ofstream(d + "/pass.bin", std::ios::binary) << pass;
    std::string cmd =
        "objcopy -I ihex -O binary " + d + "/i.hex " + d + "/o.bin && cmp " + d + "/o.bin " + d + "/pass.bin";
    // The status is 0 only if objcopy succeeded and cmp then found both files identical.
    EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
    EXPECT_EQ(head[all.size() / 4], 0xFFFFFFFFu) << "then the fill";
    std::string rm = "rm -rf " + d;
    EXPECT_EQ(0, std::system(rm.c_str()));
}

}  // namespace
