/*
 * Checks the base64 encoder and decoder through their return values: the length without the
 * closing zero, or -1 when the result and that zero do not fit. Two string helpers prefill a roomy
 * destination with a marker byte, call the routine, look for the closing zero and turn a refusal
 * into a text that matches no expected result. The tests of tight destinations call the routines
 * directly, because the helpers choose the size themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base64.h"

namespace {

std::string encode(const std::string& in) {
    // Three bytes become four characters, so twice the input plus 8 is ample for short inputs too:
    // one byte gets 10 places for 4 characters and the zero.
    std::vector<char> out(in.size() * 2 + 8, '#');
    int n = encode_base64(reinterpret_cast<const unsigned char*>(in.data()), out.data(), int(in.size()), out.size());
    if (n < 0) return "<refused>";
    // Empty input must leave the marker in place: not even a closing zero may be written.
    if (n == 0) return out[0] == '#' ? "" : "<wrote>";
    EXPECT_EQ(out[size_t(n)], '\0');
    return std::string(out.data(), size_t(n));
}

std::string decode(const std::string& in) {
    std::vector<unsigned char> out(in.size() + 8, 0xEE);
    int n = decode_base64(in.data(), out.data(), int(in.size()), out.size());
    if (n < 0) return "<refused>";
    // With nothing decoded the helper does not look for a closing zero.
    if (n > 0) {
        EXPECT_EQ(out[size_t(n)], 0);
    }
    return std::string(reinterpret_cast<const char*>(out.data()), size_t(n));
}

std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(char(i));
    return s;
}

// `base64 -w0` of the bytes 0 to 255.
const char kAllBytes[] =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7"
    "PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3"
    "eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKz"
    "tLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v"
    "8PHy8/T19vf4+fr7/P3+/w==";

}  // namespace

TEST(Base64, KnownVectors) {
    // RFC 4648 section 10, lengths 0 to 6.
    const char* const cases[][2] = {{"", ""},
                                    {"f", "Zg=="},
                                    {"fo", "Zm8="},
                                    {"foo", "Zm9v"},
                                    {"foob", "Zm9vYg=="},
                                    {"fooba", "Zm9vYmE="},
                                    {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) EXPECT_EQ(encode(c[0]), c[1]) << c[0];
    EXPECT_EQ(encode(all_bytes()), kAllBytes);
}

TEST(Base64, DecodeKeepsPaddedBytesAndDropsPartialGroups) {
    EXPECT_EQ(decode("Zm9vYmFy"), "foobar");
    EXPECT_EQ(decode("Zg=="), std::string("f\0\0", 3));  // padding decodes as zero bits, counted
    EXPECT_EQ(decode("Zm9vYmFyZm"), "foobar");           // trailing partial group ignored
    EXPECT_EQ(decode(""), "");
    // 256 bytes fill 86 groups, and 86 times 3 is 258.
    EXPECT_EQ(decode(kAllBytes), all_bytes() + std::string(2, '\0'));  // last group held one byte
}

TEST(Base64, RoundTrips) {
    std::string all = all_bytes();
    // Lengths 0, 7, 14 up to 252 meet all three remainders modulo 3. Seven bytes come back as 9,
    // as padding counts as data.
    for (size_t len = 0; len <= all.size(); len += 7) {
        std::string in = all.substr(all.size() - len);
        std::string back = decode(encode(in));
        ASSERT_GE(back.size(), in.size());
        EXPECT_EQ(back.substr(0, in.size()), in) << len;
        EXPECT_EQ(back.size(), (len + 2) / 3 * 3);
    }
}

TEST(Base64, NeverWritesPastTheDestination) {
    unsigned char small[8];
    std::memset(small, 0xEE, sizeof small);
    // 12 characters decode to 9 bytes plus the zero: refused, untouched.
    EXPECT_EQ(decode_base64("Zm9vYmFyZm9v", small, 12, 7), -1);
    for (unsigned char b : small) EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(decode_base64("Zm9v", small, 4, 4), 3);  // exactly fits with its zero

    char text[8];
    std::memset(text, '#', sizeof text);
    const unsigned char src[] = {1, 2, 3, 4};
    EXPECT_EQ(encode_base64(src, text, 4, 8), -1);  // 8 characters need 9
    EXPECT_EQ(text[0], '#');
    EXPECT_EQ(encode_base64(src, text, 3, 5), 4);
    EXPECT_STREQ(text, "AQID");
}

TEST(Base64, HighBytesDecodeAsZeroBits) {
    unsigned char out[4] = {};
    // Where char is signed these two values are negative, yet they must count as 0 like 'A'.
    const char in[] = {char(0xFF), char(0x80), 'A', 'B'};
    EXPECT_EQ(decode_base64(in, out, 4, sizeof out), 3);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 1);  // 'A' = 0, 'B' = 1
}
