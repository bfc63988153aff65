// The Ethernet driver's receive path over any frame: the first two bytes
// are the descriptor's error bits, the rest the frame as the controller
// put it into the ring. Whatever arrives, every packet comes back to the
// pool and what goes up fits in what was received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hw/byteorder.h"
#include "net/enet_driver.h"
#include "net/enet_link.h"
#include "platform/isr_hooks.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "support/check.h"
#include "support/enet_up.h"
#include "support/recording_ip.h"

namespace {

struct Rig {
    sim::Board board;
    NX_IP ip{};
    alignas(16) uint8_t area[kEnetAreaBytes];
    ULONG free_packets = 0;
    Rig() {
        sim::KernelOptions o;
        sim::kernel_boot(o);
        // The kernel's threads must be gone before the program's statics.
        std::atexit([] { sim::kernel_shutdown(); });
        free_packets = bring_up_enet_driver(&ip, area);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig& rig = *new Rig;  // lives to the end, shut down by atexit
    if (size < 2 || size > 2 + 1536) return 0;
    recording_ip::received().clear();
    std::vector<uint8_t> frame(data + 2, data + size);
    FUZZ_CHECK(rig.board.ethernet().receive(frame, bo::get_be16(data)), "the ring takes the frame");
    nx_enet_RxInt();
    FUZZ_CHECK(nx_ppc405_record.pool->nx_packet_pool_available == rig.free_packets, "no packet kept");
    for (const auto& r : recording_ip::received()) FUZZ_CHECK(r.bytes.size() + 14 <= frame.size(), "within the frame");
    return 0;
}
