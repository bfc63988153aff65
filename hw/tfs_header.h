// The flash file header as it sits in flash: big-endian fields at fixed
// offsets, the content right after the header. Read through these helpers,
// never by overlaying a struct.
#pragma once

#include <cstdint>

#include "hw/byteorder.h"

// A header in flash; only ever handled by pointer.
struct tfshdr;

namespace tfs {

constexpr unsigned kOffHdrSize = 0;    // u16 header length; content follows
constexpr unsigned kOffFormat = 2;     // u16 kFormatPlain or kFormatChecked
constexpr unsigned kOffSize = 4;       // u32 stored size
constexpr unsigned kOffFlags = 8;      // u32 flag bits
constexpr unsigned kOffDataCrc = 12;   // u32 crc32 of the stored bytes
constexpr unsigned kOffDeleted = 16;   // u32 0xFFFFFFFF while live, 0 once deleted
constexpr unsigned kOffModTime = 20;   // u32 modification time
constexpr unsigned kOffSequence = 24;  // u32 order of writing
constexpr unsigned kOffName = 28;      // NUL-terminated name
constexpr unsigned kNameBytes = 64;    // longest name: kNameBytes - 1
constexpr unsigned kOffInfo = 92;      // NUL-terminated info text
constexpr unsigned kInfoBytes = 112;
constexpr unsigned kOffUnpacked = 204;  // u32 unpacked size when compressed
constexpr unsigned kOffFill = 208;      // u32 bytes written so far of an in-place file
constexpr unsigned kOffHdrCrc = 212;    // u32 crc32 of the header's fixed fields (kFormatChecked)
constexpr unsigned kHeaderBytes = 256;

// Files written before headers had a checksum carry kFormatPlain, and the
// data checksum of their in-place files is the one of the bytes first written.
// kFormatChecked headers carry kOffHdrCrc over bytes [0, kOffDataCrc) and
// [kOffModTime, kOffUnpacked + 4): everything but the data checksum, the
// deletion mark and the fill, which change after the file is written. Their
// data checksum always covers the content as it stands.
constexpr uint16_t kFormatPlain = 0;
constexpr uint16_t kFormatChecked = 0x5AA5;  // no few flipped bits make it kFormatPlain

// Flag letters and their bits, the one table for the whole system.
struct FlagLetter {
    char letter;
    uint32_t bit;
};
constexpr uint32_t kFlagBrief = 0x2;          // "b"
constexpr uint32_t kFlagExec = 0x10;          // "E"
constexpr uint32_t kFlagCompressed = 0x40;    // "c"
constexpr uint32_t kFlagInPlace = 0x800;      // "i"
constexpr uint32_t kFlagMonrc = 0x1000;       // "e": the monitor's start-up script
constexpr uint32_t kFlagVolatile = 0x200000;  // "v": memory only, gone at restart
constexpr uint32_t kFlagProtect = 0x400000;   // "p"
constexpr FlagLetter kFlagLetters[] = {
    {'b', kFlagBrief}, {'E', kFlagExec},     {'c', kFlagCompressed}, {'i', kFlagInPlace},
    {'e', kFlagMonrc}, {'v', kFlagVolatile}, {'p', kFlagProtect},
};

inline const uint8_t* bytes(const tfshdr* h) { return reinterpret_cast<const uint8_t*>(h); }
inline unsigned header_size(const tfshdr* h) { return bo::get_be16(bytes(h), kOffHdrSize); }
inline uint32_t size(const tfshdr* h) { return bo::get_be32(bytes(h), kOffSize); }
inline uint32_t flags(const tfshdr* h) { return bo::get_be32(bytes(h), kOffFlags); }
inline uint32_t mod_time(const tfshdr* h) { return bo::get_be32(bytes(h), kOffModTime); }
inline const char* name(const tfshdr* h) { return reinterpret_cast<const char*>(bytes(h) + kOffName); }
inline const char* info(const tfshdr* h) { return reinterpret_cast<const char*>(bytes(h) + kOffInfo); }
// Size of the content once unpacked: the unpacked size for compressed
// files, else the stored size.
inline uint32_t unpacked_size(const tfshdr* h) {
    return (flags(h) & kFlagCompressed) ? bo::get_be32(bytes(h), kOffUnpacked) : size(h);
}
inline const uint8_t* data(const tfshdr* h) { return bytes(h) + header_size(h); }

}  // namespace tfs
