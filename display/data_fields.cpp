/*
 * Turns a window's data fields into text that is bounded, terminated and ready to draw.
 * ProduceField picks the formatter by the message's run kind and takes values from
 * CDataFieldSources; a format whose text cannot fit leaves the field empty and is told through
 * Refused. Real-time data goes another way: ReadRealTimeData copies and justifies it, and ApplyXtd
 * then puts its attribute bytes on the text format. Formats come from messages, so they are parsed
 * here and never handed to printf as they stand.
 */
#include "display/data_fields.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace data_fields {

namespace {

// Bounded, always terminated writer.
class Out {
public:
    // A null buffer or a size of zero or less gives m_size 0: every Put then does nothing and
    // Length stays 0.
    Out(char* out, int size) : m_out(out), m_size(out && size > 0 ? size : 0) {
        if (m_size) m_out[0] = '\0';
    }
    void Put(char c) {
        // One place is kept for the terminator, which is rewritten after each character, so the
        // text is complete at any moment.
        if (m_length + 1 < m_size && m_length < kFieldMax) m_out[m_length++] = c, m_out[m_length] = '\0';
    }
    void Put(const char* s, int n) {
        for (int i = 0; i < n; ++i) Put(s[i]);
    }
    int Length() const { return m_length; }

private:
    char* m_out;
    int m_size;
    int m_length = 0;
};

bool IsConversion(char c) { return c != '\0' && std::strchr("diouxX", c) != nullptr; }

// One integer conversion as read from the markup: the flags as a set, so
// however often they repeat the conversion we build stays small.
struct Conversion {
    enum Flag : uint8_t { kMinus = 1, kPlus = 2, kSpace = 4, kHash = 8, kZero = 16 };
    uint8_t flags = 0;
    int width = 0;
    char letter = 0;
    int length = 0;    // characters after the '%', the conversion letter included
    bool fits = true;  // false: a conversion, but not one the field can take
};

uint8_t FlagBit(char c) {
    switch (c) {
        case '-': return Conversion::kMinus;
        case '+': return Conversion::kPlus;
        case ' ': return Conversion::kSpace;
        case '#': return Conversion::kHash;
        case '0': return Conversion::kZero;
        default: return 0;
    }
}

// The conversion at p (just after its '%'); false when p starts none.
bool ReadConversion(const char* p, int room, Conversion* c) {
    // Zeros ahead of the width are taken as flags: "%05d" gives kZero and width 5. c may be
    // changed even when the result is false, so the caller starts each '%' with a new Conversion.
    int n = 0;
    while (n < room && FlagBit(p[n])) c->flags |= FlagBit(p[n++]);
    int digits = 0;
    while (n < room && p[n] >= '0' && p[n] <= '9') {
        // Only three digits are added up, so a long run of digits cannot overflow the width; the
        // count alone refuses it below.
        if (digits < 3) c->width = c->width * 10 + (p[n] - '0');
        ++digits, ++n;
    }
    if (digits > 2 || c->width > kFieldMax - 1) c->fits = false;
    // A precision refuses the field only if a known letter follows: "%.2d" is refused, while
    // "%.2f" is no conversion here and is copied as text.
    if (n < room && p[n] == '.') {
        c->fits = false;
        ++n;
        while (n < room && p[n] >= '0' && p[n] <= '9') ++n;
    }
    // An 'l' is read but not kept: Convert passes a 32-bit value, and a long conversion could read
    // more than was passed.
    if (n < room && p[n] == 'l') ++n;
    if (n >= room || !IsConversion(p[n])) return false;
    c->letter = p[n];
    c->length = n + 1;
    return true;
}

// The conversion's text: a format string of our own, built from what was
// read (at most '%', five flags, two digits and the letter).
int Convert(const Conversion& c, int32_t value, char* text, int size) {
    char spec[16];
    int k = 0;
    spec[k++] = '%';
    // The order matches the bits of Flag: '-' is bit 0 and '0' is bit 4. A change to one needs the
    // same change to the other.
    static const char kFlags[] = "-+ #0";
    for (int i = 0; i < 5; ++i)
        if (c.flags & (1 << i)) spec[k++] = kFlags[i];
    if (c.width >= 10) spec[k++] = char('0' + c.width / 10);
    if (c.width > 0) spec[k++] = char('0' + c.width % 10);
    spec[k++] = c.letter;
    spec[k] = '\0';
    // The unsigned letters show a negative value as its 32-bit pattern: -1 by "%x" gives ffffffff.
    return (c.letter == 'd' || c.letter == 'i') ? std::snprintf(text, size_t(size), spec, int{value})
                                                : std::snprintf(text, size_t(size), spec, static_cast<unsigned>(value));
}

}  // namespace

