// The link driver's receive entries for the frame data path, alone in their
// object: a driver's own test may stand in for them.
#include "frame_core.h"
#include "nx_ip_driver.h"

void _nx_ip_packet_deferred_receive(NX_IP* ip, NX_PACKET* packet) { sim::net::frame::enqueue(ip, packet, false); }
void _nx_arp_packet_deferred_receive(NX_IP* ip, NX_PACKET* packet) { sim::net::frame::enqueue(ip, packet, true); }
// Nothing here answers RARP.
void _nx_rarp_packet_deferred_receive(NX_IP*, NX_PACKET* packet) {
    if (packet) nx_packet_release(packet);
}
