/*
 * Keeps files as records laid end to end from offset 0 of a flash image, each a fixed header plus
 * its content padded to four bytes. The image is the only lasting state: scan() derives the end
 * offset, counters and next sequence number from it, so it runs on loading and again after add,
 * unlink and cleanup. A change is gathered as a list of writes and handed over in one commit. The
 * pointers that find and next return point into the image itself, so cleanup, which moves records,
 * makes earlier ones unusable.
 */
#include "tfs.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::monitor {

namespace {

// All ones means live, which is what add's 0xFF fill leaves here. unlink and a replacing add write
// zeros, and any other value also counts as deleted.
uint32_t deleted_field(const tfshdr* h) { return bo::get_be32(tfs::bytes(h), tfs::kOffDeleted); }
bool terminated(const uint8_t* p, unsigned n) { return std::memchr(p, 0, n) != nullptr; }

Write deleted_mark(uint32_t header_off) { return Write{header_off + tfs::kOffDeleted, {0, 0, 0, 0}}; }

// Sums two spans and skips what lies between them, starting with the data checksum. ipmod rewrites
// that checksum without renewing this one, so including it would make an in-place write look like
// header damage.
uint32_t header_crc(const uint8_t* r) {
    uLong c = crc32(0, r, tfs::kOffDataCrc);
    return uint32_t(crc32(c, r + tfs::kOffModTime, tfs::kOffUnpacked + 4 - tfs::kOffModTime));
}

uint32_t data_crc(const tfshdr* h) { return uint32_t(crc32(0, tfs::data(h), uInt(tfs::size(h)))); }

// zlib cannot expand one input byte into more than 1032 output bytes.
bool could_unpack(const tfshdr* h) { return tfs::unpacked_size(h) <= uint64_t(tfs::size(h)) * 1032u + 1024u; }

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// A damaged name may hold anything; the console line shows it safely.
std::string printable(const char* name) {
    std::string s(name);
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    for (char& c : s)
        if (c < 0x20 || c > 0x7E) c = '?';
    return s;
}

}  // namespace

Tfs::Tfs(const std::string& path, uint32_t capacity) : image_(path, capacity) { scan(); }

Tfs::Tfs(const uint8_t* image, size_t size) : image_(image, size) { scan(); }

// Both texts need a zero byte inside their own fields, so callers can treat the name of a listed
// file as a C string.
bool Tfs::listed(const tfshdr* h) {
    const uint8_t* b = tfs::bytes(h);
    return deleted_field(h) == 0xFFFFFFFFu && terminated(b + tfs::kOffName, tfs::kNameBytes) &&
           terminated(b + tfs::kOffInfo, tfs::kInfoBytes);
}

void Tfs::scan() {
    end_ = used_ = dead_ = records_ = live_ = sequence_ = 0;
    const uint64_t cap = image_.capacity();
    // Every record taken in lies whole inside the image: the walks, reads
    // and in-place writes rely on it.
    while (end_ + uint64_t(tfs::kHeaderBytes) <= cap) {
        tfshdr* h = at(end_);
        // A wrong header size ends the walk, because without a believable header there is no way
        // to tell where the next record would start.
        if (tfs::header_size(h) != tfs::kHeaderBytes) break;
        // A 5-byte file takes the header plus 8 bytes. Dead records are stepped over by the same
        // length, so their size field must stay intact.
        uint64_t len = record_bytes(tfs::size(h));
        if (end_ + len > cap) break;
        records_++;
        if (listed(h)) {
            used_ += uint32_t(len);
            live_++;
        } else {
            dead_ += uint32_t(len);
        }
        uint32_t seq = bo::get_be32(tfs::bytes(h), tfs::kOffSequence);
        // Deleted records count too: with 0, 1 and 2 on flash the next number is 3, even after 2
        // is unlinked. Once cleanup drops that record, the next number is 2 again.
        if (seq >= sequence_) sequence_ = seq + 1;
        end_ += uint32_t(len);
    }
}

bool Tfs::damaged(const tfshdr* h) {
    const uint8_t* b = tfs::bytes(h);
    uint16_t format = bo::get_be16(b, tfs::kOffFormat);
    if (format != tfs::kFormatPlain && format != tfs::kFormatChecked) return true;
    // Tested ahead of the flags and sizes used below, so a mismatch is reported before those
    // fields decide anything.
    if (format == tfs::kFormatChecked && bo::get_be32(b, tfs::kOffHdrCrc) != header_crc(b)) return true;
    if ((tfs::flags(h) & tfs::kFlagCompressed) && !could_unpack(h)) return true;
    // The old format's in-place files kept the checksum of their first bytes.
    if (format == tfs::kFormatPlain && (tfs::flags(h) & tfs::kFlagInPlace)) return false;
    return data_crc(h) != bo::get_be32(b, tfs::kOffDataCrc);
}

