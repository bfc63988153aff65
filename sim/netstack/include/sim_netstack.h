// Control of the network stack stand-in: how firmware ports map onto host
// ports, the one exception to loopback-only traffic (DHCP inside a private
// network namespace), its log, and its tear-down. Only sim/ and tests use
// this header; the firmware sees nx_api.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim::net {

using PortMap = std::map<uint16_t, uint16_t>;

// "3001=13001,53=15353" (firmware port = host port, comma separated);
// false when malformed (nothing stored in `out` then).
bool parse_port_map(const std::string& text, PortMap* out);
// Replaces the map (otherwise the board's --port-map is read on first use).
void set_port_map(const PortMap& map);
// The host port a firmware port stands on: mapped, or the same number.
uint16_t host_port(uint16_t firmware_port);
bool port_mapped(uint16_t firmware_port);

// Which data path carries the firmware's traffic: host sockets on loopback,
// or Ethernet frames through the link driver the IP instance is created
// with. Set before the first nx_* call of a boot.
enum class Backend { Sockets, Frames };
void set_backend(Backend backend);
Backend backend();

// Frames: the address on the wire that stands for the host's loopback
// (127.0.0.1). The firmware's destinations in 127.0.0.0/8 go there, their
// ports through the map; 0 (the default): such destinations are refused.
void set_wire_host(uint32_t address);
uint32_t wire_host();

// Frames: the firmware began or stopped taking peers on a port (a TCP
// listen, a UDP bind). A wire that forwards host ports to the board follows
// it; the hook runs on a kernel thread and must not block.
using PortHook = std::function<void(bool tcp, uint16_t firmware_port, bool open)>;
void set_port_hook(PortHook hook);
void notify_port(bool tcp, uint16_t firmware_port, bool open);

// Frames: the instance's address, mask and gateway (host order) whenever
// the firmware sets them, at its creation too (an address of 0: none yet,
// it asks by DHCP). A wire whose network follows the board's follows it;
// the hook runs on a kernel thread and must not block.
using AddressHook = std::function<void(uint32_t address, uint32_t mask, uint32_t gateway)>;
void set_address_hook(AddressHook hook);
void notify_address(uint32_t address, uint32_t mask, uint32_t gateway);

// Only 127.0.0.0/8 is ever used on the host.
bool is_loopback(uint32_t address);

// DHCP may broadcast on this host interface (a veth end inside a network
// namespace a test made); empty: DHCP too stays on loopback, where it finds
// no server.
void set_dhcp_interface(const std::string& name);

// The loopback address whose echo requests the stack answers when ICMP is
// enabled (needs a raw ICMP socket: a private network namespace, with the
// host's own echo replies switched off). Default 127.0.0.1.
void set_echo_address(uint32_t address);

// What the stack refused or could not do, one line each (also on stderr):
// the latest 256.
std::vector<std::string> log_lines();
void clear_log();

// The TCP packets the firmware sent or took from a socket, in order, by
// the firmware's port numbers (the peer's: the port it connected to, or for
// an accepted connection the peer's host port read through the map): the
// latest kTcpPacketLogDefault, or as many as set_tcp_packet_log_limit says
// (0: none are kept).
struct TcpPacket {
    uint16_t local_port;
    uint16_t peer_port;
    bool sent;  // false: received
    uint32_t length;
};
constexpr size_t kTcpPacketLogDefault = 1024;
std::vector<TcpPacket> tcp_packet_log();
void set_tcp_packet_log_limit(size_t packets);
void clear_tcp_packet_log();

// How many passes the instances' threads have made: over the host sockets,
// or (frames) over the received frames and lwIP's timers.
uint64_t stack_passes();

// After kernel_shutdown: closes every host socket and forgets every stack
// object, so the next boot starts clean.
void reset();

}  // namespace sim::net
