// The markup parser's frame walk: the display re-parses the frame it shows
// at every display step (up to 120 a second), so one walk of a full text
// frame must take a small part of a step. Callbacks only count.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "display/simple_parser.h"

namespace {

class CountingParser : public SimpleParser {
public:
    void OnHorizontalJustification() override {}
    void OnWindowFound() override {}
    void OnFrameFound() override {}
    void OnEndFrame() override {}
    void OnEndWindow() override {}
    void OnEndDimRendering() override {}
    void OnRenderText(bool) override { chars += m_Message.run.text.count; }
    void OnLineBreakFound(bool) override {}
    void OnOutputFound() override {}
    uint32_t GetSignHeight() override { return 128; }
    uint32_t GetSignWidth() override { return 384; }
    void ClearPrevious() override {}
    CImage* GetDisplayImage() override { return nullptr; }
    uint64_t chars = 0;
};

// Nine lines of 54 characters in one window, a line break after each.
std::string TextFrame() {
    std::string m =
        "<MS type=\"RGB32K\"><FR ht=\"5\" en=\"SLT\">\r\n<WD x=\"0\" y=\"0\" w=\"384\" h=\"128\" fg=\"255\">"
        "<FO fc=\"07X04_1.FNT\" sz=\"7\"/><JS h=\"C\" v=\"M\"/>\r\n";
    for (int line = 0; line < 9; ++line) {
        std::string text;
        for (int i = 0; i < 54; ++i) text += char('A' + (line * 7 + i) % 26);
        m += text + "<BR>\r\n";
    }
    return m + "</WD>\r\n</FR>\r\n</MS>";
}

void BM_TextFrameWalk(benchmark::State& state) {
    std::string message = TextFrame();
    auto p = std::make_unique<CountingParser>();
    if (!p->SetMemory(reinterpret_cast<const uint8_t*>(message.data()), uint32_t(message.size())) || !p->SetFrame(1)) {
        state.SkipWithError("message refused");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(p->ParseNextFrame());
    // Both passes hand on every character.
    if (p->chars != uint64_t(state.iterations()) * 2 * 9 * 54) state.SkipWithError("wrong character count");
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["walks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextFrameWalk);

}  // namespace

BENCHMARK_MAIN();
