// The raster engine of the display: every pixel that reaches the sign goes
// through its block operations. On top of them it draws pixels, rows,
// backgrounds, glyphs, styled text runs and travelling text.
#pragma once

#include <cstdint>

#include "display/effect.h"
#include "display/image.h"
#include "display/message.h"
#include "display/pellor_font.h"
#include "display/render_colour.h"
#include "display/window_state.h"

class CRender : public CEffect {
public:
    explicit CRender(CDisplay* display);
    ~CRender() override = default;

    bool BitBltIt(CImage* target, int x, int y, unsigned width, unsigned height, CImage* source, int sourceX,
                  int sourceY, uint32_t colour, uint16_t key) override;
    bool PatBltIt(CImage* target, int x, int y, unsigned width, unsigned height, uint32_t colour) override;
    // The source is read with the target's row length at the target's
    // column; the source x, the two unsigned values and the colour are unused.
    bool MaskBltIt(CImage* target, int x, int y, unsigned width, unsigned height, CImage* source, int sourceX,
                   int sourceY, CImage* mask, unsigned, unsigned, uint32_t colour) override;

    bool SetPixel(CImage* image, int x, int y, uint32_t colour);
    bool SetRow(CImage* image, int row, uint32_t colour);
    bool SetColumn(CImage* image, int column, uint32_t colour);
    bool SetOddRows(CImage* image, uint32_t colour);
    bool SetEvenRows(CImage* image, uint32_t colour);
    bool SetOddColumns(CImage* image, uint32_t colour);
    bool SetEvenColumns(CImage* image, uint32_t colour);

    // Directions of ShiftBltIt.
    static constexpr uint8_t kShiftUp = 0;
    static constexpr uint8_t kShiftDown = 1;
    static constexpr uint8_t kShiftLeft = 2;
    static constexpr uint8_t kShiftRight = 3;
    // Moves a rectangle's contents in place by amount pixels; the vacated
    // columns (or rows) take the default colour.
    bool ShiftBltIt(CImage* image, int x, int y, unsigned width, unsigned height, unsigned amount, uint8_t direction);

    // False only without a target.
    bool RenderBackground(short x, short y, uint16_t width, uint16_t height, uint32_t colour, CImage* target,
                          CImage* background);
    // Converts the format's text, background and effect colours in place.
    void GetColorValue(uint8_t depth, CTextFormat* format);

    // Draws one glyph (column by column, least significant bit on top) in the
    // format's already converted text colour; returns the glyph height.
    int RenderChar(CImage* target, const uint8_t* glyph, int x, int y, uint8_t glyphWidth, uint8_t glyphHeight,
                   CTextFormat* format, CWindow* window);
    // Draws a run of length bytes on the line, or only measures it without a
    // target; widens the line and raises its height either way.
    bool RenderTextString(const char* text, uint32_t length, CLine* line, CWindow* window, CTextFormat* format,
                          CImage* target, unsigned, unsigned, uint8_t* flashCounter, CPellorFont* font);
    // Measures (no target) or draws the travelling text of a travel hold.
    bool RenderTravelText(const char* text, uint32_t length, CLine* line, CWindow* window, CTextFormat* format,
                          CImage* target, unsigned, unsigned, CWindowState* state, CPellorFont* font);

    int ConvertUTF8toUCS(const char* text, const char* end, int* code);

    // A banded gradient between two 15-bit colours; vertical bands divide the
    // height, otherwise the width.
    bool GradientBackground(uint16_t x, uint16_t y, uint16_t width, uint16_t height, bool vertical, uint32_t from,
                            uint32_t to, CImage* target);

    // Base64 and run-length decoding over a Base64 text of length characters.
    void init_conversion_tables();
    uint8_t GetMimeDecodedByte(const char* data, uint32_t length, uint32_t index) const;
    uint8_t GetUnRLE8Byte(const char* data, uint32_t length, uint32_t index);
    uint16_t GetUnRLE16Byte(const char* data, uint32_t length, uint32_t index);
    // One Base64 character; '/' and characters outside the alphabet give 63.
    static uint8_t Decode(char c);

    // The frame's hold time has ended: the flash holds restart at step 0.
    void HoldTimeExpired(bool expired = true) { m_holdTimeExpired = expired ? 1 : 0; }
    // Set by the display engine while a frame-level effect runs (all window
    // states reset): the work image is copied into the shown image before,
    // not after, each step.
    void SetFrameEffect(bool on) { m_frameEffect = on; }
    // Off while a held frame is composed again over images that already hold
    // it: the effects count their steps as ever but leave the images alone.
    void SetEffectPixels(bool on) { m_effectPixels = on; }

    // One display step of an effect (phase 2 entry, 3 hold, 4 exit); true
    // when it has finished, and during a hold after every drawn step.
    bool RenderEffect(short x, short y, unsigned short w, unsigned short h, unsigned char effect, int rate,
                      CWindowState* state, unsigned char phase, CImage* shown, CImage* work, CImage* incoming,
                      CImage* spare, CImage* travel);
    // Composes one travel position of a travel hold into the work image.
    void Travel(unsigned char effect, unsigned short x, unsigned short y, unsigned short w, unsigned short h,
                unsigned short position, unsigned char stepsPerUpdate, CImage* work, CImage* travel, CImage* shown,
                CImage* overlay, unsigned char);
    // The largest number not above the smaller of a and b dividing both.
    static int GetLCD(int a, int b);

    uint8_t m_holdTimeExpired = 0;
    uint8_t m_effectStarted = 0;

private:
    struct RleState {
        uint32_t position = 0;  // next decoded byte
        uint32_t count = 0;     // values left in the current run
        uint16_t value = 0;
        bool repeat = false;
    };
    uint16_t NextRle(RleState& state, const char* data, uint32_t length, uint32_t index, int valueBytes);
    // Decodes one character at text, raw or UTF-8 as the flags say.
    int NextChar(const char* text, const char* end, bool raw, int* code);

    uint8_t m_base64[128] = {};
    bool m_frameEffect = false;
    bool m_effectPixels = true;
    RleState m_rle8;
    RleState m_rle16;
};
