// Display modes and the screens the engine draws itself: test patterns, the
// calibration cursor, the blank sign.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/display.h"
#include "display/display_modes.h"
#include "hw/display_logic.h"
#include "hw/regs.h"
#include "platform/monitor.h"
#include "platform/restart_reason.h"

namespace {
constexpr uint8_t kLogModeSource = 22;
constexpr uint8_t kLogDefrag = 12;
constexpr uint8_t kRestartReasonRestart = 2;
constexpr unsigned long kPioDisplay = 1u << 18;
constexpr int kDefragSteps = 5;
constexpr uint8_t kGradientPattern = 18;
constexpr const char* kAddressMapFont = "07x04_1.fnt";
constexpr uint8_t kAddressMapFontSize = 10;
// Indexed by the source number SetMode is given, so the order is fixed. ModeSourceName answers an
// empty string past the end.
const char* const kSources[] = {"INTERNAL", "PLRX CMND", "DIAG WEB SERVICE", "ENCLOSTURE STATE"};
}  // namespace

const char* CDisplay::ModeSourceName(uint8_t source) {
    return source < sizeof kSources / sizeof kSources[0] ? kSources[source] : "";
}

// Turning the debug port off comes in as a mode but is not kept as one: m_mode and its source stay
// as they are.
void CDisplay::SetMode(uint8_t mode, uint8_t parameter, uint8_t source) {
    if (mode == DISPLAY_MODE_DEBUG_PORT_OFF) {
        Outlets().DebugSerialPort(false);
        SetFrame(0);
        m_frameSelectedHold = 0;
        return;
    }
    if (mode != m_mode && source != 0) {
        char text[48];
        std::snprintf(text, sizeof text, "SRCE: %s\n\r", ModeSourceName(source));
        Outlets().Log(kLogModeSource, text);
    }
    m_mode = mode;
    m_modeSource = source;
    // Kept for every mode, so that SYSTEM.XML gives back what it was given;
    // only the pattern modes read it.
    m_modeParameter = parameter;
    // The address test is a pattern mode too: its first step draws at once,
    // from colour phase 0.
    if (mode == DISPLAY_MODE_TEST_PATTERN || mode == DISPLAY_MODE_ADDRESS_TEST || mode == DISPLAY_MODE_CURSOR)
        m_patternStep = 0xFFFF;
    SetFrame(0);
    m_frameSelectedHold = 0;
}

void CDisplay::BlankDisplay() {
    Fill(m_output, kOff);
    Fill(m_frameCopy, kOff);
}

// Blanks with as little drawing as the last step allows: none if that was blank, the heartbeat's
// pixels if it had one, otherwise both buffers.
void CDisplay::BlankAgain() {
    if (m_lastStep.blank) {
        m_step.outputKept = true;
    } else if (m_lastStep.beatRow >= 0) {
        // Only the heartbeat's two pixels are lit.
        const uint32_t x = m_columns > 1 ? m_columns - 2 : 0;
        // On 128 columns this clears columns 126 and 127 of that row; on a single column x is 0
        // and the width 1.
        m_render.PatBltIt(&m_output, int(x), m_lastStep.beatRow, m_columns - x, 1, kOff);
    } else {
        BlankDisplay();
    }
    m_step.blank = true;
}

// Does not return: should mon_appexit come back, the exit is simply asked for again.
void CDisplay::Reset(bool clearRegisters) {
    m_mode = DISPLAY_MODE_EXIT;
    if (clearRegisters) {
        reg_write16(hw::display_logic::kRows, 0);
        reg_write16(hw::display_logic::kColumns, 0);
    }
    for (;;) {
        mon_pioclr(0, kPioDisplay);
        mon_appexit(0);
    }
}

// True means the mode has dealt with this step, even if it drew nothing, as when frozen or paused.
// False is for modes not listed.
bool CDisplay::ModeStep() {
    switch (m_mode.load()) {
        case DISPLAY_MODE_STANDBY:
        case DISPLAY_MODE_ERROR: BlankDisplay(); return true;
        case DISPLAY_MODE_TEST_PATTERN:
        case DISPLAY_MODE_ADDRESS_TEST: DisplayTestPattern(); return true;
        case DISPLAY_MODE_CURSOR:
            DisplayTestPattern();
            DrawCursor();
            return true;
        case DISPLAY_MODE_FREEZE:
        case DISPLAY_MODE_PAUSE: return true;
        case DISPLAY_MODE_DEFRAG:
            // Five calls draw the screen and count up. The next one resets the count, sends the
            // output once more and asks for the flash cleanup, all before the restart, since code
            // after it may not run.
            if (m_defragSteps < unsigned(kDefragSteps)) {
                m_defragSteps++;
                DisplayDefrag();
                return true;
            }
            m_defragSteps = 0;
            Outlets().Log(kLogDefrag, "DEFRAG");
            m_driver.CopyToDualPort(m_output.data, int(m_rows), int(m_columns), 0);
            request_flash_cleanup();
            mon_restart(0);
            return true;
        case DISPLAY_MODE_EXIT:
            for (;;) {
                for (int i = 0; i < 100000; i++) ToggleWatchdog();
                mon_pioclr(0, kPioDisplay);
                mon_appexit(0);
            }
        case DISPLAY_MODE_RESTART:
            BlankDisplay();
            mon_pioclr(0, kPioDisplay);
            // The reason has to be set before the restart. What follows mon_restart matters just
            // if that returns: the mode goes back to normal, so the restart is not repeated at
            // each step.
            set_restart_reason(kRestartReasonRestart);
            mon_restart(0);
            m_mode = DISPLAY_MODE_NORMAL;
            m_state = kStateNoMessage;
            return true;
        default: return false;
    }
}

