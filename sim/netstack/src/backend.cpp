// The data path's selection and the wire's loopback stand-in.
#include <cstdio>
#include <cstdlib>

#include "sim_netstack.h"

namespace sim::net {

namespace {
Backend s_backend = Backend::Sockets;
uint32_t s_wire_host = 0;
PortHook& port_hook() {
    static PortHook hook;
    return hook;
}
AddressHook& address_hook() {
    static AddressHook hook;
    return hook;
}
}  // namespace

void set_backend(Backend backend) {
#ifdef SIGNFW_NO_FRAMES
    if (backend == Backend::Frames) {
        std::fprintf(stderr, "netstack: this build has no frame data path (no lwIP)\n");
        std::abort();
    }
#endif
    s_backend = backend;
}
Backend backend() { return s_backend; }
void set_wire_host(uint32_t address) { s_wire_host = address; }
uint32_t wire_host() { return s_wire_host; }
void set_port_hook(PortHook hook) { port_hook() = std::move(hook); }
void notify_port(bool tcp, uint16_t firmware_port, bool open) {
    if (port_hook()) port_hook()(tcp, firmware_port, open);
}
void set_address_hook(AddressHook hook) { address_hook() = std::move(hook); }
void notify_address(uint32_t address, uint32_t mask, uint32_t gateway) {
    if (address_hook()) address_hook()(address, mask, gateway);
}

}  // namespace sim::net
