// Base64 both ways: any text decodes inside the capacity given, and any
// bytes encode and decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/base64.h"
#include "support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    int n = int(size);
    // Capacities exactly as large as needed, so an overrun is a heap overflow.
    std::vector<unsigned char> decoded(size / 4 * 3 + 1);
    int d = decode_base64(reinterpret_cast<const char*>(data), decoded.data(), n, decoded.size());
    FUZZ_CHECK(d == int(size / 4 * 3), "decode length");
    std::vector<unsigned char> small(decoded.size() - 1);
    FUZZ_CHECK(decode_base64(reinterpret_cast<const char*>(data), small.data(), n, small.size()) == (n > 0 ? -1 : 0),
               "decode refuses a short capacity");

    std::vector<char> text((size + 2) / 3 * 4 + 1);
    int e = encode_base64(data, text.data(), n, text.size());
    FUZZ_CHECK(e == int(text.size()) - 1 || (size == 0 && e == 0), "encode length");
    if (size == 0) return 0;
    std::vector<unsigned char> back(std::size_t(e) / 4 * 3 + 1);
    FUZZ_CHECK(decode_base64(text.data(), back.data(), e, back.size()) == e / 4 * 3, "round-trip length");
    FUZZ_CHECK(std::memcmp(back.data(), data, size) == 0, "round trip");
    return 0;
}