// ---- test patterns ----

namespace {
struct PatternColour {
    uint32_t value;
    uint8_t phases;  // colour phases before the phase returns to 0 (0: never)
};
// One colour per phase, in the pixel format of the depth: depth 24 goes through its three bytes,
// depth 8 through its two halves. The number of phases tells DisplayTestPattern when to move on.
PatternColour ColourOf(uint8_t depth, uint8_t phase) {
    switch (depth) {
        case 1:
        case 6: return {CDisplay::kFullOn, 1};
        case 2: return {phase == 0 ? 1u : 2u, 2};
        case 8: return {phase == 0 ? 0xF0u : 0x0Fu, 2};
        case 3: return {phase == 0 ? 1u : phase == 1 ? 2u : 4u, 3};
        case 15: return {phase == 0 ? 0xFC00u : phase == 1 ? 0x3E0u : 0x1Fu, 3};
        case 24: return {phase == 0 ? 0xFF0000u : phase == 1 ? 0xFF00u : 0xFFu, 3};
        // Other depths sequence their phases as depth 1 does.
        default: return {CDisplay::kFullOn, 1};
    }
}
}  // namespace

// The number p picks the picture: 0 runs through patterns 1 to 12, 1 to 17 hold one, and 18 is the
// moving gradient. The address test takes the address as p. A step of 0xFFFF, as SetMode leaves
// it, means nothing has been drawn yet.
void CDisplay::DisplayTestPattern() {
    uint8_t p = m_mode == DISPLAY_MODE_ADDRESS_TEST ? uint8_t(Outlets().Address()) : m_modeParameter.load();
    if (p == kGradientPattern) {
        uint16_t step = m_patternStep;
        if (step == 0xFFFF) {
            step = 0;
            m_gradientPhase = 0;
            m_subStep = 0;
        }
        // Moves on every third call, starting with the first: the image shifts right by one column
        // and a new column 0 comes in.
        if (m_subStep++ % 3 == 0) {
            m_render.ShiftBltIt(&m_output, 0, 0, m_columns, m_rows, 1, CRender::kShiftRight);
            // Falls from 255 to 0 over 256 columns, first in the top byte, then the middle one,
            // the low one and all three together.
            const uint32_t n = uint32_t(255 - (step & 0xFF));
            const uint32_t c = m_gradientPhase == 0   ? n << 16
                               : m_gradientPhase == 1 ? n << 8
                               : m_gradientPhase == 2 ? n
                                                      : (n << 16 | n << 8 | n);
            m_render.SetColumn(&m_output, 0, c);
            if (++step >= 256) {
                step = 0;
                m_gradientPhase = uint8_t((m_gradientPhase + 1) % 4);
            }
        }
        m_patternStep = step;
        return;
    }
    // A frame rate of 60 gives 90: the picture stands for 90 calls and the next one redraws. The
    // division comes first, so a rate of 25 counts as 20 and gives 30.
    const uint16_t wait = uint16_t((m_frameRate / 10) * 15);
    uint16_t step = m_patternStep;
    // Without the first test 0xFFFF + 1 would wrap to 0, and the first picture would be held back.
    if (step != 0xFFFF && uint16_t(step + 1) <= wait) {
        m_patternStep = uint16_t(step + 1);
        return;
    }
    const bool first = step == 0xFFFF;
    m_patternStep = 0;
    const uint8_t depth = m_output.bitsPerPixel;
    if (first) {
        m_colourPhase = 0;
        m_sequence = 1;
        m_subStep = 0;
    } else {
        // The phase moves on; when it returns to 0 the sequence (or the
        // line offset of patterns 9 and 10) moves on.
        const uint8_t phases = ColourOf(depth, 0).phases;
        // At depth 24 a pattern is drawn in three colours before the sequence moves. Patterns 9
        // and 10 go through 8 line offsets as well, so they take 24 drawings.
        m_colourPhase = uint8_t(m_colourPhase + 1);
        if (m_colourPhase >= phases) {
            m_colourPhase = 0;
            const uint8_t drawn = p == 0 ? m_sequence : p;
            if (drawn == 9 || drawn == 10) {
                m_subStep = uint8_t(m_subStep + 1);
                if (m_subStep >= 8) {
                    m_subStep = 0;
                    if (p == 0) m_sequence = uint8_t(m_sequence % 12 + 1);
                }
            } else if (p == 0) {
                m_sequence = uint8_t(m_sequence % 12 + 1);
            }
        }
    }
    // These patterns fill the sign with one fixed colour, phase 0, 1 or 2, so the phase counted
    // above is overruled.
    if (p >= 14 && p <= 16) m_colourPhase = uint8_t(p - 14);
    const uint8_t drawn = p == 0 ? m_sequence : p;
    if (drawn > 17) return;  // nothing is drawn
    if (drawn == 13) {
        DisplayBootSequence();
        return;
    }
    const uint32_t c = ColourOf(depth, m_colourPhase).value;
    BlankDisplay();
    CImage* o = &m_output;
    const int cols = int(m_columns), rows = int(m_rows);
    switch (drawn) {
        case 1: m_render.SetEvenColumns(o, c); break;
        case 2: m_render.SetOddColumns(o, c); break;
        case 3: m_render.SetEvenRows(o, c); break;
        case 4: m_render.SetOddRows(o, c); break;
        case 5:
        case 6:
            // Checkerboard: pattern 5 starts row 0 at column 0, pattern 6 at column 1, and each
            // row shifts by one.
            for (int y = 0; y < rows; y++)
                for (int x = (y + (drawn == 6)) % 2; x < cols; x += 2) m_render.SetPixel(o, x, y, c);
            break;
        case 7: Fill(m_output, 0); break;
        case 8:
        case 14:
        case 15:
        case 16: Fill(m_output, c); break;
        case 17: Fill(m_output, kFullOn); break;
        case 9:
            // m_subStep moves the lines by one column after each round of colours, so 8 rounds
            // reach every column.
            for (int x = m_subStep; x < cols; x += 8) m_render.SetColumn(o, x, c);
            break;
        case 10:
            for (int y = m_subStep; y < rows; y += 8) m_render.SetRow(o, y, c);
            break;
        case 11: {
            // A 5 x 5 figure in every cell of 6 columns by 8 rows.
            static const uint8_t kFigure[5] = {0x1B, 0x1F, 0x1B, 0x1F, 0x0E};  // rows 1-5, bit 0 = row 1
            // kFigure holds columns: 0x1B lights rows 1, 2, 4 and 5. The offset of 1 leaves column
            // 0 and rows 0, 6 and 7 of a cell dark.
            for (int cy = 0; cy < rows; cy += 8)
                for (int cx = 0; cx < cols; cx += 6)
                    for (int fx = 0; fx < 5; fx++)
                        for (int fy = 0; fy < 5; fy++)
                            if (kFigure[fx] >> fy & 1) m_render.SetPixel(o, cx + 1 + fx, cy + 1 + fy, c);
            break;
        }
        case 12: {
            for (int x = 15; x < cols; x += 16) m_render.SetColumn(o, x, kFullOn);
            for (int cy = 0; cy < rows; cy += 8)
                for (int cx = 0; cx < cols; cx += 16) {
                    // Both numbers whole: past cell 15 the column takes two
                    // digits ("100" is column 16, row 0).
                    char text[24];
                    // The cell at column 32, row 8 reads "21": both numbers count cells from 0, in
                    // hexadecimal.
                    std::snprintf(text, sizeof text, "%x%x", unsigned(cx / 16), unsigned(cy / 8));
                    SimpleRenderTextString(text, kAddressMapFont, kAddressMapFontSize, cx + 1, cy, 15, 8);
                }
            break;
        }
        default: break;
    }
}

