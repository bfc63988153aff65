// The frame data path's shared state: lwIP's core, entered by one thread at
// a time and never across a kernel call, and what it leaves to do once it is
// left (frames for the link drivers, signals, packets to release, firmware
// callbacks for the IP thread).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net_core.h"

struct netif;
struct pbuf;
struct tcp_pcb;
struct udp_pcb;

namespace sim::net::frame {

bool active();

// While one is alive the caller may call lwIP. The sim kernel switches
// threads only at kernel calls, so lwIP code is never interleaved as long
// as nothing inside calls the kernel: what would (driver calls, signals,
// packet releases) is queued and done when the outermost one ends.
struct Core {
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
};
void later_raise(Signal* sig);
void forget_signal(Signal* sig);
void later_release(NX_PACKET* packet);

struct FrameIp {
    NX_IP* ip = nullptr;
    IpImpl* impl = nullptr;
    std::unique_ptr<netif> nif;
    Signal wake;
    // Filled by the driver's interrupt handler; emptied by the IP thread.
    // The frames are copies, header in front: the driver's buffer goes back
    // to it as the frame is queued.
    std::mutex queue_lock;
    std::deque<std::pair<std::vector<uint8_t>, bool>> queue;  // second: ARP
    uint64_t dropped = 0;
    std::vector<std::function<void()>> calls;  // for the IP thread, outside the core
    std::vector<Signal*> helpers;              // threads waiting that take the queue themselves (queue_lock)
    FrameIp();
    ~FrameIp();
};
FrameIp* frame_of(NX_IP* ip);
// Queues a firmware callback for the instance's thread.
void later_call(FrameIp* f, std::function<void()> fn);

// The firmware's destination as lwIP is to see it: 127.0.0.0/8 becomes the
// wire host with the mapped port; false when there is no wire host.
bool wire_destination(ULONG address, UINT port, uint32_t* to, uint16_t* to_port);
// The sender as the firmware is to see it (the wire host is its loopback).
void firmware_source(uint32_t from, uint16_t from_port, ULONG* address, UINT* port);

// Received datagrams for UDP port 68 bypass lwIP (it has no DHCP): to the
// instance's socket on that port. True when taken.
bool udp_deliver_direct(FrameIp* f, const uint8_t* ip_header, size_t length);
// Takes the frames queued for the instance into lwIP (its thread's pass,
// or a waiting thread's).
void take_input(FrameIp* f);
// wait_step for a thread waiting on the instance: while it waits, frames
// that arrive wake it, and it takes them in itself.
Wait wait_helping(FrameIp* f, Signal& sig, ULONG start, ULONG wait_option);
// The driver's entries: queue a received frame for the instance's thread
// (the packet is released at once).
void enqueue(NX_IP* ip, NX_PACKET* packet, bool arp);
// Adds the instance's interface to lwIP and starts its thread.
UINT start_instance(FrameIp* f, VOID* stack, ULONG stack_size, UINT priority, const CHAR* name);
void stop_instance(FrameIp* f);
// On: what lwIP leaves to do is dropped (the kernel is gone).
void discard_pending(bool on);
void udp_reset();
void tcp_reset();
void ip_reset();

}  // namespace sim::net::frame
