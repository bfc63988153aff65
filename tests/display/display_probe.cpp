// Shows what the firmware makes of a font file or a message's images, for
// display_check.py to hold against its own reading of the same bytes.
//   display_probe font FILE     the font as the font manager loads it from
//                               flash: its name, height, then per code with a
//                               glyph "code width bits" (bits column by
//                               column, top row first)
//   display_probe images FILE   every window image of the message's first
//                               frame: "id width height bytes-per-pixel hex"
//                               or "missing"
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "display/font_manager.h"
#include "display/simple_parser.h"
#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"

namespace {

std::vector<uint8_t> Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Font(const char* path) {
    char tmpl[] = "/tmp/signfw-probe-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    sim::set_data_dir(tmpl);
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = 1024 * 1024;
    sim::monitor::power_on(s);
    monConnect();
    std::vector<uint8_t> bytes = Read(path);
    mon_tfsadd("PROBE.FNT", "", "", bytes.data(), int(bytes.size()));
    auto fonts = std::make_unique<CZ5PellorFontManager>();
    fonts->SetCardMedia(nullptr);
    CPellorFont* f = fonts->GetPellorFont("PROBE.FNT");
    std::printf("%s %d %d %d\n", f->GetFontName(), f->GetFontHeight(), f->GetLineSpacing(), f->GetCharacterSpacing());
    for (int c = 0; c < 256; ++c) {
        uint8_t code = uint8_t(c);
        if (!f->GetFontSize(code)) continue;
        std::string bits;
        for (int x = 0; x < f->GetFontWidth(code); ++x)
            for (int y = 0; y < f->GetFontHeight(); ++y) bits += f->GetPixel(code, x, y) ? '1' : '0';
        std::printf("%d %d %s\n", c, f->GetFontWidth(code), bits.c_str());
    }
    sim::monitor::power_off();
    std::filesystem::remove_all(tmpl);
    return 0;
}

class Probe : public SimpleParser {
public:
    void OnHorizontalJustification() override {}
    void OnWindowFound() override {
        const CImage* i = m_Message.window.backgroundImage;
        if (!i) {
            std::printf("missing\n");
            return;
        }
        std::printf("%s %d %d %d ", i->id, i->width, i->height, i->bytesPerPixel);
        for (uint32_t k = 0; k < i->length; ++k) std::printf("%02x", i->data[k]);
        std::printf("\n");
    }
    void OnFrameFound() override {}
    void OnEndFrame() override {}
    void OnEndWindow() override {}
    void OnEndDimRendering() override {}
    void OnRenderText(bool) override {}
    void OnLineBreakFound(bool) override {}
    void OnOutputFound() override {}
    uint32_t GetSignHeight() override { return 128; }
    uint32_t GetSignWidth() override { return 384; }
    void ClearPrevious() override {}
    CImage* GetDisplayImage() override { return nullptr; }
};

int Images(const char* path) {
    // A sign of 200 x 400 pixels, two bytes per pixel.
    constexpr uint32_t kSlot = 200 * 400 * 2;
    std::vector<uint8_t> bytes = Read(path);
    std::vector<std::vector<uint8_t>> slots(CFrame::kImages, std::vector<uint8_t>(kSlot));
    std::vector<uint8_t> scratch(kSlot);
    uint8_t* buffers[CFrame::kImages];
    for (int i = 0; i < CFrame::kImages; ++i) buffers[i] = slots[size_t(i)].data();
    auto p = std::make_unique<Probe>();
    p->ParserInit(scratch.data(), kSlot);
    p->SetImageSlots(buffers, kSlot);
    if (!p->SetMemory(bytes.data(), uint32_t(bytes.size()))) return 1;
    p->ParseNextFrame();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "font") return Font(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "images") return Images(argv[2]);
    std::fprintf(stderr, "usage: display_probe font|images FILE\n");
    return 2;
}
