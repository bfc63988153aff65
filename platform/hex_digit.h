// One hexadecimal digit of either case, the one reading the readers of host,
// card and display-link text share.
#pragma once

// 0-15, or -1 for a character that is no hexadecimal digit.
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
