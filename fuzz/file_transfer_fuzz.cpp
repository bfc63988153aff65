// File-transfer requests from a host: the input is a sequence of requests,
// each a kind byte, a 16-bit length and that many bytes after the command's
// first two (0x80 and the sub-command), over a small flash store. Whatever
// the lengths, names and block numbers, no reply outgrows its buffer and
// abandoning leaves no transfer open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "comms/file_transfer.h"
#include "hw/tfs_header.h"
#include "platform/buffers.h"
#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/scratch.h"

namespace {

constexpr uint32_t kFlashBytes = 64 * 1024;
constexpr uint8_t kSubs[] = {1, 20, 5, 2, 6, 3, 4};
std::string g_dir;

void Remove() {
    sim::monitor::power_off();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = fuzzsupport::ScratchFolder("file_transfer");
    sim::set_data_dir(g_dir);
    std::atexit(Remove);
    InitBuffers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(g_dir, ec)) std::filesystem::remove_all(e.path(), ec);
    sim::monitor::Settings s;
    s.console = "none";
    s.flash_bytes = kFlashBytes;
    s.volatile_bytes = 16 * 1024;
    sim::monitor::power_on(s);
    if (monConnect() != 0) std::abort();
    const char kept[] = "<CONFIG><SCRTY pswrd=\"p\"/></CONFIG>";
    mon_tfsadd("CONFIG.XML", "", "p", reinterpret_cast<const unsigned char*>(kept), int(sizeof kept - 1));
    {
        CFileTransfer ft;
        size_t at = 0;
        while (at + 3 <= size) {
            uint8_t sub = kSubs[data[at] % sizeof kSubs];
            size_t n = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
            at += 3;
            if (n > size - at) n = size - at;
            // An exact copy, so a read past the request is caught.
            std::vector<uint8_t> cmd(2 + n);
            cmd[0] = 0x80;
            cmd[1] = sub;
            std::copy(data + at, data + at + n, cmd.begin() + 2);
            at += n;
            uint8_t reply[CFileTransfer::kMaxReply];
            bool restart = false;
            uint32_t got = ft.Handle(cmd.data(), uint32_t(cmd.size()), reply, &restart);
            if (got > sizeof reply || got < 3) std::abort();
        }
        ft.FileRxTimeoutHandler();
        if (ft.Receiving() || ft.Retrieving()) std::abort();
    }
    sim::monitor::power_off();
    return 0;
}
