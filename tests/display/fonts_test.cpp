// Fonts: the internal ones, font files from flash and from the card, and
// the manager's lookup by name with its 200 slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/font_manager.h"
#include "support/fat_fixture.h"
#include "support/monitor_fixture.h"

namespace {

// A font file: header, size table, then the glyphs of `glyphs` in code order.
std::vector<uint8_t> MakeFont(int height, int vsep, int hsep, const std::map<int, std::vector<uint8_t>>& glyphs,
                              const std::string& desc = "Test") {
    // The file layout is a 176-byte header, one size byte for each of the 256 codes, then the
    // glyph bytes from offset 432. 'A' is code 65, so its size stands at 241.
    std::vector<uint8_t> f(432, 0);
    std::memcpy(&f[1], "R7Q2", 4);
    f[5] = 6;
    f[6] = 1;
    // The copy has no bound of its own: more than 80 bytes of description would run into the
    // height at 160.
    std::memcpy(&f[80], desc.data(), desc.size());
    f[160] = uint8_t(height);
    f[161] = uint8_t(vsep);
    f[162] = uint8_t(hsep);
    // A code that is not in the map keeps size 0, which means it has no glyph. Sizes above 255 do
    // not fit the byte. Both loops walk the same sorted map, so the glyph bytes follow each other
    // in the order of the table.
    for (const auto& [code, bytes] : glyphs) f[176 + code] = uint8_t(bytes.size());
    for (const auto& [code, bytes] : glyphs) f.insert(f.end(), bytes.begin(), bytes.end());
    return f;
}

// At height 8 a glyph byte is one column with bit 0 on top, so a glyph's size is also its width:
// 'A' is 3 wide, '0' 5 and code 200 1. That makes 9 glyph bytes behind the table, 441 bytes in
// all.
std::vector<uint8_t> SmallFont(const std::string& desc = "Test") {
    return MakeFont(8, 3, 4, {{'A', {0x01, 0x80, 0xFF}}, {'0', {1, 2, 3, 4, 5}}, {200, {7}}}, desc);
}

class Fonts : public montest::Monitor {
protected:
    // The assertion ends only this helper, not the test that called it.
    void Flash(const std::string& name, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(0, mon_tfsadd(name.c_str(), "", "", bytes.data(), int(bytes.size()))) << name;
    }
    // Each test gets a manager of its own, so its loaded count starts at 0. A null card media
    // sends the lookups to flash.
    std::unique_ptr<CZ5PellorFontManager> fonts_ = [] {
        auto m = std::make_unique<CZ5PellorFontManager>();
        m->SetCardMedia(nullptr);
        return m;
    }();
};

// Expected values for one internal font; the glyph count is the number of codes whose size is not
// 0.
struct InternalFont {
    const char* name;
    int height, vsep, hsep, glyphs;
};
const InternalFont kInternal[] = {
    {"07X04_1.FNT", 7, 1, 1, 149},   {"07X06_2.FNT", 7, 1, 1, 149},   {"FW07X5_1.FNT", 7, 1, 1, 149},
    {"07GRAPH.FNT", 7, 0, 0, 94},    {"08X06_2.FNT", 8, 1, 1, 149},   {"08X04_1.FNT", 8, 1, 1, 149},
    {"FW08X5_1.FNT", 8, 1, 1, 149},  {"15X08_2.FNT", 15, 1, 1, 149},  {"15GRAPH.FNT", 15, 0, 0, 94},
    {"16X08_2.FNT", 16, 1, 1, 149},  {"KEB23X15.FNT", 23, 2, 2, 149}, {"KEB31X13.FNT", 31, 2, 2, 149},
    {"FW15X9_2.FNT", 15, 1, 1, 149},
};

TEST_F(Fonts, SystemFontAndEmptyNameGiveTheFirstInternalFont) {
    CPellorFont* a = fonts_->GetPellorFont("");
    CPellorFont* b = fonts_->GetPellorFont("SYSTEM_FONT");
    CPellorFont* c = fonts_->GetPellorFont(nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_STREQ("07X04_1.FNT", a->GetFontName());
    EXPECT_EQ(7, a->GetFontHeight());
    EXPECT_EQ(1, a->GetVerticalSeparator());
    EXPECT_EQ(1, a->GetHorizontalSeparator());
    EXPECT_TRUE(a->IsInternal());
}

TEST_F(Fonts, InternalFontsHaveTheirHeightsSeparatorsAndGlyphs) {
    for (const InternalFont& f : kInternal) {
        CPellorFont* font = fonts_->GetPellorFont(f.name);
        // A failed lookup hands out the first font and not null, so the name has to be compared
        // before the measurements mean anything.
        ASSERT_STREQ(f.name, font->GetFontName());
        EXPECT_TRUE(font->IsInternal()) << f.name;
        EXPECT_EQ(f.height, font->GetFontHeight()) << f.name;
        EXPECT_EQ(f.vsep, font->GetLineSpacing()) << f.name;
        EXPECT_EQ(f.hsep, font->GetCharacterSpacing()) << f.name;
        // Both limits start outside the code range, so the first glyph found sets them both.
        int glyphs = 0, lo = 256, hi = -1;
        for (int code = 0; code < 256; ++code) {
            if (!font->GetFontSize(uint8_t(code))) continue;
            ++glyphs;
            lo = std::min(lo, code), hi = std::max(hi, code);
            // A glyph is made of whole columns, each taking GetBytesHigh bytes; a remainder would
            // be a column cut short.
            EXPECT_EQ(0, font->GetFontSize(uint8_t(code)) % font->GetBytesHigh()) << f.name << " " << code;
        }
        EXPECT_EQ(f.glyphs, glyphs) << f.name;
        EXPECT_EQ(32, lo) << f.name;
        // With 94 glyphs starting at 32 and none above 125, the graphic fonts fill their range
        // without a gap (32 + 94 - 1 = 125). The text fonts have gaps: 149 glyphs within 32 to
        // 248.
        EXPECT_LE(hi, f.glyphs == 94 ? 125 : 248) << f.name;
        // Text fonts draw ink for 'A'; nothing below the height.
        EXPECT_GT(font->GetFontWidth('A'), 0) << f.name;
        int ink = 0;
        // Rows up to 8 past the height are read as well, but only pixels within the height count
        // as ink.
        for (int x = 0; x < font->GetFontWidth('A'); ++x)
            for (int y = 0; y < f.height + 8; ++y) ink += font->GetPixel('A', x, y) && y < f.height ? 1 : 0;
        EXPECT_GT(ink, 0) << f.name;
        EXPECT_EQ(0, font->GetPixel('A', 0, f.height));
        // Handed out once, the same font comes back.
        EXPECT_EQ(font, fonts_->GetPellorFont(f.name));
    }
    // Internal fonts take none of the manager's slots, however many are handed out.
    EXPECT_EQ(0u, fonts_->LoadedCount());
}

TEST_F(Fonts, AFlashFontFileIsReadWholeAndMeasured) {
    Flash("SMALL.FNT", SmallFont("Small 8"));
    CPellorFont* f = fonts_->GetPellorFont("SMALL.FNT");
    ASSERT_FALSE(f->IsInternal());
    EXPECT_STREQ("SMALL.FNT", f->GetFontName());
    EXPECT_STREQ("SMALL.FNT", f->GetFontFileName());
    EXPECT_STREQ("Small 8", f->GetFontDesc());
    EXPECT_EQ(3, f->GetFontWidth('A'));
    EXPECT_EQ(5, f->GetFontWidth('0'));
    EXPECT_EQ(0, f->GetFontWidth('B'));
    // The bytes of 'A' are 01, 80 and FF: column 0 has only its top pixel, column 1 only row 7,
    // and column 2 every row. Column 3 is past the width and reads as 0, as does the missing 'B'.
    EXPECT_EQ(1, f->GetPixel('A', 0, 0));
    EXPECT_EQ(0, f->GetPixel('A', 0, 1));
    EXPECT_EQ(1, f->GetPixel('A', 1, 7));
    EXPECT_EQ(1, f->GetPixel('A', 2, 4));
    EXPECT_EQ(0, f->GetPixel('A', 3, 0));
    EXPECT_EQ(0, f->GetPixel('B', 0, 0));
    // The glyph of code 200 lies behind the 5 bytes of '0' and the 3 of 'A', so its byte 7 is
    // found only when the sizes of all lower codes are summed.
    EXPECT_EQ(7, f->GetFont(200)[0]);
    EXPECT_EQ(5, f->GetMaxGlyphWidth(PFONT_ALL));
    EXPECT_EQ(5, f->GetMaxGlyphWidth(PFONT_DIGITS));
    // Digits do not count as text here, so 'A' with 3 is the widest and not '0' with 5.
    EXPECT_EQ(3, f->GetMaxGlyphWidth(PFONT_TEXT));
    EXPECT_EQ(f, fonts_->GetPellorFont("SMALL.FNT"));
    EXPECT_EQ(1u, fonts_->LoadedCount());
}

TEST_F(Fonts, BrokenFontFilesAndNamesGiveTheFirstInternalFont) {
    std::vector<uint8_t> whole = SmallFont();
    // 300 bytes end inside the size table, which runs to 432.
    std::vector<uint8_t> truncated300(whole.begin(), whole.begin() + 300);
    // The table promises 9 glyph bytes and 8 are there.
    std::vector<uint8_t> shortGlyphs(whole.begin(), whole.end() - 1);
    std::vector<uint8_t> noHeight = whole;
    noHeight[160] = 0;
    Flash("T300.FNT", truncated300);
    Flash("SHORT.FNT", shortGlyphs);
    Flash("FLAT.FNT", noHeight);
    Flash("..X.FNT", whole);
    CPellorFont* first = fonts_->GetPellorFont("");
    // "..X.FNT" holds a whole font, so it is the name that is refused.
    for (const char* name : {"T300.FNT", "SHORT.FNT", "FLAT.FNT", "..X.FNT", "MISSING.FNT", "small.fnt"})
        EXPECT_EQ(first, fonts_->GetPellorFont(name)) << name;
    EXPECT_EQ(first, fonts_->GetPellorFont(std::string(111, 'L').c_str()));
    // A failed load must not use up a slot.
    EXPECT_EQ(0u, fonts_->LoadedCount());
    // A missing font is looked for again at the next request.
    Flash("MISSING.FNT", whole);
    EXPECT_NE(first, fonts_->GetPellorFont("MISSING.FNT"));
}

TEST_F(Fonts, The201stNameGivesAnInternalFontOrTheFirst) {
    std::vector<uint8_t> font = SmallFont();
    // 201 files, F0 to F200, one more than there are slots.
    for (int i = 0; i <= 200; ++i) Flash("F" + std::to_string(i) + ".FNT", font);
    Flash("07X06_2.FNT", SmallFont("Card"));
    for (int i = 0; i < 200; ++i)
        ASSERT_FALSE(fonts_->GetPellorFont(("F" + std::to_string(i) + ".FNT").c_str())->IsInternal()) << i;
    EXPECT_EQ(200u, fonts_->LoadedCount());
    // F200 is a good file in flash, but with no slot left it cannot be loaded and no internal font
    // has its name.
    EXPECT_EQ(fonts_->GetPellorFont(""), fonts_->GetPellorFont("F200.FNT"));
    CPellorFont* named = fonts_->GetPellorFont("07X06_2.FNT");
    // The flash file of this name finds no slot either, so the lookup falls back to the internal
    // font of the same name and not to the first one.
    EXPECT_TRUE(named->IsInternal());
    EXPECT_STREQ("07X06_2.FNT", named->GetFontName());
}

FX_MEDIA* g_cardMedia = nullptr;
// The manager is given a plain function without a context argument, so the card's media reaches it
// through the global.
FX_MEDIA* TestCard() { return g_cardMedia; }

TEST_F(Fonts, ACardFontReplacesTheInternalOneOfItsName) {
    fattest::Card card(fattest::fat16_layout());
    ASSERT_EQ(FX_SUCCESS, card.open());
    g_cardMedia = &card.media;
    ASSERT_EQ(FX_SUCCESS, card.put("07X06_2.FNT", SmallFont("Card 8")));
    // 300 bytes are too few for the header and size table.
    ASSERT_EQ(FX_SUCCESS, card.put("CUT.FNT", std::vector<uint8_t>(300, 1)));
    auto withCard = std::make_unique<CZ5PellorFontManager>();
    withCard->SetCardMedia(TestCard);
    CPellorFont* f = withCard->GetPellorFont("07X06_2.FNT");
    EXPECT_FALSE(f->IsInternal());
    EXPECT_STREQ("Card 8", f->GetFontDesc());
    EXPECT_EQ(8, f->GetFontHeight());
    EXPECT_EQ(withCard->GetPellorFont(""), withCard->GetPellorFont("CUT.FNT"));
    // Flash is not looked at while the card is there.
    Flash("FLASHONLY.FNT", SmallFont());
    EXPECT_TRUE(withCard->GetPellorFont("FLASHONLY.FNT")->IsInternal());
    // Without the card's file the internal font is back.
    ASSERT_EQ(FX_SUCCESS, fx_file_delete(&card.media, "07X06_2.FNT"));
    // The first manager already holds the card's font under this name, so a new one has to do the
    // lookup.
    auto without = std::make_unique<CZ5PellorFontManager>();
    without->SetCardMedia(TestCard);
    CPellorFont* g = without->GetPellorFont("07X06_2.FNT");
    EXPECT_TRUE(g->IsInternal());
    EXPECT_EQ(7, g->GetFontHeight());
    // The global is cleared before the card closes, so that TestCard never hands out a closed
    // media.
    g_cardMedia = nullptr;
    card.close();
}

// The first internal font is what failed lookups fall back to, so clearing it must leave it loaded
// and named.
TEST(PellorFont, ClearForgetsALoadedFontButKeepsAnInternalOne) {
    auto fonts = std::make_unique<CZ5PellorFontManager>();
    CPellorFont* first = fonts->GetPellorFont("");
    first->Clear();
    EXPECT_TRUE(first->IsLoaded());
    EXPECT_STREQ("07X04_1.FNT", first->GetFontName());
}

}  // namespace
