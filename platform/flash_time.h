// The flash file system's time source and time formatter (mon_tfsctrl 11).
#pragma once

#include <cstdint>

// g_ExternalTimeStamp once (then cleared) when set, else the clock's GMT.
unsigned long FlashTimeSource();
// "MM/DD/YYYY HH:MM\n" of a GMT time; empty for 0xFFFFFFFF or a buffer
// below 18 bytes.
char* FlashTimeFormat(unsigned long time, char* buffer, int size);
namespace fw {
// Console text through mon_putchar, without a line end (kept apart from the
// C library's puts, which the host side still uses).
int puts(const char* text);
}  // namespace fw
