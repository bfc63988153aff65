// The sign command protocol's data link fed any bytes from a host: every
// frame it sends is well formed (start bytes, header checksum, length and
// data checksum agree) and what it passes up fits its frame.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "comms/plr_data_link_layer.h"
#include "support/check.h"

namespace {

class Line : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t* f, uint32_t n) override {
        FUZZ_CHECK(n >= 6 && f[0] == 0x55 && f[1] == 0xAA, "frame start");
        uint8_t sum = 0;
        for (int i = 0; i < 6; i++) sum = uint8_t(sum + f[i]);
        FUZZ_CHECK(sum == 0, "header checksum");
        uint32_t data = n == 6 ? 0 : n - 7;
        uint8_t type = f[4] & 0x0F;
        FUZZ_CHECK(type == 6 ? f[3] == (data + 254) / 255 : f[3] == data, "length field");
        if (n > 6) {
            sum = 0;
            for (uint32_t i = 6; i < n; i++) sum = uint8_t(sum + f[i]);
            FUZZ_CHECK(sum == 0, "data checksum");
        }
        return int(n);
    }
    int ProcessData(uint8_t*, uint32_t) override { return -1; }
};

// Answers every data frame with as many bytes as it got, so replies of
// every size (large ones too) are built.
class App : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t*, uint32_t) override { return -1; }
    int ProcessData(uint8_t* d, uint32_t n) override {
        FUZZ_CHECK(n >= 1 && n <= CPlrDataLinkLayer::kMaxData + 1, "data passed up");
        m_pLower->SendData(d, n);
        return int(n);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto link = std::make_unique<CPlrDataLinkLayer>();
    static Line line;
    static App app;
    // A fresh link each input; the first byte picks the own address and
    // whether link commands are open.
    link = std::make_unique<CPlrDataLinkLayer>();
    link->SetLayers(&app, &line);
    app.SetLayers(nullptr, link.get());
    uint8_t own = size ? data[0] : 1;
    link->Configure(own, true, size && (data[0] & 1));
    link->ProcessData(const_cast<uint8_t*>(data), uint32_t(size));
    return 0;
}
