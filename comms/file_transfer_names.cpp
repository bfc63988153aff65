// Name checks and the start-up script built from a received CONFIG.XML.
#include <cstdio>
#include <cstring>
#include <string>

#include "comms/file_transfer.h"

// A null or empty name is refused first, so the later tests can read its first character. Two dots
// are refused wherever they stand, so A..B.TXT fails too, while a single '\' further in, as in
// DIR\A.TXT, passes.
bool FileNameAllowed(const char* name) {
    if (!name || !*name) return false;
    if (name[0] == '\\' || name[0] == '/') return false;
    if (std::strstr(name, "..") || std::strchr(name, ':')) return false;
    // The sign's own signing key: made and kept by the sign alone, so no host
    // replaces, moves or removes the key the collector knows it by.
    if (std::strcmp(name, "KEY.XML") == 0) return false;
    return true;
}

namespace {

// The refusal text in BuildMonrc spells this 48 out, so the two change together.
constexpr std::size_t kInitMax = 48;

// The value of attribute attr (preceded by white space) inside the tag
// [tag, end); false when absent.
bool Attribute(const char* tag, const char* end, const char* attr, const char** value, std::size_t* n) {
    std::size_t a = std::strlen(attr);
    // Starting one past the '<' keeps p[-1] readable, and the bound keeps the '=' and the opening
    // quote inside the tag. The white space test stops ip from matching the end of a longer
    // attribute name.
    for (const char* p = tag + 1; p + a + 2 <= end; p++) {
        if (p[-1] != ' ' && p[-1] != '\t' && p[-1] != '\r' && p[-1] != '\n') continue;
        if (std::memcmp(p, attr, a) != 0 || p[a] != '=' || p[a + 1] != '"') continue;
        const char* v = p + a + 2;
        const char* q = v;
        while (q < end && *q != '"') q++;
        if (q >= end) return false;
        *value = v;
        *n = std::size_t(q - v);
        return true;
    }
    return false;
}

bool DottedQuad(const char* v, std::size_t n) {
    int parts = 0, digits = 0, value = 0;
    for (std::size_t i = 0; i <= n; i++) {
        if (i == n || v[i] == '.') {
            if (digits == 0 || value > 255) return false;
            parts++;
            digits = value = 0;
        } else if (v[i] >= '0' && v[i] <= '9' && digits < 3) {
            value = value * 10 + (v[i] - '0');
            digits++;
        } else {
            return false;
        }
    }
    return parts == 4;
}

bool InitString(const char* v, std::size_t n) {
    if (n > kInitMax) return false;
    // The string becomes part of a script line, so a CR or LF in it would start a line of its own.
    // An empty string passes.
    for (std::size_t i = 0; i < n; i++)
        if (v[i] < 0x20 || v[i] > 0x7E) return false;
    return true;
}

struct Out {
    char* p;
    std::size_t size, used;
    bool Add(const char* a, const char* v, std::size_t n) {
        int w = std::snprintf(p + used, size - used, "%s%.*s\r\n", a, int(n), v);
        if (w < 0 || std::size_t(w) >= size - used) return false;
        used += std::size_t(w);
        return true;
    }
};

// A value as the log may show it: printable, cut short.
std::string Shown(const char* v, std::size_t n) {
    constexpr std::size_t kShownMax = 24;
    std::string s;
    for (std::size_t i = 0; i < n && i < kShownMax; i++) s += v[i] >= 0x20 && v[i] <= 0x7E ? v[i] : '?';
    if (n > kShownMax) s += "...";
    return s;
}

}  // namespace

// Scans the text tag by tag without a full XML parse and builds the script in a scratch buffer,
// which is copied to out only when every line went in. A null env counts as having no variables
// set.
bool BuildMonrc(const char* xml, std::size_t length, MonrcEnv env, char* out, std::size_t outSize,
                std::string* refusal) {
    if (!out || outSize == 0) return false;
    std::string why;
    char* text = new char[outSize];
    Out o{text, outSize, 0};
    const char* etheradd = env ? env("ETHERADD") : nullptr;
    bool ok = o.Add("set ETHERADD ", etheradd ? etheradd : "", etheradd ? std::strlen(etheradd) : 0);
    static const struct {
        const char* element;
        const char* attr;
        const char* set;
        const char* variable;  // null: not an address
    } kValues[] = {
        {"ADDR", "ip", "set IPADD ", "IPADD"},
        {"ADDR", "msk", "set NETMASK ", "NETMASK"},
        {"ADDR", "gtw", "set GIPADD ", "GIPADD"},
        {"PORT", "initstr", "set MODEMINIT ", nullptr},
    };
    const char* end = xml + length;
    for (const char* p = xml; ok && p < end; p++) {
        if (*p != '<') continue;
        const char* close = static_cast<const char*>(std::memchr(p, '>', std::size_t(end - p)));
        if (!close) break;
        // One tag can yield several lines, in table order: an ADDR element with ip and msk gives
        // IPADD, then NETMASK.
        for (const auto& k : kValues) {
            // Stops at the first failure, so why keeps the value that caused it.
            if (!ok) break;
            std::size_t e = std::strlen(k.element);
            // The length test comes first so that p[1 + e] lies no further than the '>'. The blank
            // after the name keeps ADDR from matching a longer element name.
            if (std::size_t(close - p) <= e || std::memcmp(p + 1, k.element, e) != 0 || p[1 + e] != ' ') continue;
            const char* v;
            std::size_t n;
            if (!Attribute(p, close, k.attr, &v, &n)) continue;
            if (k.variable && n == 0) {
                // An empty address leaves the variable as it is, as reading
                // the file at start-up does: the script carries it on.
                const char* now = env ? env(k.variable) : nullptr;
                if (now && DottedQuad(now, std::strlen(now))) ok = o.Add(k.set, now, std::strlen(now));
                if (!ok) why = "START-UP SCRIPT TOO LONG";
                continue;
            }
            if (k.variable ? !DottedQuad(v, n) : !InitString(v, n)) {
                ok = false;
                why = std::string(k.element) + " " + k.attr + " \"" + Shown(v, n) + "\" " +
                      (k.variable     ? "NOT AN ADDRESS"
                       : n > kInitMax ? "LONGER THAN 48 CHARACTERS"
                                      : "NOT PRINTABLE");
            } else if (!(ok = o.Add(k.set, v, n))) {
                why = "START-UP SCRIPT TOO LONG";
            }
        }
        p = close;
    }
    // Reached with no reason set when the ETHERADD line alone overflowed, since that line is added
    // before the loop.
    if (!ok && why.empty()) why = "START-UP SCRIPT TOO LONG";
    // The extra byte is the terminator that snprintf wrote.
    if (ok) std::memcpy(out, text, o.used + 1);
    if (refusal) *refusal = ok ? "" : why;
    delete[] text;
    return ok;
}