// Draws in kOff over the pattern, so the cursor is a dark frame and the calibration rectangle
// inside it is left untouched.
void CDisplay::DrawCursor() {
    const int x = m_calibrate.x, y = m_calibrate.y, w = m_calibrate.width, h = m_calibrate.height;
    CImage* o = &m_output;
    auto rect = [&](int rx, int ry, int rw, int rh) {
        // A negative size would turn into a huge unsigned one below.
        if (rw <= 0 || rh <= 0) return;
        // The clipping renderer takes the signed corner as it is.
        m_render.PatBltIt(o, rx, ry, unsigned(rw), unsigned(rh), kOff);
    };
    // A frame two pixels wide, one and two pixels outside the rectangle.
    rect(x - 2, y - 2, w + 4, 2);
    rect(x - 2, y + h, w + 4, 2);
    rect(x - 2, y, 2, h);
    rect(x + w, y, 2, h);
    // Ticks from the middle of each side, pointing outward.
    const int tickW = std::max(w / 2, 4) / 2, tickH = std::max(h / 2, 4) / 2;
    rect(x + w / 2 - 1, y - 2 - tickH, 2, tickH);
    rect(x + w / 2 - 1, y + h + 2, 2, tickH);
    rect(x - 2 - tickW, y + h / 2 - 1, tickW, 2);
    rect(x + w + 2, y + h / 2 - 1, tickW, 2);
}

