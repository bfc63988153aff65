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
#include "support/flash_store.h"

namespace {

constexpr uint32_t kFlashBytes = fuzzsupport::kSmallFlashBytes;
constexpr uint8_t kSubs[] = {1, 20, 5, 2, 6, 3, 4};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseFlashFolder("file_transfer");
    InitBuffers();
    return 0;
}

namespace {

// The input, read from the front; zeros once used up.
struct Reader {
    const uint8_t* p;
    size_t left;
    uint32_t Byte() { return left ? (left--, *p++) : 0; }
    uint32_t Word() { return Byte() | Byte() << 8; }
};

uint32_t Run(CFileTransfer& ft, const std::vector<uint8_t>& cmd) {
    // An exact copy, so a read past the request is caught.
    std::vector<uint8_t> exact(cmd);
    uint8_t reply[CFileTransfer::kMaxReply];
    bool restart = false;
    uint32_t got = ft.Handle(exact.data(), uint32_t(exact.size()), reply, &restart);
    if (got > sizeof reply || got < 3) std::abort();
    return got;
}

// A short name from the input: letters, dots, separators and the odd drive.
std::string Name(Reader& r) {
    static const char kChars[] = "AB.\\/:Z5MEXESCRmonrcVOLATILE";
    std::string n;
    for (uint32_t i = 0, len = r.Byte() % 16; i < len; i++) n += kChars[r.Byte() % (sizeof kChars - 1)];
    return n;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + i] = uint8_t(x >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::EmptyFlashFolder();
    fuzzsupport::PowerOnFlash(kFlashBytes);
    const char kept[] = "<CONFIG><SCRTY pswrd=\"p\"/></CONFIG>";
    mon_tfsadd("CONFIG.XML", "", "p", reinterpret_cast<const unsigned char*>(kept), int(sizeof kept - 1));
    {
        CFileTransfer ft;
        Reader r{data, size};
        while (r.left) {
            uint32_t kind = r.Byte() % 8;
            std::vector<uint8_t> cmd{0x80, kSubs[kind % sizeof kSubs], 0};
            if (kind == 0 || kind == 1) {
                // Send file: a name and random sizes.
                cmd.resize(131, 0);
                std::string n = Name(r);
                std::copy(n.begin(), n.end(), cmd.begin() + 3);
                cmd[117] = uint8_t(r.Byte() % 8);
                cmd[119] = uint8_t(r.Byte());
                cmd[120] = uint8_t(r.Byte() % 4);
                Put32(cmd, 121, r.Word());
                Put32(cmd, 125, r.Word() << (r.Byte() % 8));
                cmd.resize(125 + 4 * (r.Byte() % 3));  // short requests too
            } else if (kind == 2) {
                // A block: its number and data of a random length.
                cmd.resize(9, 0);
                Put32(cmd, 3, r.Byte() % 8);
                for (uint32_t i = 0, len = r.Word() % 1200; i < len; i++) cmd.push_back(uint8_t(r.Byte()));
            } else if (kind == 4) {
                cmd.resize(7, 0);
                Put32(cmd, 3, r.Byte() % 100);
            } else if (kind == 7) {
                // Abandoned, as when the host goes away.
                ft.FileRxTimeoutHandler();
                continue;
            } else {
                std::string n = Name(r);
                cmd.insert(cmd.end(), n.begin(), n.end());
                cmd.resize(3 + 110, 0);
                std::string to = Name(r);
                cmd.insert(cmd.end(), to.begin(), to.end());
                if (r.Byte() & 1) cmd.resize(3 + r.Byte() % 120);  // cut anywhere
            }
            Run(ft, cmd);
        }
        ft.FileRxTimeoutHandler();
        if (ft.Receiving() || ft.Retrieving()) std::abort();
    }
    sim::monitor::power_off();
    return 0;
}
