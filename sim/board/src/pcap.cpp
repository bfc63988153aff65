// The capture in the classic pcap format: every number little-endian, as
// the header's magic says; one record per frame, a second apart.
#include <cstdio>

#include "hw/byteorder.h"
#include "sim_ethernet.h"

namespace sim {

bool Ethernet::write_pcap(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint8_t h[24] = {};
    bo::put_le32(h, 0, 0xA1B2C3D4);
    bo::put_le16(h, 4, 2);
    bo::put_le16(h, 6, 4);
    bo::put_le32(h, 16, 65535);  // snap length
    bo::put_le32(h, 20, 1);      // Ethernet
    bool ok = std::fwrite(h, sizeof h, 1, f) == 1;
    uint32_t second = 0;
    for (const auto& frame : sent_) {
        uint8_t r[16] = {};
        bo::put_le32(r, 0, ++second);
        bo::put_le32(r, 8, uint32_t(frame.size()));
        bo::put_le32(r, 12, uint32_t(frame.size()));
        ok = ok && std::fwrite(r, sizeof r, 1, f) == 1;
        if (!frame.empty()) ok = ok && std::fwrite(frame.data(), frame.size(), 1, f) == 1;
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace sim
