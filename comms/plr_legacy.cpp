/*
 * Carries out the older one-byte commands. Handle picks a method by the first byte; the method
 * reads its fields with At, so missing bytes count as 0, acts on g_Peripheral or the outlets, and
 * answers through the sender it was given. Most answers are eight bytes made by Short, while the
 * status reply is laid out by legacy::BuildStatus. Changes meant to outlast a restart are followed
 * by a write of the system or config file.
 */
#include "comms/plr_legacy.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "comms/file_transfer.h"
#include "comms/plr_application_layer.h"
#include "display/display_modes.h"
#include "hw/byteorder.h"
#include "hw/tfs_header.h"
#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "platform/monitor.h"

namespace {

// The request's first byte. These numbers are separate from the sub-commands in plr_commands.cpp:
// 15 blanks the sign here but sets the time there.
enum : uint8_t {
    kGetStatus = 2,
    kSendBlock = 3,
    kReceiveBlock = 4,
    kSendMessage = 5,
    kRunMessage = 6,
    kStopMessage = 7,
    kRetrieveMessage = 8,
    kMessageList = 9,
    kRemoveMessage = 10,
    kSendSchedule = 11,
    kRunSchedule = 12,
    kStopSchedule = 13,
    kSetDimming = 14,
    kBlankSign = 15,
    kSetTime = 16,
    kTestPattern = 17,
    kResetSign = 18,
    kSetCounter = 21,
    kRealTimeData = 22,
    kSendGraphic = 26,
    kGraphicList = 27,
    kRemoveGraphic = 30,
    kSetAddress = 31,
    kTemperatureOffset = 32,
    kClockSource = 34,
    kStartCounter = 35,
    kStopCounter = 36,
    kRetrieveGraphic = 37,
};

// Accepted without an answer.
constexpr uint8_t kSilent[] = {1, 19, 20, 23, 24, 25, 28};

// One bit for each of three counters, counter 1 in bit 0.
constexpr uint8_t kCounterBits = 0x07;
constexpr uint8_t kCountDown = 0x02;
// Where the real-time text starts in its request.
constexpr uint32_t kRtdHeader = 24;
// The range in which the data link accepts a unit's own address.
constexpr uint8_t kLowestAddress = 1, kHighestAddress = 240;

// A request's byte, 0 past its end: a short request reads as zeros, never
// as whatever the buffer held before.
uint8_t At(const uint8_t* cmd, uint32_t length, uint32_t i) { return i < length ? cmd[i] : 0; }
// Each byte is checked on its own, so a request that ends between the two gives the low byte with
// a high byte of 0.
uint16_t Le16(const uint8_t* cmd, uint32_t length, uint32_t i) {
    return uint16_t(At(cmd, length, i) | At(cmd, length, i + 1) << 8);
}
uint32_t Le32(const uint8_t* cmd, uint32_t length, uint32_t i) {
    return uint32_t(Le16(cmd, length, i)) | uint32_t(Le16(cmd, length, i + 2)) << 16;
}

// Case matters here: a file named "A.osc" does not match ".OSC".
bool EndsWith(const char* s, const char* tail) {
    std::size_t n = std::strlen(s), t = std::strlen(tail);
    return n >= t && std::strcmp(s + n - t, tail) == 0;
}

// The name of the first ".OSC" file in flash, "" when none.
std::string FirstOldSchedule() {
    // With several such files, the first one in the order of the flash walk is taken.
    for (tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h))
        if (EndsWith(tfs::name(h), ".OSC")) return tfs::name(h);
    return "";
}

}  // namespace

// Images without the global objects keep the stand-alone outlets.
__attribute__((weak)) CLegacyOutlets* BoardLegacyOutlets() { return nullptr; }

void CLegacyOutlets::Restart() { mon_restart(1); }
void CLegacyOutlets::EnableWatchdog(int value) { mon_enawatchdog(value); }

