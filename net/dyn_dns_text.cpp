/*
 * Pulls the few values the dynamic-DNS job needs out of raw bytes and builds its query values,
 * with no network or flash access of its own. An HTTP answer is cut to the first five bytes of its
 * body, and such a word is looked up in a table that tells what to log and whether to record the
 * update. The byte parsers work by the size passed in, so their input needs no terminator.
 */
#include "net/dyn_dns_text.h"

#include <cstdio>
#include <cstring>

#include "net/z5enet.h"

namespace dyndns {

namespace {

constexpr size_t kStatusIndex = 9;  // "HTTP/1.0 200": the status's first digit
constexpr size_t kRecordBack = 35;
constexpr size_t kAmpersandWithin = 40;
constexpr size_t kAddressMax = 15;

// Prefixes have at most five characters because ParseHttpAnswer keeps no more of the body.
const AnswerWord kWords[] = {
    {"good", 0, nullptr, true},       {"nochg", 16, "NO_CHANGE_ABUSE", true}, {"badsy", 16, "badsys", false},
    {"badag", 16, "badagent", false}, {"!dona", 16, "!donator", false},       {"badau", 16, "badauth", false},
    {"notfq", 16, "notfqdn", false},  {"nohos", 16, "nohost", false},         {"!your", 16, "!yours", false},
    {"abuse", 16, "abuse", false},    {"numho", 16, "numhost", false},        {"dnser", 16, "dnserr", false},
};

}  // namespace

HttpAnswer ParseHttpAnswer(const uint8_t* data, size_t size) {
    HttpAnswer a;
    // Without a blank line after the headers the body counts as empty, and no word is copied.
    a.bodyOffset = size;
    if (!data) return a;
    for (size_t i = 0; i + 4 <= size; i++) {
        if (std::memcmp(data + i, "\r\n\r\n", 4) == 0) {
            a.bodyOffset = i + 4;
            break;
        }
    }
    size_t n = size - a.bodyOffset;
    if (n > 5) n = 5;
    std::memcpy(a.word, data + a.bodyOffset, n);
    a.success = size > kStatusIndex && data[kStatusIndex] == '2';
    return a;
}

// Returns 0 with the address in out, nonzero otherwise. Only the first "ress:" counts.
int FindPublicAddress(const uint8_t* page, size_t size, uint8_t out[4]) {
    if (!page) return 1;
    for (size_t i = 0; i + 5 <= size; i++) {
        if (std::memcmp(page + i, "ress:", 5) != 0) continue;
        // Skips the five matched characters and the one after them: in "Address: " the match is at
        // 3 and the address starts at 9.
        size_t start = i + 6;
        char text[kAddressMax + 1] = {};
        size_t n = 0;
        while (start + n < size && page[start + n] != '<') {
            if (n == kAddressMax) return 1;
            text[n] = char(page[start + n]);
            n++;
        }
        if (start + n >= size) return 1;  // no '<': the page ends first
        return CZ5Enet::Address_to_long(text, out);
    }
    return 1;
}

LogRecord LastLogRecord(const uint8_t* file, size_t size, char address[16], int64_t* seconds) {
    if (!file) return LogRecord::None;
    // Unwritten flash reads 0xFF, so the first such byte ends the records.
    const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(file, 0xFF, size));
    size_t end = ff ? size_t(ff - file) : size;
    // A whole record ends in "\n\r" after at least "&0".
    if (end < 4 || file[end - 2] != '\n' || file[end - 1] != '\r') return LogRecord::None;
    size_t last = end - 3;  // the record's last digit
    size_t start = last;
    // Walk back to the line end of the record before, or to the file's start, at most 35 bytes.
    for (size_t back = 0; start > 0 && back < kRecordBack; back++) {
        if (file[start - 1] == '\n' || file[start - 1] == '\r') break;
        start--;
    }
    size_t amp = start;
    while (amp <= last && amp - start < kAmpersandWithin && file[amp] != '&') amp++;
    if (amp > last || file[amp] != '&') return LogRecord::Malformed;
    size_t length = amp - start;
    if (length == 0 || length > kAddressMax || amp == last + 1) return LogRecord::Malformed;
    // Digits and dots only: anything else (a zero byte above all) would
    // make another address compare equal.
    for (size_t i = start; i < amp; i++)
        if ((file[i] < '0' || file[i] > '9') && file[i] != '.') return LogRecord::Malformed;
    int64_t v = 0;
    for (size_t i = amp + 1; i <= last; i++) {
        // Testing v before multiplying keeps it below 43 thousand million, far from overflow.
        if (file[i] < '0' || file[i] > '9' || v > 0xFFFFFFFFll) return LogRecord::Malformed;
        v = v * 10 + (file[i] - '0');
    }
    if (amp + 1 > last) return LogRecord::Malformed;
    std::memcpy(address, file + start, length);
    address[length] = '\0';
    *seconds = v;
    return LogRecord::Found;
}

const AnswerWord* FindAnswerWord(const char* answer) {
    if (!answer) return nullptr;
    for (const AnswerWord& w : kWords)
        if (std::strncmp(answer, w.prefix, std::strlen(w.prefix)) == 0) return &w;
    return nullptr;
}

// Appends all of value or nothing: out is unchanged when false is returned.
bool AppendQueryValue(char* out, size_t capacity, const char* value) {
    if (!out || !value || !value[0]) return false;
    size_t n = std::strlen(out);
    char buf[256];
    size_t m = 0;
    for (const char* p = value; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7F) return false;
        // Room for an escape and the terminator snprintf adds; '&' becomes "%26", and the next
        // character overwrites that terminator.
        if (m + 4 > sizeof buf) return false;
        if (std::strchr("&#?%+", c)) {
            std::snprintf(buf + m, 4, "%%%02X", c);
            m += 3;
        } else {
            buf[m++] = char(c);
        }
    }
    if (n + m + 1 > capacity) return false;
    std::memcpy(out + n, buf, m);
    out[n + m] = '\0';
    return true;
}

}  // namespace dyndns
