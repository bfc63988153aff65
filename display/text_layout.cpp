/*
 * Lays out and draws a window's runs in two passes over the same text. BeginWindow clears the
 * start columns, then RenderRun and LineBreak with draw false build up each line's width and
 * height. EndDimRendering turns those into positions, after which the runs are sent again with
 * draw true. A line's width field changes meaning on the way: a measured width before
 * justification, the pen column after it. The line index belongs to the caller and is advanced
 * here by word wrap.
 */
#include "display/text_layout.h"

#include <cstring>

#include "display/utf8.h"

namespace text_layout {

// Adds up character widths until one passes the window edge, then steps back to a space. With 6
// pixels per character, a 30 pixel window and nothing used, "AB CDE" reaches 36 at the E, so 3
// bytes ("AB ") are returned; "ABCDEF" has no space and gives 5.
uint32_t WordWrap(const char* text, uint32_t length, uint32_t used, const CWindow& window, const CTextFormat& format,
                  const CPellorFont& font) {
    if (text == nullptr || length == 0) return 0;
    const bool raw = format.style & text_style::kSingleByte;
    // Extra pixels that the styles add to each character; bold with shadow makes 3.
    int extra = 0;
    if (format.style & text_style::kOutline) extra += 2;
    if (format.style & text_style::kBold) extra += 2;
    if (format.style & text_style::kShadow) extra += 1;
    const char* const end = text + length;
    uint64_t sum = used;
    uint32_t fitted = 0;  // bytes of the characters that fit
    bool any = false;
    for (const char* p = text; p < end;) {
        int code = 0;
        int n = 1;
        if (raw)
            code = static_cast<unsigned char>(*p);
        else if ((n = ConvUTF8toUCS(p, end, &code)) < 0) {
            // The stray byte takes no width but counts as fitted, so the scan moves on and the
            // caller's text advances past it.
            ++p;  // starts no character
            fitted = static_cast<uint32_t>(p - text);
            continue;
        }
        sum += font.GetHorizontalSeparator() + font.GetFontWidth(static_cast<uint8_t>(code)) + extra;
        if (sum > window.width) {
            // On a line already in use the result is 0, which sends the caller to the next line.
            if (!any) {
                // An empty line still takes this character.
                return used == 0 ? static_cast<uint32_t>(p + n - text) : 0;
            }
            // Back to the nearest space before the character.
            for (const char* q = p; q > text; --q)
                if (q[-1] == ' ') return static_cast<uint32_t>(q - text);
            return fitted;
        }
        any = true;
        p += n;
        fitted = static_cast<uint32_t>(p - text);
    }
    return length;
}

// Example: window x 10 and width 100 with a line of 40 leave 60 spare, so the line starts at 10 on
// the left, 40 centred or 70 on the right.
void SetHorizontalJustification(CLine& line, const CWindow& window) {
    // This test also keeps the unsigned subtraction below from wrapping.
    if (line.width > window.width) {
        line.x = window.x;
        line.hJustify = 0;
        return;
    }
    const uint32_t spare = window.width - line.width;
    switch (line.hJustify) {
        case 1: line.x = static_cast<uint16_t>(window.x + spare / 2); break;
        case 2: line.x = static_cast<uint16_t>(window.x + spare); break;
        default: line.x = window.x; break;
    }
}

// Lines count up to the first with height 0, each with its spacing, the last included. Two lines
// of 8 with spacing 1 in a window of 32 at y 0 total 18; centring adds 7, giving bottom rows 15
// and 24.
void SetVerticalJustification(CWindow& window) {
    uint32_t total = 0;
    int count = 0;
    while (count < CWindow::kLines && window.lines[count].height != 0) {
        total += window.lines[count].height + window.lineSpacing;
        ++count;
    }
    if (count == 0) return;
    uint32_t first = window.y + window.lines[0].height;
    if (total <= window.height) {
        if (window.vJustify == 1)
            first += (window.height - total) / 2;
        else if (window.vJustify == 2)
            first += window.height - total;
    } else {
        window.vJustify = 0;
    }
    window.lines[0].y = static_cast<uint16_t>(first);
    for (int i = 1; i < count; ++i)
        window.lines[i].y = static_cast<uint16_t>(window.lines[i - 1].y + window.lines[i].height + window.lineSpacing);
}

}  // namespace text_layout

