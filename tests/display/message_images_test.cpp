// Message images: found by id behind the markup, from memory (flash) and
// from an SD-card file, with every declared size held against the slots.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fat_fixture.h"
#include "support/recording_parser.h"

namespace {

using displaytest::RecordingParser;

constexpr uint32_t kSlotBytes = 64 * 64;  // a small sign of one byte per pixel

// The length is a parameter of its own, so a test can declare a size that the bytes behind the
// header do not have.
std::string Header(int h, int w, int bc, int opt, const std::string& id, uint64_t len) {
    return "<IM h=\"" + std::to_string(h) + "\" w=\"" + std::to_string(w) + "\" bc=\"" + std::to_string(bc) +
           "\" opt=\"" + std::to_string(opt) + "\" id=\"" + id + "\" len=\"" + std::to_string(len) + "\"/>";
}

std::string Image(int h, int w, int bc, const std::string& id, const std::vector<uint8_t>& pixels, int opt = 0) {
    return Header(h, w, bc, opt, id, pixels.size()) + std::string(pixels.begin(), pixels.end());
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
    // compressBound gives the largest size the result can have; compress then sets n to the real
    // one, and the buffer is cut to it.
    uLongf n = compressBound(in.size());
    std::vector<uint8_t> out(n);
    EXPECT_EQ(Z_OK, compress(out.data(), &n, in.data(), in.size()));
    out.resize(n);
    return out;
}

// The parser gets ten-slot style buffers owned by the fixture, and a hook notes which image each
// frame and window was given. The slot vectors must not be resized after SetUp, since the parser
// was handed their addresses.
class Images : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& b : slots_) b.assign(kSlotBytes, 0xEE);
        scratch_.assign(kSlotBytes, 0);
        uint8_t* buffers[CFrame::kImages];
        for (int i = 0; i < CFrame::kImages; ++i) buffers[i] = slots_[i].data();
        p_->ParserInit(scratch_.data(), uint32_t(scratch_.size()));
        p_->SetImageSlots(buffers, kSlotBytes);
        // The frame's image is replaced at each frame, while the windows' images pile up over all
        // walks of a test. Null is recorded too, for a missing image.
        p_->hook = [this](const std::string& e, const CMessage& m) {
            if (e == "F") frameImage_ = m.frame.backgroundImage;
            if (e == "W") windowImages_.push_back(m.window.backgroundImage);
        };
    }
    // The image a frame of this file names, or null.
    CImage* FrameImage(const std::string& images, const std::string& id = "a") {
        // The image part has to follow directly behind the closing tag of the markup.
        p_->WalkAll("<MS><FR im=\"" + id + "\"/></MS>" + images);
        return frameImage_;
    }
    std::vector<uint8_t> Pixels(const CImage* image) {
        // The length is that of the unpacked picture in the slot, not the len of the header.
        return std::vector<uint8_t>(image->data, image->data + image->length);
    }

    std::unique_ptr<RecordingParser> p_ = std::make_unique<RecordingParser>();
    std::vector<uint8_t> slots_[CFrame::kImages];
    std::vector<uint8_t> scratch_;
    CImage* frameImage_ = nullptr;
    std::vector<CImage*> windowImages_;
};

TEST_F(Images, DepthOneUnpacksMostSignificantBitFirst) {
    // 0xA5 is 10100101, which is the first row of eight pixels; 0x0F is the second.
    CImage* image = FrameImage(Image(2, 8, 1, "a", {0xA5, 0x0F}));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1}), Pixels(image));
    EXPECT_EQ(0, image->empty);
    EXPECT_EQ(8, image->width);
    EXPECT_EQ(2, image->height);
    EXPECT_EQ(1, image->bytesPerPixel);
    EXPECT_STREQ("a", image->id);
}

