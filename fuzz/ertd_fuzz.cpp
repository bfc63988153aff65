// The real-time-data protocol's framing and command layers fed any bytes
// from a host: every reply is a well-formed 19-byte frame with a known
// response code and a correct checksum, never one for address '0', and no
// payload passed up outgrows the frame buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "comms/ertd_command_layer.h"
#include "comms/ertd_trans_layer.h"
#include "support/check.h"

namespace {

class Wire : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t* f, uint32_t n) override {
        FUZZ_CHECK(n == CERTDTransLayer::kReplyBytes, "reply length");
        FUZZ_CHECK(f[0] == 0x16 && f[9] == 0x01 && f[15] == 0x04 && f[18] == 0x17, "reply framing");
        FUZZ_CHECK(f[1] != '0', "no reply for address '0'");
        FUZZ_CHECK(std::memcmp(f + 2, "0000000", 7) == 0 && std::memcmp(f + 10, "900", 3) == 0, "reply header");
        static const char* const kCodes[] = {"00", "03", "04", "05", "10", "13", "14", "15"};
        bool known = false;
        for (const char* c : kCodes) known = known || std::memcmp(f + 13, c, 2) == 0;
        FUZZ_CHECK(known, "response code");
        uint8_t sum = 0;
        for (int i = 1; i <= 15; i++) sum = uint8_t(sum + f[i]);
        FUZZ_CHECK(CERTDTransLayer::ASCIIToChckSum(f + 16) == sum, "reply checksum");
        return int(n);
    }
    int ProcessData(uint8_t*, uint32_t) override { return -1; }
};

// Checks what the framing layer hands up, then runs it.
class Command : public CERTDCommandLayer {
public:
    int ProcessData(uint8_t* payload, uint32_t length) override {
        FUZZ_CHECK(length <= CERTDTransLayer::kPayloadMax, "payload length");
        return CERTDCommandLayer::ProcessData(payload, length);
    }
};

// Answers from the request itself, so every branch is reachable.
class Outlets : public CERTDOutlets {
public:
    bool CardReady() override { return true; }
    bool CardOpens(const char* name) override {
        FUZZ_CHECK(std::strlen(name) < CERTDCommandLayer::kNameMax, "name length");
        return name[0] == 'C';
    }
    bool FlashFind(const char* name, char* found, size_t size) override {
        if (name[0] != 'F' || std::strlen(name) >= size) return false;
        std::strcpy(found, name);
        return true;
    }
    uint32_t InsertEntry(const char* name, uint8_t) override { return name[1] != 'X'; }
    int SelectFrame(uint16_t frame, uint8_t mode, const char*) override {
        FUZZ_CHECK(mode == 1, "selection mode");
        return frame % 3;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Outlets outlets;
    static Wire wire;
    CERTDTransLayer trans;
    Command command;
    trans.SetLayers(&command, &wire);
    command.SetLayers(nullptr, &trans);
    trans.SetOutlets(&outlets);
    command.SetOutlets(&outlets);
    // The first byte picks the sign's address; the rest arrives in pieces,
    // as segments and datagrams do: a byte giving the piece's length (1 to
    // 64), then the piece.
    if (size) command.ConfigureDriver(data[0]);
    size_t at = size ? 1 : 0;
    while (at < size) {
        size_t n = 1 + data[at++] % 64;
        if (n > size - at) n = size - at;
        trans.ProcessData(const_cast<uint8_t*>(data + at), uint32_t(n));
        at += n;
    }
    return 0;
}
