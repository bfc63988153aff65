// The colour calibration data of the sign: the rectangle the calibration
// commands work on, the channel and face in hand and the per-face
// calibration files. Reading and saving the files comes with the calibration
// files themselves; until then no file loads and a save writes nothing.
#pragma once

#include <cstdint>

class CImage;

class CCalibrate {
public:
    // Channel selection bits (the low four bits of a calibration command's flags).
    static constexpr uint8_t kIntensity = 1, kRed = 2, kGreen = 4, kBlue = 8;

    virtual ~CCalibrate() = default;

    // Reads face's channel file ("FACE%d\<channel>") into the image, never
    // past its length; true when a file was read. Nothing is saved back.
    virtual bool LoadFile(int /*face*/, const char* /*channel*/, CImage* /*image*/) { return false; }
    // Loads a calibration file (bitmap: a 24-bit bitmap to convert) into the
    // calibration data and saves it under the face and channel; 1 when done.
    virtual int LoadCalFile(const char* /*path*/, bool /*bitmap*/) { return 1; }
    // Saves the calibration data under the face and channel; 1 when written.
    virtual int SaveCalData() { return 1; }

    // The rectangle; signed, as the cursor may be drawn partly off the sign.
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    uint8_t channel = 0;             // channel selection
    uint8_t a = 0, b = 0, c = 0;     // the manual calibration colour
    uint8_t savedMode = 0;           // display mode saved by a file calibration
    uint8_t face = 0;
};
