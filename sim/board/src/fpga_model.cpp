#include "fpga_model.h"

#include <atomic>
#include <cstring>

#include "hw/display_logic.h"
#include "hw/fpga_image.h"
#include "sim_bus.h"

namespace sim::fpga {
namespace {

std::atomic<uint16_t> g_revision{0};

class RevisionRegister : public BusDevice {
public:
    uint32_t bus_read(uint32_t addr, unsigned width) override {
        // Only the revision register has content; the other FPGA status
        // registers read 0.
        uint16_t v = g_revision.load();
        if (addr == hw::display_logic::kRevision && width == 2) return v;
        if (addr == hw::display_logic::kRevision && width == 1) return uint32_t(v >> 8);
        if (addr == hw::display_logic::kRevision + 1 && width == 1) return uint32_t(v & 0xFF);
        return 0;
    }
    void bus_write(uint32_t, unsigned, uint32_t) override {}
};
RevisionRegister g_register;
bool g_mapped = false;

constexpr uint32_t kSize = 0x100;  // the window the model claims

}  // namespace

void install() {
    if (g_mapped) bus_unmap(&g_register);
    // On a whole board the display logic's model answers there and shows
    // the revision itself.
    if (bus_claimed(hw::display_logic::kBase)) {
        g_mapped = false;
        return;
    }
    bus_map(hw::display_logic::kBase, kSize, &g_register);
    g_mapped = true;
}

void uninstall() {
    if (g_mapped) bus_unmap(&g_register);
    g_mapped = false;
}

bool program(const std::string&, const std::vector<uint8_t>& image) {
    namespace fi = hw::fpga_image;
    if (image.size() <= fi::kOffRevision || std::memcmp(image.data(), fi::kMagic, fi::kMagicBytes) != 0) return false;
    g_revision = uint16_t(0xA0 | (image[hw::fpga_image::kOffRevision] & 0x0F));  // high bits: other status
    return true;
}

uint16_t revision() { return g_revision.load(); }

std::vector<uint8_t> make_image(unsigned revision, const std::string& name, size_t size) {
    std::vector<uint8_t> v(hw::fpga_image::kMagic, hw::fpga_image::kMagic + hw::fpga_image::kMagicBytes);
    v.push_back(uint8_t(revision));
    v.insert(v.end(), name.begin(), name.end());
    v.push_back(0);
    if (v.size() < size) v.resize(size, 0x5A);
    return v;
}

}  // namespace sim::fpga
