// Firmware images for tests: big-endian ELF files with a revision section.
#pragma once

#include <string>
#include <vector>

#include "hw/byteorder.h"

namespace testimg {

// A big-endian ELF image with a section-name table and a revision section.
inline std::vector<unsigned char> elf(uint16_t type, const std::string& section, const std::string& rev) {
    const std::string strtab = std::string("\0.shstrtab\0", 11) + section + std::string("\0", 1);
    std::vector<unsigned char> v(52 + 3 * 40);
    v[0] = 0x7F, v[1] = 'E', v[2] = 'L', v[3] = 'F', v[4] = 1, v[5] = 2, v[6] = 1;
    bo::put_be16(&v[16], type);
    bo::put_be32(&v[32], 52);
    bo::put_be16(&v[46], 40);
    bo::put_be16(&v[48], 3);
    bo::put_be16(&v[50], 1);
    uint32_t str_at = uint32_t(v.size()), rev_at = str_at + uint32_t(strtab.size());
    bo::put_be32(&v[52 + 40 + 0], 1);
    bo::put_be32(&v[52 + 40 + 16], str_at);
    bo::put_be32(&v[52 + 40 + 20], uint32_t(strtab.size()));
    bo::put_be32(&v[52 + 80 + 0], 11);
    bo::put_be32(&v[52 + 80 + 16], rev_at);
    bo::put_be32(&v[52 + 80 + 20], uint32_t(rev.size()));
    v.insert(v.end(), strtab.begin(), strtab.end());
    v.insert(v.end(), rev.begin(), rev.end());
    return v;
}

}  // namespace testimg
