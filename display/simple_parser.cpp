/*
 * Turns a tagged message into calls on the On... hooks, one frame at a time. Attaching through
 * SetBuffer or SetMemory finds where the markup ends, brings it into m_Buffer and resets the
 * cursors in Attached; while m_End is null the parse calls return 0. ParseNextFrame then runs
 * Walk, which matches a tag, passes its quoted attributes to a handler that writes into m_Message,
 * and calls the hooks on that shared state. A window's content is walked twice, the second time
 * with m_DrawPass set. The legacy grammar shares attaching and frame selection but is parsed by
 * ParseFrame.
 */
#include "display/simple_parser.h"

#include <cstdlib>
#include <cstring>

#include "display/effect_id.h"
#include "display/markup_values.h"
#include "platform/monitor.h"

using markup::Integer;
using markup::Scaled;

namespace {

// Prefix compare that never reads at or past lim.
bool Prefix(const char* p, const char* lim, const char* word, size_t len) {
    // Needs p <= lim: a negative difference would turn into a huge size_t and pass the length
    // test.
    return size_t(lim - p) >= len && std::memcmp(p, word, len) == 0;
}

}  // namespace

// The order carries meaning: Walk turns each tag from kEndWindow onwards into kSkip while no
// window is open. A new tag that is valid only inside a window must go after kEndWindow, any other
// before it.
enum class SimpleParser::Tag : uint8_t {
    kMessage,
    kEndMessage,
    kFrame,
    kEndFrame,
    kWindow,
    kComment,
    // Only inside an open window.
    kEndWindow,
    kFont,
    kTime,
    kCounter,
    kTimer,
    kTemperature,
    kHumidity,
    kRtd,
    kSkip,
    kFlash,
    kEndFlash,
    kJustify,
    kTab,
    kBreak,
    kBold,
    kEndBold,
    kItalic,
    kEndItalic,
    kUnderline,
    kEndUnderline,
    kShadow,
    kEndShadow,
    kOutline,
    kEndOutline,
    kUnknown,
};

namespace {

// In this and the following lists the position of a name is the `which` its handler switches on,
// so inserting or moving a name means renumbering that handler's cases. Names that begin alike
// need no special order, because ReadAttributes also checks the character after the name.
constexpr const char* kFrameNames[] = {"exr", "enr", "hdr", "en", "ex", "hd", "fg", "bg", "gto", "gfr", "ht", "im"};
constexpr const char* kWindowNames[] = {"enr",   "exr", "hdr", "en", "ex", "hd", "bc",   "fg", "bg",
                                        "trans", "h",   "w",   "x",  "y",  "ls", "ignt", "im", "ww"};
constexpr const char* kMessageNames[] = {"type"};
constexpr const char* kFontNames[] = {"fc", "sz", "clr"};
constexpr const char* kTimeNames[] = {"fmt", "zn", "lang"};
constexpr const char* kCounterNames[] = {"fmt", "num"};
constexpr const char* kFormatNames[] = {"fmt"};
constexpr const char* kRtdNames[] = {"buf", "partition", "item", "len", "ctrl", "stext", "js"};
constexpr const char* kFlashNames[] = {"on", "off"};
constexpr const char* kJustifyNames[] = {"h", "v"};
constexpr const char* kTabNames[] = {"w"};
constexpr const char* kShadowNames[] = {"x", "y", "clr"};
constexpr const char* kOutlineNames[] = {"w", "clr"};

// Taking the array by reference lets the compiler deduce N, so a list and its count cannot drift
// apart, and a plain pointer is refused at compile time.
template <size_t N>
constexpr int Count(const char* const (&)[N]) {
    return int(N);
}

// Keeps the low eight bits and does not clamp: 300 becomes 44.
uint8_t Byte(int64_t v) { return uint8_t(v); }

// Both spellings are compared as whole words, so a mixed form such as "Rgb8" matches neither.
struct ColourWord {
    const char* upper;
    const char* lower;
    uint32_t tag;
};
constexpr ColourWord kColourWords[] = {
    {"RGB32K", "rgb32k", colour_tag::kRgb32k}, {"TRI256", "tri256", colour_tag::kTri256},
    {"MONO64", "mono64", colour_tag::kMono64}, {"RGB8", "rgb8", colour_tag::kRgb8},
    {"TRI3", "tri3", colour_tag::kTri3},       {"MONO1", "mono1", colour_tag::kMono1},
};

// Maps a window's colour depth to the value WithNibble puts in the top four bits. A depth that is
// not listed gives 0, which clears those bits.
uint32_t DepthNibble(uint8_t depth) {
    switch (depth) {
        case 1: return 0x6;
        case 2: return 0x5;
        case 3: return 0x4;
        case 6: return 0x3;
        case 8: return 0x2;
        case 15: return 0x1;
        default: return 0x0;
    }
}

// Replaces the top four bits and keeps the other 28: 0x10000005 with nibble 2 becomes 0x20000005.
uint32_t WithNibble(uint32_t colour, uint32_t nibble) { return (colour & 0x0FFFFFFFu) | (nibble << 28); }

}  // namespace

// The parser owns both arrays for its whole life; the destructor frees them.
SimpleParser::SimpleParser() : m_Buffer(new char[kBufferSize]), m_LegacyArea(new uint8_t[kLegacyPixels]) {}

SimpleParser::~SimpleParser() {
    delete[] m_Buffer;
    delete[] m_LegacyArea;
}

