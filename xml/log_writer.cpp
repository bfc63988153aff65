// LOG.XML writers: an in-place file of exactly the maximum size in flash, a
// plain file with a closing tag on the card. A new entry on the card goes
// over the closing tag in place (the log is written often; a whole rewrite
// each time would grow with the file). A write cut there leaves a torn tail,
// which the next entry mends: the file is rewritten, by the card's replace
// (old or new file, never half of one), from its last whole line on. Making
// the file and the restart of a full one are whole rewrites too.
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
constexpr std::size_t kOpenLen = sizeof kOpenTag - 1;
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

namespace {

// Whether t[from, to) is one whole entry line, "<ENT ...>" ending in "/>\r\n"
// with nothing unwritten (zeros, erased bytes) or broken in it.
bool WholeLine(const char* t, std::size_t from, std::size_t to) {
    static const char kHead[] = "<ENT ";
    if (to - from < sizeof kHead - 1 + 4 || std::memcmp(t + from, kHead, sizeof kHead - 1) != 0) return false;
    if (std::memcmp(t + to - 4, "/>\r\n", 4) != 0) return false;
    for (std::size_t i = from; i < to - 2; i++) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c < 0x20 || c == 0xFF) return false;
    }
    return true;
}

// Where the whole lines of a card log of `size` bytes that does not end in
// its closing tag end: after the last whole entry line, after the opening tag
// when there is none, 0 when the file does not even begin with it (nothing
// of it can be kept). A cut write tears at most one entry and the tag after
// it, so the last whole line starts within the window read.
// kUnreadable when the file does not read back (a broken chain): it is left
// as it is.
constexpr std::size_t kUnreadable = ~std::size_t(0);
std::size_t WholeEnd(const char* name, std::size_t size) {
    constexpr std::size_t kWindow = 2 * kLineMax + kCloseLen;
    char w[kWindow];
    char head[kOpenLen];
    if (size < kOpenLen) return 0;
    if (docstore::CardRead(name, 0, head, kOpenLen) != long(kOpenLen)) return kUnreadable;
    if (std::memcmp(head, kOpenTag, kOpenLen) != 0) return 0;
    std::size_t base = size - kOpenLen > kWindow ? size - kWindow : kOpenLen;
    std::size_t n = size - base;
    if (docstore::CardRead(name, base, w, n) != long(n)) return kUnreadable;
    // Line ends from the back; a line starts after the one before it.
    for (std::size_t end = n; end >= 2; end--) {
        if (w[end - 2] != '\r' || w[end - 1] != '\n') continue;
        std::size_t start = end - 2;
        while (start >= 2 && !(w[start - 2] == '\r' && w[start - 1] == '\n')) start--;
        if (start < 2 && base != kOpenLen) continue;  // its start is before the window
        if (start < 2) start = 0;
        if (WholeLine(w, start, end)) return base + end;
    }
    return kOpenLen;
}

}  // namespace

int CZ5XMLParser::WriteFileXLogEntry(char* name, unsigned int max) {
    auto* e = reinterpret_cast<CLogEntry*>(GetEntry(0));
    if (!e) return 1;
    char out[kLineMax + kCloseLen];
    std::size_t len = std::size_t(FormatLine(out, e->seconds, e->type, e->text));
    std::memcpy(out + len, kCloseTag, kCloseLen);

    // The lines kept: [kOpenLen, end) of the file as it is; 0, none (a new file).
    std::size_t size = 0, end = 0;
    if (docstore::CardSize(name, &size)) {
        char tail[kCloseLen];
        if (size >= kOpenLen + kCloseLen &&
            docstore::CardRead(name, size - kCloseLen, tail, kCloseLen) == long(kCloseLen) &&
            std::memcmp(tail, kCloseTag, kCloseLen) == 0) {
            end = size - kCloseLen;
            // The usual case: over the closing tag, in place.
            if (end + len + kCloseLen <= max) return docstore::CardWrite(name, end, out, len + kCloseLen) ? 1 : 0;
        } else {
            end = WholeEnd(name, size);
            if (end == kUnreadable) return 0;
        }
    } else if (docstore::CardOpenCheck(name) == docstore::CardOpen::kCorrupt) {
        return 0;  // there but not to be opened: left as it is, and reported
    }

    // Rewritten whole: a new or torn file, or one too large. Too large keeps
    // the whole lines of the last third.
    std::size_t from = kOpenLen;
    if (end > kOpenLen && end + len + kCloseLen > max) {
        from = end > max / 3 ? end - max / 3 : kOpenLen;
        if (from < kOpenLen) from = kOpenLen;
        for (std::size_t i = 0; i < kScanMax && from < end; i++) {
            char c;
            if (docstore::CardRead(name, from, &c, 1) != 1) return 0;
            from++;
            if (c == '\n') break;
        }
    }
    std::size_t keep = end > from ? end - from : 0;
    char* text = WrapBuffer(kOpenLen + keep + kLineMax + len + kCloseLen);
    if (!text) return 0;
    std::size_t at = 0;
    std::memcpy(text, kOpenTag, kOpenLen);
    at += kOpenLen;
    if (keep && docstore::CardRead(name, from, text + at, keep) != long(keep)) return 0;
    at += keep;
    // A file made anew says so first.
    if (end == 0) at += std::size_t(FormatLine(text + at, e->seconds, 7, docname::kLog));
    std::memcpy(text + at, out, len + kCloseLen);
    at += len + kCloseLen;
    return docstore::CardReplace(name, text, at) ? 1 : 0;
}
