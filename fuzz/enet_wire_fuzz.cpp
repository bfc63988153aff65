// Frames from the host's wire through the controller into the driver: the
// input is a run of frames, each a two-byte big-endian length and its bytes
// (of any length, as a TAP device or the user-mode network may hand them
// over). Whatever arrives, the queue empties, every packet comes back to
// the pool and nothing longer than the largest frame goes up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hw/byteorder.h"
#include "hw/processor.h"
#include "net/enet_driver.h"
#include "net/enet_link.h"
#include "platform/isr_hooks.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "support/check.h"
#include "support/enet_up.h"
#include "support/recording_ip.h"
#include "support/test_wire.h"

namespace {

struct Rig {
    sim::Board board;
    wiretest::TestWire wire;
    NX_IP ip{};
    alignas(16) uint8_t area[kEnetAreaBytes];
    ULONG free_packets = 0;
    Rig() {
        sim::KernelOptions o;
        sim::kernel_boot(o);
        // The kernel's threads must be gone before the program's statics.
        std::atexit([] { sim::kernel_shutdown(); });
        // The kernel takes the controller's interrupts into the driver's own
        // dispatcher of its six sources (the board's needs the monitor).
        ppc_set_vector(VEC_EXTERNAL, nx_ppc405_ISR);
        ppc_mtmsr(ppc_mfmsr() | MSR_EE);
        FUZZ_CHECK(board.ethernet().attach_wire(&wire), "the wire starts");
        free_packets = bring_up_enet_driver(&ip, area);
    }
    // The queue into the ring and the ring into the driver until both are
    // empty.
    void drain() {
        sim::run_ticks(1);
        for (int round = 0; round < 64 && board.ethernet().wire_waiting(); round++) sim::run_ticks(1);
        sim::run_ticks(1);  // the last frames' receive end
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig& rig = *new Rig;  // lives to the end, shut down by atexit
    if (size > 64 * 1024) return 0;
    rig.drain();
    recording_ip::received().clear();
    size_t frames = 0;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t n = std::min<size_t>(bo::get_be16(data + at), size - at - 2);
        rig.wire.arrive(std::vector<uint8_t>(data + at + 2, data + at + 2 + n));
        at += 2 + n;
        frames++;
    }
    rig.drain();
    FUZZ_CHECK(rig.board.ethernet().wire_waiting() == 0, "the queue empties");
    FUZZ_CHECK(nx_ppc405_record.pool->nx_packet_pool_available == rig.free_packets, "no packet kept");
    FUZZ_CHECK(recording_ip::received().size() <= frames, "no more frames up than came in");
    for (const auto& r : recording_ip::received()) FUZZ_CHECK(r.bytes.size() + 14 <= 1518, "within the largest frame");
    return 0;
}