// On a match p moves past the name; on kUnknown it stays put, and the caller's SkipTag then looks
// for the '>'. Only a prefix is compared, so whatever follows the name, such as the rest of a
// longer word, is left for the attribute reader or SkipTag to pass over.
SimpleParser::Tag SimpleParser::MatchTag(const char*& p, const char* lim) {
    struct Entry {
        const char* name;
        size_t length;
        Tag tag;
    };
    // Compare order: the first entry that is a prefix of the name wins, so
    // "BR" stands before "B", and "OUT" (skipped) before "O".
    static constexpr Entry kTags[] = {
        {"MS", 2, Tag::kMessage},     {"/MS", 3, Tag::kEndMessage},  {"FR", 2, Tag::kFrame},
        {"/FR", 3, Tag::kEndFrame},   {"WD", 2, Tag::kWindow},       {"!--", 3, Tag::kComment},
        {"/WD", 3, Tag::kEndWindow},  {"FO", 2, Tag::kFont},         {"TIME", 4, Tag::kTime},
        {"CNTR", 4, Tag::kCounter},   {"TMR", 3, Tag::kTimer},       {"TEMP", 4, Tag::kTemperature},
        {"HMDTY", 5, Tag::kHumidity}, {"RTD", 3, Tag::kRtd},         {"HRN", 3, Tag::kSkip},
        {"FL", 2, Tag::kFlash},       {"/FL", 3, Tag::kEndFlash},    {"JS", 2, Tag::kJustify},
        {"TB", 2, Tag::kTab},         {"BR", 2, Tag::kBreak},        {"B", 1, Tag::kBold},
        {"/B", 2, Tag::kEndBold},     {"I", 1, Tag::kItalic},        {"/I", 2, Tag::kEndItalic},
        {"U", 1, Tag::kUnderline},    {"/U", 2, Tag::kEndUnderline}, {"S", 1, Tag::kShadow},
        {"/S", 2, Tag::kEndShadow},   {"OUT", 3, Tag::kSkip},        {"O", 1, Tag::kOutline},
        {"/O", 2, Tag::kEndOutline},
    };
    for (const Entry& e : kTags) {
        if (Prefix(p, lim, e.name, e.length)) {
            p += e.length;
            return e.tag;
        }
    }
    return Tag::kUnknown;
}

// A null scratch forces the size to 0, so a nonzero m_ScratchSize implies a usable pointer.
int SimpleParser::ParserInit(uint8_t* scratch, uint32_t size) {
    m_Scratch = scratch;
    m_ScratchSize = scratch ? size : 0;
    return 1;
}

// buffers must hold CFrame::kImages pointers, or be null to detach all the slots. The memory stays
// with the caller, and slotBytes applies to each slot alike.
void SimpleParser::SetImageSlots(uint8_t* const* buffers, uint32_t slotBytes) {
    for (int i = 0; i < CFrame::kImages; ++i) {
        m_Message.frame.images[i].data = buffers ? buffers[i] : nullptr;
        m_Message.frame.images[i].length = 0;
        m_Message.frame.images[i].Reset();
    }
    // Remembered because slot 0 can be pointed elsewhere for a while; ResetFrameImages puts this
    // pointer back.
    m_Slot0Data = m_Message.frame.images[0].data;
    m_SlotBytes = buffers ? slotBytes : 0;
}

// Also clears m_FrameSelected, which is what limits the image reset in ParseNextFrame to the first
// parse after a SetFrame.
void SimpleParser::ResetFrameImages() {
    for (CImage& image : m_Message.frame.images) image.Reset();
    // A legacy graphic lent slot 0 the legacy area.
    m_Message.frame.images[0].data = m_Slot0Data;
    m_Message.frame.images[0].length = 0;
    m_ImageCount = 0;
    m_UsedSlots = 0;
    m_FrameSelected = 0;
}

// ---- attaching a message ----

namespace {

// The end matcher: '/' then directly 'M' and 'S' (any other character sends
// it back to waiting for '/', not being tested again), then the next '>'.
struct EndMatcher {
    int state = 0;
    // Returns true only on the closing '>'. Once "/MS" has been seen the state stays at 3, so
    // other characters may stand between the name and the '>'.
    bool Step(char c) {
        switch (state) {
            case 0: state = c == '/' ? 1 : 0; return false;
            case 1: state = c == 'M' ? 2 : 0; return false;
            case 2: state = c == 'S' ? 3 : 0; return false;
            default: return c == '>';
        }
    }
};

}  // namespace

// Sets *end to the offset of the last markup byte and leaves the markup in m_Buffer, whichever
// source it came from. Returns false if no end lies within the first kBufferSize bytes. *end may
// already have been written by then, so callers must test the result first.
bool SimpleParser::FindBinaryOffset(FX_FILE* file, const uint8_t* data, uint32_t size, uint32_t* end) {
    // Lives outside the read loop so that its state carries over from one piece to the next; an
    // end tag split between two reads is still found.
    EndMatcher matcher;
    uint32_t have = 0;
    bool found = false;
    if (file) {
        bool atEnd = false;
        while (!found && have < kBufferSize) {
            ULONG got = 0;
            // In pieces, so that the images behind the markup are not read.
            uint32_t want = kBufferSize - have < kCardChunk ? kBufferSize - have : kCardChunk;
            UINT status = fx_file_read(file, m_Buffer + have, want, &got);
            // A read that succeeds with no bytes counts as end of file too. Any other failure
            // leaves atEnd false, so a legacy message cut short by a read error is refused rather
            // than taken as complete.
            if (status != FX_SUCCESS || got == 0) {
                atEnd = status == FX_END_OF_FILE || (status == FX_SUCCESS && got == 0);
                break;
            }
            // The legacy grammar has no end tag to look for, so the matcher is left out and
            // reading goes on until the file ends or the buffer is full.
            for (uint32_t i = have; i < have + got && !m_LegacyGrammar; ++i) {
                if (matcher.Step(m_Buffer[i])) {
                    *end = i;
                    found = true;
                    break;
                }
            }
            // The last piece may reach beyond the end tag, so m_Buffer can hold image bytes after
            // the markup; *end is what separates the two.
            have += got;
        }
        // A legacy message is the whole file, which must fit.
        if (m_LegacyGrammar && atEnd && have > 0) {
            *end = have - 1;
            found = true;
        }
    } else {
        // Limits the search to what m_Buffer can take, since everything up to *end is copied
        // there.
        uint32_t scan = size < kBufferSize ? size : kBufferSize;
        if (m_LegacyGrammar) {
            if (size == 0 || size > kBufferSize) return false;
            *end = size - 1;
            found = true;
        }
        for (uint32_t i = 0; i < scan && !found; ++i) {
            if (matcher.Step(char(data[i]))) {
                *end = i;
                found = true;
            }
        }
        // Unpacked flash files are already in m_Buffer, and memcpy must not be given overlapping
        // ranges. The + 1 includes the closing '>' itself.
        if (found && data != reinterpret_cast<const uint8_t*>(m_Buffer)) std::memcpy(m_Buffer, data, size_t(*end) + 1);
    }
    // A legacy message has at least one frame.
    if (found && m_LegacyGrammar && !std::memchr(m_Buffer, kFormFeed, size_t(*end) + 1)) found = false;
    return found;
}

