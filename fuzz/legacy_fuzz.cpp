// Legacy requests from a host: the input is a sequence of requests, each a
// command byte, a length byte and that many bytes after the command number,
// over a small flash store holding a few old messages and graphics. Whatever
// the lengths, names, block numbers and file contents, every reply keeps its
// size and abandoning leaves no transfer open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "comms/legacy_outlets.h"
#include "comms/plr_legacy.h"
#include "diagnostics/records/notifications.h"
#include "net/z5enet.h"
#include "platform/buffers.h"
#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/flash_store.h"

// The application layer's login settings, which the real-time data path links.
CZ5Enet g_Enet;
// The HTTP client that setting holds reads the diagnostics database.
CNotifications g_DiagDB;

namespace {

constexpr uint32_t kFlashBytes = fuzzsupport::kSmallFlashBytes;
// The commands that touch files, with a few others: the clock, the board
// and the restart stay out of it.
constexpr uint8_t kCommands[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 22, 26, 27, 30, 37, 0, 29, 1};

class Line : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t* data, uint32_t length) override {
        uint8_t c = expected;
        bool ok = (length == 8 && (data[0] == c || data[0] == 0)) ||
                  (c == 2 && length == CLegacyCommands::kStatusReply) ||
                  (c == 4 && length == CLegacyCommands::kBlockReply) ||
                  ((c == 8 || c == 37) && length == CLegacyCommands::kRetrieveReply) ||
                  ((c == 9 || c == 27) && length == CLegacyCommands::kListReply);
        if (!ok) std::abort();
        return int(length);
    }
    int ProcessData(uint8_t*, uint32_t) override { return -1; }
    uint8_t expected = 0;
};

// The playlist the message list and the run command see.
class Outlets : public CLegacyOutlets {
public:
    std::vector<std::string> PlaylistNames() override { return {"A.OMS", "Z.Z5M"}; }
    void Restart() override {}
    void EnableWatchdog(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseFlashFolder("legacy");
    InitBuffers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::EmptyFlashFolder();
    fuzzsupport::PowerOnFlash(kFlashBytes);
    // Old messages naming graphics, one cut inside a reference.
    const std::string a = std::string(
                              "HI\x0C"
                              "12G45G1") +
                          std::string(15, '\0') + " x";
    const std::string b =
        "\x0C"
        "12G45G";
    mon_tfsadd("A.OMS", "", "", reinterpret_cast<const unsigned char*>(a.data()), int(a.size()));
    mon_tfsadd("B.OMS", "", "", reinterpret_cast<const unsigned char*>(b.data()), int(b.size()));
    mon_tfsadd("G1.OGR", "", "", reinterpret_cast<const unsigned char*>("g"), 1);
    mon_tfsadd("S.OSC", "", "", reinterpret_cast<const unsigned char*>("s"), 1);
    {
        Outlets out;
        Line line;
        CLegacyCommands legacy(nullptr, &out);
        size_t at = 0;
        while (at < size) {
            uint8_t c = kCommands[data[at++] % sizeof kCommands];
            size_t n = at < size ? data[at++] : 0;
            if (n > size - at) n = size - at;
            // An exact copy, so a read past the request is caught.
            std::vector<uint8_t> cmd{c};
            cmd.insert(cmd.end(), data + at, data + at + n);
            at += n;
            line.expected = c;
            legacy.Handle(cmd.data(), uint32_t(cmd.size()), &line);
        }
        legacy.Abandon();
        if (legacy.Receiving() || legacy.Retrieving()) std::abort();
    }
    sim::monitor::power_off();
    return 0;
}
