/*
 * Accepts an image only if its headers, read as big-endian ELF, describe an executable with a
 * revision section at or above the minimum. The file header leads to the section table, that to
 * the section names, and the first section with the wanted name settles the result. Offsets taken
 * from the image are range-checked before they are followed.
 */
#include "comms/check_exe.h"

#include <cstdint>
#include <cstring>

#include "hw/byteorder.h"

namespace {

constexpr std::size_t kSectionEntry = 40;
constexpr int kMinRevision = 308;  // 3.08

// Subtracting, rather than adding offset and length, keeps huge values from wrapping past the
// test.
bool in_range(std::size_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }

}  // namespace

bool CheckEXE(const unsigned char* image, std::size_t size) {
    if (!image || size < 52) return false;
    if (std::memcmp(image,
                    "\x7F"
                    "ELF",
                    4) != 0)
        return false;
    if (bo::get_be16(image, 16) != 2) return false;  // executable
    uint32_t shoff = bo::get_be32(image, 32);
    uint16_t shentsize = bo::get_be16(image, 46);
    uint16_t shnum = bo::get_be16(image, 48);
    uint16_t shstrndx = bo::get_be16(image, 50);
    if (shentsize < kSectionEntry || shstrndx >= shnum) return false;
    if (!in_range(size, shoff, uint64_t(shnum) * shentsize)) return false;
    const unsigned char* strtab = image + shoff + std::size_t(shstrndx) * shentsize;
    uint32_t str_off = bo::get_be32(strtab, 16), str_size = bo::get_be32(strtab, 20);
    if (!in_range(size, str_off, str_size)) return false;
    static const char kName[] = ".z5_rev_id";
    for (uint16_t i = 0; i < shnum; i++) {
        const unsigned char* sh = image + shoff + std::size_t(i) * shentsize;
        uint32_t name = bo::get_be32(sh, 0);
        // The compare includes the terminating NUL, so a longer name with this prefix does not
        // match.
        if (name >= str_size || str_size - name < sizeof kName) continue;
        if (std::memcmp(image + str_off + name, kName, sizeof kName) != 0) continue;
        uint32_t off = bo::get_be32(sh, 16), len = bo::get_be32(sh, 20);
        // The last digit is read at index 24, hence 25 bytes.
        if (!in_range(size, off, len) || len < 25) return false;
        const unsigned char* rev = image + off;
        auto digit = [](unsigned char c) { return (c >= '0' && c <= '9') ? c - '0' : -1; };
        int a = digit(rev[21]), b = digit(rev[23]), c = digit(rev[24]);
        if (a < 0 || b < 0 || c < 0) return false;
        // Digits 3, 0, 8 give 308 and pass; 3, 0, 7 give 307 and fail.
        return 100 * a + 10 * b + c >= kMinRevision;
    }
    return false;
}