TEST_F(Images, UncompressNoShadedPacksPerDepth) {
    const uint8_t in[] = {0xA5, 0x0F};
    uint8_t out[16] = {};
    // A start value that no call here produces, to show whether the count was written.
    uint32_t n = 99;
    SimpleParser::UncompressNoShaded(in, 2, out, &n, 2);
    EXPECT_EQ(8u, n);
    // Depth 2 puts two bits into each output byte: 0xA5 is 10 10 01 01, giving 2 2 1 1.
    EXPECT_EQ((std::vector<uint8_t>{2, 2, 1, 1, 0, 0, 3, 3}), std::vector<uint8_t>(out, out + 8));
    SimpleParser::UncompressNoShaded(in, 2, out, &n, 3);
    EXPECT_EQ(4u, n);
    // Depth 3 takes half a byte for a pixel and keeps its low three bits: A gives 2 and F gives 7.
    EXPECT_EQ((std::vector<uint8_t>{2, 5, 0, 7}), std::vector<uint8_t>(out, out + 4));
    n = 99;
    SimpleParser::UncompressNoShaded(in, 2, out, &n, 0);
    // An unknown depth leaves the count as it was.
    EXPECT_EQ(99u, n);
}

TEST_F(Images, CompressedImagesOfEachKind) {
    std::vector<uint8_t> deep(12 * 10);
    // The values wrap at 256, so the 120 pixels are not all of one kind and a shifted row would be
    // noticed.
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint8_t(i * 7);
    CImage* image = FrameImage(Image(10, 12, 8, "a", Deflate(deep), 1));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(deep, Pixels(image));

    // This one is unpacked twice: zlib gives 4 bytes, and these become 32 pixels. Pixel 16 is the
    // first bit of 0xFF and pixel 31 the last of 0x00.
    std::vector<uint8_t> packed = {0xA5, 0x0F, 0xFF, 0x00};
    image = FrameImage(Image(4, 8, 1, "a", Deflate(packed), 1));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(32u, image->length);
    EXPECT_EQ(1, image->data[0]);
    EXPECT_EQ(1, image->data[16]);
    EXPECT_EQ(0, image->data[31]);

    std::vector<uint8_t> wide(6 * 5 * 2);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint8_t(i);
    image = FrameImage(Image(5, 6, 15, "a", wide));
    ASSERT_NE(nullptr, image);
    // At depth 15 a pixel takes two bytes, so 6 x 5 pixels are 60 bytes.
    EXPECT_EQ(2, image->bytesPerPixel);
    EXPECT_EQ(wide, Pixels(image));
}

TEST_F(Images, DeclaredSizesBeyondTheBuffersGiveAMissingImage) {
    std::vector<uint8_t> tiny(16, 1);
    std::vector<uint8_t> big(kSlotBytes + 1, 1);
    // One byte more than a slot holds. The other cases go over in their own way: 513 packed bytes
    // unpack to 4,104, and 64 x 40 pixels of two bytes are 5,120, both above 4,096.
    const struct {
        const char* what;
        std::string images;
    } cases[] = {
        {"len of 10,000,000 with few bytes behind it", Header(2, 8, 8, 0, "a", 10000000) + "abcdefgh"},
        {"len above the scratch (packed)",
         Header(2, 8, 1, 0, "a", kSlotBytes + 1) + std::string(big.begin(), big.end())},
        {"pixels above the slot", Image(65, 64, 8, "a", big)},
        {"unpacked above the slot", Image(1, 8, 1, "a", std::vector<uint8_t>(kSlotBytes / 8 + 1, 0))},
        {"fewer pixels than w x h", Image(4, 8, 8, "a", tiny)},
        {"deep words beyond the slot", Image(64, 40, 15, "a", std::vector<uint8_t>(64 * 40 * 2, 0))},
        {"depth 4", Image(2, 8, 4, "a", tiny)},
        {"depth 5", Image(2, 8, 5, "a", tiny)},
        {"depth 0", Image(2, 8, 0, "a", tiny)},
        {"no width", Image(2, 0, 8, "a", tiny)},
        {"not zlib data", Image(2, 8, 8, "a", tiny, 1)},
        {"inflates beyond the slot", Image(2, 8, 8, "a", Deflate(std::vector<uint8_t>(kSlotBytes + 100, 3)), 1)},
        {"inflates short", Image(4, 8, 8, "a", Deflate(tiny), 1)},
        {"header over 256 bytes", "<IM " + std::string(300, ' ') + Image(2, 8, 8, "a", tiny).substr(3)},
        {"header without an end", "<IM h=\"2\" w=\"8\" bc=\"8\" id=\"a\" len=\"16\""},
        {"other id", Image(2, 8, 8, "b", tiny)},
        {"no image part", ""},
    };
    // All cases run on the same parser, so a refused image must not leave anything behind that the
    // next case could find under id "a".
    for (const auto& c : cases) {
        std::string log = p_->WalkAll("<MS><FR im=\"a\"/></MS>" + c.images);
        EXPECT_EQ(nullptr, frameImage_) << c.what;
        // A missing image does not stop the message: the frame is still opened and closed. The log
        // also proves that the null was set by the hook and is not the start value.
        EXPECT_EQ("F /F =1 =0", log) << c.what;
    }
    // A header of exactly 256 bytes is still read.
    std::string h = Header(2, 8, 8, 0, "a", 16);
    // The spaces go behind "<IM", where they change nothing but the header's length.
    std::string padded = "<IM" + std::string(256 - h.size(), ' ') + h.substr(3);
    ASSERT_EQ(256u, padded.size());
    EXPECT_NE(nullptr, FrameImage(padded + std::string(tiny.begin(), tiny.end())));
}