// Attaches a message from a card file or, if file is null, from a flash file. Returns 1 on success
// and 0 on failure. A file that could not be attached is not closed here; after success m_File
// holds it and EndMessage closes it.
int SimpleParser::SetBuffer(FX_FILE* file, tfshdr* flashFile) {
    m_File = nullptr;
    // Cleared before anything can fail, so a failed attach leaves no earlier message to parse.
    m_End = nullptr;
    m_Source = nullptr;
    m_ImageData = nullptr;
    uint32_t end = 0;
    if (file) {
        m_FromCard = 1;
        m_MessageSize = kSdMessageSize;
        // The offset found counts from the first byte read, so it equals a file offset only if
        // reading starts at 0.
        if (fx_file_seek(file, 0) != FX_SUCCESS) return 0;
        if (!FindBinaryOffset(file, nullptr, 0, &end)) return 0;
        m_File = file;
        // Images start right behind the markup: if the '>' is at offset 99, image data begins at
        // 100.
        m_ImageStart = uint64_t(end) + 1;
    } else if (flashFile) {
        m_FromCard = 0;
        uint32_t flags = tfs::flags(flashFile);
        // Files with either flag are fetched into m_Buffer through mon_tfsopen; the others are
        // read where they lie.
        if (flags & (tfs::kFlagCompressed | tfs::kFlagVolatile)) {
            uint32_t unpacked = tfs::unpacked_size(flashFile);
            if (unpacked >= kBufferSize) return 0;
            int got = mon_tfsopen(tfs::name(flashFile), long(unpacked), reinterpret_cast<unsigned char*>(m_Buffer));
            // A short result is refused as well as an error, since the end search would otherwise
            // run into bytes left from earlier contents.
            if (got < 0 || uint32_t(got) != unpacked) return 0;
            // Passing m_Buffer itself makes FindBinaryOffset skip its copy. m_ImageData then
            // points into m_Buffer too, so it holds good only until the next message is attached.
            return SetMemory(reinterpret_cast<const uint8_t*>(m_Buffer), unpacked);
        }
        return SetMemory(tfs::data(flashFile), tfs::size(flashFile));
    } else {
        return 0;
    }
    return Attached(end);
}

// Only the markup is copied. m_Source and m_ImageData keep pointing into data, so the caller must
// keep that memory alive and unchanged while the message is in use.
int SimpleParser::SetMemory(const uint8_t* data, uint32_t size) {
    m_File = nullptr;
    m_End = nullptr;
    m_FromCard = 0;
    if (!data) return 0;
    uint32_t end = 0;
    if (!FindBinaryOffset(nullptr, data, size, &end)) return 0;
    m_Source = data;
    m_MessageSize = size;
    m_ImageData = data + end + 1;
    // Number of bytes behind the markup: with size 500 and end 99 the images take 400 bytes from
    // data + 100. It cannot go below zero, because end is less than size.
    m_ImageEnd = uint64_t(size) - end - 1;
    return Attached(end);
}

// Common last step of each successful attach. The markup must already be in m_Buffer; from here on
// m_End is set and the parse calls work.
int SimpleParser::Attached(uint32_t end) {
    m_End = m_Buffer + end;
    // m_Frame starts at the beginning as well, so ParseCurrentFrame also works before the first
    // ParseNextFrame.
    m_Start = m_Frame = m_Pos = m_Content = m_Buffer;
    m_ImagePos = 0;
    m_SelectedFrame = 0;
    // Must come before the message fields set below, or it could undo them.
    m_Message.Reset();
    // Legacy colours are the older generation's eight: red, green and blue bits.
    m_Message.colourTag = m_LegacyGrammar ? colour_tag::kRgb8 : 0;
    m_Message.runKind = run_kind::kText;
    m_Message.run.text = {nullptr, 0};
    m_InWindow = 0;
    m_DrawPass = 0;
    m_ImageAbort = 0;
    m_CurrentLine = 0;
    ResetFrameImages();
    return 1;
}

// Selects frame n, counting from 1, for the following ParseNextFrame calls; 0 drops the selection
// and parsing goes on from m_Pos. The selection is stored as an offset from m_Start, with 0
// standing for none. If there is no frame n it returns 0 and leaves the selection as it was.
int SimpleParser::SetFrame(uint16_t n) {
    if (n == 0) {
        m_SelectedFrame = 0;
        return 1;
    }
    if (!m_End) return 0;
    const char* lim = Limit();
    uint32_t seen = 0;
    if (m_LegacyGrammar) {
        // A legacy frame starts at its form feed.
        for (const char* p = m_Start; p < lim; ++p) {
            if (*p == kFormFeed && ++seen == n) {
                m_SelectedFrame = uint32_t(p - m_Start);
                m_FrameSelected = 1;
                return 1;
            }
        }
        return 0;
    }
    for (const char* p = m_Start; p < lim; ++p) {
        if (*p != '<') continue;
        const char* tag = p;
        const char* q = p + 1;
        while (q < lim && *q == ' ') ++q;
        // Has to be tested before "FR", so that the scan jumps over the whole comment and does not
        // stop at tags inside it.
        if (Prefix(q, lim, "!--", 3)) {
            // Frames inside a comment are not frames.
            const char* close = q + 3;
            while (close < lim && !Prefix(close, lim, "-->", 3)) ++close;
            if (close >= lim) return 0;
            // Leaves p on the '>' of "-->"; the loop's ++p then steps past it.
            p = close + 2;
            continue;
        }
        // An end tag is not counted, since its name starts with '/'. In "<MS><FR></FR><FR>" with n
        // = 2 the second "<FR>" at offset 13 is chosen.
        if (Prefix(q, lim, "FR", 2) && ++seen == n) {
            // The offset is that of the '<', not of the name, because Walk needs to read the tag
            // in full.
            m_SelectedFrame = uint32_t(tag - m_Start);
            m_FrameSelected = 1;
            return 1;
        }
    }
    return 0;
}

