// Text layout of a window's runs: the measuring pass widens each line by
// its pieces, the justification turns widths into start columns, and the
// drawing pass draws each piece at its line's pen column. Word wrap, the
// travel holds' text and the data fields' texts are done here; the display
// task calls in from its parser callbacks with the state it owns.
#pragma once

#include <cstdint>

#include "display/data_fields.h"
#include "display/message.h"
#include "display/pellor_font.h"
#include "display/render.h"
#include "display/window_state.h"

// Finds a font by name; never null for a usable lookup.
struct FontLookup {
    CPellorFont* (*find)(void* user, const char* name) = nullptr;
    void* user = nullptr;
    CPellorFont* operator()(const char* name) const { return find ? find(user, name) : nullptr; }
};

namespace text_layout {

// Bytes of text that fit on a line whose pieces so far take used pixels:
// up to and including the last space before the first character that does
// not fit, else every character that fits. An empty line takes at least
// one character, so a caller always gets on.
uint32_t WordWrap(const char* text, uint32_t length, uint32_t used, const CWindow& window, const CTextFormat& format,
                  const CPellorFont& font);
// The line's start column from its width; a line wider than the window
// is left-justified.
void SetHorizontalJustification(CLine& line, const CWindow& window);
// The lines' bottom rows; lines taller in total than the window are placed
// from the top.
void SetVerticalJustification(CWindow& window);

}  // namespace text_layout

class CTextLayout {
public:
    // What a callback works on, as the display task holds it.
    struct Context {
        CMessage* message = nullptr;
        uint8_t* currentLine = nullptr;  // the parser's line index
        CRender* render = nullptr;
        CImage* drawing = nullptr;  // where the drawing pass draws
        FontLookup fonts;
        CWindowState* windowState = nullptr;  // the current window's, may be null
        CDataFieldSources* fields = nullptr;
        uint8_t* flashCounter = nullptr;
        uint32_t signHeight = 0;
        uint8_t displayState = 3;  // 2 entry, 3 hold, 4 exit
        bool newFrame = false;     // the drawing image was just cleared
    };

    Context& context() { return m_context; }

    // A window starts: both passes begin at column 0 of every line.
    void BeginWindow();
    // One run of the window (the message's current run).
    void RenderRun(bool draw);
    // BR, and the end of the measuring pass.
    void LineBreak(bool draw);
    // End of the measuring pass: vertical, then horizontal justification.
    void EndDimRendering();
    // Horizontal justification alone, in a step that follows a clearing.
    void HorizontalJustification();

private:
    void Place(const char* text, uint32_t length, bool draw, CPellorFont* font);
    void Travel(bool draw);
    uint32_t Used(bool draw) const;

    Context m_context;
    uint16_t m_lineStart[CWindow::kLines] = {};  // start columns of the drawing pass
    struct tm m_travelTime {};                   // kept while a travel runs
    int m_travelTemperature = data_fields::kNoTemperatureCache;
};
