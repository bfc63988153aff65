// The capture in the classic pcap format: every number little-endian, as
// the header's magic says.
#include "sim_pcap.h"

#include <stdio.h>
#include <unistd.h>

#include "hw/byteorder.h"
#include "sim_ethernet.h"

namespace sim {

namespace {
constexpr uint32_t kSnapLength = 65535;
constexpr uint32_t kLinkEthernet = 1;

bool put_header(std::FILE* f) {
    uint8_t h[24] = {};
    bo::put_le32(h, 0, 0xA1B2C3D4);
    bo::put_le16(h, 4, 2);
    bo::put_le16(h, 6, 4);
    bo::put_le32(h, 16, kSnapLength);
    bo::put_le32(h, 20, kLinkEthernet);
    return std::fwrite(h, sizeof h, 1, f) == 1;
}

bool put_record(std::FILE* f, const uint8_t* frame, size_t length, uint32_t seconds, uint32_t micros) {
    // A longer frame is cut but keeps its true length in the record: 70000 bytes store 65535 and
    // note 70000.
    const uint32_t kept = length > kSnapLength ? kSnapLength : uint32_t(length);
    uint8_t r[16] = {};
    bo::put_le32(r, 0, seconds);
    bo::put_le32(r, 4, micros);
    bo::put_le32(r, 8, kept);
    bo::put_le32(r, 12, uint32_t(length));
    if (std::fwrite(r, sizeof r, 1, f) != 1) return false;
    // fwrite returns 0 for an item of size 0, which would make an empty frame look like a failure.
    return kept == 0 || std::fwrite(frame, kept, 1, f) == 1;
}
// The time of the last whole record of the capture in `fd`, 0 if none.
uint64_t last_record_ns(int fd) {
    uint64_t at = 24, last = 0;
    uint8_t r[16];
    while (::pread(fd, r, sizeof r, off_t(at)) == ssize_t(sizeof r)) {
        last = uint64_t(bo::get_le32(r, 0)) * 1'000'000'000 + uint64_t(bo::get_le32(r, 4)) * 1000;
        // Steps by the kept length, not the original one: a first record keeping 60 bytes puts the
        // next at 24 + 16 + 60 = 100.
        at += sizeof r + bo::get_le32(r, 8);
    }
    return last;
}
}  // namespace

PcapFile::~PcapFile() { close(); }

bool PcapFile::open(const std::string& path) {
    close();
    offset_ns_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    if (!put_header(file_) || std::fflush(file_) != 0) {
        close();
        return false;
    }
    return true;
}

bool PcapFile::adopt(int fd, bool header) {
    close();
    // Without a new header the capture goes on from its last record: if that is at 5 s, a frame
    // given as 2 s is written at 7 s.
    offset_ns_ = header ? 0 : last_record_ns(fd);
    file_ = ::fdopen(fd, "ab");
    // On this failure the descriptor is still the caller's; once fdopen succeeds, close() closes
    // it too.
    if (!file_) return false;
    if ((header && !put_header(file_)) || std::fflush(file_) != 0) {
        close();
        return false;
    }
    return true;
}

bool PcapFile::write(const uint8_t* frame, size_t length, uint64_t time_ns) {
    if (!file_) return false;
    time_ns += offset_ns_;
    const bool ok =
        put_record(file_, frame, length, uint32_t(time_ns / 1'000'000'000), uint32_t(time_ns % 1'000'000'000 / 1000));
    // Flushes even after a failed record, and after each frame, so buffered data does not wait for
    // close().
    return std::fflush(file_) == 0 && ok;
}

void PcapFile::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

// The test capture: one record per frame, a second apart.
bool Ethernet::write_pcap(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = put_header(f);
    uint32_t second = 0;
    for (const auto& frame : sent_) ok = ok && put_record(f, frame.data(), frame.size(), ++second, 0);
    // fclose comes first so that the file is closed even when ok is false; it also reports a
    // failed last flush.
    return std::fclose(f) == 0 && ok;
}

}  // namespace sim
