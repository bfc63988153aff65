// A message file as it arrives from a host: markup and the images behind it.
// It is attached (inputs of even length from memory, as an in-place flash
// file is; odd ones as an open file on a RAM card, through SetBuffer) and
// walked frame by frame, then frames are selected and walked again. Every text run must
// lie inside the markup, every image inside its slot; the slots and the
// scratch buffer are exactly as large as they claim, so a write past them is
// a heap overflow. An input that starts with a form feed is an older
// generation's control-code message, walked in its grammar; its graphic
// frames read a graphic from the monitor's flash, which holds one ("G").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/simple_parser.h"
#include "fx_api.h"
#include "fx_card.h"
#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/check.h"
#include "support/scratch.h"

namespace {

constexpr uint32_t kSlotBytes = 48 * 40 * 2;

class FuzzParser : public SimpleParser {
public:
    void OnHorizontalJustification() override {}
    void OnWindowFound() override { CheckImage(m_Message.window.backgroundImage); }
    void OnFrameFound() override { CheckImage(m_Message.frame.backgroundImage); }
    void OnEndFrame() override {}
    void OnEndWindow() override {}
    void OnEndDimRendering() override {}
    void OnRenderText(bool) override {
        ++runs;
        if (m_Message.runKind != run_kind::kText) {
            const CCurrentRun& r = m_Message.run;
            const uint32_t kind = m_Message.runKind;
            if (kind == run_kind::kCounter || kind == run_kind::kTimer)
                FUZZ_CHECK(std::memchr(r.counter.format, 0, kRunFormatSize) != nullptr, "counter format ends");
            else if (kind == run_kind::kRealTimeData)
                FUZZ_CHECK(std::memchr(r.rtd.staticText, 0, kRunStaticTextMax + 1) != nullptr, "static text ends");
            else
                FUZZ_CHECK(std::memchr(r.time.format, 0, kRunFormatSize) != nullptr, "format text ends");
            return;
        }
        const CTextRun& t = m_Message.run.text;
        FUZZ_CHECK(t.count > 0, "empty runs are not rendered");
        FUZZ_CHECK(t.text >= MarkupStart() && t.text + t.count <= MarkupEnd() + 1, "run inside the markup");
        for (uint32_t i = 0; i < t.count; ++i) {
            FUZZ_CHECK(t.text[i] != '\r' && t.text[i] != '\n', "no line end in a run");
            sum += uint8_t(t.text[i]);
        }
    }
    void OnLineBreakFound(bool) override { FUZZ_CHECK(m_CurrentLine < CWindow::kLines, "line index"); }
    void OnOutputFound() override {}
    uint32_t GetSignHeight() override { return 40; }
    uint32_t GetSignWidth() override { return 48; }
    void ClearPrevious() override {}
    CImage* GetDisplayImage() override { return nullptr; }

    void CheckImage(const CImage* image) {
        if (!image) return;
        FUZZ_CHECK(!image->empty, "a handed-out image is loaded");
        FUZZ_CHECK(image->length <= kSlotBytes, "image inside its slot");
        FUZZ_CHECK(uint64_t(image->width) * image->height * image->bytesPerPixel <= image->length, "image whole");
        for (uint32_t i = 0; i < image->length; ++i) sum += image->data[i];
    }
    uint32_t runs = 0;
    uint32_t sum = 0;
};

FuzzParser* g_parser;
sim::RamDisk g_disk;
FX_MEDIA g_media;
std::vector<UCHAR> g_cache(16 * 1024);
bool g_card = false;
std::string g_dir;

void PowerOff() {
    sim::monitor::power_off();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}
std::vector<uint8_t> g_slots[CFrame::kImages];
std::vector<uint8_t> g_scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_parser = new FuzzParser;
    g_dir = fuzzsupport::ScratchFolder("message");
    sim::set_data_dir(g_dir);
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = 64u * 1024u;
    sim::monitor::power_on(s);
    FUZZ_CHECK(monConnect() == 0, "the monitor's services bind");
    std::atexit(PowerOff);
    // A legacy graphic of the sign's size: three planes of 48 columns of 5 bytes.
    std::vector<uint8_t> graphic(3 * 48 * 5);
    for (size_t i = 0; i < graphic.size(); ++i) graphic[i] = uint8_t(i * 37);
    FUZZ_CHECK(mon_tfsadd("G.OGR", "", "", graphic.data(), int(graphic.size())) == 0, "the graphic is stored");
    uint8_t* buffers[CFrame::kImages];
    for (int i = 0; i < CFrame::kImages; ++i) {
        g_slots[i].resize(kSlotBytes);
        buffers[i] = g_slots[i].data();
    }
    g_scratch.resize(kSlotBytes);
    g_parser->ParserInit(g_scratch.data(), kSlotBytes);
    g_parser->SetImageSlots(buffers, kSlotBytes);
    fx_system_initialize();
    g_card = sim::ram_disk_format(g_disk, {16384 + 63, 63, 2, 512, nullptr}) == FX_SUCCESS &&
             fx_media_open(&g_media, "SD CARD", sim::ram_disk_driver, &g_disk, g_cache.data(), ULONG(g_cache.size())) ==
                 FX_SUCCESS;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;
    // The bytes exactly, so a read past them is caught.
    std::vector<uint8_t> message(data, data + size);
    FuzzParser& p = *g_parser;
    FX_FILE file{};
    bool open = false;
    p.SetLegacyGrammar(size > 0 && data[0] == SimpleParser::kFormFeed);
    if (size % 2 && g_card) {
        fx_file_delete(&g_media, "M.Z5M");
        if (fx_file_create(&g_media, "M.Z5M") != FX_SUCCESS) return 0;
        if (fx_file_open(&g_media, &file, "M.Z5M", FX_OPEN_FOR_WRITE) != FX_SUCCESS) return 0;
        fx_file_write(&file, message.data(), ULONG(size));
        fx_file_close(&file);
        if (fx_file_open(&g_media, &file, "M.Z5M", FX_OPEN_FOR_READ) != FX_SUCCESS) return 0;
        open = true;
        int attached = p.SetBuffer(&file, nullptr);
        if (!attached) {
            fx_file_close(&file);
            return 0;
        }
    } else if (!p.SetMemory(message.data(), uint32_t(message.size()))) {
        return 0;
    }
    int walks = 0;
    while (walks < 64 && p.ParseNextFrame()) {
        ++walks;
        FUZZ_CHECK(p.GetImageCount() <= uint32_t(CFrame::kImages), "image count");
        if (walks % 3 == 0) p.ParseCurrentFrame();
    }
    for (uint16_t n = 1; n <= 3; ++n) {
        if (!p.SetFrame(n)) break;
        p.ParseNextFrame();
        p.ParseCurrentFrame();
    }
    p.SetFrame(0);
    // The parser closes the file when the message ends; the display closes it
    // again when it moves on, which must be harmless.
    if (open) fx_file_close(&file);
    return 0;
}
