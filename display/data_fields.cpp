#include "display/data_fields.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace data_fields {

namespace {

// Bounded, always terminated writer.
class Out {
public:
    Out(char* out, int size) : m_out(out), m_size(out && size > 0 ? size : 0) {
        if (m_size) m_out[0] = '\0';
    }
    void Put(char c) {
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

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsConversion(char c) { return c != '\0' && std::strchr("diouxX", c) != nullptr; }

// The conversion at p (just after its '%'): its length up to and including
// the conversion character, or 0 when it is not one we format.
int ConversionLength(const char* p) {
    int n = 0;
    while (IsFlag(p[n])) ++n;
    int width = 0, digits = 0;
    while (p[n] >= '0' && p[n] <= '9') {
        width = width * 10 + (p[n] - '0');
        ++n;
        if (++digits > 2) return 0;
    }
    if (width > 49) return 0;
    if (p[n] == 'l') ++n;
    return IsConversion(p[n]) ? n + 1 : 0;
}

}  // namespace

int FormatCounter(const char* format, int32_t value, char* out, int size) {
    Out o(out, size);
    if (format == nullptr) return 0;
    bool converted = false;
    for (const char* p = format; *p && p - format < kRunFormatSize; ++p) {
        if (*p != '%') {
            o.Put(*p);
            continue;
        }
        if (p[1] == '%') {
            o.Put('%');
            ++p;
            continue;
        }
        const int n = converted ? 0 : ConversionLength(p + 1);
        if (n == 0) {
            o.Put('%');
            continue;
        }
        // Our own format string of known shape: "%", flags, width, the conversion (no "l")
        // (the value is an int either way).
        char conv[8];
        int k = 0;
        conv[k++] = '%';
        for (int i = 0; i < n; ++i)
            if (p[1 + i] != 'l') conv[k++] = p[1 + i];
        conv[k] = '\0';
        const char c = conv[k - 1];
        char text[80];
        const int len = (c == 'd' || c == 'i') ? std::snprintf(text, sizeof text, conv, int{value})
                                               : std::snprintf(text, sizeof text, conv, static_cast<unsigned>(value));
        if (len > 0) o.Put(text, len < int(sizeof text) ? len : int(sizeof text) - 1);
        converted = true;
        p += n;
    }
    if (!converted) {
        if (out && size > 0) out[0] = '\0';
        return 0;
    }
    return o.Length();
}

int FormatTimer(CDataFieldSources& sources, uint8_t language, const char* format, int32_t value, char* out,
                int size) {
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    if (format == nullptr) return 0;
    char signed_[kRunFormatSize + 2];
    int k = 0;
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
    int n = sources.TimeDateField(language, signed_, text, sizeof text, &t);
    if (n < 0) n = 0;
    if (n > kFieldMax) n = kFieldMax;
    text[n] = '\0';
    Out o(out, size);
    o.Put(text, int(std::strlen(text)));
    return o.Length();
}

void SetRTDJustification(char* text, uint32_t length, uint8_t justify) {
    if (text == nullptr || length == 0 || justify == 0 || justify > 3) return;
    uint32_t first = 0;
    while (first < length && text[first] == ' ') ++first;
    if (first == length) return;  // all spaces
    uint32_t last = length;
    while (text[last - 1] == ' ') --last;
    const uint32_t n = last - first;
    uint32_t at = 0;
    if (justify == 2) at = length - n;
    else if (justify == 3) at = (length - n) / 2;
    std::memmove(text + at, text + first, n);
    std::memset(text, ' ', at);
    std::memset(text + at + n, ' ', length - at - n);
}

bool ReadRealTimeData(CDataFieldSources& sources, const CRealTimeDataRun& run, char* out, uint8_t attributes[4]) {
    const bool xtd = run.control == 1;
    if (uint32_t{run.item} + run.length > kRtdSize) return false;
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
    return kTable[value < 9 ? value : 0][column];
}

uint32_t XtdColour(uint8_t bits, uint8_t depth) {
    const bool b0 = bits & 1, b1 = bits & 2, b2 = bits & 4;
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
    if (attributes[0] & 0x80) {
        if (attributes[0] & 1) format->style |= text_style::kFlash;
        else format->style &= static_cast<uint8_t>(~text_style::kFlash);
    }
    if (attributes[1] & 0x80) {
        std::snprintf(format->fontName, sizeof format->fontName, "%s", XtdFontName(attributes[1] & 0x7F, signHeight));
        format->fontResolved = 0;
    }
    if (attributes[2] & 0x80) {
        const uint32_t c = XtdColour(attributes[2] & 7, depth);
        if (c != 0) format->textColour = c;
    }
}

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
    switch (message.runKind) {
    case run_kind::kTime:
        take(run.time.format);
        n = sources.TimeDateField(run.time.language, format, out, bounded, now);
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
        const uint8_t number = run.counter.number >= 1 && run.counter.number <= 3 ? run.counter.number : 1;
        n = FormatCounter(format, sources.CounterValue(number), out, bounded);
        break;
    }
    case run_kind::kTimer: {
        take(run.counter.format);
        const uint8_t number = run.counter.number >= 1 && run.counter.number <= 3 ? run.counter.number : 1;
        // A timer run carries no language: the formatter's first.
        n = FormatTimer(sources, 0, format, sources.CounterValue(number), out, bounded);
        break;
    }
    default: return 0;
    }
    if (n < 0) n = 0;
    if (n >= bounded) n = bounded - 1;
    out[n] = '\0';
    return int(std::strlen(out));
}

}  // namespace data_fields
