// The parse state of one message: the parser keeps a single CMessage and
// overwrites its fields as it meets tags; the display engine reads them
// from its parser callbacks. Nothing here owns what it points to.
#pragma once

#include <cstdint>
#include <cstring>

#include "display/image.h"
#include "peripherals/io_port.h"

// Colour-kind tags of a message's colour type, in the top nibble of a
// colour value.
namespace colour_tag {
constexpr uint32_t kRgb32k = 0x10000000;
constexpr uint32_t kTri256 = 0x20000000;
constexpr uint32_t kMono64 = 0x30000000;
constexpr uint32_t kRgb8 = 0x40000000;
constexpr uint32_t kTri3 = 0x50000000;
constexpr uint32_t kMono1 = 0x60000000;
}  // namespace colour_tag

// Style bits of a text run.
namespace text_style {
constexpr uint8_t kBold = 0x01;
constexpr uint8_t kItalic = 0x02;
constexpr uint8_t kShadow = 0x04;
constexpr uint8_t kOutline = 0x08;
constexpr uint8_t kUnderline = 0x10;
constexpr uint8_t kFlash = 0x20;
constexpr uint8_t kSingleByte = 0x40;
}  // namespace text_style

class CColorTable {
public:
    CColorTable() { Reset(); }
    void Reset() { std::memset(colours, 0, sizeof colours); }
    uint8_t colours[5];
};

class CFrame {
public:
    static constexpr int kImages = 10;
    static constexpr int kFontNameMax = 110;

    CFrame() { Reset(); }
    // Keeps the ten images and the gradient colours.
    void Reset() {
        holdTime = 0;
        entryEffect = 0;
        exitEffect = 0;
        holdEffect = 71;
        foreground = 255;
        background = 0;
        entrySpeed = 120;
        exitSpeed = 120;
        holdSpeed = 120;
        backgroundImage = nullptr;
        defaultFontName[0] = '\0';
        defaultFontSize = 7;
    }

    uint32_t holdTime = 0;  // ticks of 10 ms
    uint32_t entryEffect = 0;
    uint32_t exitEffect = 0;
    uint32_t holdEffect = 71;
    uint32_t foreground = 255;
    uint32_t background = 0;
    uint32_t gradientTo = 0;
    uint32_t gradientFrom = 0;
    uint32_t entrySpeed = 120;
    uint32_t exitSpeed = 120;
    uint32_t holdSpeed = 120;
    CImage* backgroundImage = nullptr;
    char defaultFontName[kFontNameMax + 1] = {};
    uint8_t defaultFontSize = 7;
    CImage images[kImages];
};

class CLine {
public:
    CLine() { Reset(); }
    void Reset() {
        width = 0;
        height = 0;
        x = 0;
        y = 0;
        hJustify = 0;
    }
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t x = 0;
    uint16_t y = 0;        // bottom row of the line
    uint8_t hJustify = 0;  // 0 left, 1 centre, 2 right
};

class CWindow {
public:
    static constexpr int kLines = 25;

    CWindow() { Reset(); }
    void Reset() {
        backgroundImage = nullptr;
        for (CLine& line : lines) line.Reset();
        height = 128;
        width = 384;
        x = 0;
        y = 0;
        background = 0;
        entrySpeed = 120;
        holdSpeed = 120;
        exitSpeed = 120;
        foreground = 255;
        lineSpacing = 1;
        vJustify = 1;
        entryEffect = 0;
        exitEffect = 0;
        holdEffect = 71;
        transparent = 0;
        ignoreText = 0;
        wordWrap = 0;
        colourDepth = 0;
    }

    CImage* backgroundImage = nullptr;
    CLine lines[kLines];
    uint16_t height = 128;
    uint16_t width = 384;
    uint16_t x = 0;
    uint16_t y = 0;
    uint32_t background = 0;
    uint32_t entrySpeed = 120;
    uint32_t holdSpeed = 120;
    uint32_t exitSpeed = 120;
    uint32_t foreground = 255;
    uint8_t lineSpacing = 1;
    uint8_t vJustify = 1;  // 0 top, 1 middle, 2 bottom
    uint32_t entryEffect = 0;
    uint32_t exitEffect = 0;
    uint32_t holdEffect = 71;
    uint8_t transparent = 0;
    uint8_t ignoreText = 0;
    uint8_t wordWrap = 0;
    uint8_t colourDepth = 0;  // bits per pixel that retags window and text colours
};

class CTextFormat {
public:
    static constexpr int kFontNameMax = 110;

    CTextFormat() { Reset(); }
    void Reset() {
        fontName[0] = '\0';
        fontResolved = 0;
        fontSize = 7;
        textColour = 255;
        textBackground = 0;
        style = 0;
        flashOn = 3;
        flashOff = 3;
        effectColour = 0;
        shadowX = 1;
        shadowY = 1;
        outlineWidth = 1;
    }

    char fontName[kFontNameMax + 1] = {};
    uint8_t fontResolved = 0;  // cleared whenever a font name is set
    uint8_t fontSize = 7;
    uint32_t textColour = 255;
    uint32_t textBackground = 0;
    uint8_t style = 0;    // text_style bits
    uint8_t flashOn = 3;  // tenths of a second
    uint8_t flashOff = 3;
    uint32_t effectColour = 0;  // shadow or outline colour
    uint8_t shadowX = 1;
    uint8_t shadowY = 1;
    uint8_t outlineWidth = 1;
};

// Kinds of the run the next render call shows.
namespace run_kind {
constexpr uint32_t kText = 1;
constexpr uint32_t kRealTimeData = 2;
constexpr uint32_t kTime = 3;
constexpr uint32_t kTemperature = 4;
constexpr uint32_t kCounter = 7;
constexpr uint32_t kTimer = 8;
constexpr uint32_t kHumidity = 9;
}  // namespace run_kind

constexpr int kRunFormatSize = 50;
constexpr int kRunStaticTextMax = 42;

struct CTextRun {
    const char* text;
    uint32_t count;
};
struct CTimeRun {
    char format[kRunFormatSize];
    int16_t zone;  // carried, not used for the time shown
    uint8_t language;
};
struct CFormatRun {  // temperature and humidity
    char format[kRunFormatSize];
};
struct CCounterRun {  // counter and timer
    uint8_t number;
    char format[kRunFormatSize];
};
struct CRealTimeDataRun {
    uint8_t buffer;
    uint16_t item;
    uint8_t length;
    uint8_t control;  // 0 none, 1 XTD, 2 HRN
    uint8_t justify;  // 0 none, 1 left, 2 right, 3 centre
    uint8_t partition;
    char staticText[kRunStaticTextMax + 1];
};

// The kinds share one area; a run uses only its kind's fields.
union CCurrentRun {
    CTextRun text;
    CTimeRun time;
    CFormatRun temperature;
    CFormatRun humidity;
    CCounterRun counter;
    CRealTimeDataRun rtd;
};

class CMessage {
public:
    CMessage() { Reset(); }
    void Reset() {
        colourTable.Reset();
        frame.Reset();
        window.Reset();
        textFormat.Reset();
        spareByte = 0;
        std::memset(spareBlock, 0, sizeof spareBlock);
    }

    CColorTable colourTable;
    CFrame frame;
    CWindow window;
    CTextFormat textFormat;
    // The output request the message hands the I/O manager when its output
    // tag is found; the markup parser never fills it.
    CIOPort ioPort;
    uint8_t spareByte = 0;
    uint8_t spareBlock[64] = {};
    uint32_t colourTag = 0;  // colour_tag of the message type, or 0
    uint32_t runKind = 0;
    CCurrentRun run{};
};
