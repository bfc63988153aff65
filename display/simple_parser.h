// The message markup parser: walks a message file (".Z5M") one frame at a
// time over an in-memory copy of its markup, filling the one CMessage and
// calling the display engine back as it meets tags. No tree, no allocation:
// every display step parses its frame again. Every scan stops at the end of
// the markup; a tag or value cut off by it ends the message.
#pragma once

#include <cstdint>

#include "display/image.h"
#include "display/message.h"
#include "fx_api.h"
#include "hw/tfs_header.h"

class SimpleParser {
public:
    static constexpr uint32_t kBufferSize = 1000000;
    static constexpr uint32_t kSdMessageSize = 0xFFFFFFFF;
    static constexpr int kImageHeaderMax = 256;
    static constexpr uint32_t kCardChunk = 4096;  // markup read from the card at a time

    SimpleParser();
    virtual ~SimpleParser();
    SimpleParser(const SimpleParser&) = delete;
    SimpleParser& operator=(const SimpleParser&) = delete;

    // Legacy grammar only (nothing enables it).
    virtual void OnHorizontalJustification() = 0;
    // End of a WD tag that opened a window.
    virtual void OnWindowFound() = 0;
    // End of every FR tag.
    virtual void OnFrameFound() = 0;
    // "/FR" or a self-closing FR tag.
    virtual void OnEndFrame() = 0;
    // "/WD" in the drawing pass, or a self-closing WD tag.
    virtual void OnEndWindow() = 0;
    // End of the measuring pass of a window.
    virtual void OnEndDimRendering() = 0;
    // One text run or data field (in m_Message); draw is false while measuring.
    virtual void OnRenderText(bool draw) = 0;
    // BR, and the end of the measuring pass.
    virtual void OnLineBreakFound(bool draw) = 0;
    // Never called.
    virtual void OnOutputFound() = 0;
    virtual uint32_t GetSignHeight() = 0;
    virtual uint32_t GetSignWidth() = 0;
    // Legacy grammar only.
    virtual void ClearPrevious() = 0;
    virtual CImage* GetDisplayImage() = 0;
    // An image of the message found but not taken (too large for its slot,
    // inflating past it, its bytes past the file's end), and one taken.
    virtual void OnImageRefused(const char* /*id*/) {}
    virtual void OnImageTaken(const char* /*id*/) {}

    // The scratch buffer images are unpacked through; returns 1.
    int ParserInit(uint8_t* scratch, uint32_t size);
    // The frame image slots' pixel buffers (ten, slotBytes each), as the
    // display configuration allocated them.
    void SetImageSlots(uint8_t* const* buffers, uint32_t slotBytes);
    // Attaches a message: an open SD-card file, or else a flash file. 1 on
    // success; 0 without "/MS>", with a markup part over the buffer, or a
    // packed flash file that unpacks to the buffer's size or more.
    int SetBuffer(FX_FILE* file, tfshdr* flashFile);
    // Attaches a message held in memory (an in-place flash file's content);
    // the bytes must outlive the message.
    int SetMemory(const uint8_t* data, uint32_t size);
    // n = 0: normal sequencing. Else selects the n-th frame (from 1); 0 when
    // the markup has fewer frames (the selection is then unchanged).
    int SetFrame(uint16_t n);
    // Walks the current frame again; 1 = walked to its end, 0 = the message
    // ended or was aborted.
    int ParseCurrentFrame();
    // Walks the next frame (or the selected one) with a fresh frame record.
    int ParseNextFrame();

    // ---- the legacy control-code grammar (the older generation's ".OMS") ----
    // With the flag set, a message is the whole file and is walked by
    // ParseFrame; the loader sets it by the message's kind.
    void SetLegacyGrammar(uint8_t on) { m_LegacyGrammar = on ? 1 : 0; }
    // Walks one legacy frame from the form feed at or after from; results as
    // the markup walk's.
    int ParseFrame(const char* from);
    // A legacy graphic: name + ".OGR" from flash, three bit planes of the
    // sign's size, into the legacy pixel area, which frame slot 0 then
    // describes (depth 3, id = the name). 1 on success.
    int LoadImage(const char* name);
    static constexpr uint32_t kLegacyPixels = 80002;
    static constexpr char kFormFeed = 0x0C;  // a legacy frame
    static constexpr char kStx = 0x02;       // a legacy window and its two-digit effect
    static constexpr char kEtx = 0x03;       // the window's end
    static constexpr char kEsc = 0x1B;       // a command letter follows

    // ---- the older inline image form ----
    // Converts a message whose images stand inline in its markup
    // (<IMG h=.. w=.. bc=.. id=..>Base64 of a 16-bit run-length stream</IMG>)
    // into the current form: the markup without them, then each as an image
    // header and its packed pixel bytes. Returns the bytes written to out, 0
    // when it does not fit or an inline image is malformed.
    uint32_t ProcessImages(const char* text, uint32_t length, uint8_t* out, uint32_t max);
    // Reads an inline image tag's h, w, bc and id into header (length and
    // option cleared).
    void fpImageTagHandler(const char* tag, uint32_t length, CImage* header);

    // ---- message images ----
    // The slot holding the image named by id (up to a double quote or the
    // end of the text, at most 20 characters), loading it on its first
    // reference in a frame; null when it is missing or ten are loaded.
    CImage* FindImage(const char* id);
    // Loads the image into slot m_ImageCount; 1 on success.
    int LoadImages(const char* id);
    int LoadFileXImage(const char* id, CImage* slot);
    int LoadBinaryImage(const char* id, CImage* slot);
    // Parses an image header ("<IM h=.. w=.. bc=.. opt=.. id=.. len=../>").
    void ImageTagHandler(const char* header, uint32_t length, CImage* slot, uint32_t* pixelBytes);
    // Unpacks 1, 2 or 3 bits per pixel to one byte per pixel (len * 8, 4 or 2
    // bytes; dst must hold them); 0 bits does nothing.
    static void UncompressNoShaded(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t* outLen, uint8_t bits);

