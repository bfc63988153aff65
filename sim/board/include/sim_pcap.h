// A pcap file of Ethernet frames (the classic format, little-endian as its
// magic says), written record by record and flushed after each, so a reader
// can follow it while it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

class PcapFile {
public:
    PcapFile() = default;
    ~PcapFile();
    PcapFile(const PcapFile&) = delete;
    PcapFile& operator=(const PcapFile&) = delete;

    // Makes the file (replacing one there) and writes its header.
    bool open(const std::string& path);
    // Writes on at the end of the open file `fd` (taken over), with the
    // header first when `header`; otherwise its records' times go on from
    // the last one there, so a capture across a restart stays in order.
    bool adopt(int fd, bool header);
    bool is_open() const { return file_ != nullptr; }
    // One frame seen at `time_ns` (seconds and microseconds in the record).
    bool write(const uint8_t* frame, size_t length, uint64_t time_ns);
    void close();

private:
    std::FILE* file_ = nullptr;
    uint64_t offset_ns_ = 0;
};

}  // namespace sim
