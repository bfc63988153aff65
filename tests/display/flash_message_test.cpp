// Messages attached from the flash file system: in place, or unpacked whole
// into the message buffer when packed or held in memory only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hw/monitor.h"
#include "platform/tfs_compression.h"
#include "support/monitor_fixture.h"
#include "support/recording_parser.h"

namespace {

using displaytest::RecordingParser;

// Attach stores a message under one fixed name and hands its header to the parser; Walk then
// parses it frame by frame, and the hook leaves the frame's background image in image_ for the
// test to check.
class FlashMessages : public montest::Monitor {
protected:
    void SetUp() override {
        flash_bytes_ = 8u * 1024u * 1024u;
        montest::Monitor::SetUp();
        // The file system packs and unpacks "c" files through these two, so they must be set
        // before the first Attach.
        mon_tfsctrl(mon::kCtrlPack, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));
        for (auto& b : slots_) b.assign(4096, 0);
        scratch_.assign(4096, 0);
        uint8_t* buffers[CFrame::kImages];
        for (int i = 0; i < CFrame::kImages; ++i) buffers[i] = slots_[i].data();
        p_->ParserInit(scratch_.data(), uint32_t(scratch_.size()));
        p_->SetImageSlots(buffers, 4096);
        p_->hook = [this](const std::string& e, const CMessage& m) {
            if (e == "F") image_ = m.frame.backgroundImage;
        };
    }
    // Stores the message with the given flags and attaches it.
    int Attach(const std::string& bytes, const char* flags) {
        mon_tfsunlink("M.Z5M");
        // EXPECT and not ASSERT, which needs a function returning void; after a failure a null
        // header still reaches SetBuffer, which is expected to answer 0.
        EXPECT_EQ(
            0, mon_tfsadd("M.Z5M", "", flags, reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size())));
        tfshdr* h = mon_tfsstat("M.Z5M");
        EXPECT_NE(nullptr, h);
        return p_->SetBuffer(nullptr, h);
    }
    std::string Walk() {
        p_->log_.clear();
        // The cap keeps a parser that never reports the end from hanging the test.
        for (int i = 0; i < 10 && p_->ParseNextFrame(); ++i) {
        }
        return p_->log_;
    }

    std::unique_ptr<RecordingParser> p_ = std::make_unique<RecordingParser>();
    std::vector<uint8_t> slots_[CFrame::kImages];
    std::vector<uint8_t> scratch_;
    CImage* image_ = nullptr;
};

const std::string kMarkup = "<MS><FR im=\"a\"/></MS>";
const std::string kImage = "<IM h=\"1\" w=\"4\" bc=\"8\" opt=\"0\" id=\"a\" len=\"4\"/>wxyz";

TEST_F(FlashMessages, InPlacePackedAndVolatileFilesShowTheirImages) {
    for (const char* flags : {"", "c", "v"}) {
        // Cleared each round, or a pointer left by the previous flag could satisfy the null check.
        image_ = nullptr;
        ASSERT_EQ(1, Attach(kMarkup + kImage, flags)) << flags;
        EXPECT_EQ("F /F", Walk()) << flags;
        ASSERT_NE(nullptr, image_) << flags;
        EXPECT_EQ(0, std::memcmp(image_->data, "wxyz", 4)) << flags;
    }
}

TEST_F(FlashMessages, APackedMessageMustUnpackBelowTheBuffer) {
    std::string m = kMarkup + kImage;
    // Padding behind the image data brings the message to kBufferSize - 1 = 999,999 bytes, the
    // largest that may unpack; one more "P" makes it equal to the buffer size and is refused.
    std::string fits = m + std::string(SimpleParser::kBufferSize - 1 - m.size(), 'P');
    ASSERT_EQ(999999u, fits.size());
    EXPECT_EQ(1, Attach(fits, "c"));
    EXPECT_EQ("F /F", Walk());
    EXPECT_NE(nullptr, image_);
    EXPECT_EQ(0, Attach(fits + "P", "c"));
    // In place, the size does not matter: only the markup is copied.
    EXPECT_EQ(1, Attach(fits + "PP", ""));
}

TEST_F(FlashMessages, NoEndOfMarkupCannotBeAttached) {
    EXPECT_EQ(0, Attach("<MS><FR/>", ""));
    EXPECT_EQ(0, Attach("<MS><FR/>", "c"));
    EXPECT_EQ(0, p_->SetBuffer(nullptr, nullptr));
    // With the attach refused there is no message to walk, so the first call already answers 0.
    EXPECT_EQ(0, p_->ParseNextFrame());
}

}  // namespace
