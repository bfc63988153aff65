// Any bytes as a calibration bitmap: the conversion reads only the bytes
// given (the buffer ends exactly there) and writes only within the data,
// whose guard bytes after it must stay; a refused bitmap writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "diagnostics/records/calibrate.h"
#include "support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20 || size < 1) return 0;
    // The first byte picks the data size, so both fitting and not fitting
    // pictures come.
    const uint32_t outSize = uint32_t(data[0]) * 12;
    std::unique_ptr<uint8_t[]> bmp(new uint8_t[size - 1 ? size - 1 : 1]);
    if (size > 1) std::memcpy(bmp.get(), data + 1, size - 1);
    std::vector<uint8_t> out(outSize + 32, 0xA5);
    CCalibrate cal;
    bool ok = cal.ConvertBitmap(bmp.get(), uint32_t(size - 1), out.data(), outSize);
    for (size_t i = outSize; i < out.size(); i++) FUZZ_CHECK(out[i] == 0xA5, "nothing written past the data");
    if (!ok)
        for (uint32_t i = 0; i < outSize; i++) FUZZ_CHECK(out[i] == 0xA5, "a refused bitmap writes nothing");
    return 0;
}
