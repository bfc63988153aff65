// DNS messages (RFC 1035) as the stand-in's client sends and reads them:
// an A query for one name, and the answer it takes from a reply. The reader
// takes any bytes: replies come from another host process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::net::dns {

constexpr size_t kMaxName = 253;

// The query for `name`'s address (recursion desired) into `out`; its size,
// or 0 when the name is not a valid host name or does not fit.
size_t build_query(uint8_t* out, size_t room, uint16_t id, const char* name);

enum class Reply {
    Address,    // an A record was found
    NotOurs,    // not a reply to this query (identifier, flags)
    NoAddress,  // an error code, or no A record in the answer
    Malformed,
};
// Reads the reply to query `id`: the first A record of the answer section.
Reply parse_reply(const uint8_t* msg, size_t size, uint16_t id, uint32_t* address);

}  // namespace sim::net::dns