// Walks the format once, copying text and replacing the first conversion. "%d/%d" with 7 gives
// "7/%d", since a second conversion is copied as text.
int FormatCounter(const char* format, int32_t value, char* out, int size, bool* refused) {
    Out o(out, size);
    if (refused) *refused = false;
    if (format == nullptr) return 0;
    bool converted = false;
    // The scan stops at kRunFormatSize, so a format without a terminator is not read past that.
    const char* end = format;
    while (*end && end - format < kRunFormatSize) ++end;
    for (const char* p = format; p < end; ++p) {
        if (*p != '%') {
            o.Put(*p);
            continue;
        }
        if (p + 1 < end && p[1] == '%') {
            o.Put('%');
            ++p;
            continue;
        }
        Conversion c;
        if (converted || !ReadConversion(p + 1, int(end - p - 1), &c)) {
            o.Put('%');
            continue;
        }
        if (!c.fits) {
            if (refused) *refused = true;
            if (out && size > 0) out[0] = '\0';
            return 0;
        }
        char text[kFieldMax + 16];
        const int len = Convert(c, value, text, int(sizeof text));
        // snprintf returns the length it wanted, which may exceed the buffer; only what was stored
        // is copied.
        if (len > 0) o.Put(text, len < int(sizeof text) ? len : int(sizeof text) - 1);
        converted = true;
        // Moves to the conversion's last character, and the loop's own step goes past it: for
        // "%5d" the length is 2, which leads from the '%' to the 'd'.
        p += c.length;
    }
    // Text alone is not a counter field, so what was already written is taken back.
    if (!converted) {
        if (out && size > 0) out[0] = '\0';
        return 0;
    }
    return o.Length();
}

}  // namespace data_fields

void CDataFieldSources::Refused(const char* format) {
    if (format == nullptr || std::strncmp(format, m_lastRefused, kRunFormatSize) == 0) return;
    // The bounded copy serves both as the record for the next comparison and as the terminated
    // text that FormatRefused gets.
    std::snprintf(m_lastRefused, sizeof m_lastRefused, "%.*s", kRunFormatSize, format);
    FormatRefused(m_lastRefused);
}

