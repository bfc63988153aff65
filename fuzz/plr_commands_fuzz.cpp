// The playlist, display, schedule and data commands from a host: the input is
// a sequence of requests, each a sub-command choice, a length and that many
// bytes after 0x80 and the sub-command, over outlets whose answers (busy,
// card, calibration step, display mode, sign size, playlist results) come
// from the input too, and a small flash store for the reset's clean-up.
// Whatever the lengths and fields, a request is read only within itself and
// every reply has its command's length and form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comms/plr_commands.h"
#include "diagnostics/records/calibrate.h"
#include "diagnostics/records/notifications.h"
#include "net/z5enet.h"
#include "platform/buffers.h"
#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/flash_store.h"

namespace {

constexpr uint32_t kFlashBytes = fuzzsupport::kSmallFlashBytes;
constexpr uint8_t kSubs[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 22, 23, 27, 28, 29};

// The input, read from the front; zeros once used up.
struct Reader {
    const uint8_t* p;
    size_t left;
    uint32_t Byte() { return left ? (left--, *p++) : 0; }
    uint32_t Word() { return Byte() | Byte() << 8; }
};

class FuzzOutlets : public CCommandOutlets {
public:
    explicit FuzzOutlets(Reader& r) : r_(r) {}
    bool Busy() override { return r_.Byte() % 8 == 0; }
    uint8_t DisplayMode() override { return uint8_t(r_.Byte() % 16); }
    int SelectFrame(uint16_t, uint8_t, const char* name) override {
        if (std::strlen(name) > CPlrCommands::kNameBytes) std::abort();
        return int(r_.Byte() % 4);
    }
    const char* RunningMessage(uint32_t* id, uint32_t* frame) override {
        *id = r_.Word();
        *frame = r_.Word() << 8;
        name_.assign(r_.Byte() % 200, 'M');
        return name_.c_str();
    }
    void SignSize(uint32_t* rows, uint32_t* columns) override {
        *rows = r_.Word();
        *columns = r_.Word();
    }
    uint8_t CalibrationStep() override { return uint8_t(r_.Byte() % 3); }
    CCalibrate& Calibration() override { return cal_; }
    void Reset(uint8_t) override { resets++; }
    uint32_t FindPlaylistEntry(const char* name) override {
        Check(name);
        return r_.Byte() & 1 ? r_.Word() : 0;
    }
    uint32_t InsertPlaylistEntry(const char* name, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                 uint32_t, bool* full) override {
        Check(name);
        *full = r_.Byte() & 1;
        return r_.Byte() & 1 ? r_.Word() : 0;
    }
    bool RemovePlaylistEntry(const char* name, uint32_t, bool) override { return Check(name), r_.Byte() & 1; }
    bool MovePlaylistEntry(const char* name, uint32_t, uint8_t) override { return Check(name), r_.Byte() & 1; }
    bool ScheduleRunning() override { return r_.Byte() & 1; }
    bool RunSchedule(const char* name) override { return Check(name), r_.Byte() & 1; }
    bool SetDimming(bool, uint8_t) override { return r_.Byte() & 1; }
    uint8_t ClockSource() override { return uint8_t(r_.Byte() % 6); }
    bool CardPresent() override { return r_.Byte() & 1; }
    long CardRead(const char*, uint8_t* buffer, size_t max) override {
        long n = long(r_.Byte() % 64) - 2;
        if (n > 0 && size_t(n) <= max) std::memset(buffer, 'S', size_t(n));
        return n;
    }
    bool FormatCard() override { return r_.Byte() & 1; }
    int resets = 0;

private:
    static void Check(const char* name) {
        if (std::strlen(name) > CPlrCommands::kNameBytes) std::abort();
    }
    Reader& r_;
    CCalibrate cal_;
    std::string name_;
};

}  // namespace

// The login settings the application layer (whose real-time data entry the
// commands write through) reads.
CZ5Enet g_Enet;
// The HTTP client that setting holds reads the diagnostics database.
CNotifications g_DiagDB;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseFlashFolder("plr_commands");
    InitBuffers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::EmptyFlashFolder();
    fuzzsupport::PowerOnFlash(kFlashBytes);
    for (const char* n : {"A.Z5M", "B.FNT", "TIMER.XML", "PLAYLIST.XML"})
        mon_tfsadd(n, "", "", reinterpret_cast<const unsigned char*>("x"), 1);
    {
        Reader r{data, size};
        FuzzOutlets out(r);
        CPlrCommands cmds(&out);
        while (r.left) {
            uint8_t sub = kSubs[r.Byte() % sizeof kSubs];
            uint32_t len = 2 + r.Word() % 300;
            // An exact copy, so a read past the request is caught.
            std::vector<uint8_t> cmd(len);
            cmd[0] = 0x80;
            cmd[1] = sub;
            for (uint32_t i = 2; i < len; i++) cmd[i] = uint8_t(r.Byte());
            uint8_t reply[CPlrCommands::kMaxReply];
            bool reset = false;
            uint32_t got = cmds.Handle(cmd.data(), len, reply, &reset);
            uint32_t want = sub == 7 ? 16 : sub == 23 ? 128 : 8;
            if (got != want || reply[0] != 0x80 || reply[1] != sub) std::abort();
            if (reset) cmds.ResetSign();
        }
    }
    sim::monitor::power_off();
    return 0;
}