void CTextLayout::BeginWindow() { std::memset(m_lineStart, 0, sizeof m_lineStart); }

// While drawing, width is a pen column, so the start column is taken off: pen 94 on a line
// starting at 70 means 24 used. Both passes thus wrap against the same measure.
uint32_t CTextLayout::Used(bool draw) const {
    const CLine& line = m_context.message->window.lines[*m_context.currentLine];
    if (!draw) return line.width;
    const uint16_t start = m_lineStart[*m_context.currentLine];
    return line.width > start ? line.width - start : 0;
}

void CTextLayout::Place(const char* text, uint32_t length, bool draw, CPellorFont* font) {
    Context& c = m_context;
    CWindow& w = c.message->window;
    CLine& line = w.lines[*c.currentLine];
    if (!draw) {
        c.render->RenderTextString(text, length, &line, &w, &c.message->textFormat, nullptr, 0, 0, c.flashCounter,
                                   font);
        return;
    }
    c.render->RenderTextString(text, length, &line, &w, &c.message->textFormat, c.drawing, 0, 0, c.flashCounter, font);
    line.x = line.width;  // the next piece starts at the pen
}

void CTextLayout::Travel(bool draw) {
    Context& c = m_context;
    CMessage& m = *c.message;
    CWindow& w = m.window;
    // Set before the state test, so the entry effect is replaced in the other display states too.
    w.entryEffect = w.holdEffect;
    if (c.displayState != 3) return;
    // Position 0 marks the start of a travel. The time or temperature is fetched afresh then and
    // kept afterwards, so the text does not change while it moves. Without a window state each
    // call counts as a start.
    const bool restart = c.windowState == nullptr || c.windowState->travelPosition == 0;
    char field[data_fields::kFieldMax + 1];
    const char* text = nullptr;
    uint32_t length = 0;
    switch (m.runKind) {
        case run_kind::kText:
            text = m.run.text.text;
            length = m.run.text.count;
            break;
        case run_kind::kTime: {
            if (c.fields == nullptr) return;
            if (restart) c.fields->LocalTime(&m_travelTime);
            char format[kRunFormatSize];
            std::memcpy(format, m.run.time.format, sizeof format);
            // The stored format may fill its array without a terminator.
            format[sizeof format - 1] = '\0';
            const int n = c.fields->TimeDateField(m.run.time.language, format, field, sizeof field, &m_travelTime);
            text = field;
            length = n > 0 ? static_cast<uint32_t>(std::strlen(field)) : 0;
            break;
        }
        case run_kind::kTemperature: {
            if (c.fields == nullptr) return;
            if (restart) m_travelTemperature = data_fields::kNoTemperatureCache;
            char format[kRunFormatSize];
            std::memcpy(format, m.run.temperature.format, sizeof format);
            format[sizeof format - 1] = '\0';
            const int n = c.fields->TemperatureField(format, field, sizeof field, &m_travelTemperature);
            text = field;
            length = n > 0 ? static_cast<uint32_t>(std::strlen(field)) : 0;
            break;
        }
        default: return;
    }
    if (text == nullptr || length == 0) return;
    CPellorFont* font = c.fonts(m.textFormat.fontName);
    if (font == nullptr) return;
    c.render->RenderTravelText(text, length, &w.lines[*c.currentLine], &w, &m.textFormat, draw ? c.drawing : nullptr, 0,
                               0, c.windowState, font);
}