namespace data_fields {

namespace {

// The clock's formatter into the field; a text that does not fit leaves the
// field empty, and then *refused says so.
int TimeText(CDataFieldSources& sources, uint8_t language, const char* format, char* out, int size, struct tm* t,
             bool* refused) {
    // Zero from a format that is not empty can mean two things: no room, or nothing to show. The
    // second try in a much larger buffer tells them apart, and only a text that appears there
    // counts as refused.
    int n = sources.TimeDateField(language, format, out, size, t);
    if (n > 0 || format[0] == '\0') return n < 0 ? 0 : n;
    char wide[kRunFormatSize * 32];
    if (sources.TimeDateField(language, format, wide, int(sizeof wide), t) > 0 && refused) *refused = true;
    out[0] = '\0';
    return 0;
}

}  // namespace

int FormatTimer(CDataFieldSources& sources, uint8_t language, const char* format, int32_t value, char* out, int size,
                bool* refused) {
    if (refused) *refused = false;
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    if (format == nullptr) return 0;
    char signed_[kRunFormatSize + 2];
    int k = 0;
    // The sign goes in front of the format and the magnitude is broken down: -90 becomes '-' and 0
    // hours, 1 minute, 30 seconds. INT32_MIN has no positive counterpart, so it takes INT32_MAX.
    if (value < 0) {
        signed_[k++] = '-';
        value = value == INT32_MIN ? INT32_MAX : -value;
    }
    for (int i = 0; format[i] && i < kRunFormatSize - 1; ++i) signed_[k++] = format[i];
    signed_[k] = '\0';
    struct tm t {};
    const time_t seconds = value;
    if (gmtime_r(&seconds, &t) == nullptr) t = tm{};
    char text[kFieldMax + 1];
    int n = TimeText(sources, language, signed_, text, sizeof text, &t, refused);
    // The count is held to the buffer before it is used as an index.
    if (n > kFieldMax) n = kFieldMax;
    text[n] = '\0';
    Out o(out, size);
    o.Put(text, int(std::strlen(text)));
    return o.Length();
}

// Works on exactly length characters and needs no terminator. With length 8 and "AB" at position
// 2, n is 2: left puts it at 0, right at 6, centre at 3.
void SetRTDJustification(char* text, uint32_t length, uint8_t justify) {
    if (text == nullptr || length == 0 || justify == 0 || justify > 3) return;
    uint32_t first = 0;
    while (first < length && text[first] == ' ') ++first;
    if (first == length) return;  // all spaces
    uint32_t last = length;
    while (text[last - 1] == ' ') --last;
    const uint32_t n = last - first;
    uint32_t at = 0;
    if (justify == 2)
        at = length - n;
    else if (justify == 3)
        at = (length - n) / 2;
    // The text moves before the padding is written, as the fills could overwrite it; old and new
    // places may overlap, hence memmove.
    std::memmove(text + at, text + first, n);
    std::memset(text, ' ', at);
    std::memset(text + at + n, ' ', length - at - n);
}

// out must hold run.length + 1 characters. It may already be written when the result is false, and
// attributes are set only for a run whose control is 1.
bool ReadRealTimeData(CDataFieldSources& sources, const CRealTimeDataRun& run, char* out, uint8_t attributes[4]) {
    const bool xtd = run.control == 1;
    // The sum is taken in 32 bits, so it cannot wrap round to a small offset.
    if (uint32_t{run.item} + run.length > kRtdSize) return false;
    // The four attribute bytes lie just before the text, so an item below 4 has no room for them.
    if (xtd && run.item < 4) return false;
    const char* text = sources.ReadRTD(run.item);
    if (text == nullptr) return false;
    std::memcpy(out, text, run.length);
    out[run.length] = '\0';
    if (xtd) {
        const char* a = sources.ReadRTD(static_cast<uint16_t>(run.item - 4));
        if (a == nullptr) return false;
        std::memcpy(attributes, a, 4);
    }
    SetRTDJustification(out, run.length, run.justify);
    return true;
}

const char* XtdFontName(uint8_t value, uint32_t signHeight) {
    // Columns: below 8 rows, 8 rows, 9-16 rows, taller.
    static const char* const kTable[9][4] = {
        {"07X04_1.FNT", "08X04_1.FNT", "07X04_1.FNT", "07X04_1.FNT"},
        {"07X06_2.FNT", "08X06_2.FNT", "07X06_2.FNT", "07X06_2.FNT"},
        {"FW07X5_1.FNT", "FW08X5_1.FNT", "FW07X5_1.FNT", "FW07X5_1.FNT"},
        {"07GRAPH.FNT", "07GRAPH.FNT", "07GRAPH.FNT", "07GRAPH.FNT"},
        {"07X04_1.FNT", "08X04_1.FNT", "16X08_2.FNT", "15X08_2.FNT"},
        {"07X04_1.FNT", "08X04_1.FNT", "15GRAPH.FNT", "15GRAPH.FNT"},
        {"07X04_1.FNT", "08X04_1.FNT", "KEB23X15.FNT", "KEB23X15.FNT"},
        {"07X04_1.FNT", "08X04_1.FNT", "KEB31X13.FNT", "KEB31X13.FNT"},
        {"07X04_1.FNT", "08X04_1.FNT", "FW15X9_2.FNT", "FW15X9_2.FNT"},
    };
    const int column = signHeight < 8 ? 0 : signHeight == 8 ? 1 : signHeight <= 16 ? 2 : 3;
    // An unknown value falls back to the first row. Value 4 on a sign of 16 rows takes column 2,
    // "16X08_2.FNT".
    return kTable[value < 9 ? value : 0][column];
}

uint32_t XtdColour(uint8_t bits, uint8_t depth) {
    const bool b0 = bits & 1, b1 = bits & 2, b2 = bits & 4;
    // At these depths the bit order is turned round: bit 0 alone gives 4 and bit 2 alone gives 1.
    if (depth < 4) return (b0 ? 4u : 0) | (b1 ? 2u : 0) | (b2 ? 1u : 0);
    switch (depth) {
        case 8: return (b1 ? 0x0Fu : 0) | (b2 ? 0xF0u : 0);
        case 15: return (b0 ? 0x1Fu : 0) | (b1 ? 0x3E0u : 0) | (b2 ? 0xFC00u : 0);
        case 24: return (b0 ? 0xFFu : 0) | (b1 ? 0xFF00u : 0) | (b2 ? 0xFF0000u : 0);
        default: return 0;
    }
}

void ApplyXtd(const uint8_t attributes[4], CTextFormat* format, uint32_t signHeight, uint8_t depth) {
    if (format == nullptr) return;
    // Bit 7 of each byte read here says that the attribute is given; without it the message's own
    // setting stays.
    if (attributes[0] & 0x80) {
        if (attributes[0] & 1)
            format->style |= text_style::kFlash;
        else
            format->style &= static_cast<uint8_t>(~text_style::kFlash);
    }
    if (attributes[1] & 0x80) {
        std::snprintf(format->fontName, sizeof format->fontName, "%s", XtdFontName(attributes[1] & 0x7F, signHeight));
        // The mark belonged to the former font name.
        format->fontResolved = 0;
    }
    if (attributes[2] & 0x80) {
        const uint32_t c = XtdColour(attributes[2] & 7, depth);
        // Zero stands for no colour and leaves the text colour as it was.
        if (c != 0) format->textColour = c;
    }
}

// A field is at most kFieldMax characters, however large out is; every path past the first check
// leaves out terminated.
int ProduceField(const CMessage& message, CDataFieldSources& sources, struct tm* now, char* out, int size) {
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    const int bounded = size < kFieldMax + 1 ? size : kFieldMax + 1;
    const CCurrentRun& run = message.run;
    // The formats come from the message: terminated here whatever it held.
    char format[kRunFormatSize];
    auto take = [&](const char* f) {
        std::memcpy(format, f, sizeof format);
        format[sizeof format - 1] = '\0';
    };
    int n = 0;
    bool refused = false;
    switch (message.runKind) {
        case run_kind::kTime:
            take(run.time.format);
            n = TimeText(sources, run.time.language, format, out, bounded, now, &refused);
            break;
        case run_kind::kTemperature:
            take(run.temperature.format);
            n = sources.TemperatureField(format, out, bounded, nullptr);
            break;
        case run_kind::kHumidity:
            take(run.humidity.format);
            n = sources.HumidityField(format, out, bounded);
            break;
        case run_kind::kCounter: {
            take(run.counter.format);
            // A number outside 1 to 3 reads counter 1.
            const uint8_t number = run.counter.number >= 1 && run.counter.number <= 3 ? run.counter.number : 1;
            n = FormatCounter(format, sources.CounterValue(number), out, bounded, &refused);
            break;
        }
        case run_kind::kTimer: {
            take(run.counter.format);
            const uint8_t number = run.counter.number >= 1 && run.counter.number <= 3 ? run.counter.number : 1;
            // A timer run carries no language: the formatter's first.
            n = FormatTimer(sources, 0, format, sources.CounterValue(number), out, bounded, &refused);
            break;
        }
        default: return 0;
    }
    if (refused) sources.Refused(format);
    if (n < 0) n = 0;
    // The sources' counts are not relied on: a negative one becomes 0, one too large is cut to the
    // last place, and the result is measured from the text itself.
    if (n >= bounded) n = bounded - 1;
    out[n] = '\0';
    return int(std::strlen(out));
}

}  // namespace data_fields
