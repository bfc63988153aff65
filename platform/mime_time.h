// Dates in mail and HTTP headers.
#pragma once

#include <cstddef>

// Local date (yyyymmdd) and time (hhmmsscc) as "Sun, 06 Nov 1994 08:49:37
// GMT" (converted to GMT) into out (30 characters suffice); an invalid date
// or time, or 0, gives an empty text. Returns out.
char* encode_mime_time(long date, long time, char* out, size_t size);

// Reads the three usual forms, the weekday first:
//   "Sun Nov  6 08:49:37 1994"        (asctime)
//   "Sunday, 06-Nov-94 08:49:37 GMT"  (RFC 850; years 69-99 are 19xx, else 20xx)
//   "Sun, 06 Nov 1994 08:49:37 GMT"   (RFC 1123)
// as GMT into a local date and time. Month names match in any case; false
// when a field is missing or the date or time is not a real one.
bool decode_mime_time(const char* text, size_t length, long* date, long* time);
bool decode_mime_time(const char* text, long* date, long* time);
