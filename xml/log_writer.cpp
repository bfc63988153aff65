// LOG.XML writers: an in-place file of exactly the maximum size in flash, a
// plain file with a closing tag on the card.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/monitor.h"
#include "xml/doc_names.h"
#include "xml/doc_store.h"
#include "xml/log_manager.h"
#include "xml/xml_text.h"

namespace {

const char kOpenTag[] = "<LOG>\r\n";
const char kCloseTag[] = "</LOG>\r\n";
constexpr std::size_t kCloseLen = sizeof kCloseTag - 1;
constexpr std::size_t kLineMax = 64 + xmltext::EscapedMax(kLogTextMax);
constexpr std::size_t kScanMax = 1000;  // how far a wrap looks for a line start

int FormatLine(char* out, std::uint32_t seconds, unsigned type, const char* text) {
    char escaped[xmltext::EscapedMax(kLogTextMax) + 1];
    if (xmltext::Escape(escaped, sizeof escaped, text) < 0) escaped[0] = '\0';
    return std::snprintf(out, kLineMax, "<%s %s=\"%i\" %s=\"%i\" %s=\"%s\"/>\r\n", "ENT", "sec", int(seconds), "code",
                         int(type), "ds", escaped);
}

// Holds the old text while the log restarts; follows the largest maximum size.
std::unique_ptr<char[]> s_wrap;
std::size_t s_wrapSize = 0;

char* WrapBuffer(std::size_t n) {
    if (n > s_wrapSize) {
        std::unique_ptr<char[]> p(new (std::nothrow) char[n]);
        if (!p) return nullptr;
        s_wrap = std::move(p);
        s_wrapSize = n;
    }
    return s_wrap.get();
}

int FlashAppendText(const char* s, std::size_t n) { return docstore::FlashAppend(docname::kLog, s, n); }

// A fresh in-place file of max bytes with the opening tag.
bool FlashRecreate(unsigned int max) {
    return docstore::FlashAdd(docname::kLog, "i", nullptr, max) == 0 &&
           FlashAppendText(kOpenTag, sizeof kOpenTag - 1) == 0;
}

}  // namespace

int CZ5XMLParser::WriteLogEntry(char* name, unsigned int max) {
    auto* e = reinterpret_cast<CLogEntry*>(GetEntry(0));
    if (!e) return 1;
    if (docstore::IsCardReady()) {
        int r = WriteFileXLogEntry(name, max);
        // A card file the FAT cannot follow (a looping or broken chain) takes no entry: say so.
        if (r == 0 && docstore::CardOpenCheck(name) == docstore::CardOpen::kCorrupt)
            mon_printf("%s on the card is damaged (broken cluster chain): log entry lost\r\n", name);
        return r;
    }

    char line[kLineMax];
    int len = FormatLine(line, e->seconds, e->type, e->text);
    char mark[kLineMax];

    // A file that holds not even its opening tag was cut short while it was
    // made (the power went between the two writes): it is made again, or
    // every later entry would land in a document without its root.
    docstore::FlashInfo info;
    if (!docstore::FlashStat(docname::kLog, &info) || info.size != max || !info.stored ||
        *static_cast<const unsigned char*>(info.stored) == docstore::kFlashErased) {
        int n = FormatLine(mark, e->seconds, 7, docname::kLog);
        if (!FlashRecreate(max) || FlashAppendText(mark, std::size_t(n)) != 0) return 0;
    }
    int r = FlashAppendText(line, std::size_t(len));
    if (r == 0) return 1;
    if (r != -9) return 0;  // the file stays as it is

    // Full: restart from the whole lines of the last third.
    char* old = WrapBuffer(max);
    if (!old) return 0;
    long got = docstore::FlashRead(docname::kLog, old, max);
    if (got <= 0) return 0;
    std::size_t end = std::size_t(got);
    while (end > 0 && (unsigned char)old[end - 1] == docstore::kFlashErased) end--;
    std::size_t from = std::size_t(max) * 2 / 3;
    std::size_t scanEnd = from + kScanMax;
    while (from < end && from < scanEnd && old[from] != '<') from++;
    // No line start in reach: keep nothing rather than half a line.
    if (from >= end || old[from] != '<') from = end;

    if (!FlashRecreate(max)) return 0;
    if (from < end && FlashAppendText(old + from, end - from) != 0) return 0;
    int n = FormatLine(mark, e->seconds, 8, docname::kLog);
    if (FlashAppendText(mark, std::size_t(n)) != 0) return 0;
    // The entry that filled the file follows the restart mark.
    return FlashAppendText(line, std::size_t(len)) == 0 ? 1 : 0;
}

int CZ5XMLParser::WriteFileXLogEntry(char* name, unsigned int max) {
    auto* e = reinterpret_cast<CLogEntry*>(GetEntry(0));
    if (!e) return 1;
    char line[kLineMax];
    std::size_t len = std::size_t(FormatLine(line, e->seconds, e->type, e->text));

    std::size_t size = 0, pos = 0;
    if (!docstore::CardSize(name, &size)) {
        char head[sizeof kOpenTag + kLineMax];
        std::memcpy(head, kOpenTag, sizeof kOpenTag - 1);
        int n = FormatLine(head + sizeof kOpenTag - 1, e->seconds, 7, docname::kLog);
        pos = sizeof kOpenTag - 1 + std::size_t(n);
        if (!docstore::CardWrite(name, 0, head, pos)) return 0;
        size = pos;
    } else {
        // Write over the closing tag only when it is there.
        char tail[kCloseLen];
        pos = size;
        if (size >= kCloseLen && docstore::CardRead(name, size - kCloseLen, tail, kCloseLen) == long(kCloseLen) &&
            std::memcmp(tail, kCloseTag, kCloseLen) == 0)
            pos = size - kCloseLen;
    }

    char out[kLineMax + kCloseLen];
    std::memcpy(out, line, len);
    std::memcpy(out + len, kCloseTag, kCloseLen);
    if (pos + len + kCloseLen <= max) return docstore::CardWrite(name, pos, out, len + kCloseLen) ? 1 : 0;

    // Too large: keep the whole lines of the last third, then the new entry.
    char* kept = WrapBuffer(max);
    if (!kept) return 0;
    std::size_t from = pos > max / 3 ? pos - max / 3 : 0;
    for (std::size_t i = 0; i < kScanMax && from < pos; i++) {
        char c;
        if (docstore::CardRead(name, from, &c, 1) != 1) return 0;
        from++;
        if (c == '\n') break;
    }
    std::size_t keep = pos - from;
    if (keep > max) {
        from += keep - max;
        keep = max;
    }
    if (keep && docstore::CardRead(name, from, kept, keep) != long(keep)) return 0;
    docstore::CardDelete(name);
    std::size_t at = 0;
    bool ok = docstore::CardWrite(name, at, kOpenTag, sizeof kOpenTag - 1);
    at += sizeof kOpenTag - 1;
    ok = ok && (keep == 0 || docstore::CardWrite(name, at, kept, keep));
    at += keep;
    ok = ok && docstore::CardWrite(name, at, out, len + kCloseLen);
    return ok ? 1 : 0;
}
