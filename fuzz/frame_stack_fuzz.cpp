// The frame data path's receive path over any frame: the first byte picks
// the entry (IP or ARP), the rest is the frame as the driver would hand it
// over, header in front. The instance has a TCP listener, a UDP socket and
// echo replies on; whatever arrives, nothing crashes, every receive buffer
// comes back and the instance's pool is not drained.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hw/byteorder.h"
#include "nx_api.h"
#include "sim_kernel.h"
#include "sim_netstack.h"
#include "support/check.h"
#include "support/frame_link.h"

namespace {

struct Rig {
    NX_PACKET_POOL pool{}, rx_pool{};
    NX_IP ip{};
    NX_TCP_SOCKET server{};
    NX_UDP_SOCKET udp{};
    alignas(8) unsigned char pool_area[16 * 1540];
    alignas(8) unsigned char rx_area[16 * 1540];
    alignas(8) unsigned char stack[4096];
    unsigned char arp_cache[512];
};
Rig* g_rig;

void define(void*) {
    Rig& r = *g_rig;
    nx_packet_pool_create(&r.pool, "pool", 1540, r.pool_area, sizeof r.pool_area);
    nx_packet_pool_create(&r.rx_pool, "rx", 1540, r.rx_area, sizeof r.rx_area);
    framelink::link().rx_pool[0] = &r.rx_pool;
    FUZZ_CHECK(nx_ip_create(&r.ip, "ip", NX_IP_ADDRESS(10, 0, 0, 1), NX_IP_ADDRESS(255, 255, 255, 0), &r.pool,
                            framelink::driver_a, r.stack, sizeof r.stack, 2) == NX_SUCCESS,
               "instance up");
    nx_arp_enable(&r.ip, r.arp_cache, sizeof r.arp_cache);
    nx_tcp_enable(&r.ip);
    nx_udp_enable(&r.ip);
    nx_icmp_enable(&r.ip);
    nx_tcp_socket_create(&r.ip, &r.server, "server", 0, 0, 128, 8192, nullptr, nullptr);
    FUZZ_CHECK(nx_tcp_server_socket_listen(&r.ip, 80, &r.server, 2, nullptr) == NX_SUCCESS, "listening");
    nx_udp_socket_create(&r.ip, &r.udp, "udp", 0, 0, 128, 4);
    FUZZ_CHECK(nx_udp_socket_bind(&r.udp, 5000, NX_NO_WAIT) == NX_SUCCESS, "bound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool booted = [] {
        g_rig = new Rig;
        sim::net::set_backend(sim::net::Backend::Frames);
        sim::KernelOptions o;
        o.application_define = define;
        sim::kernel_boot(o);
        // The kernel's threads must be gone before the program's statics.
        std::atexit([] { sim::kernel_shutdown(); });
        sim::run_ticks(2);
        return true;
    }();
    (void)booted;
    if (size < 1 || size > 1 + 1600) return 0;
    std::vector<uint8_t> frame(data + 1, data + size);
    if (frame.size() >= 14) bo::put_be16(frame.data(), 12, (data[0] & 1) ? framelink::kTypeArp : framelink::kTypeIp);
    framelink::inject(0, frame);
    sim::run_ticks(1);
    Rig& r = *g_rig;
    NX_PACKET* p = nullptr;
    while (nx_udp_socket_receive(&r.udp, &p, NX_NO_WAIT) == NX_SUCCESS) nx_packet_release(p);
    FUZZ_CHECK(r.rx_pool.nx_packet_pool_available == r.rx_pool.nx_packet_pool_total, "receive buffers back");
    FUZZ_CHECK(r.pool.nx_packet_pool_available + 1 >= r.pool.nx_packet_pool_total, "the pool is not held");
    framelink::link().sent.clear();
    return 0;
}
