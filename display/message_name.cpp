/*
 * Builds one file name from another in the caller's buffer, checking the full length before
 * copying, so a result that does not fit leaves an empty string.
 */
#include "display/message_name.h"

#include <cstring>

namespace message_name {

bool TempName(const char* name, char* out, std::size_t size) {
    if (size) out[0] = '\0';
    if (!name || !size) return false;
    const char* dot = std::strchr(name, '.');
    if (!dot) return false;
    const std::size_t head = std::size_t(dot - name);
    const std::size_t tail = std::strlen(dot);
    const std::size_t kept = tail > 4 ? tail - 4 : 0;  // what follows the four replaced characters
    // For "ab.html" head is 2 and kept is 1, giving "ab.TMPl", which needs 8 bytes with the
    // terminator.
    const std::size_t total = head + 4 + kept;
    if (total + 1 > size) return false;
    std::memcpy(out, name, head);
    std::memcpy(out + head, ".TMP", 4);
    std::memcpy(out + head + 4, dot + 4 < dot + tail ? dot + 4 : dot + tail, kept);
    out[total] = '\0';
    return true;
}

bool ReplacedName(const char* tmp, char* out, std::size_t size) {
    if (size) out[0] = '\0';
    if (!tmp || !size) return false;
    const std::size_t n = std::strlen(tmp);
    if (n < 4 || n + 1 > size) return false;
    std::memcpy(out, tmp, n - 4);
    // The fifth byte is the terminator. The ending being replaced is not checked.
    std::memcpy(out + n - 4, ".Z5M", 5);
    return true;
}

}  // namespace message_name
