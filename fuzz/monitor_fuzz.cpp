// The maintenance console fed any bytes from a connection, the boot monitor
// running the lines it hands over (the firmware's commands among them), and
// the debug command given any words: nothing reads or writes outside its
// buffers, every echo stays within the line, no terminal key's escape
// sequence enters it, and the prompt always returns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comms/monitor_app_layer.h"
#include "comms/monitor_commands.h"
#include "comms/monitor_console.h"
#include "comms/z6cmd.h"
#include "platform/monitor.h"
#include "platform/sd/file_system_sd.h"
#include "support/board.h"
#include "support/check.h"

namespace {

class Connection : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(uint8_t* d, uint32_t n) override {
        FUZZ_CHECK(n <= 1000, "one send stays within the console's buffers");
        out.append(reinterpret_cast<char*>(d), n);
        return int(n);
    }
    int ProcessData(uint8_t*, uint32_t) override { return 0; }
    std::string out;
};

class Device : public CSerialDriver {
public:
    int WriteChar(uint8_t) override { return 1; }
    int ReadChar(int* c) override {
        *c = -1;
        return 0;
    }
    int Initialize(int, int, int, int, int) override { return 0; }
};

// Every callee does nothing: the card and the display link are not the
// subject here, the choosing and the conversions are.
class Quiet : public CZ6Targets {
public:
    void SdInit() override {}
    void SdFxInit() override {}
    void SdWriteSector(uint32_t, uint32_t, uint32_t) override {}
    void SdReadSector(uint32_t) override {}
    void SdFormat() override {}
    void SdRegisters() override {}
    void SdProtect(bool) override {}
    void SdCmd(uint32_t, uint32_t) override {}
    void SdWorker(bool) override {}
    void SdSetDelete(bool) override {}
    void SdReset() override {}
    uint32_t SdCardStatus() override { return 0; }
    unsigned SdOp(const char*) override { return 0; }
    unsigned SdOp1(const char*, const char*) override { return 0; }
    unsigned SdOp2(const char*, const char*, const char*) override { return 1; }
    bool DisplayLinkPresent() override { return true; }
    void SendTranslationTable(const char*, uint8_t) override {}
    void SendGammaTableFile(const char*, uint8_t) override {}
    void SendGammaTableArray(float, uint8_t) override {}
    void Queue(Request, uint8_t, uint8_t, uint8_t) override {}
    void SetPollingState(uint8_t) override {}
    void SetDebugLevel(uint8_t) override {}
    void SendBootloaderFrames(const char*, uint8_t) override {}
    void SetDiagNodeType(uint8_t) override {}
    void DisplayConfig() override {}
    void DisplayStatus() override {}
    void GetModuleTest(uint8_t, uint8_t, uint8_t) override {}
    void GetModuleLOD(uint8_t, uint8_t, uint8_t, uint8_t) override {}
    void GetModuleData(uint16_t, uint16_t) override {}
    void SelectivePixelTest(uint8_t, uint8_t) override {}
    void PixelTest() override {}
    void ValidateOutput(uint8_t, uint8_t, uint8_t) override {}
    void GetModuleID(uint8_t, uint8_t) override {}
    void IntensityOffsetModify(uint8_t, uint8_t) override {}
};

int QuietZ6(int argc, char* argv[]) {
    Quiet q;
    return Z6Run(argc, argv, q);
}
const char* g_none[] = {nullptr};
// Found before the firmware's own "z6": the monitor takes the first match.
monCommand g_quiet[] = {{"z6", QuietZ6, g_none, 0}, {nullptr, nullptr, nullptr, 0}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzboard::PowerOn();
    mon_addcommand(g_quiet);
    mon_addcommand(MonitorCommandTable());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzzboard::ResetDocuments();
    monitor_console::Reset();
    if (data[0] & 1) {
        // The debug command's words straight from the input.
        std::vector<std::string> words{"z6"};
        std::string w;
        for (size_t i = 1; i < size; i++) {
            if (data[i] == ' ' || data[i] == 0) {
                words.push_back(w);
                w.clear();
            } else {
                w += char(data[i]);
            }
        }
        words.push_back(w);
        std::vector<char*> argv;
        for (auto& s : words) argv.push_back(s.data());
        argv.push_back(nullptr);
        Quiet q;
        FUZZ_CHECK(Z6Run(int(words.size()), argv.data(), q) == 0, "always 0");
        return 0;
    }
    Connection c;
    Device d;
    CMonitorAppLayer layer;
    layer.SetLayers(nullptr, &c);
    layer.SetTunnelPort(&d, nullptr);
    layer.SetTcp(true);
    layer.ProcessData(const_cast<uint8_t*>(data + 1), uint32_t(size - 1));
    FUZZ_CHECK(layer.LineLength() <= CMonitorAppLayer::kLineMax, "line within its buffer");
    for (uint32_t i = 0; i < layer.LineLength(); i++)
        FUZZ_CHECK(layer.Line()[i] != 27, "no escape sequence in the line");
    // Closing the tunnel and ending the line always brings the prompt back.
    monitor_console::Reset();
    c.out.clear();
    uint8_t end = '\r';
    layer.ProcessData(&end, 1);
    FUZZ_CHECK(c.out.size() >= 3 && c.out.compare(c.out.size() - 3, 3, "Z6>") == 0, "prompt after a line");
    FUZZ_CHECK(layer.LineLength() == 0, "line cleared");
    return 0;
}
