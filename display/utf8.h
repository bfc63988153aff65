// One character of message text: UTF-8 with the four XML entities.
#pragma once

// Decodes the character at text (which must be before end) into *code.
// Returns the bytes used, or -1 when the bytes cannot form a character
// (a stray continuation byte, a bad continuation, or a sequence cut by end);
// the caller then skips one byte.
int ConvUTF8toUCS(const char* text, const char* end, int* code);
