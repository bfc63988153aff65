// The big-number arithmetic on arbitrary numbers, checked by identities:
// (a / b) * b + a % b = a with the remainder below b, (a + b) - b = a,
// shifts undo each other, an inverse times its number is 1, and modexp
// agrees with repeated multiplication.
#include <cstddef>
#include <cstdint>

#include "diagnostics/security/vlong.h"
#include "support/check.h"

namespace {

vlong take(const uint8_t*& p, const uint8_t* end) {
    if (p == end) return vlong(0);
    size_t n = *p++ % 97;  // up to 776 bits
    vlong x;
    for (size_t i = 0; i < n && p < end; i++) x = (x << 8) + vlong(*p++);
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    uint8_t flags = p < end ? *p++ : 0;
    vlong a = take(p, end), b = take(p, end), m = take(p, end);
    if (flags & 1) a = vlong(0) - a;
    if (flags & 2) b = vlong(0) - b;

    FUZZ_CHECK((a + b) - b == a, "(a + b) - b");
    FUZZ_CHECK(a * b == b * a, "a * b");
    if (!b.is_zero()) {
        vlong q = a / b, r = a % b;
        FUZZ_CHECK(q * b + r == a, "(a / b) * b + a % b");
        FUZZ_CHECK(abs(r) < abs(b), "remainder below the divisor");
        FUZZ_CHECK(r.is_zero() || r.is_negative() == a.is_negative(), "remainder takes the dividend's sign");
    }
    uint32_t k = flags >> 2;
    vlong shifted = abs(a) << k;
    shifted >>= k;
    FUZZ_CHECK(shifted == abs(a), "shifts");
    FUZZ_CHECK(((abs(a) ^ abs(b)) ^ abs(b)) == abs(a), "xor twice");

    m.setbit(0);  // odd
    if (m > vlong(1)) {
        vlong x = abs(a) % m;
        if (gcd(x, m) == vlong(1)) FUZZ_CHECK(modinv(x, m) * x % m == vlong(1), "modinv");
        uint32_t e = p < end ? *p : 0;
        vlong slow = vlong(1) % m;
        for (uint32_t i = 0; i < e; i++) slow = slow * x % m;
        FUZZ_CHECK(modexp(x, vlong(e), m) == slow, "modexp");
    }
    return 0;
}
