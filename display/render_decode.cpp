// Base64 and run-length decoding over a Base64 text, and the banded
// gradient. Nothing in the system draws through them yet; they are kept
// callable on a bounded buffer.
#include <algorithm>
#include <cstdlib>

#include "display/render.h"

// Characters outside the alphabet, '=' padding and NUL among them, keep the value 0, so
// GetMimeDecodedByte takes them as zero bits. The table has to be filled before that method is
// called.
void CRender::init_conversion_tables() {
    for (int c = 0; c < 128; ++c) {
        uint8_t v = 0;
        if (c >= 'A' && c <= 'Z')
            v = static_cast<uint8_t>(c - 'A');
        else if (c >= 'a' && c <= 'z')
            v = static_cast<uint8_t>(c - 'a' + 26);
        else if (c >= '0' && c <= '9')
            v = static_cast<uint8_t>(c - '0' + 52);
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        m_base64[c] = v;
    }
}

uint8_t CRender::Decode(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
    if (c == '+') return 62;
    return 63;
}

uint8_t CRender::GetMimeDecodedByte(const char* data, uint32_t length, uint32_t index) const {
    if (data == nullptr) return 0;
    // Four characters carry three bytes, so byte 4 lies in the group starting at character 4. The
    // product is 64-bit because a large index would pass 32 bits here.
    const uint64_t first = uint64_t{index / 3} * 4;
    uint8_t q[4];
    for (int i = 0; i < 4; ++i) {
        const uint64_t at = first + i;
        // A position past the text counts as NUL, so a short last group is filled up with zero
        // bits and nothing is read beyond the length.
        const auto c = at < length ? static_cast<unsigned char>(data[at]) : 0u;
        q[i] = c < 128 ? m_base64[c] : 0;
    }
    // The text "TWFu" gives 19, 22, 5 and 46: byte 0 is 19 * 4 + 1 = 77, byte 1 is 6 * 16 + 1 =
    // 97, byte 2 is 1 * 64 + 46 = 110.
    switch (index % 3) {
        case 0: return static_cast<uint8_t>((q[0] << 2) | (q[1] >> 4));
        case 1: return static_cast<uint8_t>(((q[1] & 0x0F) << 4) | (q[2] >> 2));
        default: return static_cast<uint8_t>(((q[2] & 0x03) << 6) | q[3]);
    }
}

// The index matters only when it is 0, which restarts the state; any other call returns the next
// value in sequence. Values must therefore be fetched in order from 0.
uint16_t CRender::NextRle(RleState& s, const char* data, uint32_t length, uint32_t index, int valueBytes) {
    if (index == 0) s = RleState{};
    // Bytes the text decodes to: three per group of four, and the whole
    // bytes of a last short group.
    const uint64_t size = uint64_t{length / 4} * 3 + (length % 4) * 6 / 8;
    auto next = [&]() -> uint16_t {
        if (s.position >= size) return 0;
        return GetMimeDecodedByte(data, length, s.position++);
    };
    auto value = [&]() -> uint16_t {
        if (valueBytes == 1) return next();
        // The high byte is fetched in its own statement because the order in which | evaluates its
        // operands is not fixed.
        const uint16_t high = next();
        return static_cast<uint16_t>((high << 8) | next());
    };
    // Bytes 0x83 0x07 give 7 three times, and 0x02 0x05 0x06 give 5, then 6. A header of 0x00
    // opens an empty run, so the loop goes on to the next header.
    while (s.count == 0) {
        if (s.position >= size) return 0;
        const uint8_t header = static_cast<uint8_t>(next());
        if (header & 0x80) {
            s.repeat = true;
            s.count = (header & 0x7F) ? (header & 0x7F) : 128;
            s.value = value();
        } else {
            s.repeat = false;
            s.count = header;
        }
    }
    --s.count;
    return s.repeat ? s.value : value();
}

// The 8-bit and 16-bit readers keep separate states, so their sequences can be interleaved.
uint8_t CRender::GetUnRLE8Byte(const char* data, uint32_t length, uint32_t index) {
    return static_cast<uint8_t>(NextRle(m_rle8, data, length, index, 1));
}

uint16_t CRender::GetUnRLE16Byte(const char* data, uint32_t length, uint32_t index) {
    return NextRle(m_rle16, data, length, index, 2);
}

bool CRender::GradientBackground(uint16_t x, uint16_t y, uint16_t width, uint16_t height, bool vertical, uint32_t from,
                                 uint32_t to, CImage* target) {
    if (target == nullptr || width == 0 || height == 0) return true;
    constexpr uint32_t kRgb32k = 0x10000000;
    int start[3] = {static_cast<int>((from >> 10) & 31), static_cast<int>((from >> 5) & 31),
                    static_cast<int>(from & 31)};
    const int finish[3] = {static_cast<int>((to >> 10) & 31), static_cast<int>((to >> 5) & 31),
                           static_cast<int>(to & 31)};
    int diff[3];
    int bands = 0;
    for (int i = 0; i < 3; ++i) {
        diff[i] = std::abs(finish[i] - start[i]);
        bands = std::max(bands, diff[i]);
    }
    auto colourOf = [](const int* c) { return kRgb32k | (c[0] << 10) | (c[1] << 5) | c[2]; };
    if (bands <= 1) {
        PatBltIt(target, x, y, width, height, colourOf(start));
        return true;
    }
    const int side = vertical ? height : width;
    int step = 1;
    // With fewer pixels than colour steps, each pixel becomes a band and the channels move in
    // larger steps. For a side of 20 and a difference of 31, there are 20 bands and a step of 2.
    if (side < bands) {
        for (int& d : diff) d = d * side / 31;
        bands = side;
        step = side >= 16 ? 2 : 4;
    }
    const int share = side / bands;
    for (int band = 0; band < bands; ++band) {
        const int at = band * share;
        // The last band takes the remainder: a side of 100 in 31 bands gives bands of 3 pixels and
        // a last one of 10.
        const int size = band == bands - 1 ? side - at : share;
        if (vertical)
            PatBltIt(target, x, y + at, width, static_cast<unsigned>(size), colourOf(start));
        else
            PatBltIt(target, x + at, y, static_cast<unsigned>(size), height, colourOf(start));
        for (int i = 0; i < 3; ++i) {
            // A channel with no difference never steps.
            if (diff[i] == 0) continue;
            // A difference of 10 over 31 bands moves the channel after every third band.
            const int every = std::max(1, bands / diff[i]);
            if ((band + 1) % every != 0) continue;
            if (start[i] < finish[i])
                start[i] = std::min(finish[i], start[i] + step);
            else
                start[i] = std::max(finish[i], start[i] - step);
        }
    }
    return true;
}
