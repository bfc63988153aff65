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
#include "sim_wire_slirp_network.h"
#include "sim_wire_tap.h"

namespace sim {

namespace {

// The board's factory addressing (172.16.192.25/16), which the network
// set-up uses until the environment names another.
constexpr uint32_t kFactoryAddress = 0xAC10C019;
constexpr uint32_t kFactoryMask = 0xFFFF0000;

// A dotted address from the environment, host order; 0 when unset or not one.
uint32_t env_address(const char* name) {
    std::string text;
    in_addr a{};
    if (!monitor::environment_value(name, &text) || inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
    return ntohl(a.s_addr);
}

SlirpWireOptions slirp_options() {
    SlirpWireOptions o;
    // The network set-up keeps its factory address and mask where the
    // environment names none (or a malformed one), and asks for an address
    // by DHCP when the one it has is 0.
    std::string text;
    in_addr a{};
    o.board_address = monitor::environment_value("IPADD", &text) && inet_pton(AF_INET, text.c_str(), &a) == 1
                          ? ntohl(a.s_addr)
                          : kFactoryAddress;
    o.board_mask = env_address("NETMASK");
    if (o.board_mask == 0) o.board_mask = kFactoryMask;
    o.board_gateway = env_address("GIPADD");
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
    const std::string net = host_option("net", "slirp");
    if (net == "sockets") return true;
    net::set_backend(net::Backend::Frames);
    std::unique_ptr<Wire> inner;
    if (net == "slirp") {
        const SlirpWireOptions options = slirp_options();
        // The address slirp maps to the host's 127.0.0.1, as it follows the
        // board's own network.
        net::set_wire_host(slirp_network(options).host);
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