// Parses again from the start of the last frame met. Unlike ParseNextFrame it does not reset the
// frame fields or the image counts first, so values the tag does not set keep their earlier
// contents.
int SimpleParser::ParseCurrentFrame() {
    if (!m_End) return 0;
    return m_LegacyGrammar ? ParseFrame(m_Frame) : Walk(m_Frame);
}

// Without a selection this carries on at m_Pos, just behind the last finished frame. With one,
// each call goes back to the selected frame, so the same frame is parsed over and over. In the
// tagged grammar the result is 1 for a finished frame and 0 at the end of the message.
int SimpleParser::ParseNextFrame() {
    if (!m_End) return 0;
    if (m_SelectedFrame) {
        m_Pos = m_Frame = m_Start + m_SelectedFrame;
        // Happens once per selection, because ResetFrameImages clears m_FrameSelected; repeats of
        // the same frame keep their images.
        if (m_FrameSelected) ResetFrameImages();
    }
    m_Message.frame.Reset();
    m_ImageCount = 0;
    m_UsedSlots = 0;
    return m_LegacyGrammar ? ParseFrame(m_Pos) : Walk(m_Pos);
}

// Returns 0 so that Walk can pass the result straight on as "no more frames". Clearing m_File
// means a second call does not close the file again. m_End stays set, so the markup in m_Buffer
// can still be parsed.
int SimpleParser::EndMessage() {
    if (m_FromCard && m_File) {
        fx_file_close(m_File);
        m_File = nullptr;
    }
    return 0;
}

// ---- the frame walk ----

bool SimpleParser::SkipTag(const char*& p) {
    // Moves p just past the next '>'. False means the markup ran out first, which Walk treats as
    // the end of the message.
    const char* lim = Limit();
    while (p < lim && *p != '>') ++p;
    if (p >= lim) return false;
    ++p;
    return true;
}

// Reads name="value" pairs up to the end of the tag and calls fn for each known name in the order
// they stand, so a repeated attribute is handled twice and the later value usually wins. Returns
// true with p behind '>' or "/>", and false if the markup ends first; attributes handled before
// that have already taken effect.
bool SimpleParser::ReadAttributes(const char*& p, const char* lim, const char* const* names, int count, AttributeFn fn,
                                  bool* selfClosing) {
    if (selfClosing) *selfClosing = false;
    while (p < lim && *p == ' ') ++p;
    for (;;) {
        if (p >= lim) return false;
        if (*p == '>') {
            ++p;
            return true;
        }
        if (*p == '/' && p + 1 < lim && p[1] == '>') {
            if (selfClosing) *selfClosing = true;
            p += 2;
            return true;
        }
        bool matched = false;
        for (int i = 0; i < count && !matched; ++i) {
            size_t len = std::strlen(names[i]);
            if (!Prefix(p, lim, names[i], len) || p + len >= lim) continue;
            const char* q = p + len;
            // The name must end here, otherwise "en" would match the start of "enr". Spaces before
            // the '=' are allowed.
            if (*q != ' ' && *q != '=') continue;
            while (q < lim && *q == ' ') ++q;
            if (q >= lim) return false;
            if (*q != '=') continue;
            ++q;
            while (q < lim && *q != '"') ++q;
            if (q >= lim) return false;
            // The value is a slice of the buffer without a terminating zero, so handlers must use
            // its length. A '>' between the quotes belongs to the value and does not end the tag.
            const char* value = ++q;
            while (q < lim && *q != '"') ++q;
            if (q >= lim) return false;
            (this->*fn)(i, Value{value, uint32_t(q - value)});
            p = q + 1;
            matched = true;
        }
        // Steps over one character when nothing matched. This is how spaces between attributes and
        // names that are not in the list are passed.
        if (!matched) ++p;
    }
}

// Hands the pending run to OnRenderText. A text run counts only if it has characters, while the
// other kinds count even without attributes. The run is set back to empty text in any case, so a
// run dropped by ignoreText does not leak into the next one.
void SimpleParser::FlushRun() {
    CMessage& m = m_Message;
    bool has = m.runKind != run_kind::kText || m.run.text.count > 0;
    if (has && !m.window.ignoreText) {
        // Done for each run, because a font, shadow or outline tag may have stored a colour with
        // the message's own tag since the last one.
        Retag();
        OnRenderText(m_DrawPass != 0);
    }
    m.runKind = run_kind::kText;
    m.run.text = {nullptr, 0};
}

// Gives the window and text colours the top nibble of the window's own depth; depth 0 leaves them
// alone. With depth 8 the nibble is 2, so 0x10000005 becomes 0x20000005. Repeating it changes
// nothing further.
void SimpleParser::Retag() {
    CMessage& m = m_Message;
    if (m.window.colourDepth == 0) return;
    uint32_t n = DepthNibble(m.window.colourDepth);
    m.window.background = WithNibble(m.window.background, n);
    m.window.foreground = WithNibble(m.window.foreground, n);
    m.textFormat.textColour = WithNibble(m.textFormat.textColour, n);
    m.textFormat.textBackground = WithNibble(m.textFormat.textBackground, n);
    m.textFormat.effectColour = WithNibble(m.textFormat.effectColour, n);
}