std::vector<std::string> Tfs::check() const {
    std::vector<std::string> lines;
    const uint8_t* b = base();
    for (uint64_t off = 0; off < end_;) {
        auto h = reinterpret_cast<const tfshdr*>(b + off);
        uint32_t mark = deleted_field(h);
        // Zero is a proper deletion and gets no line. The branches exclude each other, so a record
        // yields at most one line, and the name is printed only once listed() has accepted it.
        if (mark != 0 && mark != 0xFFFFFFFFu)
            lines.push_back("flash record at " + hex(uint32_t(off)) + " has a damaged deletion mark: taken as deleted");
        else if (mark == 0xFFFFFFFFu && !listed(h))
            lines.push_back("flash record at " + hex(uint32_t(off)) +
                            " has no readable name: left out, dropped at the next clean-up");
        else if (mark == 0xFFFFFFFFu && damaged(h))
            lines.push_back("flash file " + printable(tfs::name(h)) + " is damaged: reads of it fail");
        off += record_bytes(tfs::size(h));
    }
    // After the last record the flash reads as erased.
    const uint8_t* tail = b + end_;
    const uint8_t* stop = b + image_.capacity();
    if (std::find_if(tail, stop, [](uint8_t v) { return v != 0xFF; }) != stop)
        lines.push_back("flash damaged at " + hex(end_) + ": no files are read after it, the rest is taken as free");
    return lines;
}

int Tfs::read(const tfshdr* h, long max, tfs_decompress_fn decompress, std::vector<uint8_t>& out) {
    if (damaged(h)) return mon::kTfsDamaged;
    uint32_t want = tfs::unpacked_size(h);
    // The limit applies to the unpacked length and is checked before any output is produced; a
    // negative limit refuses even an empty file.
    if (max < 0 || want > uint64_t(max)) return mon::kTfsTooBig;
    if (!(tfs::flags(h) & tfs::kFlagCompressed)) {
        out.assign(tfs::data(h), tfs::data(h) + tfs::size(h));
        return int(out.size());
    }
    if (!decompress) return mon::kTfsPackError;
    // A negative length ends whatever stream the routine has open, so that
    // the next compressed read starts afresh.
    auto fail = [&](int status) {
        decompress(nullptr, -1, nullptr);
        return status;
    };
    // Small input pieces bound what one call can produce, and the output
    // grows with what the stream gives, never to what a header claims.
    constexpr uint32_t kIn = 1024;
    constexpr size_t kRoom = size_t(kIn) * 1032u + 1024u;
    out.clear();
    size_t total = 0;
    const uint8_t* src = tfs::data(h);
    for (uint32_t off = 0; off < tfs::size(h); off += kIn) {
        int n = int(std::min(kIn, tfs::size(h) - off));
        // Every call gets kRoom = 1024 * 1032 + 1024 = 1057792 free bytes. If the first piece
        // yields 3000, the buffer grows to 1060792 before the second.
        if (out.size() < total + kRoom) out.resize(total + kRoom);
        int got = decompress(src + off, n, out.data() + total);
        if (got < 0) return fail(mon::kTfsPackError);
        total += size_t(got);
        if (total > want) return fail(mon::kTfsTooBig);
    }
    // Catches a stream that ends short. A compressed file with no stored bytes skips the loop and
    // passes only if its unpacked size is 0.
    if (total != want) return fail(mon::kTfsPackError);
    out.resize(total);
    return int(total);
}

tfshdr* Tfs::find(const std::string& name) {
    for (tfshdr* h = next(nullptr); h; h = next(h))
        if (name == tfs::name(h)) return h;
    return nullptr;
}

// Tests the address range only, not whether `h` is the start of a record or still live.
bool Tfs::holds(const tfshdr* h) const {
    auto p = reinterpret_cast<const uint8_t*>(h);
    return p >= base() && p < base() + end_;
}

// `h` may have been unlinked since it was returned: deletion changes only the mark, so its size
// still leads to the following record.
tfshdr* Tfs::next(const tfshdr* h) {
    uint64_t off = h ? offset_of(h) + record_bytes(tfs::size(h)) : 0;
    while (off < end_) {
        tfshdr* n = at(uint32_t(off));
        if (listed(n)) return n;
        off += record_bytes(tfs::size(n));
    }
    return nullptr;
}

