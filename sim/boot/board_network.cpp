#include "board_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim_board.h"
#include "sim_host.h"
#include "sim_host_handover.h"
#include "sim_monitor.h"
#include "sim_netstack.h"
#include "sim_options.h"
#include "sim_wire.h"
#include "sim_wire_link_file.h"
#include "sim_wire_slirp.h"
#include "sim_wire_tap.h"

namespace sim {

namespace {

// A dotted address from the environment, host order; 0 when unset or not one.
uint32_t env_address(const char* name) {
    std::string text;
    in_addr a{};
    if (!monitor::environment_value(name, &text) || inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
    return ntohl(a.s_addr);
}

SlirpWireOptions slirp_options() {
    SlirpWireOptions o;
    o.board_address = env_address("IPADD");
    o.board_mask = env_address("NETMASK");
    o.board_gateway = env_address("GIPADD");
    // The set-up asks for an address when the one it has is 0.
    o.dhcp = o.board_address == 0;
    std::string mac;
    if (monitor::environment_value("ETHERADD", &mac)) parse_mac(mac, o.board_mac);
    net::PortMap map;
    if (net::parse_port_map(host_option("port-map"), &map)) o.port_map = map;
    return o;
}

}  // namespace

bool attach_board_network(Board& board) {
    // Outlives the board, whose controller stops it.
    static std::unique_ptr<Wire> wire;
    const std::string pcap = host_option("pcap");
    if (!pcap.empty()) {
        // A restart writes on at the end of the same capture.
        std::vector<int> kept = take_handed_over("pcap", pcap);
        const bool first = kept.empty();
        const int fd = first ? ::open(pcap.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : kept[0];
        if (fd < 0 || !board.ethernet().open_pcap(fd, first)) {
            std::fprintf(stderr, "signfw: --pcap: cannot write %s\n", pcap.c_str());
            return false;
        }
        hand_over("pcap", pcap, {fd});
    }
    const std::string net = host_option("net", "sockets");
    if (net == "sockets") return true;
    net::set_backend(net::Backend::Frames);
    std::unique_ptr<Wire> inner;
    if (net == "slirp") {
        const SlirpWireOptions options = slirp_options();
        net::set_wire_host(options.host_address);
        inner = make_slirp_wire(options);
    } else if (net.rfind("tap:", 0) == 0) {
        inner = make_tap_wire(net.substr(4));
    }
    const char* down_file = std::getenv("SIGNFW_LINK_DOWN_FILE");
    wire = with_link_down_file(std::move(inner), down_file ? down_file : "");
    if (!board.ethernet().attach_wire(wire.get())) {
        std::fprintf(stderr, "signfw: --net %s: the wire does not start\n", net.c_str());
        return false;
    }
    return true;
}

}  // namespace sim