TEST_F(Images, ElevenDistinctImagesInOneFrameLeaveTheEleventhMissing) {
    std::string markup = "<MS><FR>";
    std::string images;
    for (int i = 0; i < 11; ++i) {
        // Each window names an image of its own, and the pixels hold the image's number, so the
        // first byte tells which one was loaded.
        markup += "<WD im=\"i" + std::to_string(i) + "\"></WD>";
        images += Image(1, 2, 8, "i" + std::to_string(i), {uint8_t(i), uint8_t(i)});
    }
    uint32_t count = 0;
    // A copy of the hook from SetUp, which still has to fill windowImages_. Calling p_->hook from
    // inside the new hook would call itself.
    auto record = p_->hook;
    p_->hook = [&](const std::string& e, const CMessage& m) {
        record(e, m);
        // The count is read at the end of the frame, while the frame's images are still in use.
        if (e == "/F") count = p_->GetImageCount();
    };
    p_->WalkAll(markup + "</FR></MS>" + images);
    ASSERT_EQ(11u, windowImages_.size());
    for (int i = 0; i < 10; ++i) {
        ASSERT_NE(nullptr, windowImages_[i]) << i;
        EXPECT_EQ(i, windowImages_[i]->data[0]);
    }
    EXPECT_EQ(nullptr, windowImages_[10]);
    EXPECT_EQ(10u, count);
}

TEST_F(Images, SameIdLoadsOnceAndEarlierIdsAreFoundAfterAWrap) {
    std::string images = Image(1, 2, 8, "x", {1, 1}) + Image(1, 2, 8, "y", {2, 2});
    uint32_t count = 0;
    auto record = p_->hook;
    p_->hook = [&](const std::string& e, const CMessage& m) {
        record(e, m);
        if (e == "/F") count = p_->GetImageCount();
    };
    // y lies behind x in the image part, so after y has been found the search for x has to start
    // again from the front.
    p_->WalkAll("<MS><FR><WD im=\"y\"></WD><WD im=\"y\"></WD><WD im=\"x\"></WD></FR></MS>" + images);
    ASSERT_EQ(3u, windowImages_.size());
    EXPECT_EQ(windowImages_[0], windowImages_[1]);
    ASSERT_NE(nullptr, windowImages_[2]);
    EXPECT_EQ(1, windowImages_[2]->data[0]);
    // Three windows but two images: the repeated id shares the slot already filled.
    EXPECT_EQ(2u, count);
}