// Loads the frame's values as defaults for a new window. It has to run before the window's
// attributes are read, or it would overwrite them.
void SimpleParser::InitWindow() {
    CMessage& m = m_Message;
    m.window.Reset();
    m.window.background = m.frame.background;
    m.window.foreground = m.frame.foreground;
    m.window.entryEffect = m.frame.entryEffect;
    m.window.exitEffect = m.frame.exitEffect;
    m.window.holdEffect = m.frame.holdEffect;
    m.window.entrySpeed = m.frame.entrySpeed;
    m.window.exitSpeed = m.frame.exitSpeed;
    m.window.holdSpeed = m.frame.holdSpeed;
    m.window.wordWrap = 0;
    std::memcpy(m.textFormat.fontName, m.frame.defaultFontName, sizeof m.textFormat.fontName);
    // The copy takes the full array, so the end of the string is forced here whatever the frame
    // held.
    m.textFormat.fontName[CTextFormat::kFontNameMax] = '\0';
    m.textFormat.fontSize = m.frame.defaultFontSize;
    m.textFormat.fontResolved = 0;
}

// The hook runs first, while m_CurrentLine still names the line being ended. A line left with
// height 0 takes the font size, so an empty line still takes up space. On the last line the index
// stays put, and later text goes on that same line.
void SimpleParser::LineBreak() {
    OnLineBreakFound(m_DrawPass != 0);
    CLine& line = m_Message.window.lines[m_CurrentLine];
    if (line.height == 0) line.height = m_Message.textFormat.fontSize;
    if (m_CurrentLine < CWindow::kLines - 1) ++m_CurrentLine;
}

// Reads a colour number, or picks a random one for a value starting with "RDM". With tagged set
// the message's colour tag is ORed in, without clearing bits the number already has. A random
// colour carries the tag either way.
uint32_t SimpleParser::Colour(const Value& v, uint32_t current, bool tagged) {
    uint32_t tag = m_Message.colourTag;
    if (v.length >= 3 && std::memcmp(v.text, "RDM", 3) == 0) {
        // Stays set until the next StartWalk, so it tells whether a random colour was met anywhere
        // in the walk.
        m_RandomColour = 1;
        switch (tag) {
            // The ranges start at 1, so 0 is not picked: here the result runs from 1 to 32766.
            case colour_tag::kRgb32k: return tag | uint32_t(std::rand() % 32766 + 1);
            case colour_tag::kTri256: return tag | uint32_t(std::rand() % 254 + 1);
            case colour_tag::kMono64: return tag | uint32_t(std::rand() % 62 + 1);
            case colour_tag::kRgb8: return tag | uint32_t(std::rand() % 6 + 1);
            case colour_tag::kTri3: return tag | uint32_t(std::rand() % 3 + 1);
            case colour_tag::kMono1: return 0x60000001u;
            // Without a known colour tag there is no range to draw from, so the old colour stays.
            default: return current;
        }
    }
    uint32_t plain = uint32_t(Integer(v.text, v.length));
    return tagged ? plain | tag : plain;
}

// Drops whatever an interrupted walk left behind, such as an open window or a half-read run.
void SimpleParser::StartWalk() {
    m_RandomColour = 0;
    m_InWindow = 0;
    m_DrawPass = 0;
    m_Message.runKind = run_kind::kText;
    m_Message.run.text = {nullptr, 0};
}

