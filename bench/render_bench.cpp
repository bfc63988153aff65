// Renderer speed: same-depth copies and fills against memcpy and memset of
// the same bytes in the same run, a depth-converting copy, and text on a
// 384x128 24-bit frame (9 lines of 54 characters of a 7-row font).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/render.h"

namespace {

// Each benchmark builds its pictures before the timed loop, repeats one renderer call (or its
// memcpy or memset baseline) on them, and then reports the bytes one pass covers, so that the
// rates can be set side by side. ClobberMemory() after each pass makes the compiler treat the
// pixels as read, as otherwise it could drop the stores. The text benchmarks share TextFrame(),
// which differs between them only in the style bits and draws with a font built in memory. The
// copies and fills work on 480x640 pictures: 921,600 bytes at 24 bits, 307,200 at 8.
constexpr int kWidth = 480, kHeight = 640;

// Pixel storage together with the CImage that describes it. `image.data` points into `bytes`, so
// the vector must not be resized, and a copied Picture would still point at the pixels of the one
// it was copied from.
struct Picture {
    // Depths round up to whole bytes: 15 bits gives (15 + 7) / 8 = 2 bytes a pixel, 24 gives 3.
    // Rows follow each other without padding, which the memcpy comparison relies on.
    Picture(uint8_t depth, int width, int height)
        : bytes(static_cast<size_t>(width) * height * ((depth + 7) / 8), 0x5A) {
        image.bitsPerPixel = depth;
        image.bytesPerPixel = static_cast<uint8_t>((depth + 7) / 8);
        image.width = static_cast<uint16_t>(width);
        image.height = static_cast<uint16_t>(height);
        image.empty = 0;
        image.data = bytes.data();
        image.length = static_cast<uint32_t>(bytes.size());
    }
    std::vector<uint8_t> bytes;
    CImage image;
};

void BM_Memcpy24(benchmark::State& state) {
    Picture a(24, kWidth, kHeight), b(24, kWidth, kHeight);
    for (auto _ : state) {
        std::memcpy(a.bytes.data(), b.bytes.data(), a.bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_Memcpy24);

void BM_BitBlt24From24(benchmark::State& state) {
    Picture a(24, kWidth, kHeight), b(24, kWidth, kHeight);
    CRender render(nullptr);
    for (auto _ : state) {
        render.BitBltIt(&a.image, 0, 0, kWidth, kHeight, &b.image, 0, 0, 0, 0x2104);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_BitBlt24From24);

// A window-sized copy: rows one by one rather than one block.
void BM_BitBlt24From24Window(benchmark::State& state) {
    Picture a(24, kWidth, kHeight), b(24, kWidth, kHeight);
    CRender render(nullptr);
    for (auto _ : state) {
        // Leaves 8 pixels out on every side, so the copied rows are 464 pixels wide and do not
        // join up in memory.
        render.BitBltIt(&a.image, 8, 8, kWidth - 16, kHeight - 16, &b.image, 8, 8, 0, 0x2104);
        benchmark::ClobberMemory();
    }
    // Counts only the window: 464 * 624 * 3 = 868,608 bytes a pass, not the whole picture.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kWidth - 16) * (kHeight - 16) * 3));
}
BENCHMARK(BM_BitBlt24From24Window);

void BM_BitBlt24Transparent(benchmark::State& state) {
    Picture a(24, kWidth, kHeight), b(24, kWidth, kHeight);
    CRender render(nullptr);
    for (auto _ : state) {
        // The same copy as BM_BitBlt24From24 but for the ninth argument, so the gap between the
        // two rates is the cost of that argument.
        render.BitBltIt(&a.image, 0, 0, kWidth, kHeight, &b.image, 0, 0, 0x0FFFFFFF, 0x2104);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_BitBlt24Transparent);

void BM_BitBlt8From15(benchmark::State& state) {
    Picture a(8, kWidth, kHeight), b(15, kWidth, kHeight);
    CRender render(nullptr);
    for (auto _ : state) {
        render.BitBltIt(&a.image, 0, 0, kWidth, kHeight, &b.image, 0, 0, 0, 0x2104);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWidth * kHeight));
    // Bytes are those written to the 8-bit destination; the 15-bit source is twice as large. The
    // item rate above counts pixels.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_BitBlt8From15);

void BM_Memset24(benchmark::State& state) {
    Picture a(24, kWidth, kHeight);
    for (auto _ : state) {
        std::memset(a.bytes.data(), 0x21, a.bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_Memset24);

void BM_PatBlt24(benchmark::State& state) {
    Picture a(24, kWidth, kHeight);
    CRender render(nullptr);
    for (auto _ : state) {
        render.PatBltIt(&a.image, 0, 0, kWidth, kHeight, 0x00123456);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_PatBlt24);

void BM_PatBlt24Invert(benchmark::State& state) {
    Picture a(24, kWidth, kHeight);
    CRender render(nullptr);
    for (auto _ : state) {
        // Differs from BM_PatBlt24 only in the colour value passed.
        render.PatBltIt(&a.image, 0, 0, kWidth, kHeight, 0x0FFFFFF7);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_PatBlt24Invert);

void BM_Memset8(benchmark::State& state) {
    Picture a(8, kWidth, kHeight);
    for (auto _ : state) {
        std::memset(a.bytes.data(), 0x21, a.bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_Memset8);

void BM_PatBlt8(benchmark::State& state) {
    Picture a(8, kWidth, kHeight);
    CRender render(nullptr);
    for (auto _ : state) {
        render.PatBltIt(&a.image, 0, 0, kWidth, kHeight, 0x0FFFFFE7);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
}
BENCHMARK(BM_PatBlt8);

// A 7-row font of 5-column glyphs for codes 32-126, bits from a fixed
// sequence so that about half the pixels are set.
std::vector<uint8_t> SevenRowFont() {
    // The one-byte widths start at 176 and are indexed by character code, so 256 of them end at
    // 432, where the glyph columns begin.
    std::vector<uint8_t> image(432, 0);
    image[160] = 7;
    image[161] = 1;
    image[162] = 1;
    uint32_t seed = 7;
    for (int code = 32; code < 127; ++code) {
        // Must equal the number of columns pushed below, since the glyphs are packed one after
        // another: 'A' (65) starts at 432 + 33 * 5 = 597.
        image[176 + code] = 5;
        for (int c = 0; c < 5; ++c) {
            seed = seed * 1103515245u + 12345u;
            // Takes higher bits of the sequence, as the low bits of such a generator repeat
            // quickly, and keeps seven, one for each row.
            image.push_back(static_cast<uint8_t>((seed >> 16) & 0x7F));
        }
    }
    return image;
}

constexpr int kLines = 9, kColumns = 54;

void TextFrame(benchmark::State& state, uint8_t style) {
    const std::vector<uint8_t> fontImage = SevenRowFont();
    CPellorFont font;
    font.LoadInternalFont(fontImage.data(), "BENCH");
    Picture frame(24, 384, 128);
    CWindow window;  // 384 x 128 at 0, 0
    // Codes run from 33 to 126, all inside the font and none a space. The step of 13 shares no
    // factor with 94, so the 54 characters of a line all differ.
    std::string lines[kLines];
    for (int l = 0; l < kLines; ++l)
        for (int c = 0; c < kColumns; ++c) lines[l] += static_cast<char>(33 + (l * 7 + c * 13) % 94);
    CRender render(nullptr);
    for (auto _ : state) {
        for (int l = 0; l < kLines; ++l) {
            // Built anew for each line, so nothing the renderer might write into the format or
            // line carries over to the next call.
            CTextFormat format;
            format.style = style;
            format.textColour = 0x0FFFFFE7;
            format.effectColour = 0x40000004;
            CLine line;
            line.x = 2;
            // Lines are 13 rows apart, more than the glyphs' 7, and the last one is at 10 + 8 * 13
            // = 114 of 128.
            line.y = static_cast<uint16_t>(10 + l * 13);
            render.RenderTextString(lines[l].data(), kColumns, &line, &window, &format, &frame.image, 0, 0, nullptr,
                                    &font);
        }
        benchmark::ClobberMemory();
    }
    // kIsRate divides by the elapsed time, giving frames a second; each frame holds 9 * 54 = 486
    // glyphs.
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["glyphs"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kLines * kColumns, benchmark::Counter::kIsRate);
}

void BM_TextPlain(benchmark::State& state) { TextFrame(state, 0); }
BENCHMARK(BM_TextPlain);
void BM_TextBold(benchmark::State& state) { TextFrame(state, 0x01); }
BENCHMARK(BM_TextBold);
void BM_TextOutlineShadow(benchmark::State& state) { TextFrame(state, 0x0C); }
BENCHMARK(BM_TextOutlineShadow);

}  // namespace

BENCHMARK_MAIN();