TEST_F(Images, ANewFrameKeepsLoadedImagesAndNeverOverwritesOneItUses) {
    std::string images = Image(1, 2, 8, "x", {1, 1}) + Image(1, 2, 8, "y", {2, 2}) + Image(1, 2, 8, "z", {3, 3});
    // The windows are recorded in the order x, y, y, z. The second frame needs a slot for z and
    // may give up x for it, but not y, which it has already shown.
    p_->WalkAll(
        "<MS><FR><WD im=\"x\"></WD><WD im=\"y\"></WD></FR><FR><WD im=\"y\"></WD><WD im=\"z\"></WD></FR>"
        "</MS>" +
        images);
    ASSERT_EQ(4u, windowImages_.size());
    // Frame 2 finds y where frame 1 left it, and z does not replace y.
    EXPECT_EQ(windowImages_[1], windowImages_[2]);
    ASSERT_NE(nullptr, windowImages_[3]);
    EXPECT_NE(windowImages_[2], windowImages_[3]);
    // Read after the whole walk, so y would show 3 here if z had been loaded over it.
    EXPECT_EQ(2, windowImages_[2]->data[0]);
    EXPECT_EQ(3, windowImages_[3]->data[0]);
}

// ---- from the card ----

// Reads of sectors above g_failAbove fail while g_failReads is set;
// g_lastRead is the highest sector read so far.
bool g_failReads = false;
// The driver gets nothing but the media, so the tests steer it through globals.
ULONG g_failAbove = 0, g_lastRead = 0;
void FailingDriver(FX_MEDIA* media) {
    if (media->fx_media_driver_request == FX_DRIVER_READ) {
        // A request for 4 sectors from sector 10 ends at 13. One that only partly passes the limit
        // fails as a whole, and nothing is copied from the disk.
        ULONG last = media->fx_media_driver_logical_sector + media->fx_media_driver_sectors - 1;
        if (g_failReads && last > g_failAbove) {
            media->fx_media_driver_status = FX_IO_ERROR;
            return;
        }
        if (last > g_lastRead) g_lastRead = last;
    }
    // Every other request, and every read that is allowed, goes on to the RAM disk.
    sim::ram_disk_driver(media);
}

class CardImages : public Images {
protected:
    void SetUp() override {
        Images::SetUp();
        // The globals outlive a test, and mounting already reads the card, so failing must be off
        // before Mount.
        g_failReads = false;
        ASSERT_EQ(FX_SUCCESS, Mount());
    }
    UINT Mount() {
        // Mounts with the failing driver in front of the card's own disk and cache.
        return fx_media_open(&card_.media, "SD CARD", FailingDriver, &card_.disk, card_.cache.data(),
                             ULONG(card_.cache.size()));
    }
    void TearDown() override {
        // Reads work again before the closing calls, and the file is closed before the media it is
        // on.
        g_failReads = false;
        if (open_) fx_file_close(&file_);
        fx_media_close(&card_.media);
    }
    bool Attach(const std::string& bytes) {
        // FileX does not delete a file that is open, so the last one is closed first. The delete's
        // result is not checked, because the first call finds no such file.
        if (open_) fx_file_close(&file_);
        fx_file_delete(&card_.media, "M.Z5M");
        EXPECT_EQ(FX_SUCCESS, card_.put("M.Z5M", std::vector<uint8_t>(bytes.begin(), bytes.end())));
        // A fresh cache: only what the parser reads is in it.
        EXPECT_EQ(FX_SUCCESS, fx_media_close(&card_.media));
        EXPECT_EQ(FX_SUCCESS, Mount());
        file_ = FX_FILE{};
        open_ = fx_file_open(&card_.media, &file_, "M.Z5M", FX_OPEN_FOR_READ) == FX_SUCCESS;
        EXPECT_TRUE(open_);
        // Reset after the open, so that it then measures only how far the parser's own read of the
        // markup goes.
        g_lastRead = 0;
        return p_->SetBuffer(&file_, nullptr) == 1;
    }
    std::string Walk() {
        p_->log_.clear();
        // The limit of 10 frames keeps a parser that never returns 0 from hanging the test. The
        // frames are called directly, so the log has no "=" entries.
        for (int i = 0; i < 10; ++i) {
            int r = p_->ParseNextFrame();
            if (!r) break;
        }
        return p_->log_;
    }
    fattest::Card card_{fattest::fat16_layout()};
    FX_FILE file_{};
    // Tells TearDown whether file_ still has to be closed.
    bool open_ = false;
};

