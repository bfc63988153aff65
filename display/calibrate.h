// The colour calibration data of the sign: the rectangle the calibration
// commands work on and the per-face calibration files. Loading the files
// comes with the calibration commands; until then no file loads.
#pragma once

#include <cstdint>

#include "display/image.h"

class CCalibrate {
public:
    virtual ~CCalibrate() = default;

    // Reads face's channel file ("FACE%d\<channel>") into the image, never
    // past its length; true when a file was read. Nothing is saved back.
    virtual bool LoadFile(int /*face*/, const char* /*channel*/, CImage* /*image*/) { return false; }

    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
};