namespace legacy {

// Stops at a NUL, after max bytes or at the end of the request. An offset past the end gives an
// empty name.
std::string NameAt(const uint8_t* cmd, uint32_t length, uint32_t offset, uint32_t max) {
    std::string n;
    for (uint32_t i = offset; i < length && i - offset < max && cmd[i]; i++) n += char(cmd[i]);
    return n;
}

uint8_t DimmingPercent(uint8_t level) {
    // Multiplies by about 5/3, as 43692 / 65536 is just over 2/3: level 30 gives 30 + 20 = 50 and
    // level 60 gives 60 + 40 = 100. The factor is slightly above 2/3 so that multiples of three do
    // not come out one too low.
    uint8_t p = uint8_t(level + (uint32_t(level) * 43692 >> 16));
    // Level 63 gives 63 + 42 = 105, which is cut to 100. Level 0 becomes 1, so this function never
    // returns 0.
    if (p > 100) p = 100;
    return p == 0 ? 1 : p;
}

// The fields are second, minute, hour, day, month from 0 and years since 1900. Years before 1970
// are refused.
bool ValidTime(const uint8_t f[6]) {
    static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f[0] > 59 || f[1] > 59 || f[2] > 23 || f[4] > 11 || f[5] < 70) return false;
    unsigned year = 1900u + f[5];
    // The full Gregorian rule: 2000 is a leap year, but 2100, which a year byte of 200 can reach,
    // is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month was checked above, before it is used as an index here.
    unsigned days = kDays[f[4]] + (f[4] == 1 && leap ? 1 : 0);
    return f[3] >= 1 && f[3] <= days;
}

// The reply buffer must hold kStatusReply bytes. It is cleared first, so unused bytes and the
// space behind short names read as zeros.
void BuildStatus(const StatusFields& f, uint8_t* r) {
    std::memset(r, 0, CLegacyCommands::kStatusReply);
    r[0] = kGetStatus;
    // At most 19 characters, which leaves byte 20 as a closing zero.
    std::memcpy(r + 1, f.signName.data(), f.signName.size() < 19 ? f.signName.size() : 19);
    r[21] = 3;
    r[22] = 2;
    std::memcpy(r + 27, f.time, 6);
    std::memcpy(r + 33, f.time, 6);
    bo::put_le16(r + 39, uint16_t(f.fahrenheit));
    r[41] = f.automatic ? 1 : 0;
    // Turns percent into a level of about two thirds, made even and held to 63: 50 gives 33, then
    // 32, and 100 gives 66, then 63.
    uint32_t level = (uint32_t(f.brightness) * 21846 / 32768) & ~1u;
    r[42] = uint8_t(level > 63 ? 63 : level);
    const std::string& m = f.shownMessage;
    // Names of 4 to 21 characters lose their last four, so "HELLO.OMS" is sent as "HELLO". Longer
    // names are cut to 17 characters in any case. Without a message, the flag and the name stay
    // zero.
    if (!m.empty()) {
        r[43] = 1;
        // The name without its extension, as the older hosts name messages.
        std::size_t n = m.size() >= 4 && m.size() <= 21 ? m.size() - 4 : m.size();
        std::memcpy(r + 44, m.data(), n < 17 ? n : 17);
    }
    r[61] = f.scheduleRunning ? 1 : 0;
    // The name is sent up to its first dot; with no dot, substr takes all of it.
    std::size_t dot = f.oldSchedule.find('.');
    std::string s = f.oldSchedule.substr(0, dot);
    std::memcpy(r + 62, s.data(), s.size() < 17 ? s.size() : 17);
    bo::put_le32(r + 81, 15360);
    r[102] = 3;
    bo::put_le16(r + 103, f.height);
    bo::put_le16(r + 105, f.width);
    r[109] = 2;
    bo::put_le16(r + 113, uint16_t(f.temperatureOffset));
}

}  // namespace legacy

CLegacyCommands::CLegacyCommands(CFileTransfer* files, CLegacyOutlets* outlets) : m_files(files) {
    SetOutlets(outlets);
}

