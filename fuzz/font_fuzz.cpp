// A font file as a host sends it: read from a RAM card into a buffer of its
// exact size, then every glyph of every code measured and every pixel read,
// so a glyph table that points past the file is a heap overflow.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/font_manager.h"
#include "fx_api.h"
#include "fx_card.h"
#include "support/check.h"

namespace {

sim::RamDisk g_disk;
FX_MEDIA g_media;
std::vector<UCHAR> g_cache(16 * 1024);
FX_MEDIA* Card() { return &g_media; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fx_system_initialize();
    if (sim::ram_disk_format(g_disk, {16384 + 63, 63, 2, 512, nullptr}) != FX_SUCCESS) return 1;
    if (fx_media_open(&g_media, "SD CARD", sim::ram_disk_driver, &g_disk, g_cache.data(), ULONG(g_cache.size())))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;
    fx_file_delete(&g_media, "F.FNT");
    if (fx_file_create(&g_media, "F.FNT") != FX_SUCCESS) return 0;
    FX_FILE f{};
    if (fx_file_open(&g_media, &f, "F.FNT", FX_OPEN_FOR_WRITE) != FX_SUCCESS) return 0;
    fx_file_write(&f, const_cast<uint8_t*>(data), ULONG(size));
    fx_file_close(&f);

    CPellorFont font;
    int loaded = font.LoadFont("F.FNT", "F.FNT", &g_media);
    FUZZ_CHECK(loaded == (CPellorFont::IsWholeFont(data, uint32_t(size)) ? 1 : 0), "loads exactly whole fonts");
    if (!loaded) return 0;
    uint32_t sum = 0;
    for (int c = 0; c < 256; ++c) {
        uint8_t code = uint8_t(c);
        uint16_t w = font.GetFontWidth(code);
        FUZZ_CHECK(uint32_t(w) * font.GetBytesHigh() <= font.GetFontSize(code), "width inside the glyph");
        for (int x = 0; x <= w; ++x)
            for (int y = 0; y <= font.GetFontHeight(); ++y) sum += uint32_t(font.GetPixel(code, x, y));
        if (font.GetFontSize(code)) sum += font.GetFont(code)[font.GetFontSize(code) - 1];
    }
    sum += font.GetMaxGlyphWidth(PFONT_ALL) + font.GetMaxGlyphWidth(PFONT_DIGITS);
    // The manager's lookup of the same file.
    static CZ5PellorFontManager* fonts = [] {
        auto* m = new CZ5PellorFontManager;
        m->SetCardMedia(Card);
        return m;
    }();
    CPellorFont* got = fonts->GetPellorFont("F.FNT");
    FUZZ_CHECK(got != nullptr, "never null");
    (void)sum;
    return 0;
}
