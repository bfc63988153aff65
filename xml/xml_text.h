// Text helpers every document reader and writer shares.
#pragma once

#include <cstddef>

namespace xmltext {

// Name comparison as the readers use it: bounded over n characters, stopping
// at the end of either text (n greater than the listed name's length is exact).
bool NameIsN(const char* fileName, const char* listed, std::size_t n);
// The usual form: a name in the file matches when it begins with the listed name.
bool NameIs(const char* fileName, const char* listed);
// Over the file's name length: the file's name is the listed name or a beginning of it.
bool NameIsFileLen(const char* fileName, const char* listed);
// The three ways a reader compares an attribute name with a listed one:
// NameIs, NameIsFileLen, or the whole name.
enum class Match : unsigned char { Begins, FileLength, Exact };
bool Matches(const char* fileName, const char* listed, Match m);
// Index of the first listed name that NameIs matches, -1 for none.
int NameIndex(const char* fileName, const char* const* listed, int count);

// Walks the attributes of an element: fn(index in names, value) for each one
// that matches a listed name.
template <int N, class Fn>
void ForAttrs(const char** atts, const char* const (&names)[N], Fn fn) {
    for (int i = 0; atts && atts[i]; i += 2) {
        int k = NameIndex(atts[i], names, N);
        if (k >= 0) fn(k, atts[i + 1]);
    }
}

// The longest beginning of s's first n bytes that ends on a whole UTF-8
// character. A text cut to a field must not end in half a character: no XML
// reader takes the document it is written back into.
std::size_t Utf8Cut(const char* s, std::size_t n);

// Escapes & < > " into out (zero-terminated), and tab, line feed and
// carriage return as character references, which an attribute value keeps
// (written raw, a reader turns them into spaces). Returns the length written,
// or -1 when it does not fit in cap bytes (out then holds an empty text).
int Escape(char* out, std::size_t cap, const char* in);
// Worst-case escaped length of a text of n characters.
constexpr std::size_t EscapedMax(std::size_t n) { return n * 6; }

}  // namespace xmltext