CLegacyCommands::~CLegacyCommands() { Abandon(); }

// Falls back to the board's outlets and then to a shared stand-alone object, so m_outlets is never
// null after this.
void CLegacyCommands::SetOutlets(CLegacyOutlets* outlets) {
    static CLegacyOutlets standalone;
    if (!outlets) outlets = BoardLegacyOutlets();
    m_outlets = outlets ? outlets : &standalone;
}

// With no sender the reply is dropped, while the command itself has still been carried out.
void CLegacyCommands::Send(Sender to, const uint8_t* reply, uint32_t n) {
    if (to) to->SendData(const_cast<uint8_t*>(reply), n);
}

// The common answer: the command, its status and six zero bytes.
void CLegacyCommands::Short(Sender to, uint8_t cmd, uint8_t status) {
    uint8_t r[8] = {cmd, status, 0, 0, 0, 0, 0, 0};
    Send(to, r, sizeof r);
}

// An empty request is treated as command 0, which gets the eight zero bytes of the default case.
void CLegacyCommands::Handle(const uint8_t* cmd, uint32_t length, CProtocol* to) {
    uint8_t c = length ? cmd[0] : 0;
    for (uint8_t s : kSilent)
        if (s == c) return;
    switch (c) {
        case kGetStatus: return Status(to);
        case kSendBlock: return SendBlock(cmd, length, to);
        case kReceiveBlock: return ReceiveBlock(cmd, length, to);
        case kSendMessage: return SendFile(cmd, length, to, ".OMS");
        case kRunMessage: return RunMessage(cmd, length, to);
        case kStopMessage: return StopMessage(cmd, length, to);
        case kRetrieveMessage: return RetrieveFile(cmd, length, to, ".OMS");
        case kMessageList:
        case kGraphicList: return List(c, to);
        case kRemoveMessage: return RemoveMessage(cmd, length, to);
        case kSendSchedule: return SendFile(cmd, length, to, ".OSC");
        case kRunSchedule: return RunSchedule(to);
        case kStopSchedule: return StopSchedule(to);
        case kSetDimming: return SetDimming(cmd, length, to);
        case kBlankSign: return BlankSign(to);
        case kSetTime: return SetTime(cmd, length, to);
        case kTestPattern: return TestPattern(cmd, length, to);
        case kResetSign: return ResetSign(cmd, length, to);
        case kSetCounter: return SetCounter(cmd, length, to);
        case kRealTimeData: return RealTimeData(cmd, length, to);
        case kSendGraphic: return SendFile(cmd, length, to, ".OGR");
        case kRemoveGraphic: return RemoveGraphic(cmd, length, to);
        case kSetAddress: return SetAddress(cmd, length, to);
        case kTemperatureOffset: return SetTemperatureOffset(cmd, length, to);
        case kClockSource: return SetClockSource(cmd, length, to);
        case kStartCounter: return StartStopCounters(cmd, length, to, true);
        case kStopCounter: return StartStopCounters(cmd, length, to, false);
        case kRetrieveGraphic: return RetrieveFile(cmd, length, to, ".OGR");
        default: {
            // Not a legacy command: the unsupported reply.
            uint8_t r[8] = {};
            Send(to, r, sizeof r);
        }
    }
}

void CLegacyCommands::Status(Sender to) {
    legacy::StatusFields f;
    f.signName = m_outlets->SignName();
    f.shownMessage = m_outlets->ShownMessageName();
    f.oldSchedule = FirstOldSchedule();
    struct tm t = {};
    g_Peripheral.Clock().GetLocalTime(&t);
    // The same order in which SetTime takes its fields. The year is sent as years since 1900, so
    // it fits a byte until 2155.
    const int fields[6] = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year};
    for (int i = 0; i < 6; i++) f.time[i] = uint8_t(fields[i]);
    f.fahrenheit = int16_t(g_Peripheral.Temperature().GetFahrenheitTemp());
    f.temperatureOffset = int16_t(g_Peripheral.Temperature().GetTemperatureOffset());
    CLight& light = g_Peripheral.Light();
    f.automatic = light.GetMode() != 0;
    f.brightness = light.GetSignBrightness();
    f.scheduleRunning = m_outlets->ScheduleRunning();
    f.height = m_outlets->SignHeight();
    f.width = m_outlets->SignWidth();
    uint8_t r[kStatusReply];
    legacy::BuildStatus(f, r);
    Send(to, r, sizeof r);
}