TEST_F(CardImages, ImagesComeFromTheOpenFile) {
    std::vector<uint8_t> deep(64 * 60);
    // 251 does not divide the sector size, so sectors swapped or read twice would give different
    // pixels.
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint8_t(i % 251);
    std::string images =
        Image(1, 2, 8, "x", {1, 1}) + Image(60, 64, 8, "big", deep) + Image(2, 8, 1, "p", Deflate({0xA5, 0x0F}), 1);
    // The windows ask for the images in an order other than that of the file, so the reads have to
    // go back as well as forward.
    ASSERT_TRUE(Attach("<MS><FR><WD im=\"big\"></WD><WD im=\"p\"></WD><WD im=\"x\"></WD></FR></MS>" + images));
    EXPECT_EQ("F W B0 D /W W B0 D /W W B0 D /W /F", Walk());
    ASSERT_EQ(3u, windowImages_.size());
    ASSERT_NE(nullptr, windowImages_[0]);
    EXPECT_EQ(deep, Pixels(windowImages_[0]));
    ASSERT_NE(nullptr, windowImages_[1]);
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1}), Pixels(windowImages_[1]));
    ASSERT_NE(nullptr, windowImages_[2]);
    EXPECT_EQ(1, windowImages_[2]->data[0]);
}

TEST_F(CardImages, AReadErrorGivesAMissingImageAndEndsTheMessage) {
    // The header is in the part of the file the markup read brought in;
    // the pixels run on beyond it.
    std::vector<uint8_t> deep(64 * 32 * 2, 9);
    // The picture is 64 * 32 * 2 = 4,096 bytes, which just fills a slot, so only the read error
    // can make it missing.
    ASSERT_TRUE(Attach("<MS><FR><WD im=\"big\">a</WD><WD>b</WD></FR></MS>" + Image(32, 64, 15, "big", deep)));
    // Only the sectors the markup read reached can still be read.
    g_failAbove = g_lastRead;
    g_failReads = true;
    // Unlike an image that is merely bad, a read error stops the walk in the middle of the window:
    // no text, no closing callbacks and no second window.
    EXPECT_EQ("F W", Walk());
    ASSERT_EQ(1u, windowImages_.size());
    EXPECT_EQ(nullptr, windowImages_[0]);
    // The abort mark does not stay set once the message has ended.
    EXPECT_EQ(0, p_->GetImageAbort());
    // The message's file was closed with the message.
    EXPECT_NE(FX_SUCCESS, fx_file_close(&file_));
    // The parser has closed the file, so TearDown must not do it again.
    open_ = false;
}

TEST_F(CardImages, MarkupWithoutAnEndOrOverTheBufferIsRefused) {
    EXPECT_FALSE(Attach("<MS><FR></FR>"));
    // With the closing tag this is 5 bytes more than the buffer; the next one fills it exactly and
    // is accepted, though it holds no frame.
    EXPECT_FALSE(Attach(std::string(SimpleParser::kBufferSize, ' ') + "</MS>"));
    EXPECT_TRUE(Attach(std::string(SimpleParser::kBufferSize - 5, ' ') + "</MS>"));
    EXPECT_EQ("", Walk());
    // A truncated image is missing.
    EXPECT_TRUE(Attach("<MS><FR im=\"a\"/></MS>" + Header(2, 8, 8, 0, "a", 16) + "abc"));
    // The header promises 16 bytes and the file ends after 3. That is a missing image and not a
    // read error, so the frame still runs to its end.
    EXPECT_EQ("F /F", Walk());
    EXPECT_EQ(nullptr, frameImage_);
}

}  // namespace
