// The private fields of KEY.XML at rest: sealed with an authenticated cipher
// under a key derived from the device secret, which the board keeps outside
// the flash file system. A sealed field is text of its own form, so a file
// written in the clear by an older sign is still told apart and read.
#pragma once

#include <cstddef>

// True when the text is a sealed field.
bool IsSealedKeyField(const char* text, int length);

// Seals plain (the field's bytes) for the field name, bound to binding (the
// key's modulus text, so a field cannot be moved to another key). Writes
// the text and a terminating zero; returns its length, or -1 (no device
// secret, no entropy, or capacity too small).
int SealKeyField(const char* field, const char* binding, const unsigned char* plain, int length, char* out,
                 size_t capacity);

// Opens a sealed field; returns the plain length, or -1 when it is not
// well-formed, was sealed on another device or for another field or key,
// has been changed, or does not fit.
int OpenKeyField(const char* field, const char* binding, const char* text, int length, unsigned char* out,
                 size_t capacity);

// Overwrites key material so that the compiler cannot drop the stores.
void WipeKeyBytes(void* bytes, size_t length);
