// The flash store as the board finds it at power-on: the input is tfs.img.
// The monitor is powered on over it, every file it lists is looked up and
// read (compressed ones inflated with the firmware's routines), in-place
// files are appended to, and files are added, replaced and deleted.
//
// The store has no entry that scans an image from memory yet, so the input
// goes through a file in a scratch data folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hw/monitor.h"
#include "hw/tfs_header.h"
#include "platform/monitor.h"
#include "platform/tfs_compression.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/flash_store.h"

namespace {

constexpr uint32_t kFlashBytes = fuzzsupport::kSmallFlashBytes;

void ReadAll() {
    std::vector<std::string> names;
    for (tfshdr* h = mon_tfsnext(nullptr); h && names.size() < 64; h = mon_tfsnext(h))
        names.emplace_back(tfs::name(h), strnlen(tfs::name(h), tfs::kNameBytes));
    for (const std::string& name : names) {
        tfshdr* h = mon_tfsstat(name.c_str());
        if (!h) continue;
        uint32_t want = tfs::unpacked_size(h);
        if (want > 1024 * 1024) want = 1024 * 1024;
        std::vector<unsigned char> buf(want + 1);
        mon_tfsopen(name.c_str(), long(want), buf.data());
        if (tfs::flags(h) & tfs::kFlagInPlace) {
            const unsigned char more[] = "<ENT/>";
            mon_tfsipmod(name.c_str(), more, -1, int(sizeof more - 1));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseFlashFolder("tfs");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kFlashBytes) return 0;
    fuzzsupport::EmptyFlashFolder();
    {
        // The image is the size it was made with: pad the input with erased flash.
        std::vector<uint8_t> image(kFlashBytes, 0xFF);
        std::copy(data, data + size, image.begin());
        std::ofstream(fuzzsupport::FlashFolder() + "/tfs.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    fuzzsupport::PowerOnFlash(kFlashBytes);
    mon_tfsctrl(mon::kCtrlPack, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));

    ReadAll();
    const std::string text(300, 'x');
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    mon_tfsadd("NEW.TXT", "", "", bytes, int(text.size()));
    mon_tfsadd("PACKED.TXT", "", "c", bytes, int(text.size()));
    mon_tfsadd("LOG.XML", "", "i", nullptr, 512);
    mon_tfsadd("CONFIG.XML", "", "", bytes, 20);
    mon_tfsunlink("NEW.TXT");
    ReadAll();
    ResetCompressionStreams();
    sim::monitor::power_off();
    return 0;
}
