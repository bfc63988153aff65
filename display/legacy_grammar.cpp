// The older generation's control-code messages (".OMS"): a frame starts at a
// form feed, followed either by three digits of hold time in tenths of a
// second and its windows, or, when the third byte after it is 'G', by a
// graphic: two digits of entry effect, 'G', two digits of hold time in
// seconds and the graphic's 17-byte name. A window is STX, two digits of
// entry effect, its text and commands, and ETX; it is walked twice, measuring
// and then drawing, as a markup window is. CR breaks the line, LF is ignored.
#include <cstring>

#include "display/internal_fonts.h"
#include "display/render_colour.h"
#include "display/simple_parser.h"
#include "platform/hex_digit.h"

namespace {
constexpr uint32_t kNameBytes = 17;
constexpr const char* kDateFormat = "%m/%d/%y";

// n ASCII digits from p; characters that are no digits count as 0.
uint32_t Digits(const char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + uint32_t(p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : 0);
    return v;
}

// A colour digit that is no digit counts as 0.
int Hex(char c) { return HexDigit(c) < 0 ? 0 : HexDigit(c); }
}  // namespace

int SimpleParser::ParseFrame(const char* from) {
    CMessage& m = m_Message;
    const char* lim = Limit();
    const char* p = from;
    StartWalk();
    while (p < lim && *p != kFormFeed) ++p;
    if (p >= lim) return EndMessage();
    m_Frame = p++;
    ClearPrevious();
    if (lim - p >= 5 && p[2] == 'G') {
        m.frame.entryEffect = Digits(p, 2);
        m.frame.holdTime = Digits(p + 3, 2) * 100;
        p += 5;
        char name[kNameBytes + 1] = {};
        uint32_t n = 0;
        while (n < kNameBytes && p + n < lim && p[n]) {
            name[n] = p[n];
            ++n;
        }
        p += lim - p < long(kNameBytes) ? lim - p : long(kNameBytes);
        m.frame.backgroundImage = LoadImage(name) ? &m.frame.images[0] : nullptr;
        OnFrameFound();
        OnEndFrame();
        m_Pos = p;
        return 1;
    }
    if (lim - p < 3) return EndMessage();
    m.frame.holdTime = Digits(p, 3) * 10;
    p += 3;
    m.frame.foreground = colour::kFullOn;
    OnFrameFound();
    for (;;) {
        if (p >= lim || *p == kFormFeed) {
            if (m_InWindow) FlushRun();
            OnEndFrame();
            m_Pos = p;
            return 1;
        }
        const char c = *p;
        if (c == kStx) {
            if (lim - p < 3) return EndMessage();
            m_InWindow = 1;
            m_DrawPass = 0;
            m_CurrentLine = 0;
            InitWindow();
            m.window.x = 0;
            m.window.y = 0;
            m.window.width = uint16_t(GetSignWidth());
            m.window.height = uint16_t(GetSignHeight());
            m.window.entryEffect = Digits(p + 1, 2);
            m.textFormat.textColour = m.window.foreground;
            p += 3;
            m_Content = p;
            m_ContentFormat = m.textFormat;
            m.runKind = run_kind::kText;
            m.run.text = {nullptr, 0};
            OnWindowFound();
            continue;
        }
        if (!m_InWindow) {
            ++p;
            continue;
        }
        if (c == kEtx) {
            FlushRun();
            ++p;
            LegacyEndWindow(p);
            continue;
        }
        if (c == kEsc) {
            FlushRun();
            p = LegacyCommand(p + 1, lim);
            if (!p) return EndMessage();
            continue;
        }
        if (c == '\r' || c == '\n') {
            FlushRun();
            if (c == '\r') LineBreak();
            ++p;
            continue;
        }
        if (m.run.text.count++ == 0) m.run.text.text = p;
        ++p;
    }
}

void SimpleParser::LegacyEndWindow(const char*& p) {
    CMessage& m = m_Message;
    if (!m_DrawPass) {
        OnLineBreakFound(false);
        p = m_Content;
        m.textFormat = m_ContentFormat;
        OnEndDimRendering();
        m_DrawPass = 1;
        m_CurrentLine = 0;
    } else {
        OnEndWindow();
        m_InWindow = 0;
        m_DrawPass = 0;
    }
}

const char* SimpleParser::LegacyCommand(const char* p, const char* lim) {
    CMessage& m = m_Message;
    if (p >= lim) return nullptr;
    const char letter = *p++;
    auto has = [&](long n) { return lim - p >= n; };
    switch (letter) {
        case 'C':  // colour: two hex digits of red, green and blue bits
            if (!has(2)) return nullptr;
            m.textFormat.textColour = m.colourTag | uint32_t(Hex(p[0]) << 4 | Hex(p[1]));
            return p + 2;
        case 'D':  // the date
            std::memset(&m.run, 0, sizeof m.run);
            m.runKind = run_kind::kTime;
            std::strncpy(m.run.time.format, kDateFormat, kRunFormatSize - 1);
            FlushRun();
            return p;
        case 'F': m.textFormat.style ^= text_style::kFlash; return p;
        case 'H': return has(5) ? p + 5 : nullptr;
        case 'J':  // justification: L, C or R
            if (!has(1)) return nullptr;
            JustifyAttribute(0, Value{p, 1});
            return p + 1;
        case 'N': {  // a built-in font by its number
            if (!has(1)) return nullptr;
            const int n = *p - '0';
            if (n >= 0 && n < internal_fonts::kCount) {
                std::strncpy(m.textFormat.fontName, internal_fonts::kNames[n], CTextFormat::kFontNameMax);
                m.textFormat.fontName[CTextFormat::kFontNameMax] = '\0';
                m.textFormat.fontResolved = 0;
            }
            return p + 1;
        }
        case 'R':  // flash on and off times, two digits of tenths each
            if (!has(4)) return nullptr;
            m.textFormat.flashOn = uint8_t(Digits(p, 2));
            m.textFormat.flashOff = uint8_t(Digits(p + 2, 2));
            return p + 4;
        default:  // S, T, c, h, r, t, G and unknown letters take no argument and change nothing here
            return p;
    }
}
