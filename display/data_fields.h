// The texts of a window's data fields: real-time data, time and date,
// temperature, humidity, counters and timers. The values come through
// CDataFieldSources, so the display engine links none of their owners.
#pragma once

#include <cstdint>
#include <ctime>

#include "display/message.h"

class CDataFieldSources {
public:
    virtual ~CDataFieldSources() = default;
    // The live real-time data at offset; null past its end.
    virtual const char* ReadRTD(uint16_t offset) = 0;
    virtual void LocalTime(struct tm* t) = 0;
    // The clock's field formatter over a broken-down time.
    virtual int TimeDateField(uint8_t language, const char* format, char* out, int size, struct tm* t) = 0;
    // A cache of kNoTemperatureCache takes the value read, which later
    // calls reuse; null reads afresh.
    virtual int TemperatureField(const char* format, char* out, int size, int* cache) = 0;
    virtual int HumidityField(const char* format, char* out, int size) = 0;
    // Counter 1-3.
    virtual int32_t CounterValue(uint8_t number) = 0;
    // A field's format was refused and the field drawn empty: said once per
    // format, not on every frame that draws it.
    void Refused(const char* format);

protected:
    // Says that format was refused (nothing by default).
    virtual void FormatRefused(const char* /*format*/) {}

private:
    char m_lastRefused[kRunFormatSize + 1] = {};
};

namespace data_fields {

constexpr int kFieldMax = 50;  // characters of one field
constexpr int kNoTemperatureCache = -200;
constexpr uint32_t kRtdSize = 20000;

// The counter's value by a format that may hold one integer conversion
// ("%[-+ #0]*[width<=49][l](d|i|o|u|x|X)") and "%%"; anything else is
// copied as it stands. Without a conversion nothing is produced. A
// conversion wider than the field, or with a precision, does not fit: the
// result is empty and *refused (when given) is set. Returns the length (at
// most kFieldMax; out holds size >= kFieldMax + 1).
int FormatCounter(const char* format, int32_t value, char* out, int size, bool* refused = nullptr);
// value seconds broken down as GMT by the clock's formatter; a negative
// value shows a '-' before its magnitude.
int FormatTimer(CDataFieldSources& sources, uint8_t language, const char* format, int32_t value, char* out, int size,
                bool* refused = nullptr);
// Justifies a field of exactly length characters in place: 0 none, 1 left,
// 2 right, 3 centre.
void SetRTDJustification(char* text, uint32_t length, uint8_t justify);
// The real-time data field's text (length characters, justified), with its
// four attribute bytes when it has them; false when it is not drawn.
bool ReadRealTimeData(CDataFieldSources& sources, const CRealTimeDataRun& run, char* out, uint8_t attributes[4]);

// The attributes of an XTD field.
const char* XtdFontName(uint8_t value, uint32_t signHeight);
// The colour bits 0-2 as a pixel value of the drawing depth; 0 when none.
uint32_t XtdColour(uint8_t bits, uint8_t depth);
// Applies the four attribute bytes to the text format.
void ApplyXtd(const uint8_t attributes[4], CTextFormat* format, uint32_t signHeight, uint8_t depth);

// The text of the message's current field run (run_kind 3, 4, 7, 8, 9) at
// the given local time; its length, 0 for nothing to draw.
int ProduceField(const CMessage& message, CDataFieldSources& sources, struct tm* now, char* out, int size);

}  // namespace data_fields
