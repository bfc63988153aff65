/*
 * Keeps a flash image in memory and, when it has a path, in a file as well, and changes both
 * through one commit call. A commit writes the whole list of changes to a journal, renames that
 * into place, changes the image file, removes the journal and last updates the copy in memory. The
 * constructor loads or creates the file and finishes a journal left behind by a killed process.
 * Every write to these files goes through one helper, where a test can make the process exit
 * halfway.
 */
#include "flash_image.h"

#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "hw/byteorder.h"
#include "sim_image_file.h"
#include "sim_kernel.h"

namespace sim::monitor {

namespace {

constexpr size_t kPiece = 4096;
long g_crash_countdown = 0;

// Writes in pieces so that a crash can land between and inside them.
void write_at(ImageFile& f, const uint8_t* p, size_t n, uint64_t off) {
    while (n > 0) {
        size_t k = n < kPiece ? n : kPiece;
        // The countdown falls by one for each piece, and the piece that takes it to 0 is written
        // by half before the exit. With a countdown of 2 and a write of 10000 bytes, 4096 bytes
        // land, then 2048 of the next piece.
        if (g_crash_countdown > 0 && --g_crash_countdown == 0) {
            (void)f.write_at(off, p, k / 2);
            _exit(86);
        }
        if (!f.write_at(off, p, k)) sim::fault("flash image write failed");
        p += k;
        n -= k;
        off += k;
    }
}

const char kMagic[4] = {'F', 'J', 'N', 'L'};

// Journal: magic, count, {offset, length, bytes}..., crc32 of all before.
std::vector<uint8_t> encode(const std::vector<Write>& writes) {
    std::vector<uint8_t> j(kMagic, kMagic + 4);
    auto put32 = [&](uint32_t v) {
        uint8_t b[4];
        bo::put_be32(b, v);
        j.insert(j.end(), b, b + 4);
    };
    put32(uint32_t(writes.size()));
    for (auto& w : writes) {
        put32(w.offset);
        put32(uint32_t(w.bytes.size()));
        j.insert(j.end(), w.bytes.begin(), w.bytes.end());
    }
    put32(uint32_t(crc32(0, j.data(), uInt(j.size()))));
    return j;
}

bool decode(const std::vector<uint8_t>& j, uint32_t capacity, std::vector<Write>& out) {
    if (j.size() < 12 || std::memcmp(j.data(), kMagic, 4) != 0) return false;
    size_t body = j.size() - 4;
    if (uint32_t(crc32(0, j.data(), uInt(body))) != bo::get_be32(j.data(), unsigned(body))) return false;
    uint32_t count = bo::get_be32(j.data(), 4);
    size_t p = 8;
    for (uint32_t i = 0; i < count; i++) {
        if (p + 8 > body) return false;
        uint32_t off = bo::get_be32(j.data(), unsigned(p)), len = bo::get_be32(j.data(), unsigned(p + 4));
        p += 8;
        // A write must end inside both the journal's body and the image. The second sum is made in
        // 64 bits because offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32.
        if (p + len > body || uint64_t(off) + len > capacity) return false;
        out.push_back(Write{off, std::vector<uint8_t>(j.begin() + long(p), j.begin() + long(p + len))});
        p += len;
    }
    return p == body;
}

// The whole file, or nothing when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path) {
    ImageFile f;
    if (!f.open_existing(path, false)) return {};
    std::vector<uint8_t> v(size_t(f.size()));
    if (!f.read_at(0, v.data(), v.size())) return {};
    return v;
}

// An empty write has no bytes to copy (and its data() may be null).
void apply_in_memory(std::vector<uint8_t>& image, const std::vector<Write>& writes) {
    for (auto& w : writes)
        if (!w.bytes.empty()) std::memcpy(image.data() + w.offset, w.bytes.data(), w.bytes.size());
}

}  // namespace

void crash_after_writes(long n) { g_crash_countdown = n; }

FlashImage::FlashImage(const uint8_t* bytes, size_t size)
    : bytes_(bytes, bytes + (size < 0xFFFFFFFFu ? size : 0xFFFFFFFFu)) {}

FlashImage::FlashImage(const std::string& path, uint32_t capacity) : path_(path), bytes_(capacity, 0xFF) {
    if (path_.empty()) return;
    std::vector<uint8_t> old = read_file(path_);
    if (!old.empty()) {
        // The flash is the size it was made with.
        bytes_ = std::move(old);
    } else {
        ImageFile f;
        if (!f.create(path_, 0)) sim::fault("cannot create flash image " + path_);
        write_at(f, bytes_.data(), bytes_.size(), 0);
        f.close();
    }
    // A complete journal is a change that may not have reached the image.
    std::vector<Write> redo;
    // A decode that fails may leave some writes in redo, so they are used only when it returns
    // true.
    if (decode(read_file(path_ + ".journal"), uint32_t(bytes_.size()), redo)) {
        apply_in_memory(bytes_, redo);
        apply_to_file(redo);
    }
    remove_image_file(path_ + ".journal");
}

void FlashImage::apply_to_file(const std::vector<Write>& writes) {
    ImageFile f;
    if (!f.open_existing(path_)) sim::fault("cannot open flash image " + path_);
    for (auto& w : writes) write_at(f, w.bytes.data(), w.bytes.size(), w.offset);
    // The image must reach the disk before the caller removes the journal, which until then is the
    // full record of the change.
    f.sync();
    f.close();
}

void FlashImage::commit(const std::vector<Write>& writes) {
    if (!path_.empty()) {
        std::string jp = path_ + ".journal", tmp = jp + ".tmp";
        std::vector<uint8_t> j = encode(writes);
        ImageFile f;
        if (!f.create(tmp, 0)) sim::fault("cannot write flash journal");
        write_at(f, j.data(), j.size(), 0);
        // Synced before the rename, so that the journal's final name does not stand for bytes
        // still unwritten.
        f.sync();
        f.close();
        // The rename is the commit point.
        if (!replace_image_file(tmp, jp)) sim::fault("cannot commit flash journal");
        apply_to_file(writes);
        remove_image_file(jp);
    }
    apply_in_memory(bytes_, writes);
}

}  // namespace sim::monitor