// The name starts at byte 2 and comes without an extension: ".OMS" is tried first, then ".Z5M". If
// either is already in the playlist the answer is done, and the new mode and play count are not
// applied.
void CLegacyCommands::RunMessage(const uint8_t* cmd, uint32_t length, Sender to) {
    std::string name = legacy::NameAt(cmd, length, 2);
    uint8_t plays = At(cmd, length, 19), mode = At(cmd, length, 20);
    bool ok = false;
    if (!name.empty() && FileNameAllowed(name.c_str())) {
        // A message already playing is not added a second time.
        for (const std::string& n : m_outlets->PlaylistNames())
            if (n == name + ".OMS" || n == name + ".Z5M") ok = true;
        if (!ok)
            ok = m_outlets->InsertMessage(name + ".OMS", mode, plays) ||
                 m_outlets->InsertMessage(name + ".Z5M", mode, plays);
    }
    Short(to, kRunMessage, ok ? kDone : kFailed);
}

void CLegacyCommands::StopMessage(const uint8_t* cmd, uint32_t length, Sender to) {
    std::string name = legacy::NameAt(cmd, length, 2);
    // The ".Z5M" name is tried only when no ".OMS" entry was removed, so one request takes out one
    // of the two at most.
    bool ok = !name.empty() && (m_outlets->RemoveMessage(name + ".OMS") || m_outlets->RemoveMessage(name + ".Z5M"));
    Short(to, kStopMessage, ok ? kDone : kFailed);
}

// The request's bytes are not consulted for a name; the first ".OSC" file in flash is the
// schedule. The system file is written only when it starts, whereas CPlrCommands::RunSchedule
// writes it either way.
void CLegacyCommands::RunSchedule(Sender to) {
    std::string name = FirstOldSchedule();
    bool ok = !name.empty() && m_outlets->RunOldSchedule(name);
    if (ok) m_outlets->WriteSystemFile();
    Short(to, kRunSchedule, ok ? kDone : kFailed);
}

// Answers done when no schedule runs, without writing the file.
void CLegacyCommands::StopSchedule(Sender to) {
    uint8_t st = kDone;
    if (m_outlets->ScheduleRunning()) {
        if (m_outlets->StopSchedule())
            m_outlets->WriteSystemFile();
        else
            st = kFailed;
    }
    Short(to, kStopSchedule, st);
}

// The level is converted to percent before it reaches the light. A refused setting is answered
// with kRange and not stored.
void CLegacyCommands::SetDimming(const uint8_t* cmd, uint32_t length, Sender to) {
    bool automatic = At(cmd, length, 1) != 0;
    uint8_t percent = legacy::DimmingPercent(At(cmd, length, 2));
    bool ok = g_Peripheral.Light().SetMode(automatic, percent, false);
    if (ok) m_outlets->WriteSystemFile();
    Short(to, kSetDimming, ok ? kDone : kRange);
}

// The playlist is cleared in any case; the system file is written only if a schedule had to be
// stopped.
void CLegacyCommands::BlankSign(Sender to) {
    m_outlets->ClearPlaylist();
    if (m_outlets->ScheduleRunning()) {
        m_outlets->StopSchedule();
        m_outlets->WriteSystemFile();
    }
    Short(to, kBlankSign, kDone);
}

