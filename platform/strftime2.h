// The display's own time formatter (C-locale names, fixed layouts for %c,
// %x and %X, and a "#" flag that drops zero padding).
#pragma once

#include <cstddef>
#include <ctime>

// Returns the number of characters written without the terminating zero,
// or 0 when format or size is 0 or the text and its zero do not fit. An
// unknown conversion ends the text there.
size_t strftime2(char* out, size_t size, const char* format, const struct tm* t);
