// Base64 (RFC 4648 alphabet, "=" padding, no line breaks). Both routines
// are told the destination's capacity and never write past it.
#pragma once

#include <cstddef>

// Writes 4 * ceil(length / 3) characters and a terminating zero. Returns the
// number of characters (0 for an empty source, which writes nothing), or -1
// when they and the zero do not fit in `capacity` (nothing written).
int encode_base64(const unsigned char* source, char* destination, int length, size_t capacity);

// Decodes each complete group of 4 characters into 3 bytes (a trailing
// partial group is ignored; padding and characters outside the alphabet,
// bytes above 127 included, decode as zero bits) and writes a terminating
// zero. Returns 3 * floor(length / 4) (0 for an empty source, which writes
// nothing), or -1 when the bytes and the zero do not fit in `capacity`.
int decode_base64(const char* source, unsigned char* destination, int length, size_t capacity);
