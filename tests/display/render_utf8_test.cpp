// One character of message text: UTF-8 against python's decoder, the four
// entities, and bytes that cannot form a character.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "display/render.h"
#include "display/utf8.h"

namespace {

struct Valid {
    const char* bytes;
    int length;
    int code;
};
const Valid kValid[] = {
#include "display/utf8_cases.inc"
};

// Decodes from a heap copy of exactly the given bytes, so that any read
// past the end shows under AddressSanitizer.
std::pair<int, int> DecodeExact(const std::string& bytes) {
    auto copy = std::make_unique<char[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    int code = -7;
    const int used = ConvUTF8toUCS(copy.get(), copy.get() + bytes.size(), &code);
    return {used, code};
}

}  // namespace

TEST(RenderUtf8, ValidSequencesDecodeAsPythonDoes) {
    for (const Valid& v : kValid) {
        const std::string bytes(v.bytes, static_cast<size_t>(v.length));
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << v.code);
        EXPECT_EQ(DecodeExact(bytes), std::make_pair(v.length, v.code));
        // Followed by more text it uses the same bytes.
        EXPECT_EQ(DecodeExact(bytes + "xyz"), std::make_pair(v.length, v.code));
    }
}

TEST(RenderUtf8, EntitiesAndOtherText) {
    struct Case {
        std::string text;
        int used, code;
    };
    const Case cases[] = {
        {"&amp;", 5, '&'},
        {"&quot;x", 6, '"'},
        {"&lt;", 4, '<'},
        {"&gt;;", 4, '>'},
        {"&apos;", 1, '&'},
        {"&am", 1, '&'},  // an entity cut by the end matches nothing
        {"&lt", 1, '&'},
        {"&", 1, '&'},
        {"&AMP;", 1, '&'},
        {"a", 1, 'a'},
        {"\xC3\xA9", 2, 0xE9},
        // Five and six byte forms keep their payload bits.
        {"\xF8\x88\x80\x80\x80", 5, 0x200000},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 0x7FFFFFFF},
        // Overlong forms are read as the payload says.
        {"\xC0\x80", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeExact(c.text), std::make_pair(c.used, c.code));
    }
}

TEST(RenderUtf8, BytesThatFormNoCharacter) {
    const std::string cases[] = {
        "\x80",
        "\xBF",
        "\xFE",
        "\xFF",
        // Lead bytes alone at the end of the buffer.
        "\xC3",
        "\xE2",
        "\xF0",
        "\xF8",
        "\xFC",
        // Sequences cut short.
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\xFD\xBF\xBF\xBF\xBF",
        // A following byte that is not 10xxxxxx.
        "\xC3\x41",
        "\xE2\x82\xC3",
        "\xF0\x9F\x98\x20",
        "\xC3\xC3\xA9",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(testing::Message() << "first byte 0x" << std::hex << (static_cast<unsigned char>(c[0]) + 0));
        EXPECT_EQ(DecodeExact(c).first, -1);
    }
    int code = 0;
    const char* text = "a";
    EXPECT_EQ(ConvUTF8toUCS(text, text, &code), -1);
    CRender render(nullptr);
    const char e[] = "\xC3\xA9";
    EXPECT_EQ(render.ConvertUTF8toUCS(e, e + 2, &code), 2);
    EXPECT_EQ(code, 0xE9);
}
