// The colour calibration data of the sign: the rectangle the calibration
// commands work on, the channel and face in hand, the calibration data the
// display engine lends it, and the per-face channel files "FACE%d\<channel>"
// (on the card when the engine gives one, else in flash).
#pragma once

#include <cstdint>

struct FX_MEDIA;

class CCalibrate {
public:
    // Channel selection bits (the low four bits of a calibration command's flags).
    static constexpr uint8_t kIntensity = 1, kRed = 2, kGreen = 4, kBlue = 8;
    // The card's media when one is ready, else null (then flash is used).
    using CardMedia = FX_MEDIA* (*)();

    virtual ~CCalibrate() = default;

    // The calibration data a save writes and a load fills (`size` bytes),
    // and where the card is.
    void SetData(uint8_t* data, uint32_t size) {
        m_data = data;
        m_dataSize = size;
    }
    void SetCardMedia(CardMedia media) { m_cardMedia = media; }
    // Whether a card is in but not yet mounted. The start-up load waits for
    // the decision (once, bounded), as the calibration is looked up on the
    // medium it was saved to.
    using CardPending = bool (*)();
    void SetCardPending(CardPending pending) { m_cardPending = pending; }
    static constexpr unsigned long kCardWaitTicks = 1000, kCardPollTicks = 5;

    // Reads face's channel file ("FACE%d\<channel>", from the medium a save
    // writes to) into out, never past capacity; true when a file was read.
    // Nothing is saved back.
    virtual bool LoadFile(int face, const char* channel, uint8_t* out, uint32_t capacity);
    // Loads a calibration file that is in flash (bitmap: a 24-bit bitmap to
    // convert; else raw bytes, at most the data's size, that load over its
    // start) into the calibration data and saves it under the face and
    // channel: 1 when done (also without calibration data), 0 when the file
    // is missing, empty, does not fit, is a bitmap loaded raw, or the save
    // failed. A refused file leaves the data as it was.
    virtual int LoadCalFile(const char* path, bool bitmap);
    // Saves the calibration data under the face and channel; 1 when written,
    // 0 for another channel selection or a failed write.
    virtual int SaveCalData();
    // Converts a 24-bit bitmap of `size` bytes into out (top-down rows of
    // width x 3 bytes, the file's byte order); false, with nothing written,
    // for another depth or a bitmap that does not fit in either buffer.
    bool ConvertBitmap(const uint8_t* bitmap, uint32_t size, uint8_t* out, uint32_t outSize);
    // Stores the colour's three bytes at pixel (x, y) of out, a rectangle
    // `width` wide, when within the calibration data.
    void SetImageData(unsigned long x, unsigned long y, unsigned long colour, uint8_t* out);
    // a x 65536 + b x 256 + c; clears the channel selection.
    uint32_t GetCalValue();
    void ResetCursor() { x = y = 0; }
    // The channel file's name for a selection, or null.
    static const char* ChannelFile(uint8_t selection);

    // The rectangle; signed, as the cursor may be drawn partly off the sign.
    int32_t x = 0, y = 0;
    int32_t width = 8, height = 8;
    uint8_t channel = 0;                // channel selection
    uint8_t a = 0, b = 0, c = 0;        // the manual calibration colour
    uint32_t writePos = 0, rowPos = 0;  // while converting a bitmap
    uint8_t savedMode = 0;              // display mode saved by a file calibration
    uint8_t face = 0;

private:
    uint8_t* m_data = nullptr;
    uint32_t m_dataSize = 0;
    CardMedia m_cardMedia = nullptr;
    CardPending m_cardPending = nullptr;
};