void CDisplay::OnOutputFound() { Outlets().InitPort(&m_Message.ioPort); }

// Draws the text over a cleared band as wide as the sign and returns the line's width. A missing
// argument or a font that is not loaded gives 0, with nothing drawn.
int CDisplay::RenderText(CLine* line, CTextFormat* format, char* text) {
    if (!line || !format || !text) return 0;
    CPellorFont* font = GetPellorFont(format->fontName);
    if (!font || !font->IsLoaded()) return 0;
    CWindow window;
    window.x = 0;
    window.y = 0;
    window.width = uint16_t(m_columns);
    window.height = uint16_t(m_rows);
    window.entryEffect = 0;
    window.exitEffect = 0;
    window.holdEffect = 71;
    CTextFormat f = *format;
    f.textColour = kFullOn;
    f.textBackground = kOff;
    m_render.GetColorValue(m_output.bitsPerPixel, &f);
    // The band above the line's base row.
    const int height = line->height ? line->height : font->GetFontHeight();
    // With y 9 and height 7, rows 2 to 8 are cleared. The top is cut at 0, so a line near the
    // upper edge clears fewer rows.
    const int top = std::max(0, int(line->y) - height);
    m_render.PatBltIt(&m_output, 0, top, m_columns, unsigned(int(line->y) - top), kOff);
    m_render.RenderTextString(text, uint32_t(std::strlen(text)), line, &window, &f, &m_output, 0, 0, nullptr, font);
    return line->width;
}

void CDisplay::SimpleRenderTextString(const char* text, const char* fontName, uint8_t fontSize, int x, int y, int width,
                                      int height) {
    if (!text || !fontName || width <= 0 || height <= 0) return;
    CPellorFont* font = GetPellorFont(fontName);
    if (!font || !font->IsLoaded()) return;
    CWindow window;
    window.x = uint16_t(std::max(0, x));
    window.y = uint16_t(std::max(0, y));
    window.width = uint16_t(width);
    window.height = uint16_t(height);
    CTextFormat format;
    format.fontSize = fontSize;
    format.textColour = kFullOn;
    format.textBackground = colour::kDefault;
    m_render.GetColorValue(m_output.bitsPerPixel, &format);
    const uint32_t length = uint32_t(std::strlen(text));
    // Measured first, then placed in the middle of the window.
    CLine measure;
    // No target image is passed, so this pass is there to fill in the measured width and height.
    m_render.RenderTextString(text, length, &measure, &window, &format, nullptr, 0, 0, nullptr, font);
    const int w = measure.width, h = measure.height ? measure.height : font->GetFontHeight();
    CLine line;
    // Text 9 wide in a window of 15 starts 3 columns in; text wider than the window starts at its
    // left edge.
    line.x = uint16_t(window.x + std::max(0, (width - w) / 2));
    line.width = line.x;
    // The line takes its base row, h below the text's top: height 8 with h 7 gives window.y + 7.
    line.y = uint16_t(window.y + std::max(0, (height - h) / 2) + h);
    line.height = uint16_t(h);
    m_render.RenderTextString(text, length, &line, &window, &format, &m_output, 0, 0, nullptr, font);
}

void CDisplay::DrawSystemText(const char* text, int x, int y, uint32_t colour) {
    CPellorFont* font = GetPellorFont("SYSTEM_FONT");
    m_systemFont = font;
    CWindow window;
    window.x = 0;
    window.y = 0;
    window.width = uint16_t(m_columns);
    window.height = uint16_t(m_rows);
    CLine line;
    line.x = uint16_t(std::max(0, x));
    // The caller gives the text's top row, while the line wants its base, 7 rows down. Negative
    // positions count as 0.
    line.y = uint16_t(std::max(0, y) + 7);
    CTextFormat format;
    format.fontSize = 10;
    format.textColour = colour;
    format.textBackground = colour::kDefault;
    m_render.GetColorValue(m_output.bitsPerPixel, &format);
    m_render.RenderTextString(text, uint32_t(std::strlen(text)), &line, &window, &format, &m_output, 0, 0, nullptr,
                              font);
}