    // Set when pixel data could not be read from the card; the walk ends the
    // message after the window tag.
    uint8_t GetImageAbort() const { return m_ImageAbort; }
    uint32_t GetImageCount() const { return m_ImageCount; }
    // Whether the last walk of markup drew a random colour ("RDM"), new at
    // every walk, or the message is in the legacy grammar: either way a
    // walk need not give what the previous one gave.
    bool WalkVaries() const { return m_RandomColour || m_LegacyGrammar; }

protected:
    // The markup of the attached message: its first byte and its closing '>'.
    const char* MarkupStart() const { return m_Start; }
    const char* MarkupEnd() const { return m_End; }

    uint8_t m_CurrentLine = 0;
    CMessage m_Message;

private:
    struct Value {
        const char* text;
        uint32_t length;
    };
    enum class Tag : uint8_t;
    using AttributeFn = void (SimpleParser::*)(int which, const Value& v);

    int Attached(uint32_t end);
    // Copies the markup from the card file (single reads until its end) or
    // from data into the message buffer while looking for its end, the '>'
    // of "/MS>" (a legacy message: its last byte); false without one within
    // the buffer.
    bool FindBinaryOffset(FX_FILE* file, const uint8_t* data, uint32_t size, uint32_t* end);
    // One legacy escape command from p (after the ESC); p after it, or null
    // when it is cut off.
    const char* LegacyCommand(const char* p, const char* lim);
    void LegacyEndWindow(const char*& p);
    static Tag MatchTag(const char*& p, const char* lim);
    int Walk(const char* from);
    // Outside any window, no text run: where both grammars' walks begin.
    void StartWalk();
    int EndMessage();
    // Attributes of the tag at p up to its '>': names tried in order at each
    // position; p is left after the '>'. False when cut off.
    bool ReadAttributes(const char*& p, const char* lim, const char* const* names, int count, AttributeFn fn,
                        bool* selfClosing);
    bool SkipTag(const char*& p);
    const char* Limit() const { return m_End + 1; }
    void FlushRun();
    void Retag();
    void InitWindow();
    void LineBreak();
    uint32_t Colour(const Value& v, uint32_t current, bool tagged);
    void ResetFrameImages();

    void FrameAttribute(int which, const Value& v);
    void WindowAttribute(int which, const Value& v);
    void MessageAttribute(int which, const Value& v);
    void FontAttribute(int which, const Value& v);
    void TimeAttribute(int which, const Value& v);
    void CounterAttribute(int which, const Value& v);
    void FormatAttribute(int which, const Value& v);
    void RtdAttribute(int which, const Value& v);
    void FlashAttribute(int which, const Value& v);
    void JustifyAttribute(int which, const Value& v);
    void TabAttribute(int which, const Value& v);
    void ShadowAttribute(int which, const Value& v);
    void OutlineAttribute(int which, const Value& v);
    void ImageAttribute(int which, const Value& v);

    // Reads the image part from pos (relative to its start): bytes read, 0 at
    // its end, -1 on a read error.
    long ReadImagePart(uint64_t pos, uint8_t* dst, uint32_t n);
    int LoadImage(const char* id, CImage* slot);
    int ReadPixels(CImage* slot, uint64_t pos, uint32_t len);

    uint8_t m_InWindow = 0;
    uint8_t m_DrawPass = 0;
    const char* m_End = nullptr;    // the '>' of "/MS>"
    const char* m_Start = nullptr;  // the markup's first byte
    const char* m_Frame = nullptr;  // the current frame's '<'
    const char* m_Pos = nullptr;
    const char* m_Content = nullptr;  // just after the WD tag
    // The text format at the content start: the drawing pass starts from it
    // again, so both passes see the same fonts and colours.
    CTextFormat m_ContentFormat;
    uint64_t m_ImagePos = 0;  // image-part scan position
    uint64_t m_ImageEnd = 0;  // image-part length (memory)
    uint32_t m_SelectedFrame = 0;
    uint8_t m_FromCard = 0;
    uint8_t m_FrameSelected = 0;
    uint32_t m_ImageCount = 0;
    uint8_t m_ImageAbort = 0;
    uint16_t m_UsedSlots = 0;        // slots found or loaded in this frame, one bit each
    int m_LoadSlot = 0;              // where LoadImages puts the image
    uint8_t m_Tab = 1;               // the w of the TB being read
    CImage* m_HeaderSlot = nullptr;  // the slot ImageTagHandler fills
    uint32_t* m_HeaderLength = nullptr;
    uint8_t* m_Scratch = nullptr;
    uint32_t m_ScratchSize = 0;
    uint32_t m_SlotBytes = 0;
    uint32_t m_MessageSize = 0;
    FX_FILE* m_File = nullptr;
    uint64_t m_ImageStart = 0;             // file offset of the image part (card)
    const uint8_t* m_ImageData = nullptr;  // the image part (memory)
    const uint8_t* m_Source = nullptr;     // the message bytes (memory)
    char* m_Buffer = nullptr;              // kBufferSize bytes: the markup
    uint8_t* m_LegacyArea = nullptr;       // kLegacyPixels bytes: a legacy graphic
    uint8_t* m_Slot0Data = nullptr;        // slot 0's own pixel buffer
    uint8_t m_LegacyGrammar = 0;
    uint8_t m_RandomColour = 0;
};
