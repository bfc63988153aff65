// The firmware image test a host upload passes before it reaches flash.
#pragma once

#include <cstddef>

// True when the image is an acceptable firmware image.
bool CheckEXE(const unsigned char* image, std::size_t size);