void CLegacyCommands::SetTime(const uint8_t* cmd, uint32_t length, Sender to) {
    uint8_t f[6];
    // Missing bytes read as 0. A request that ends before the day therefore gives day 0, which
    // ValidTime refuses.
    for (int i = 0; i < 6; i++) f[i] = At(cmd, length, uint32_t(2 + i));
    // A field out of range would move the clock to some other date.
    if (!legacy::ValidTime(f)) return Short(to, kSetTime, kFailed);
    struct tm t = {};
    t.tm_sec = f[0];
    t.tm_min = f[1];
    t.tm_hour = f[2];
    t.tm_mday = f[3];
    t.tm_mon = f[4];
    t.tm_year = f[5];
    // The weekday from the date (`dow`), and the day of the year.
    const unsigned year = 1900u + unsigned(t.tm_year), month = unsigned(t.tm_mon) + 1u, mday = unsigned(t.tm_mday);
    t.tm_wday = dow(year, month, mday);
    // The difference of two day numbers, so 1 January is 0 and 1 March of a leap year is 60.
    t.tm_yday = int(ymd_to_scalar(year, month, mday) - ymd_to_scalar(year, 1, 1));
    g_Peripheral.Clock().SetLTime(&t);
    Short(to, kSetTime, kDone);
}

// Pattern 0 returns to the normal display. Others are numbered from 1 in the request and from 0
// for the display, so 1 selects pattern 0.
void CLegacyCommands::TestPattern(const uint8_t* cmd, uint32_t length, Sender to) {
    uint8_t pattern = At(cmd, length, 1);
    if (pattern == 0)
        m_outlets->SetDisplayMode(DISPLAY_MODE_NORMAL, 0, 0);
    else
        m_outlets->SetDisplayMode(DISPLAY_MODE_TEST_PATTERN, uint8_t(pattern - 1), 0);
    Short(to, kTestPattern, kDone);
}

// A non-zero byte 2 clears the sign before the restart. SYSTEM.XML goes as well, while
// CPlrCommands::ResetDisplay tries to keep it. A zero byte restarts with the files untouched.
void CLegacyCommands::ResetSign(const uint8_t* cmd, uint32_t length, Sender to) {
    if (At(cmd, length, 2) != 0) {
        Abandon();
        m_outlets->ClearPlaylist();
        m_outlets->StopSchedule();
        mon_tfsunlink("SYSTEM.XML");
        mon_tfsunlink("TIMER.XML");
        static const char* const kKinds[] = {".OGR", ".OMS", ".Z5M", ".Z5S", ".FNT", ".OSC"};
        // Deleting while walking would lose the place: names first.
        std::vector<std::string> doomed;
        for (tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h))
            for (const char* k : kKinds)
                if (EndsWith(tfs::name(h), k)) doomed.emplace_back(tfs::name(h));
        for (const std::string& n : doomed) mon_tfsunlink(n.c_str());
    }
    // Sent before the restart, as nothing can be answered after it.
    Short(to, kResetSign, kDone);
    m_outlets->Restart();
}

