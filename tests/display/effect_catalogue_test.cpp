// Every catalogue case of effect_cases.txt against the pictures that
// effect_model.py drew from the catalogue's arithmetic (golden/effects.txt).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "display/effect_id.h"
#include "display/render.h"
#include "support/image_kit.h"

using image_kit::OwnedImage;

namespace {

// One line of the case file: the image's size and depth, the window within it, the steps to draw
// in order and the rate k handed to DoEffect.
struct Case {
    std::string name, code;
    int depth = 8, iw = 0, ih = 0, x = 0, y = 0, w = 0, h = 0, k = 1;
    std::vector<unsigned> steps;
    bool noSpare = false, legacy = false;
};

std::vector<Case> LoadCases() {
    std::vector<Case> cases;
    std::ifstream in(std::string(RENDER_TEST_DIR) + "/effect_cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        // Cuts off a comment that starts with a semicolon; without one, find gives npos and the
        // whole line stays.
        line = line.substr(0, line.find(';'));
        std::istringstream words(line);
        Case c;
        std::string steps;
        // A line lacking any of the eleven fields, such as a blank or comment line, is skipped
        // without a message.
        if (!(words >> c.name >> c.code >> c.depth >> c.iw >> c.ih >> c.x >> c.y >> c.w >> c.h >> steps >> c.k))
            continue;
        std::istringstream list(steps);
        // Steps are a comma-separated list without spaces: "1,2,5" draws steps 1, 2 and 5 in that
        // order.
        for (std::string s; std::getline(list, s, ',');) c.steps.push_back(static_cast<unsigned>(std::stoul(s)));
        // The flags may follow in either order; other words are ignored.
        for (std::string flag; words >> flag;) {
            c.noSpare |= flag == "nospare";
            c.legacy |= flag == "legacy";
        }
        cases.push_back(c);
    }
    return cases;
}

std::map<std::string, std::vector<uint8_t>> LoadGolden() {
    std::map<std::string, std::vector<uint8_t>> golden;
    std::ifstream in(std::string(RENDER_TEST_DIR) + "/golden/effects.txt");
    std::string name, hex;
    while (in >> name >> hex) {
        // Two hex digits make a byte, so "0AFF" becomes 10 and 255. If a name occurs twice, the
        // later picture replaces the earlier.
        std::vector<uint8_t> bytes(hex.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        golden[name] = bytes;
    }
    return golden;
}

unsigned IdOf(const std::string& code) {
    // This code maps straight to 90 and does not go through the EffectCode search below.
    if (code == "X90") return 90;
    for (unsigned id = 0; id < effect_id::kCount; ++id)
        if (code == EffectCode(id)) return id;
    return 0;
}

// The seeded bytes both the model and this test start from.
OwnedImage Seeded(int depth, int w, int h, uint32_t seed) {
    OwnedImage image(static_cast<uint8_t>(depth), static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    for (auto& b : image.bytes()) {
        // Must stay in step with the model's generator, including the wrap at 32 bits. From seed 1
        // the state becomes 1103527590, and its bits 16-23 give the first byte, 0xC6.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
        if (depth == 6) b &= 0x3F;
    }
    return image;
}

}  // namespace

// Draws one case as the sequencing would: each step into the work image,
// whose window is then kept as the shown picture.
std::vector<uint8_t> DrawCase(const Case& c) {
    // Four different seeds, so a pixel taken from the wrong image shows up as a difference.
    OwnedImage shown = Seeded(c.depth, c.iw, c.ih, 1), work = Seeded(c.depth, c.iw, c.ih, 2);
    OwnedImage incoming = Seeded(c.depth, c.iw, c.ih, 3), spare = Seeded(c.depth, c.iw, c.ih, 4);
    CRender render(nullptr);
    // A fixed seed makes effects that draw random numbers repeat exactly, as a comparison with
    // stored pictures requires.
    render.SeedRandom(7);
    render.SetLegacyGrammar(c.legacy);
    for (unsigned s : c.steps) {
        render.DoEffect(IdOf(c.code), static_cast<unsigned>(c.x), static_cast<unsigned>(c.y),
                        static_cast<unsigned>(c.h), static_cast<unsigned>(c.w), s, static_cast<unsigned>(c.k),
                        shown.get(), work.get(), incoming.get(), c.noSpare ? nullptr : spare.get());
        // Only the window is copied back, so the next step starts from the picture just drawn
        // while the rest of shown keeps its seeded bytes.
        render.BitBltIt(shown.get(), c.x, c.y, static_cast<unsigned>(c.w), static_cast<unsigned>(c.h), work.get(), c.x,
                        c.y, 0, 0x2104);
    }
    // The whole image is returned, not just the window, so a write outside the window fails the
    // comparison too.
    return work.bytes();
}

TEST(EffectCatalogue, EveryCaseMatchesTheModel) {
    const auto cases = LoadCases();
    const auto golden = LoadGolden();
    // An unreadable case file loads as an empty list, and the loop below would then pass without
    // checking anything.
    ASSERT_GT(cases.size(), 100u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto it = golden.find(c.name);
        ASSERT_NE(it, golden.end()) << "no golden picture";
        const std::vector<uint8_t> got = DrawCase(c);
        ASSERT_EQ(got.size(), it->second.size());
        // Rounds the depth up to whole bytes: 6 and 8 bits take 1, 15 takes 2 and 24 takes 3.
        const int bpp = (c.depth + 7) / 8;
        int shown = 0, differing = 0;
        for (size_t i = 0; i < got.size(); i += static_cast<size_t>(bpp)) {
            bool same = true;
            for (int b = 0; b < bpp; ++b)
                same &= got[i + static_cast<size_t>(b)] == it->second[i + static_cast<size_t>(b)];
            if (same) continue;
            ++differing;
            // Only the first eight differing pixels are reported one by one; differing goes on
            // counting them all for the final check.
            if (shown++ < 8) {
                // The pixel's index gives its place by the image width: with 48 columns, index 100
                // is column 4 of row 2.
                const size_t p = i / static_cast<size_t>(bpp);
                ADD_FAILURE() << c.name << ": pixel (" << p % static_cast<size_t>(c.iw) << ", "
                              << p / static_cast<size_t>(c.iw) << ") is " << int{got[i]} << ", model "
                              << int{it->second[i]};
            }
        }
        EXPECT_EQ(differing, 0) << c.name;
    }
}
