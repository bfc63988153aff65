/*
 * Encodes a DNS question for one IPv4 address and decodes the reply. build_query checks the host
 * name while turning it into length-prefixed labels. parse_reply matches the id, steps over the
 * echoed questions and walks the answers until it meets an address record; skip_name moves it past
 * names without decoding them. Each read is preceded by a check against the message size, and the
 * result tells a foreign message from a broken one and from a proper answer with no address.
 */
#include "dns_wire.h"

#include <cstring>

namespace sim::net::dns {

namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Moves past a possibly compressed name; false when it runs off the end.
bool skip_name(const uint8_t* msg, size_t size, size_t* at) {
    size_t i = *at;
    for (int labels = 0; labels < 128; labels++) {
        if (i >= size) return false;
        uint8_t len = msg[i];
        if (len == 0) {
            *at = i + 1;
            return true;
        }
        if ((len & 0xC0) == 0xC0) {
            if (i + 2 > size) return false;
            *at = i + 2;  // a pointer ends the name here
            return true;
        }
        if (len & 0xC0) return false;
        // Past the length byte and the label; the bound is checked at the top of the next turn.
        i += 1 + size_t(len);
    }
    return false;
}

}  // namespace

size_t build_query(uint8_t* out, size_t room, uint16_t id, const char* name) {
    if (!out || !name) return 0;
    size_t n = std::strlen(name);
    if (n > 0 && name[n - 1] == '.') n--;
    if (n == 0 || n > kMaxName) return 0;
    // Each dot gives its place to a length byte, so a name grows by two: the first label's length
    // and the closing zero. For "ab.com" this is 12 + 6 + 2 + 4 = 24.
    size_t need = 12 + n + 2 + 4;
    if (room < need) return 0;
    std::memset(out, 0, 12);
    out[0] = uint8_t(id >> 8);
    out[1] = uint8_t(id);
    out[2] = 0x01;  // recursion desired
    out[5] = 1;     // one question
    size_t o = 12, start = 0;
    // Runs one step past the last character so that the final label is written too. An empty
    // label, as in "a..b", is refused.
    for (size_t i = 0; i <= n; i++) {
        if (i < n && name[i] != '.') {
            unsigned char c = static_cast<unsigned char>(name[i]);
            bool ok =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok) return 0;
            continue;
        }
        size_t len = i - start;
        if (len == 0 || len > 63) return 0;
        out[o++] = uint8_t(len);
        std::memcpy(out + o, name + start, len);
        o += len;
        start = i + 1;
    }
    out[o++] = 0;
    out[o++] = 0;
    out[o++] = 1;  // type A
    out[o++] = 0;
    out[o++] = 1;  // class IN
    return o;
}

Reply parse_reply(const uint8_t* msg, size_t size, uint16_t id, uint32_t* address) {
    if (!msg || size < 12) return Reply::Malformed;
    if (be16(msg) != id || !(msg[2] & 0x80)) return Reply::NotOurs;
    if ((msg[2] >> 3 & 0x0F) != 0) return Reply::NotOurs;  // not a standard query's reply
    uint16_t qd = be16(msg + 4), an = be16(msg + 6);
    size_t at = 12;
    for (uint16_t q = 0; q < qd; q++) {
        if (!skip_name(msg, size, &at) || at + 4 > size) return Reply::Malformed;
        at += 4;
    }
    // The server reports an error, for instance an unknown name. It is checked after the id, so a
    // foreign message cannot end the lookup.
    if ((msg[3] & 0x0F) != 0) return Reply::NoAddress;
    for (uint16_t a = 0; a < an; a++) {
        if (!skip_name(msg, size, &at) || at + 10 > size) return Reply::Malformed;
        uint16_t type = be16(msg + at), cls = be16(msg + at + 2), len = be16(msg + at + 8);
        at += 10;
        if (at + len > size) return Reply::Malformed;
        // Other records, such as aliases, are stepped over; the first IPv4 address wins.
        if (type == 1 && cls == 1 && len == 4) {
            if (address)
                *address =
                    uint32_t(msg[at]) << 24 | uint32_t(msg[at + 1]) << 16 | uint32_t(msg[at + 2]) << 8 | msg[at + 3];
            return Reply::Address;
        }
        at += len;
    }
    return Reply::NoAddress;
}

}  // namespace sim::net::dns