// The answer goes out first and says done whatever the fields hold; later steps have no way to
// report a failure.
void CLegacyCommands::SetCounter(const uint8_t* cmd, uint32_t length, Sender to) {
    Short(to, kSetCounter, kDone);
    LegacyCounterSetup s;
    uint8_t select = At(cmd, length, 1);
    // The request selects by bit value: 1, 2 and 4 mean counters 1, 2 and 3, and other values fall
    // back to counter 1.
    s.counter = select == 2 ? 2 : select == 4 ? 3 : 1;
    uint8_t flags = At(cmd, length, 2);
    // Bytes 3 and 7 act as yes or no and are added to the flags as bits 0x10 and 0x20.
    s.format = uint8_t(flags | (At(cmd, length, 3) ? 0x10 : 0) | (At(cmd, length, 7) ? 0x20 : 0));
    s.endAction = At(cmd, length, 4);
    s.field = Le16(cmd, length, 5);
    std::string name = legacy::NameAt(cmd, length, 8);
    s.start = Le32(cmd, length, 25);
    s.end = Le32(cmd, length, 29);
    uint8_t step = At(cmd, length, 33);
    // The step arrives without a sign and the direction comes from the flags: step 5 with bit 0x02
    // set becomes -5.
    s.step = (flags & kCountDown) ? -int32_t(step) : int32_t(step);
    s.interval = Le16(cmd, length, 34);
    // Only these two end actions use a message, so for others the name in the request is ignored.
    if (s.endAction == LegacyCounterSetup::kMessage || s.endAction == LegacyCounterSetup::kReplacePlaylist)
        s.message = name + ".OMS";

    // The counter is taken out of the running mask, and its activation time set to 0, before the
    // new setup is handed over. Counter 3 has bit 1 << 2 = 0x04.
    uint32_t bit = 1u << (s.counter - 1);
    g_Peripheral.SetCounterRunningMask(g_Peripheral.GetCounterRunningMask() & ~bit);
    m_outlets->WriteSystemFile();
    // The pointer is tested because Counter can return null.
    if (CCounter* c = g_Peripheral.Counter(s.counter - 1u)) c->SetActivationTime(0);
    m_outlets->SetCounterSchedule(s);
}

void CLegacyCommands::RealTimeData(const uint8_t* cmd, uint32_t length, Sender to) {
    // The length is compared with the header size before the subtraction below, which would
    // otherwise wrap for a short request. A 30-byte request may carry 6 bytes of text; a count of
    // 7 fails and nothing is written.
    uint16_t offset = Le16(cmd, length, 10), n = Le16(cmd, length, 12);
    // The text is what the request carries: never more.
    bool ok =
        length >= kRtdHeader && n <= length - kRtdHeader &&
        CPlrApplicationLayer::WriteToRTDBuffer(offset, reinterpret_cast<const char*>(cmd + kRtdHeader), n, true) != 0;
    Short(to, kRealTimeData, ok ? kDone : kFailed);
}

void CLegacyCommands::SetAddress(const uint8_t* cmd, uint32_t length, Sender to) {
    uint8_t a = At(cmd, length, 2);
    // 0 hands the address back to the switch and 255 is the recovery
    // address: neither is a host's to set.
    if (a < kLowestAddress || a > kHighestAddress) return Short(to, kSetAddress, kFailed);
    // Set first and then written, so the config file is saved after the change.
    g_Peripheral.Address().SetConfiguredAddress(a);
    m_outlets->WriteConfigFile();
    Short(to, kSetAddress, kDone);
}

void CLegacyCommands::SetTemperatureOffset(const uint8_t* cmd, uint32_t length, Sender to) {
    // The offset is signed: 0xFFFB is read as -5.
    g_Peripheral.Temperature().SetTemperatureOffset(int16_t(Le16(cmd, length, 2)));
    Short(to, kTemperatureOffset, kDone);
    m_outlets->WriteConfigFile();
}

void CLegacyCommands::SetClockSource(const uint8_t* cmd, uint32_t length, Sender to) {
    // The source is in byte 3 and is passed on without a range check here.
    g_Peripheral.Clock().SetClockSource(At(cmd, length, 3));
    m_outlets->WriteConfigFile();
    Short(to, kClockSource, kDone);
}

// Bits outside the three counters are dropped. If none are left, neither the mask nor the system
// file is touched, and the answer is still done.
void CLegacyCommands::StartStopCounters(const uint8_t* cmd, uint32_t length, Sender to, bool start) {
    uint8_t bits = At(cmd, length, 1) & kCounterBits;
    if (bits) {
        uint32_t mask = g_Peripheral.GetCounterRunningMask();
        // The other counters keep their state: from a mask of 0x07, stopping 0x02 leaves 0x05.
        mask = start ? mask | bits : mask & ~uint32_t(bits);
        g_Peripheral.SetCounterRunningMask(mask);
        m_outlets->WriteSystemFile();
    }
    Short(to, start ? kStartCounter : kStopCounter, kDone);
}
