// Styled text at depths 1, 8, 15 and 24 against the golden images that
// render_model.py drew from golden/styled_text.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/render.h"
#include "support/art_font.h"
#include "support/image_kit.h"

namespace {

// Replays one scene of styled text through CRender at four depths and compares each picture with a
// stored PNG. LoadScene reads the image size, the window and the runs from a text file; the test
// then draws the runs in file order into a fresh image for each depth. Font and scene are loaded
// once and shared by all passes, while each run gets its own format and line.
struct TextRun {
    int x, y;
    uint8_t style;
    uint32_t fg, effect;
    uint8_t sx, sy;
    std::string text;
};

struct Scene {
    int width = 0, height = 0;
    CWindow window;
    std::vector<TextRun> runs;
};

// Turns \xHH into one byte, so a scene line can hold bytes that are not plain text: A\x80B becomes
// 41 80 42. A sequence cut short at the end of the text stays as written; two characters that are
// no hex number make std::stoi throw.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A file that cannot be opened gives a scene with no runs, which the test's check on the run count
// catches. Lines with an unknown first word are skipped.
Scene LoadScene(const std::string& path) {
    Scene scene;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "image") {
            words >> scene.width >> scene.height;
        } else if (kind == "window") {
            words >> scene.window.x >> scene.window.y >> scene.window.width >> scene.window.height;
        } else if (kind == "run") {
            TextRun run{};
            std::string style, fg, effect;
            // Read as int because extracting into a uint8_t would take a single character: "1"
            // would give 49.
            int sx = 0, sy = 0;
            words >> run.x >> run.y >> style >> fg >> effect >> sx >> sy;
            // Base 0 lets the file write numbers as decimal or with 0x.
            run.style = static_cast<uint8_t>(std::stoul(style, nullptr, 0));
            run.fg = static_cast<uint32_t>(std::stoul(fg, nullptr, 0));
            run.effect = static_cast<uint32_t>(std::stoul(effect, nullptr, 0));
            run.sx = static_cast<uint8_t>(sx);
            run.sy = static_cast<uint8_t>(sy);
            std::string rest;
            // The text is the rest of the line, inner spaces included. Leading spaces are dropped
            // here, so a run that starts with one must write it as \x20.
            std::getline(words >> std::ws, rest);
            run.text = Unescape(rest);
            scene.runs.push_back(run);
        }
    }
    return scene;
}

}  // namespace

TEST(RenderGolden, StyledTextAtEachDepth) {
    if (!image_kit::HavePng()) GTEST_SKIP() << "built without libpng";
    const std::string dir = RENDER_TEST_DIR;
    const art_font::Font art = art_font::Load(dir + "/render_font.txt");
    const std::vector<uint8_t> bytes = art_font::Build(art);
    CPellorFont font;
    font.LoadInternalFont(bytes.data(), "ART");
    Scene scene = LoadScene(dir + "/golden/styled_text.txt");
    ASSERT_GT(scene.runs.size(), 5u);
    CRender render(nullptr);
    for (uint8_t depth : {1, 8, 15, 24}) {
        SCOPED_TRACE(testing::Message() << "depth " << int{depth});
        image_kit::OwnedImage image(depth, static_cast<uint16_t>(scene.width), static_cast<uint16_t>(scene.height));
        for (const TextRun& run : scene.runs) {
            CTextFormat format;
            format.style = run.style;
            format.textColour = run.fg;
            format.effectColour = run.effect;
            format.shadowX = run.sx;
            format.shadowY = run.sy;
            // A new line per run starts at width 0, so the run lands at its own x and not after
            // the previous run.
            CLine line;
            line.x = static_cast<uint16_t>(run.x);
            line.y = static_cast<uint16_t>(run.y);
            render.RenderTextString(run.text.data(), static_cast<uint32_t>(run.text.size()), &line, &scene.window,
                                    &format, image.get(), 0, 0, nullptr, &font);
        }
        const std::string golden = dir + "/golden/styled_d" + std::to_string(depth) + ".png";
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        ASSERT_TRUE(image_kit::ReadPng(golden, &rgb, &w, &h)) << golden;
        std::ostringstream diff;
        const int differing = image_kit::DiffRgb(image.image(), rgb, w, h, diff);
        if (differing != 0) {
            const std::string actual = "styled_d" + std::to_string(depth) + ".actual.png";
            image_kit::WritePng(image.image(), actual);
            // Not fatal, so the remaining depths are still compared; a golden image that cannot be
            // read ends the test at once.
            ADD_FAILURE() << differing << " pixels differ from " << golden << " (drawn: " << actual << ")\n"
                          << diff.str();
        }
    }
}
