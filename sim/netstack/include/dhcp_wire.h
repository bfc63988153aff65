// DHCP messages (RFC 2131, options of RFC 2132) as the stand-in's client
// sends and reads them. The reader takes any bytes: replies come from
// another host process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::net::dhcp {

enum MessageType : uint8_t { kDiscover = 1, kOffer, kRequest, kDecline, kAck, kNak, kRelease, kInform };

constexpr uint16_t kServerPort = 67;
constexpr uint16_t kClientPort = 68;
constexpr size_t kOptionsMax = 312;

struct Request {
    uint8_t type = kDiscover;
    uint32_t xid = 0;
    uint8_t mac[6] = {};
    uint32_t client_ip = 0;           // ciaddr (renewal, release)
    uint32_t requested_ip = 0;        // option 50, 0 = none
    uint32_t server_id = 0;           // option 54, 0 = none
    const char* host_name = nullptr;  // option 12, null or "" = none
};
// The message into `out`; its size, or 0 when it does not fit.
size_t build(uint8_t* out, size_t room, const Request& r);

struct Reply {
    uint8_t type = 0;  // option 53
    uint32_t your_ip = 0;
    uint32_t server_id = 0;
    uint32_t mask = 0;
    uint32_t router = 0;
    uint32_t lease = 0;
    // The options as they came, for the callers' own look-ups.
    uint8_t options[kOptionsMax] = {};
    size_t options_size = 0;
};
// Reads a server's reply to transaction `xid` for `mac`: false when it is
// malformed or not one.
bool parse(const uint8_t* msg, size_t size, uint32_t xid, const uint8_t mac[6], Reply* out);

// Finds option `code` in an option area; false when absent or cut short.
bool find_option(const uint8_t* options, size_t size, uint8_t code, const uint8_t** value, size_t* length);

}  // namespace sim::net::dhcp
