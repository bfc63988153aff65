/*
 * Converts SNTP messages between a struct and their wire form one field at a time, so struct
 * padding and the processor's byte order do not matter. Reading and writing share one set of
 * offsets, which keeps the two directions in step.
 */
#include "net/sntp_packet.h"

#include "hw/byteorder.h"

namespace {

constexpr unsigned kOffRootDelay = 4, kOffRootDispersion = 8, kOffReferenceId = 12;
// Each timestamp takes eight bytes, seconds then fraction, so the last one ends at 40 + 8 = 48,
// the packet size.
constexpr unsigned kOffReference = 16, kOffOriginate = 24, kOffReceive = 32, kOffTransmit = 40;

sntp_timestamp get_ts(const uint8_t* p, unsigned off) { return {bo::get_be32(p, off), bo::get_be32(p, off + 4)}; }
void put_ts(uint8_t* p, unsigned off, const sntp_timestamp& t) {
    bo::put_be32(p + off, t.seconds);
    bo::put_be32(p + off + 4, t.fraction);
}

}  // namespace

bool sntp_parse(const uint8_t* data, size_t size, SntpPacket* out) {
    // This one size check covers every read below, and nothing is stored before it passes.
    if (!data || !out || size < kSntpPacketSize) return false;
    out->flags = data[0];
    out->stratum = data[1];
    out->poll = data[2];
    out->precision = data[3];
    out->rootDelay = bo::get_be32(data, kOffRootDelay);
    out->rootDispersion = bo::get_be32(data, kOffRootDispersion);
    out->referenceId = bo::get_be32(data, kOffReferenceId);
    out->reference = get_ts(data, kOffReference);
    out->originate = get_ts(data, kOffOriginate);
    out->receive = get_ts(data, kOffReceive);
    out->transmit = get_ts(data, kOffTransmit);
    return true;
}

// Fills all 48 bytes, so the caller's buffer needs no clearing first.
void sntp_write(const SntpPacket& p, uint8_t out[kSntpPacketSize]) {
    out[0] = p.flags;
    out[1] = p.stratum;
    out[2] = p.poll;
    out[3] = p.precision;
    bo::put_be32(out + kOffRootDelay, p.rootDelay);
    bo::put_be32(out + kOffRootDispersion, p.rootDispersion);
    bo::put_be32(out + kOffReferenceId, p.referenceId);
    put_ts(out, kOffReference, p.reference);
    put_ts(out, kOffOriginate, p.originate);
    put_ts(out, kOffReceive, p.receive);
    put_ts(out, kOffTransmit, p.transmit);
}
