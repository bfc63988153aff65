#include "support/card.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fx_api.h"

namespace fuzzcard {

namespace {

void Must(UINT status, const char* what) {
    if (status == FX_SUCCESS) return;
    std::fprintf(stderr, "fuzz card: %s failed: 0x%02X\n", what, status);
    std::abort();
}

void Put(FX_MEDIA* media, const char* name, const std::string& text) {
    Must(fx_file_create(media, name), name);
    FX_FILE f{};
    Must(fx_file_open(media, &f, name, FX_OPEN_FOR_WRITE), name);
    Must(fx_file_write(&f, text.data(), text.size()), name);
    Must(fx_file_close(&f), name);
}

sim::RamDisk Make() {
    fx_system_initialize();
    sim::RamDisk disk;
    Must(sim::ram_disk_format(disk, sim::CardLayout{1 + 4200, 1, 1, 64, "FUZZCARD"}), "format");
    std::vector<UCHAR> cache(16384);
    FX_MEDIA media{};
    Must(fx_media_open(&media, "FUZZ", sim::ram_disk_driver, &disk, cache.data(), cache.size()), "open");
    Put(&media, "CONFIG.XML", "<CFG/>");
    Put(&media, "A long file name.txt", std::string(700, 'L'));
    Put(&media, "GONE.TXT", "deleted");
    Must(fx_directory_create(&media, "SUB"), "SUB");
    Put(&media, "SUB\\Inner file with a long name.dat", std::string(3000, 'I'));
    Put(&media, "SUB\\SHORT.BIN", "short");
    Must(fx_file_delete(&media, "GONE.TXT"), "delete");
    Must(fx_media_close(&media), "close");
    return disk;
}

}  // namespace

const sim::RamDisk& BaseCard() {
    static const sim::RamDisk disk = Make();
    return disk;
}

}  // namespace fuzzcard