// Parses from `from` to the end of one frame and returns 1 with m_Pos behind it, or returns
// EndMessage's 0 when the message ends or breaks off. For "<WD>Hi</WD>" the first "</WD>" sends p
// back to the H and sets m_DrawPass; "Hi" is then rendered again, and the second "</WD>" closes
// the window.
int SimpleParser::Walk(const char* from) {
    CMessage& m = m_Message;
    const char* lim = Limit();
    const char* p = from;
    StartWalk();
    for (;;) {
        // Text up to the next tag: inside a window it is the pending run; a
        // line end ends the run, so a run is always one piece of the buffer.
        for (; p < lim && *p != '<'; ++p) {
            if (!m_InWindow) continue;
            if (*p == '\r' || *p == '\n') {
                if (m.run.text.count) FlushRun();
                continue;
            }
            if (m.run.text.count++ == 0) m.run.text.text = p;
        }
        if (p >= lim) return EndMessage();
        // Keeps the position of the '<', which m_Frame needs so that the frame can be parsed
        // again.
        const char* tagStart = p++;
        while (p < lim && *p == ' ') ++p;
        // The text before a tag must go out before the tag is handled, because the tag may change
        // the format the text is drawn with.
        if (m_InWindow) FlushRun();
        Tag tag = MatchTag(p, lim);
        // Content tags outside a window are passed over without effect. This also covers the
        // content and the end tag of a window refused for its size.
        if (tag >= Tag::kEndWindow && !m_InWindow) tag = Tag::kSkip;
        bool closed = false;
        bool ok = true;
        switch (tag) {
            case Tag::kMessage:
                ok = ReadAttributes(p, lim, kMessageNames, Count(kMessageNames), &SimpleParser::MessageAttribute,
                                    nullptr);
                break;
            case Tag::kEndMessage: return EndMessage();
            case Tag::kFrame:
                // Set before the attributes are read, so ParseCurrentFrame starts at the tag and
                // reads them again.
                m_Frame = tagStart;
                if (!ReadAttributes(p, lim, kFrameNames, Count(kFrameNames), &SimpleParser::FrameAttribute, &closed))
                    return EndMessage();
                OnFrameFound();
                if (closed) {
                    OnEndFrame();
                    m_Pos = p;
                    return 1;
                }
                break;
            case Tag::kEndFrame:
                if (!SkipTag(p)) return EndMessage();
                OnEndFrame();
                m_Pos = p;
                return 1;
            case Tag::kWindow:
                // Must be set before the attributes are read, since a height or width below 1
                // clears it again.
                m_InWindow = 1;
                m_CurrentLine = 0;
                InitWindow();
                ok = ReadAttributes(p, lim, kWindowNames, Count(kWindowNames), &SimpleParser::WindowAttribute, &closed);
                if (!ok) break;
                // Return point for the second pass. It is taken behind the attributes, so they are
                // applied only once per window.
                m_Content = p;
                // Saved so that both passes start with the same format; a bold or font tag in the
                // content would otherwise carry over from the first pass into the second.
                m_ContentFormat = m.textFormat;
                m.runKind = run_kind::kText;
                m.run.text = {nullptr, 0};
                // A window refused for its size gets no hook call, and with m_InWindow at 0 its
                // text is skipped too.
                if (m_InWindow) OnWindowFound();
                // A window closed with "/>" has no content to repeat, so its closing steps run at
                // once without a draw pass.
                if (closed && m_InWindow) {
                    OnLineBreakFound(m_DrawPass != 0);
                    p = m_Content;
                    OnEndDimRendering();
                    m_CurrentLine = 0;
                    OnEndWindow();
                    m_InWindow = 0;
                }
                // The abort ends the whole message, not just this window. The flag is lowered
                // first so that it does not stop a later walk.
                if (m_ImageAbort) {
                    m_ImageAbort = 0;
                    return EndMessage();
                }
                break;
            case Tag::kComment:
                while (p < lim && !Prefix(p, lim, "-->", 3)) ++p;
                if (p >= lim) return EndMessage();
                p += 3;
                break;
            case Tag::kEndWindow:
                ok = SkipTag(p);
                if (!ok) break;
                if (!m_DrawPass) {
                    // The last line has no break tag of its own, so it is ended here before the
                    // first pass is wrapped up.
                    OnLineBreakFound(false);
                    p = m_Content;
                    m.textFormat = m_ContentFormat;
                    OnEndDimRendering();
                    m_DrawPass = 1;
                    m_CurrentLine = 0;
                } else {
                    if (m_InWindow) OnEndWindow();
                    m_InWindow = 0;
                    m_DrawPass = 0;
                }
                break;
            case Tag::kFont:
                ok = ReadAttributes(p, lim, kFontNames, Count(kFontNames), &SimpleParser::FontAttribute, nullptr);
                break;
            case Tag::kTime:
            case Tag::kCounter:
            case Tag::kTimer:
            case Tag::kTemperature:
            case Tag::kHumidity:
            case Tag::kRtd: {
                // Attributes are optional, so the run is cleared first and those left out read as
                // zero.
                std::memset(&m.run, 0, sizeof m.run);
                if (tag == Tag::kTime) {
                    m.runKind = run_kind::kTime;
                    ok = ReadAttributes(p, lim, kTimeNames, Count(kTimeNames), &SimpleParser::TimeAttribute, nullptr);
                } else if (tag == Tag::kCounter || tag == Tag::kTimer) {
                    m.runKind = tag == Tag::kCounter ? run_kind::kCounter : run_kind::kTimer;
                    ok = ReadAttributes(p, lim, kCounterNames, Count(kCounterNames), &SimpleParser::CounterAttribute,
                                        nullptr);
                } else if (tag == Tag::kRtd) {
                    m.runKind = run_kind::kRealTimeData;
                    ok = ReadAttributes(p, lim, kRtdNames, Count(kRtdNames), &SimpleParser::RtdAttribute, nullptr);
                } else {
                    m.runKind = tag == Tag::kTemperature ? run_kind::kTemperature : run_kind::kHumidity;
                    ok = ReadAttributes(p, lim, kFormatNames, Count(kFormatNames), &SimpleParser::FormatAttribute,
                                        nullptr);
                }
                // The run is complete with its tag, so it goes out right away; FlushRun then
                // switches back to collecting text.
                if (ok) FlushRun();
                break;
            }
            case Tag::kFlash:
                m.textFormat.style |= text_style::kFlash;
                ok = ReadAttributes(p, lim, kFlashNames, Count(kFlashNames), &SimpleParser::FlashAttribute, nullptr);
                break;
            case Tag::kEndFlash:
                // The ~ works on int, hence the cast back to the width of the style field.
                m.textFormat.style &= uint8_t(~text_style::kFlash);
                ok = SkipTag(p);
                break;
            case Tag::kJustify:
                ok = ReadAttributes(p, lim, kJustifyNames, Count(kJustifyNames), &SimpleParser::JustifyAttribute,
                                    nullptr);
                break;
            case Tag::kTab:
                // Default for a tab without a width; TabAttribute overwrites it.
                m_Tab = 1;
                ok = ReadAttributes(p, lim, kTabNames, Count(kTabNames), &SimpleParser::TabAttribute, nullptr);
                if (ok) {
                    CLine& line = m.window.lines[m_CurrentLine];
                    line.width = uint16_t(line.width + m_Tab);
                    line.x = uint16_t(line.x + m_Tab);
                }
                break;
            case Tag::kBreak:
                ok = SkipTag(p);
                if (ok) LineBreak();
                break;
            case Tag::kBold:
            case Tag::kItalic:
            case Tag::kUnderline: {
                uint8_t bit = tag == Tag::kBold     ? text_style::kBold
                              : tag == Tag::kItalic ? text_style::kItalic
                                                    : text_style::kUnderline;
                m.textFormat.style |= bit;
                ok = SkipTag(p);
                break;
            }
            case Tag::kEndBold:
            case Tag::kEndItalic:
            case Tag::kEndUnderline:
            case Tag::kEndShadow:
            case Tag::kEndOutline: {
                uint8_t bit = tag == Tag::kEndBold        ? text_style::kBold
                              : tag == Tag::kEndItalic    ? text_style::kItalic
                              : tag == Tag::kEndUnderline ? text_style::kUnderline
                              : tag == Tag::kEndShadow    ? text_style::kShadow
                                                          : text_style::kOutline;
                m.textFormat.style &= uint8_t(~bit);
                ok = SkipTag(p);
                break;
            }
            case Tag::kShadow:
                m.textFormat.style |= text_style::kShadow;
                ok = ReadAttributes(p, lim, kShadowNames, Count(kShadowNames), &SimpleParser::ShadowAttribute, nullptr);
                break;
            case Tag::kOutline:
                m.textFormat.style |= text_style::kOutline;
                ok = ReadAttributes(p, lim, kOutlineNames, Count(kOutlineNames), &SimpleParser::OutlineAttribute,
                                    nullptr);
                break;
            case Tag::kSkip:
            case Tag::kUnknown: ok = SkipTag(p); break;
        }
        // Reached with ok false when the markup ran out inside a tag; nothing after that point can
        // be parsed.
        if (!ok) return EndMessage();
    }
}