void CTextLayout::RenderRun(bool draw) {
    Context& c = m_context;
    if (c.message == nullptr || c.currentLine == nullptr || c.render == nullptr) return;
    CMessage& m = *c.message;
    CWindow& w = m.window;
    if (*c.currentLine >= CWindow::kLines) return;
    // Travels are handled before the newFrame test, so they also run in steps that did not clear
    // the image, where other runs are skipped.
    if (w.holdEffect >= 64 && w.holdEffect <= 66) {
        Travel(draw);
        return;
    }
    if (!c.newFrame) return;

    char field[256 + 1];
    const char* text = nullptr;
    uint32_t length = 0;
    bool xtd = false;
    uint8_t attributes[4] = {};
    CTextFormat saved;
    switch (m.runKind) {
        case run_kind::kText:
            text = m.run.text.text;
            length = m.run.text.count;
            break;
        case run_kind::kRealTimeData:
            if (c.fields == nullptr || !data_fields::ReadRealTimeData(*c.fields, m.run.rtd, field, attributes)) return;
            text = field;
            // The length comes from the run, not from a terminator in the data.
            length = m.run.rtd.length;
            xtd = m.run.rtd.control == 1;
            break;
        default: {
            struct tm now {};
            if (c.fields == nullptr) return;
            if (m.runKind == run_kind::kTime) c.fields->LocalTime(&now);
            const int n = data_fields::ProduceField(m, *c.fields, &now, field, data_fields::kFieldMax + 1);
            if (n <= 0) return;
            text = field;
            length = static_cast<uint32_t>(n);
            break;
        }
    }
    if (text == nullptr) return;
    const bool rtd = m.runKind == run_kind::kRealTimeData;
    if (xtd) {
        // The data's own attributes apply to this run alone; the saved format is put back at the
        // end.
        saved = m.textFormat;
        data_fields::ApplyXtd(attributes, &m.textFormat, c.signHeight,
                              c.drawing != nullptr ? c.drawing->bitsPerPixel : 0);
    }
    // Makes WordWrap take each byte as one character instead of decoding UTF-8.
    if (rtd) m.textFormat.style |= text_style::kSingleByte;

    CPellorFont* font = c.fonts(m.textFormat.fontName);
    if (font != nullptr && font->IsLoaded()) {
        if (!w.wordWrap) {
            Place(text, length, draw, font);
        } else {
            uint32_t running = 0;
            uint8_t& index = *c.currentLine;
            for (;;) {
                // A result of 0 on a partly filled line places nothing, and the loop retries on
                // the next line.
                const uint32_t n = text_layout::WordWrap(text, length, Used(draw), w, m.textFormat, *font);
                Place(text, n, draw, font);
                text += n;
                length -= n;
                running += w.lines[index].height;
                // Stops once the lines placed for this run cover the window height; the rest of
                // the text is dropped. With lines of 8 in a window of 16 that is after the second.
                if (length == 0 || running >= w.height) break;
                if (index < CWindow::kLines - 1)
                    ++index;
                else if (n == 0)
                    break;  // the last line is full: nothing more can go anywhere
                if (c.windowState != nullptr) {
                    c.windowState->travelCharIndex = 0;
                    c.windowState->textOffset = 0;
                }
            }
        }
    }

    if (xtd) m.textFormat = saved;
    if (rtd) m.textFormat.style &= static_cast<uint8_t>(~text_style::kSingleByte);
}

// In the measuring pass a right-justified line loses its trailing separator, so the last character
// can end at the window edge: width 41 with separator 1 becomes 40. The drawing pass leaves widths
// alone, as they are pen columns by then.
void CTextLayout::LineBreak(bool draw) {
    Context& c = m_context;
    if (c.message == nullptr || c.currentLine == nullptr) return;
    CWindow& w = c.message->window;
    if (draw) {
        if (c.windowState != nullptr) {
            c.windowState->travelCharIndex = 0;
            c.windowState->textOffset = 0;
        }
        return;
    }
    CLine& line = w.lines[*c.currentLine];
    if (line.hJustify != 2 || w.ignoreText) return;
    CPellorFont* font = c.fonts(c.message->textFormat.fontName);
    if (font == nullptr) return;
    const uint8_t separator = font->GetHorizontalSeparator();
    if (line.width > separator) line.width = static_cast<uint16_t>(line.width - separator);
}

void CTextLayout::EndDimRendering() {
    if (m_context.message == nullptr) return;
    CWindow& w = m_context.message->window;
    text_layout::SetVerticalJustification(w);
    for (CLine& line : w.lines) {
        if (line.height == 0) break;
        text_layout::SetHorizontalJustification(line, w);
        // Must follow the justification, which still reads width as the measured size.
        line.width = line.x;
    }
    // Kept for Used, because width moves on as pieces are drawn.
    for (int i = 0; i < CWindow::kLines; ++i) m_lineStart[i] = w.lines[i].width;
}

// Unlike EndDimRendering, this leaves the rows and the saved start columns as they are.
void CTextLayout::HorizontalJustification() {
    if (m_context.message == nullptr || !m_context.newFrame) return;
    CWindow& w = m_context.message->window;
    for (CLine& line : w.lines) {
        if (line.height == 0) break;
        text_layout::SetHorizontalJustification(line, w);
        line.width = line.x;
    }
}
