// The message records' Reset: what it sets, and what it must keep (pixel
// buffers belong to the display configuration, frame images to the frame).
#include <gtest/gtest.h>

#include <memory>

#include "display/message.h"

namespace {

// Each field is set to something other than what Reset should leave, so a field it forgets shows
// up. data, length, bytesPerPixel and id must come through unchanged, since the image has to go on
// describing the same memory after it is emptied.
TEST(MessageRecords, ImageResetKeepsItsBufferLengthAndId) {
    uint8_t pixels[4] = {1, 2, 3, 4};
    CImage image;
    // A new image starts as empty, so the 0 stored below is what makes the later check of empty
    // prove something.
    EXPECT_EQ(1, image.empty);
    image.data = pixels;
    image.length = 4;
    image.bitsPerPixel = 15;
    image.bytesPerPixel = 2;
    image.width = 2;
    image.height = 1;
    image.option = 1;
    image.empty = 0;
    image.id[0] = 'a';
    image.Reset();
    EXPECT_EQ(1, image.empty);
    EXPECT_EQ(0, image.bitsPerPixel);
    EXPECT_EQ(0, image.width);
    EXPECT_EQ(0, image.height);
    EXPECT_EQ(0, image.option);
    EXPECT_EQ(pixels, image.data);
    EXPECT_EQ(4u, image.length);
    EXPECT_EQ(2, image.bytesPerPixel);
    EXPECT_EQ('a', image.id[0]);
}

TEST(MessageRecords, FrameAndWindowResets) {
    auto m = std::make_unique<CMessage>();
    m->frame.images[3].empty = 0;
    m->frame.gradientFrom = 9;
    m->frame.holdEffect = 3;
    // holdEffect goes from 3 back to 71, while images[3] and gradientFrom keep the values written
    // above.
    m->frame.Reset();
    EXPECT_EQ(0, m->frame.images[3].empty);
    EXPECT_EQ(9u, m->frame.gradientFrom);
    EXPECT_EQ(71u, m->frame.holdEffect);
    EXPECT_EQ(120u, m->frame.entrySpeed);
    EXPECT_EQ(7, m->frame.defaultFontSize);
    m->window.lines[24].width = 5;
    m->window.Reset();
    EXPECT_EQ(0, m->window.lines[24].width);
    EXPECT_EQ(384, m->window.width);
    EXPECT_EQ(128, m->window.height);
    EXPECT_EQ(1, m->window.vJustify);
    EXPECT_EQ(1, m->window.lineSpacing);
    // textFormat has had no Reset of its own here, so these are its values from construction.
    EXPECT_EQ(3, m->textFormat.flashOn);
    EXPECT_EQ(1, m->textFormat.shadowX);
    EXPECT_EQ(255u, m->textFormat.textColour);
}

}  // namespace