int Tfs::add(const std::string& name, const std::string& info, uint32_t flags, const uint8_t* stored, uint32_t size,
             uint32_t unpacked_size, uint32_t mod_time) {
    if (name.empty()) return mon::kTfsBadArg;
    if (name.size() >= tfs::kNameBytes || info.size() >= tfs::kInfoBytes) return mon::kTfsNameTooLong;
    // A replacement needs room for the whole new record while the old one still occupies its own;
    // dead space is not reclaimed here.
    if (!fits(size)) return mon::kTfsFlashFull;
    // The 0xFF fill marks the record live and also forms the padding. With `stored` null it stands
    // as the reserved content, fill is 0, and ipmod can append there later.
    std::vector<uint8_t> rec(size_t(record_bytes(size)), 0xFF);
    uint8_t* r = rec.data();
    bo::put_be16(r, tfs::kOffHdrSize, uint16_t(tfs::kHeaderBytes));
    bo::put_be16(r, tfs::kOffFormat, tfs::kFormatChecked);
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
    if (stored && size) std::memcpy(r + tfs::kHeaderBytes, stored, size);
    bo::put_be32(r, tfs::kOffDataCrc, uint32_t(crc32(0, r + tfs::kHeaderBytes, size)));
    // Comes last because it sums header fields set above.
    bo::put_be32(r, tfs::kOffHdrCrc, header_crc(r));

    // The new file and the old one's deletion commit together.
    std::vector<Write> w;
    w.push_back(Write{end_, std::move(rec)});
    // The lookup must precede the commit, while the old file is the one found under this name.
    if (tfshdr* old = find(name)) w.push_back(deleted_mark(offset_of(old)));
    image_.commit(w);
    scan();
    return mon::kTfsOk;
}

int Tfs::unlink(const std::string& name) {
    tfshdr* h = find(name);
    if (!h) return mon::kTfsNoFile;
    image_.commit({deleted_mark(offset_of(h))});
    scan();
    return mon::kTfsOk;
}

int Tfs::ipmod(const std::string& name, const uint8_t* data, int offset, int size) {
    tfshdr* h = find(name);
    if (!h) return mon::kTfsNoFile;
    if (!(tfs::flags(h) & tfs::kFlagInPlace)) return mon::kTfsNotInPlace;
    if (size < 0 || offset < -1 || (size > 0 && !data)) return mon::kTfsBadArg;
    // Writing on would give damaged content a fresh checksum.
    if (damaged(h)) return mon::kTfsDamaged;
    uint32_t fill = bo::get_be32(tfs::bytes(h), tfs::kOffFill);
    // With 100 bytes stored and fill at 40, offset -1 and size 10 write bytes 40 to 49 and move
    // fill to 50. Offset 5 with the same size leaves fill at 40. The 64-bit sum below cannot wrap
    // past the room check.
    uint64_t at_off = offset == -1 ? fill : uint32_t(offset);
    const uint32_t stored = tfs::size(h);
    if (at_off + uint32_t(size) > stored) return mon::kTfsNoRoom;
    uint32_t hoff = offset_of(h);
    uint32_t new_fill = at_off + uint32_t(size) > fill ? uint32_t(at_off + uint32_t(size)) : fill;
    std::vector<Write> w;
    if (size > 0)
        w.push_back(Write{hoff + tfs::kHeaderBytes + uint32_t(at_off), std::vector<uint8_t>(data, data + size)});
    std::vector<uint8_t> f(4);
    bo::put_be32(f.data(), new_fill);
    w.push_back(Write{hoff + tfs::kOffFill, f});
    if (bo::get_be16(tfs::bytes(h), tfs::kOffFormat) == tfs::kFormatChecked) {
        // The checksum of the content as it will stand, in the same commit.
        const uint8_t* d = tfs::data(h);
        uint32_t after = uint32_t(at_off) + uint32_t(size);
        uLong c = crc32(0, d, uInt(at_off));
        // The guard matters: zlib's crc32 returns its initial value for a null buffer, so an empty
        // write with null data would throw away the sum of the bytes before it.
        if (size > 0) c = crc32(c, data, uInt(size));
        c = crc32(c, d + after, uInt(stored - after));
        std::vector<uint8_t> crc(4);
        bo::put_be32(crc.data(), uint32_t(c));
        w.push_back(Write{hoff + tfs::kOffDataCrc, crc});
    }
    // No scan() follows, since record lengths and deletion marks are unchanged and the counters
    // still hold.
    image_.commit(w);
    return mon::kTfsOk;
}

void Tfs::cleanup() {
    if (dead_ == 0) return;
    std::vector<uint8_t> packed;
    // Copies records byte for byte in their order, so checksums and sequence numbers carry over,
    // and a damaged but listed file stays damaged. The copy is complete before the commit
    // overwrites its source.
    for (tfshdr* h = next(nullptr); h; h = next(h)) {
        const uint8_t* b = tfs::bytes(h);
        packed.insert(packed.end(), b, b + record_bytes(tfs::size(h)));
    }
    uint32_t old_end = end_;
    std::vector<Write> w;
    uint32_t new_end = uint32_t(packed.size());
    w.push_back(Write{0, std::move(packed)});
    // Erases what the shorter layout leaves behind. If the end drops from 1000 to 600, the 400
    // bytes after it become 0xFF; otherwise scan() could take stale bytes there for records.
    if (old_end > new_end) w.push_back(Write{new_end, std::vector<uint8_t>(old_end - new_end, 0xFF)});
    image_.commit(w);
    scan();
}

}  // namespace sim::monitor
