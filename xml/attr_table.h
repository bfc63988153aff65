// One table per document element: its name and its attributes in the order
// they are written, each with how it is read and how it is printed. The
// reader and the writer of a document both walk the same table, so an
// attribute is added in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "xml/doc_writer.h"
#include "xml/xml_text.h"

namespace xmltext {

template <class Ctx>
struct Attr {
    const char* name;
    void (*read)(Ctx&, const char* value);
    // Prints the value; the walk adds the name and the quotes.
    void (*write)(const Ctx&, Builder&);
    Match match = Match::Begins;
    // Written only when this is true (null: always).
    bool (*present)(const Ctx&) = nullptr;
    const char* lead = " ";  // before the name
    const char* trail = "";  // after the closing quote
};

template <class Ctx>
struct Element {
    const char* name;
    std::span<const Attr<Ctx>> attrs;
    const char* close = "/>";
};

// Each attribute goes to the first row whose name matches; the rest are ignored.
template <class Ctx>
void ReadAttrs(const char** atts, const Element<Ctx>& el, Ctx& ctx) {
    for (int i = 0; atts && atts[i]; i += 2) {
        for (const Attr<Ctx>& a : el.attrs) {
            if (!Matches(atts[i], a.name, a.match)) continue;
            if (a.read) a.read(ctx, atts[i + 1]);
            break;
        }
    }
}

// Only the attributes that go to the row named `row` (by the same rule)
// are read; the others change nothing.
template <class Ctx>
void ReadAttr(const char** atts, const Element<Ctx>& el, const char* row, Ctx& ctx) {
    for (int i = 0; atts && atts[i]; i += 2) {
        for (const Attr<Ctx>& a : el.attrs) {
            if (!Matches(atts[i], a.name, a.match)) continue;
            if (a.read && std::strcmp(a.name, row) == 0) a.read(ctx, atts[i + 1]);
            break;
        }
    }
}

// The element's line: name, attributes, close and line end.
template <class Ctx>
bool WriteLine(Builder& out, const Element<Ctx>& el, const Ctx& ctx, const char* eol) {
    out.Add("<%s", el.name);
    for (const Attr<Ctx>& a : el.attrs) {
        if (a.present && !a.present(ctx)) continue;
        out.Add("%s%s=\"", a.lead, a.name);
        a.write(ctx, out);
        out.Add("\"%s", a.trail);
    }
    return out.Add("%s%s", el.close, eol);
}

template <class T>
struct MemberOf;
template <class R, class F>
struct MemberOf<F R::*> {
    using Record = R;
    using Field = F;
};

// A decimal field of the record: read as DecU32 does, cut to the field;
// printed unsigned, or as a signed int.
template <auto M, bool Signed = false>
constexpr Attr<typename MemberOf<decltype(M)>::Record> Decimal(const char* name) {
    using R = typename MemberOf<decltype(M)>::Record;
    using F = typename MemberOf<decltype(M)>::Field;
    return {name, [](R& r, const char* v) { r.*M = F(DecU32(v)); },
            [](const R& r, Builder& o) {
                if constexpr (Signed)
                    o.Add("%d", int(r.*M));
                else
                    o.Add("%u", unsigned(r.*M));
            }};
}

// A value's text and the code it stands for.
struct Code {
    const char* text;
    std::uint32_t code;
    // Characters compared when reading: kListed (the text's length, so a
    // value beginning with it matches), kWhole (the value must be the text),
    // kNotRead (written only), or a count.
    std::size_t compared = kListed;
    static constexpr std::size_t kListed = 0;
    static constexpr std::size_t kWhole = SIZE_MAX;
    static constexpr std::size_t kNotRead = SIZE_MAX - 1;
};
// The code of the first entry the value matches; false for none.
bool CodeOf(const char* value, std::span<const Code> codes, std::uint32_t* code);
// The text of the first entry with this code, otherwise when none has it.
const char* TextOf(std::uint32_t code, std::span<const Code> codes, const char* otherwise);

}  // namespace xmltext
