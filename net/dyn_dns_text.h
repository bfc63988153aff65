// The texts of the dynamic-DNS update, read from and made into byte
// buffers: the web server's answer, the check service's page, the last
// record of the update log, the update service's answer words and the
// query values of the update request.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dyndns {

struct HttpAnswer {
    bool success = false;   // a 2xx status line
    size_t bodyOffset = 0;  // where the body starts (size when there is none)
    char word[6] = {};      // up to five characters of the body
};
// An answer shorter than a status line is no success.
HttpAnswer ParseHttpAnswer(const uint8_t* data, size_t size);

// "ress:" then a blank, the address up to the next '<' (at most 15
// characters); 0 when found and well formed.
int FindPublicAddress(const uint8_t* page, size_t size, uint8_t out[4]);

enum class LogRecord { Found, None, Malformed };
// The last record "a.b.c.d&seconds\n\r" of the log's written part (up to
// its first 0xFF byte).
LogRecord LastLogRecord(const uint8_t* file, size_t size, char address[16], int64_t* seconds);

struct AnswerWord {
    const char* prefix;  // compared over its length
    uint8_t logType;     // 0: none
    const char* logText;
    bool record;  // the update is recorded in the log
};
// The entry for the service's answer; null for a word it does not know.
const AnswerWord* FindAnswerWord(const char* answer);

// Appends `value` to `out` as a query value, '&', '#', '?', '%' and '+'
// percent-encoded; false (nothing appended) for an empty value, one with a
// control character or a blank, or when it does not fit.
bool AppendQueryValue(char* out, size_t capacity, const char* value);

}  // namespace dyndns
