// A markup parser whose callbacks write a log, for the parser and image tests:
// "F" frame found, "/F" end of frame, "W" window found, "D" end of the
// measuring pass, "/W" end of window, "T0:text" / "T1:text" a text run (0
// measuring, 1 drawing; a data field shows its kind as "T1:#3"), "B0" / "B1"
// a line break. Tokens are separated by spaces. A hook may look at the message
// at each callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display/simple_parser.h"

namespace displaytest {

class RecordingParser : public SimpleParser {
public:
    void OnHorizontalJustification() override { Add("HJ"); }
    void OnWindowFound() override { Add("W"); }
    void OnFrameFound() override { Add("F"); }
    void OnEndFrame() override { Add("/F"); }
    void OnEndWindow() override { Add("/W"); }
    void OnEndDimRendering() override { Add("D"); }
    void OnRenderText(bool draw) override {
        std::string t = draw ? "T1:" : "T0:";
        if (m_Message.runKind == run_kind::kText)
            t.append(m_Message.run.text.text, m_Message.run.text.count);
        else
            t += "#" + std::to_string(m_Message.runKind);
        Add(t);
    }
    void OnLineBreakFound(bool draw) override { Add(draw ? "B1" : "B0"); }
    void OnOutputFound() override { Add("OUT"); }
    uint32_t GetSignHeight() override { return 128; }
    uint32_t GetSignWidth() override { return 384; }
    void ClearPrevious() override { Add("CP"); }
    CImage* GetDisplayImage() override { return nullptr; }

    const CMessage& Message() const { return m_Message; }
    uint8_t Line() const { return m_CurrentLine; }

    // Attaches markup held in memory and walks frames until the message ends
    // (at most `frames` walks); each walk's result is logged as "=1" / "=0".
    std::string WalkAll(const std::string& markup, int frames = 20) {
        bytes_.assign(markup.begin(), markup.end());
        log_.clear();
        if (!SetMemory(bytes_.data(), uint32_t(bytes_.size()))) return "refused";
        for (int i = 0; i < frames; ++i) {
            int r = ParseNextFrame();
            Add(r ? "=1" : "=0");
            if (!r) break;
        }
        return log_;
    }

    std::function<void(const std::string& event, const CMessage& m)> hook;
    std::string log_;

private:
    void Add(const std::string& token) {
        if (hook) hook(token, m_Message);
        if (!log_.empty()) log_ += ' ';
        log_ += token;
    }
    std::vector<uint8_t> bytes_;
};

}  // namespace displaytest
