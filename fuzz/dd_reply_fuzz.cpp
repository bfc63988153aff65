// Characters from a display driver: through the link layer's reply decoding
// (bounded payload and checksum text, the state machine back to idle after
// a carriage return), and as a reply payload into the diagnostics task's
// stores. Byte 0: the payload's format (low 2 bits: 9, 10, 12 or another)
// and stride (the rest, 0-63); then the characters. The store goes to a
// destination of exactly its capacity, with a guard after it that must stay.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/dd/dd_app_layer.h"
#include "diagnostics/dd/dd_link_layer.h"
#include "diagnostics/records/notifications.h"
#include "support/check.h"

CNotifications g_DiagDB;

namespace {

class Recorder : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t*, uint32_t) override { return 0; }
    int ProcessData(uint8_t*, uint32_t n) override {
        FUZZ_CHECK(n <= CDDLinkLayer::kPayloadChars, "payload within its buffer");
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint8_t kFormats[] = {9, 10, 12, 11};
    const uint8_t format = kFormats[data[0] & 3];
    const uint16_t stride = uint16_t(data[0] >> 2);
    std::vector<uint8_t> chars(data + 1, data + size);

    static CDDLinkLayer link;
    static Recorder upper;
    link.SetLayers(&upper, nullptr);
    link.ProcessData(chars.data(), uint32_t(chars.size()));
    uint8_t end = '\r';
    if (link.ReplyState() == CDDLinkLayer::kInChecksum) {
        link.ProcessData(&end, 1);
        FUZZ_CHECK(link.ReplyState() == CDDLinkLayer::kIdle, "a carriage return ends the checksum");
    }

    static CDDAppLayer app;
    constexpr uint32_t kCapacity = 64, kGuard = 16;
    std::vector<uint8_t> area(kCapacity + kGuard, 0xA5);
    app.SetDestination(area.data(), kCapacity, stride, format);
    app.ProcessData(chars.data(), uint32_t(chars.size()));
    for (uint32_t i = kCapacity; i < kCapacity + kGuard; i++) FUZZ_CHECK(area[i] == 0xA5, "nothing past the capacity");
    app.SetDestination(nullptr, 0, 0, 0);
    return 0;
}
