/*
 * Replaces the stack's three deferred-receive entries with ones that log each packet under its own
 * letter, ignoring the IP instance.
 */
#include "support/recording_ip.h"

#include "nx_ip_driver.h"

namespace recording_ip {

std::vector<Received>& received() {
    static std::vector<Received> r;
    return r;
}

namespace {
void record(char entry, NX_PACKET* p) {
    received().push_back(
        {entry, std::vector<uint8_t>(p->nx_packet_prepend_ptr, p->nx_packet_prepend_ptr + p->nx_packet_length)});
    // Comes after the bytes are copied, since the pool may hand the packet out again.
    nx_packet_release(p);
}
}  // namespace

}  // namespace recording_ip

void _nx_ip_packet_deferred_receive(NX_IP*, NX_PACKET* p) { recording_ip::record('I', p); }
void _nx_arp_packet_deferred_receive(NX_IP*, NX_PACKET* p) { recording_ip::record('A', p); }
void _nx_rarp_packet_deferred_receive(NX_IP*, NX_PACKET* p) { recording_ip::record('R', p); }
