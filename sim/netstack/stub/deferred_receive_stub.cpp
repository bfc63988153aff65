// Until the network stand-in carries frames, a frame the Ethernet driver
// hands up goes back to its pool. Weak: the stand-in's own entries win
// wherever they are linked.
#include "nx_ip_driver.h"

__attribute__((weak)) void _nx_ip_packet_deferred_receive(NX_IP*, NX_PACKET* packet) { nx_packet_release(packet); }
__attribute__((weak)) void _nx_arp_packet_deferred_receive(NX_IP*, NX_PACKET* packet) { nx_packet_release(packet); }
__attribute__((weak)) void _nx_rarp_packet_deferred_receive(NX_IP*, NX_PACKET* packet) { nx_packet_release(packet); }
