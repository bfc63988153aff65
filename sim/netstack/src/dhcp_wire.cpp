/*
 * Builds DHCP client messages and reads the server's answers, as plain bytes with no socket or
 * clock. build writes the fixed header, the cookie and then the options one after another, so the
 * caller sends exactly the number of bytes returned. parse goes the other way: it first checks
 * that the message answers this client's request, then copies the options into the Reply and picks
 * the known ones out with find_option. Zero or false means that nothing usable was produced.
 */
#include "dhcp_wire.h"

#include <algorithm>
#include <cstring>

namespace sim::net::dhcp {

namespace {

constexpr size_t kFixed = 236;
constexpr uint8_t kCookie[4] = {99, 130, 83, 99};

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

size_t build(uint8_t* out, size_t room, const Request& r) {
    size_t host = r.host_name ? std::min<size_t>(std::strlen(r.host_name), 255) : 0;
    // An upper bound, counting the optional fields whether or not they are written. Without a host
    // name it is 236 + 4 + 3 + 9 + 6 + 6 + 8 + 1 = 273; a five-letter name adds 7. The length
    // returned can be smaller, and the room check here covers every write below.
    size_t need = kFixed + 4 + 3 + 9 + (host ? 2 + host : 0) + 6 + 6 + 8 + 1;
    if (!out || room < need) return 0;
    std::memset(out, 0, need);
    out[0] = 1;  // request
    out[1] = 1;  // Ethernet
    out[2] = 6;
    put32(out + 4, r.xid);
    // Answers are broadcast: the client has no address to take them on yet.
    out[10] = r.client_ip ? 0x00 : 0x80;
    put32(out + 12, r.client_ip);
    std::memcpy(out + 28, r.mac, 6);
    size_t o = kFixed;
    std::memcpy(out + o, kCookie, 4);
    o += 4;
    out[o++] = 53;
    out[o++] = 1;
    out[o++] = r.type;
    out[o++] = 61;  // client identifier: type 1 and the station address
    out[o++] = 7;
    out[o++] = 1;
    std::memcpy(out + o, r.mac, 6);
    o += 6;
    if (host) {
        out[o++] = 12;
        out[o++] = uint8_t(host);
        std::memcpy(out + o, r.host_name, host);
        o += host;
    }
    if (r.requested_ip) {
        out[o++] = 50;
        out[o++] = 4;
        put32(out + o, r.requested_ip);
        o += 4;
    }
    if (r.server_id) {
        out[o++] = 54;
        out[o++] = 4;
        put32(out + o, r.server_id);
        o += 4;
    }
    if (r.type != kRelease) {
        static const uint8_t kAsk[] = {1, 3, 6, 51, 58, 59};
        out[o++] = 55;
        out[o++] = sizeof kAsk;
        std::memcpy(out + o, kAsk, sizeof kAsk);
        o += sizeof kAsk;
    }
    out[o++] = 255;
    return o;
}

bool find_option(const uint8_t* options, size_t size, uint8_t code, const uint8_t** value, size_t* length) {
    size_t i = 0;
    while (i < size) {
        uint8_t c = options[i];
        if (c == 0) {
            i++;
            continue;
        }
        if (c == 255) return false;
        // A code in the last byte has no length byte after it. This check and the next keep a
        // cut-off option from being read past the end.
        if (i + 1 >= size) return false;
        size_t len = options[i + 1];
        if (i + 2 + len > size) return false;
        if (c == code) {
            *value = options + i + 2;
            *length = len;
            return true;
        }
        i += 2 + len;
    }
    return false;
}

bool parse(const uint8_t* msg, size_t size, uint32_t xid, const uint8_t mac[6], Reply* out) {
    if (!msg || !out || size < kFixed + 4) return false;
    if (msg[0] != 2 || msg[1] != 1 || msg[2] != 6) return false;
    // Broadcast answers reach other clients too, so both the transaction and the station address
    // must match.
    if (get32(msg + 4) != xid || std::memcmp(msg + 28, mac, 6) != 0) return false;
    if (std::memcmp(msg + kFixed, kCookie, 4) != 0) return false;
    Reply r;
    r.your_ip = get32(msg + 16);
    // Options beyond kOptionsMax are cut off; one split by the cut is refused by find_option's
    // length check.
    size_t n = std::min(size - kFixed - 4, kOptionsMax);
    std::memcpy(r.options, msg + kFixed + 4, n);
    r.options_size = n;
    const uint8_t* v;
    size_t len;
    // Without a one-byte message type the answer is refused; the options after it may be missing
    // and leave their fields as Reply sets them.
    if (!find_option(r.options, n, 53, &v, &len) || len != 1) return false;
    r.type = v[0];
    if (find_option(r.options, n, 54, &v, &len) && len == 4) r.server_id = get32(v);
    if (find_option(r.options, n, 1, &v, &len) && len == 4) r.mask = get32(v);
    // The option may list several routers, four bytes each; the first is taken.
    if (find_option(r.options, n, 3, &v, &len) && len >= 4) r.router = get32(v);
    if (find_option(r.options, n, 51, &v, &len) && len == 4) r.lease = get32(v);
    *out = r;
    return true;
}

}  // namespace sim::net::dhcp