// ---- attribute handlers: `which` is the index in the handler's name list ----

void SimpleParser::MessageAttribute(int, const Value& v) {
    // In "64x160RGB8" the scan stops at index 6, the R. The characters below ':' include the
    // digits, and 20 is the most it will pass.
    uint32_t i = 0;
    // An optional size ("64x160") before the colour word.
    while (i < v.length && i < 20 && (v.text[i] < ':' || v.text[i] == 'x' || v.text[i] == 'X')) ++i;
    // Stays 0 if no word matches, and plain colour numbers are then stored without a tag.
    m_Message.colourTag = 0;
    for (const ColourWord& w : kColourWords) {
        size_t len = std::strlen(w.upper);
        // i is at most v.length, so the unsigned difference cannot wrap.
        if (v.length - i < len) continue;
        if (std::memcmp(v.text + i, w.upper, len) == 0 || std::memcmp(v.text + i, w.lower, len) == 0) {
            m_Message.colourTag = w.tag;
            return;
        }
    }
}

namespace {
// The first three characters of a value as text, for the effect lookups.
struct Code {
    char text[4] = {};
    // At most three characters are copied into four zeroed ones, so the text is terminated: "ABCD"
    // gives "ABC" and "A" stays "A".
    Code(const char* t, uint32_t n) { std::memcpy(text, t, n < 3 ? n : 3); }
};
// Copies at most max characters and adds the zero, so dst must have room for max + 1; callers pass
// the array size less one. Longer text is cut off.
void CopyText(char* dst, size_t max, const char* src, uint32_t n) {
    size_t len = n < max ? n : max;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}
}  // namespace

// `which` follows kFrameNames. n is worked out for each attribute but used only by the numeric
// ones. These values become the defaults InitWindow gives to the windows that follow.
void SimpleParser::FrameAttribute(int which, const Value& v) {
    CFrame& f = m_Message.frame;
    int64_t n = Integer(v.text, v.length);
    switch (which) {
        case 0: f.exitSpeed = uint32_t(n); break;
        case 1: f.entrySpeed = uint32_t(n); break;
        case 2: f.holdSpeed = uint32_t(n); break;
        case 3: f.entryEffect = GetEntryEffectIdentifier(Code(v.text, v.length).text); break;
        case 4: f.exitEffect = GetExitEffectIdentifier(Code(v.text, v.length).text); break;
        case 5: f.holdEffect = GetHoldEffectIdentifier(Code(v.text, v.length).text); break;
        case 6: f.foreground = Colour(v, f.foreground, true); break;
        // The two gradient words must match exactly and store a fixed value in place of a colour.
        // Other values are read without the colour tag, unlike the foreground.
        case 7:
            if (v.length == 5 && std::memcmp(v.text, "HGRAD", 5) == 0)
                f.background = 0x0FFFFFEF;
            else if (v.length == 5 && std::memcmp(v.text, "VGRAD", 5) == 0)
                f.background = 0x0FFFFFEE;
            else
                f.background = Colour(v, f.background, false);
            break;
        case 8: f.gradientTo = uint32_t(n); break;
        case 9: f.gradientFrom = uint32_t(n); break;
        case 10: f.holdTime = Scaled(v.text, v.length, 2); break;
        // Only the start of the value is passed, without its length; what follows the name in the
        // buffer is the closing quote.
        case 11: f.backgroundImage = FindImage(v.text); break;
        default: break;
    }
}

// `which` follows kWindowNames, whose order differs from the frame list: 0 is "enr" here but "exr"
// there, so cases cannot be copied across unchanged.
void SimpleParser::WindowAttribute(int which, const Value& v) {
    CWindow& w = m_Message.window;
    int64_t n = Integer(v.text, v.length);
    switch (which) {
        case 0: w.entrySpeed = uint32_t(n); break;
        case 1: w.exitSpeed = uint32_t(n); break;
        case 2: w.holdSpeed = uint32_t(n); break;
        case 3: w.entryEffect = GetEntryEffectIdentifier(Code(v.text, v.length).text); break;
        case 4: w.exitEffect = GetExitEffectIdentifier(Code(v.text, v.length).text); break;
        case 5: w.holdEffect = GetHoldEffectIdentifier(Code(v.text, v.length).text); break;
        case 6: w.colourDepth = Byte(n); break;
        case 7:
            w.foreground = Colour(v, w.foreground, true);
            // Text starts in the window's foreground colour until a font tag changes it. Walk
            // saves the format after this, so the draw pass starts with it as well.
            m_Message.textFormat.textColour = w.foreground;
            break;
        case 8: w.background = Colour(v, w.background, true); break;
        case 9:
            // A nonzero value sets the flag and zero leaves it alone; InitWindow has already reset
            // the window, so flags do not carry over from the one before.
            if (n) w.transparent = 1;
            break;
        // Sizes are clamped to 16 bits: 70000 becomes 65535, where a bare cast would give 4464.
        // Once a size below 1 has cleared m_InWindow, a valid second size does not set it again.
        case 10:
        case 11:
            // An empty window is skipped with its content.
            if (n < 1)
                m_InWindow = 0;
            else if (which == 10)
                w.height = uint16_t(n > 0xFFFF ? 0xFFFF : n);
            else
                w.width = uint16_t(n > 0xFFFF ? 0xFFFF : n);
            break;
        case 12: w.x = uint16_t(n); break;
        case 13: w.y = uint16_t(n); break;
        case 14: w.lineSpacing = Byte(n); break;
        case 15:
            if (n) w.ignoreText = 1;
            break;
        case 16: w.backgroundImage = FindImage(v.text); break;
        case 17:
            if (n) w.wordWrap = 1;
            break;
        default: break;
    }
}

