// The dynamic-DNS update's readers of what comes from outside: the web
// server's answer, the check service's page and the update log's last
// record. Each is fed exactly the bytes given (a read past them is a heap
// overflow) and what it reports must lie inside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/dyn_dns_text.h"
#include "support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* b = copy.data();

    dyndns::HttpAnswer a = dyndns::ParseHttpAnswer(b, size);
    FUZZ_CHECK(a.bodyOffset <= size, "body inside the answer");
    FUZZ_CHECK(a.word[5] == '\0', "answer word terminated");
    FUZZ_CHECK(std::memcmp(a.word, b + a.bodyOffset, std::strlen(a.word)) == 0 || std::strlen(a.word) < 5,
               "answer word from the body");
    if (a.success) FUZZ_CHECK(size >= 10 && b[9] == '2', "a success has a 2xx status");
    const dyndns::AnswerWord* w = dyndns::FindAnswerWord(a.word);
    if (w) FUZZ_CHECK(std::strncmp(a.word, w->prefix, std::strlen(w->prefix)) == 0, "answer word matched");

    uint8_t address[4];
    if (dyndns::FindPublicAddress(b, size, address) == 0) {
        std::string text(reinterpret_cast<const char*>(b), size);
        FUZZ_CHECK(text.find("ress:") != std::string::npos, "an address follows \"ress:\"");
    }

    char logged[16];
    int64_t seconds = -1;
    if (dyndns::LastLogRecord(b, size, logged, &seconds) == dyndns::LogRecord::Found) {
        FUZZ_CHECK(std::strlen(logged) >= 1 && std::strlen(logged) <= 15, "record address length");
        FUZZ_CHECK(seconds >= 0 && seconds <= 0xFFFFFFFFll * 10 + 9, "record time");
    }

    // Query values: whatever is appended is free of the characters that
    // would end or change the request.
    std::string value(reinterpret_cast<const char*>(b), size);
    value = value.substr(0, value.find('\0'));
    char out[64] = "x=";
    if (dyndns::AppendQueryValue(out, sizeof out, value.c_str())) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(out) + 2; *p; p++)
            FUZZ_CHECK(*p > ' ' && *p != 0x7F && !std::strchr("&#?+", *p), "query value encoded");
    } else {
        FUZZ_CHECK(std::strcmp(out, "x=") == 0, "a refused value appends nothing");
    }
    return 0;
}
