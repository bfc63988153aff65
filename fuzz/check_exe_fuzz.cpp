// The firmware-image test a host upload passes: any bytes are judged without
// reading outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comms/check_exe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly that size, so a read past it is caught.
    std::vector<unsigned char> image(data, data + size);
    (void)CheckEXE(image.data(), image.size());
    return 0;
}
