// Message file names: the name of the replacement (".TMP") a host writes
// while the message is shown.
#pragma once

#include <cstddef>

namespace message_name {
// The name with the four characters from its first '.' replaced by ".TMP"
// (a shorter tail is replaced whole). False, and out left empty, when the
// name has no '.' or the result does not fit out (size bytes with the 0).
bool TempName(const char* name, char* out, std::size_t size);
// The name of the message a ".TMP" file replaces: tmp without its last four
// characters followed by ".Z5M". False when it does not fit or tmp is
// shorter than four characters.
bool ReplacedName(const char* tmp, char* out, std::size_t size);
}  // namespace message_name