void SimpleParser::FontAttribute(int which, const Value& v) {
    CTextFormat& t = m_Message.textFormat;
    switch (which) {
        case 0:
            // A new name makes any earlier font lookup stale, so fontResolved is cleared with it.
            // A change of size leaves that flag alone.
            CopyText(t.fontName, CTextFormat::kFontNameMax, v.text, v.length);
            t.fontResolved = 0;
            break;
        case 1: t.fontSize = Byte(Integer(v.text, v.length)); break;
        case 2: t.textColour = Colour(v, t.textColour, true); break;
        default: break;
    }
}

void SimpleParser::TimeAttribute(int which, const Value& v) {
    CTimeRun& r = m_Message.run.time;
    switch (which) {
        case 0: CopyText(r.format, kRunFormatSize - 1, v.text, v.length); break;
        case 1: r.zone = int16_t(Integer(v.text, v.length)); break;
        case 2: r.language = Byte(Integer(v.text, v.length)); break;
        default: break;
    }
}

// Serves both the counter and the timer tag; Walk has set runKind to tell them apart.
void SimpleParser::CounterAttribute(int which, const Value& v) {
    CCounterRun& r = m_Message.run.counter;
    if (which == 0)
        CopyText(r.format, kRunFormatSize - 1, v.text, v.length);
    else
        r.number = Byte(Integer(v.text, v.length));
}

// Humidity runs come through here too and use the temperature member for their format.
void SimpleParser::FormatAttribute(int, const Value& v) {
    CopyText(m_Message.run.temperature.format, kRunFormatSize - 1, v.text, v.length);
}

void SimpleParser::RtdAttribute(int which, const Value& v) {
    CRealTimeDataRun& r = m_Message.run.rtd;
    int64_t n = Integer(v.text, v.length);
    char first = v.length ? v.text[0] : '\0';
    switch (which) {
        case 0: r.buffer = Byte(n); break;
        case 1: r.partition = Byte(n); break;
        case 2: r.item = uint16_t(n); break;
        case 3: r.length = Byte(n); break;
        case 4:
            // Both words must match in full; any other value gives 0, the same as leaving the
            // attribute out.
            r.control = (v.length == 3 && std::memcmp(v.text, "XTD", 3) == 0)   ? 1
                        : (v.length == 3 && std::memcmp(v.text, "HRN", 3) == 0) ? 2
                                                                                : 0;
            break;
        case 5: CopyText(r.staticText, kRunStaticTextMax, v.text, v.length); break;
        // Only the first letter counts, and it must be a capital. The codes differ from those in
        // JustifyAttribute, where L is 0, C is 1 and R is 2.
        case 6: r.justify = first == 'C' ? 3 : first == 'L' ? 1 : first == 'R' ? 2 : 0; break;
        default: break;
    }
}

// Each time is cut to eight bits. One that the tag leaves out keeps the value already in the text
// format.
void SimpleParser::FlashAttribute(int which, const Value& v) {
    uint8_t tenths = Byte(Scaled(v.text, v.length, 1));
    if (which == 0)
        m_Message.textFormat.flashOn = tenths;
    else
        m_Message.textFormat.flashOff = tenths;
}

void SimpleParser::JustifyAttribute(int which, const Value& v) {
    CWindow& w = m_Message.window;
    char c = v.length ? v.text[0] : '\0';
    if (which == 0) {
        CLine& line = w.lines[m_CurrentLine];
        if (c == 'C')
            line.hJustify = 1;
        else if (c == 'R')
            line.hJustify = 2;
        else if (c == 'L')
            line.hJustify = 0;
        // Horizontal justification holds from the current line down, so later lines inherit it
        // until another tag changes them; earlier lines keep theirs. A letter that is not known
        // changes nothing on the current line, but its setting is still copied down.
        for (int i = m_CurrentLine + 1; i < CWindow::kLines; ++i) w.lines[i].hJustify = line.hJustify;
    } else {
        // Vertical justification belongs to the window as a whole, so the last valid value in the
        // content wins for all its lines.
        if (c == 'M')
            w.vJustify = 1;
        else if (c == 'T')
            w.vJustify = 0;
        else if (c == 'B')
            w.vJustify = 2;
    }
}

// Only stores the width; Walk adds it to the current line once the tag has been read to its end.
void SimpleParser::TabAttribute(int, const Value& v) { m_Tab = Byte(Integer(v.text, v.length)); }

void SimpleParser::ShadowAttribute(int which, const Value& v) {
    CTextFormat& t = m_Message.textFormat;
    if (which == 0)
        t.shadowX = Byte(Integer(v.text, v.length));
    else if (which == 1)
        t.shadowY = Byte(Integer(v.text, v.length));
    else
        t.effectColour = Colour(v, t.effectColour, true);
}

// Outline and shadow share effectColour, so when both give a colour the later tag decides it for
// both.
void SimpleParser::OutlineAttribute(int which, const Value& v) {
    CTextFormat& t = m_Message.textFormat;
    if (which == 0)
        t.outlineWidth = Byte(Integer(v.text, v.length));
    else
        t.effectColour = Colour(v, t.effectColour, true);
}
