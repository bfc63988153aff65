/*
 * Loads arbitrary bytes as an in-memory image, reports its damage, file names and count of
 * readable files, then runs appends, an add and a clean-up on it.
 */
#include "sim_tfs_image.h"

#include "tfs.h"

namespace sim::monitor {

ImageScan scan_image(const uint8_t* image, size_t size, tfs_decompress_fn decompress) {
    ImageScan r;
    Tfs t(image, size);
    r.damage = t.check();
    std::vector<std::string> in_place;
    for (tfshdr* h = t.next(nullptr); h; h = t.next(h)) {
        r.files.push_back(tfs::name(h));
        if (tfs::flags(h) & tfs::kFlagInPlace) in_place.push_back(tfs::name(h));
    }
    for (const std::string& name : r.files) {
        tfshdr* h = t.find(name);
        std::vector<uint8_t> content;
        if (h && Tfs::read(h, 64L << 20, decompress, content) >= 0) r.readable++;
    }
    const uint8_t one = 'x';
    // The report is already complete here, so these edits and their ignored statuses do not affect
    // it.
    for (const std::string& name : in_place) t.ipmod(name, &one, -1, 1);
    t.add("SCAN.NEW", "", 0, &one, 1, 1, 0);
    t.cleanup();
    return r;
}

}  // namespace sim::monitor
