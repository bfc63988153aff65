// A data collector's RSA key pair made in the test, its public key as the
// collector sends it, and its signatures; numbers as base64 text.
#pragma once

#include <string>

#include "diagnostics/security/vlong.h"
#include "platform/base64.h"

namespace {

inline std::string B64(const unsigned char* b, int n) {
    char out[1024];
    int k = encode_base64(b, out, n, sizeof out);
    return k > 0 ? std::string(out, size_t(k)) : std::string();
}

// A number's bytes, most significant first, all its words.
inline std::string B64Of(const vlong& x) {
    unsigned char b[512];
    unsigned w = x.get_nunits();
    for (unsigned i = 0; i < w; i++) {
        uint32_t v = x.word(w - 1 - i);
        for (int k = 0; k < 4; k++) b[4 * i + unsigned(k)] = uint8_t(v >> (24 - 8 * k));
    }
    return B64(b, int(4 * w));
}

// A collector key pair made here, and its signature of a value with a
// chosen count of padding bytes.
struct Collector {
    private_key key;
    vlong d;
    Collector() {
        key.create("collector seed one, long enough for ", "collector seed two, as long as that");
        d = modinv(key.e, (key.p - vlong(1)) * (key.q - vlong(1)));
    }
    std::string PublicXml() const {
        return "<RSAKeyValue><Modulus>" + B64Of(key.m) + "</Modulus><Exponent>" + B64Of(key.e) +
               "</Exponent></RSAKeyValue>";
    }
    std::string Sign(const unsigned char value[20], int padding_delta = 0) const {
        static const unsigned char kPrefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                  0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
        int size = int(4 * key.m.get_nunits());
        std::string block;
        block += '\0';
        block += '\1';
        // Moving the zero byte changes the padding count but not the size.
        block.append(size_t(size - 38 + padding_delta), '\xFF');
        block += '\0';
        block.append(reinterpret_cast<const char*>(kPrefix), 15);
        block.append(reinterpret_cast<const char*>(value), 20);
        block.resize(size_t(size));  // cut, or padded with a zero byte
        vlong m;
        for (unsigned char c : block) m = m * vlong(256) + vlong(c);
        return B64Of(modexp(m, d, key.m));
    }
};

}  // namespace
