#include "tfs.h"

#include <zlib.h>

#include <cstring>

#include "hw/monitor.h"

namespace sim::monitor {

namespace {

bool is_live(const tfshdr* h) { return bo::get_be32(tfs::bytes(h), tfs::kOffDeleted) == 0xFFFFFFFFu; }

Write deleted_mark(uint32_t header_off) { return Write{header_off + tfs::kOffDeleted, {0, 0, 0, 0}}; }

}  // namespace

Tfs::Tfs(const std::string& path, uint32_t capacity) : image_(path, capacity) { scan(); }

void Tfs::scan() {
    end_ = used_ = dead_ = records_ = live_ = sequence_ = 0;
    const uint32_t cap = image_.capacity();
    while (end_ + tfs::kHeaderBytes <= cap) {
        tfshdr* h = at(end_);
        if (tfs::header_size(h) != tfs::kHeaderBytes) break;
        uint32_t len = record_bytes(tfs::size(h));
        if (uint64_t(end_) + len > cap) break;
        records_++;
        if (is_live(h)) {
            used_ += len;
            live_++;
        } else {
            dead_ += len;
        }
        uint32_t seq = bo::get_be32(tfs::bytes(h), tfs::kOffSequence);
        if (seq >= sequence_) sequence_ = seq + 1;
        end_ += len;
    }
}

tfshdr* Tfs::find(const std::string& name) {
    for (tfshdr* h = next(nullptr); h; h = next(h))
        if (name == tfs::name(h)) return h;
    return nullptr;
}

bool Tfs::holds(const tfshdr* h) const {
    auto p = reinterpret_cast<const uint8_t*>(h);
    auto base = const_cast<FlashImage&>(image_).data();
    return p >= base && p < base + end_;
}

tfshdr* Tfs::next(const tfshdr* h) {
    uint32_t off = h ? uint32_t(tfs::bytes(h) - image_.data()) + record_bytes(tfs::size(h)) : 0;
    while (off < end_) {
        tfshdr* n = at(off);
        if (is_live(n)) return n;
        off += record_bytes(tfs::size(n));
    }
    return nullptr;
}

int Tfs::add(const std::string& name, const std::string& info, uint32_t flags, const uint8_t* stored,
             uint32_t size, uint32_t unpacked_size, uint32_t mod_time) {
    if (name.empty()) return mon::kTfsBadArg;
    if (name.size() >= tfs::kNameBytes || info.size() >= tfs::kInfoBytes) return mon::kTfsNameTooLong;
    if (!fits(size)) return mon::kTfsFlashFull;
    std::vector<uint8_t> rec(record_bytes(size), 0xFF);
    uint8_t* r = rec.data();
    bo::put_be16(r, tfs::kOffHdrSize, uint16_t(tfs::kHeaderBytes));
    bo::put_be16(r, 2, 0);
    bo::put_be32(r, tfs::kOffSize, size);
    bo::put_be32(r, tfs::kOffFlags, flags);
    bo::put_be32(r, tfs::kOffModTime, mod_time);
    bo::put_be32(r, tfs::kOffSequence, sequence_);
    std::memset(r + tfs::kOffName, 0, tfs::kNameBytes);
    std::memcpy(r + tfs::kOffName, name.data(), name.size());
    std::memset(r + tfs::kOffInfo, 0, tfs::kInfoBytes);
    std::memcpy(r + tfs::kOffInfo, info.data(), info.size());
    bo::put_be32(r, tfs::kOffUnpacked, (flags & tfs::kFlagCompressed) ? unpacked_size : size);
    bo::put_be32(r, tfs::kOffFill, stored ? size : 0);
    if (stored) std::memcpy(r + tfs::kHeaderBytes, stored, size);
    bo::put_be32(r, tfs::kOffDataCrc, uint32_t(crc32(0, r + tfs::kHeaderBytes, size)));

    // The new file and the old one's deletion commit together.
    std::vector<Write> w;
    w.push_back(Write{end_, std::move(rec)});
    if (tfshdr* old = find(name)) w.push_back(deleted_mark(uint32_t(tfs::bytes(old) - image_.data())));
    image_.commit(w);
    scan();
    return mon::kTfsOk;
}

int Tfs::unlink(const std::string& name) {
    tfshdr* h = find(name);
    if (!h) return mon::kTfsNoFile;
    image_.commit({deleted_mark(uint32_t(tfs::bytes(h) - image_.data()))});
    scan();
    return mon::kTfsOk;
}

int Tfs::ipmod(const std::string& name, const uint8_t* data, int offset, int size) {
    tfshdr* h = find(name);
    if (!h) return mon::kTfsNoFile;
    if (!(tfs::flags(h) & tfs::kFlagInPlace)) return mon::kTfsNotInPlace;
    if (size < 0 || offset < -1 || (size > 0 && !data)) return mon::kTfsBadArg;
    uint32_t fill = bo::get_be32(tfs::bytes(h), tfs::kOffFill);
    uint64_t at_off = offset == -1 ? fill : uint32_t(offset);
    if (at_off + uint32_t(size) > tfs::size(h)) return mon::kTfsNoRoom;
    uint32_t hoff = uint32_t(tfs::bytes(h) - image_.data());
    uint32_t new_fill = at_off + uint32_t(size) > fill ? uint32_t(at_off + uint32_t(size)) : fill;
    std::vector<Write> w;
    w.push_back(Write{hoff + tfs::kHeaderBytes + uint32_t(at_off), std::vector<uint8_t>(data, data + size)});
    std::vector<uint8_t> f(4);
    bo::put_be32(f.data(), new_fill);
    w.push_back(Write{hoff + tfs::kOffFill, f});
    image_.commit(w);
    return mon::kTfsOk;
}

void Tfs::cleanup() {
    if (dead_ == 0) return;
    std::vector<uint8_t> packed;
    for (tfshdr* h = next(nullptr); h; h = next(h)) {
        const uint8_t* b = tfs::bytes(h);
        packed.insert(packed.end(), b, b + record_bytes(tfs::size(h)));
    }
    uint32_t old_end = end_;
    std::vector<Write> w;
    uint32_t new_end = uint32_t(packed.size());
    w.push_back(Write{0, std::move(packed)});
    if (old_end > new_end) w.push_back(Write{new_end, std::vector<uint8_t>(old_end - new_end, 0xFF)});
    image_.commit(w);
    scan();
}

}  // namespace sim::monitor
