/*
 * Carries out one sign command at a time. Handle clears the reply, checks the request against the
 * least length its sub-command needs, then calls a handler that reads fields at fixed offsets and
 * works the sign through the outlets object. The handler's status goes into reply byte 2. Handlers
 * that take no length argument rely on that length check, so they must not be called before it. A
 * reset is only prepared here: the caller sends the reply first and then calls ResetSign.
 */
#include "comms/plr_commands.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comms/plr_application_layer.h"
#include "diagnostics/records/calibrate.h"
#include "display/display_modes.h"
#include "hw/byteorder.h"
#include "hw/monitor.h"
#include "hw/tfs_header.h"
#include "platform/buffers.h"
#include "platform/monitor.h"

using St = CPlrApplicationLayer::Status;

namespace {

// The request's second byte, echoed as the second byte of the reply.
enum Sub : uint8_t {
    kAddToPlaylist = 7,
    kRemoveFromPlaylist = 8,
    kMovePlaylistEntry = 9,
    kBlankDisplay = 10,
    kResetDisplay = 11,
    kRunSchedule = 12,
    kStopSchedule = 13,
    kSetDimming = 14,
    kSetTime = 15,
    kSetDisplayMode = 16,
    kSendRealTimeData = 17,
    kSelectFrame = 22,
    kRunningMessageName = 23,
    kCursorControl = 27,
    kManualCalibration = 28,
    kFileCalibration = 29,
};

// The bytes each request needs for its fixed fields; a shorter one is malformed.
struct Layout {
    uint8_t sub;
    uint32_t minimum;
};
// Each minimum is one more than the highest fixed byte its handler reads: adding to the playlist
// reads up to cmd[122], so it needs 123. A handler that reads a further byte needs its minimum
// raised here. A sub-command without an entry is answered as malformed, even if the switch in
// Handle has a case for it.
constexpr Layout kLayouts[] = {
    {kAddToPlaylist, 123},    {kRemoveFromPlaylist, 117}, {kMovePlaylistEntry, 118},
    {kBlankDisplay, 2},       {kResetDisplay, 4},         {kRunSchedule, 3},
    {kStopSchedule, 2},       {kSetDimming, 4},           {kSetTime, 7},
    {kSetDisplayMode, 4},     {kSendRealTimeData, 25},    {kSelectFrame, 6},
    {kRunningMessageName, 2}, {kCursorControl, 15},       {kManualCalibration, 7},
    {kFileCalibration, 4},
};

constexpr uint8_t kFindByName = 0x04;
constexpr uint8_t kDeleteWithEntry = 1;
constexpr uint8_t kShadowOnly = 0x01;
// Equal to the minimum length of the real-time data request, so length - kTextOffset cannot wrap
// below zero once Handle has checked the request.
constexpr uint32_t kTextOffset = 25;
constexpr uint8_t kGpsClock = 4;
// Set time's answer while the GPS receiver keeps the time.
constexpr uint8_t kClockHeld = 11;
constexpr uint8_t kProtocolSource = 1;
constexpr uint8_t kCalibrationShown = 2;
// The save mask covers both bits, so either one saves. 0x00 takes new values without saving, 0x10
// saves without taking new values, and 0x20 does both.
constexpr uint8_t kNoCalibration = 0x10, kSaveCalibration = 0x30;
// Event log type of a calibration file that cannot be loaded.
constexpr uint8_t kLogCalibration = 3;
constexpr uint8_t kClearMessages = 0x01, kClearFonts = 0x02;
// The outlet's SelectFrame result that is answered with kNoFrame; other non-zero results are
// answered with kFailed.
constexpr int kSelectNoFrame = 2;
constexpr uint32_t kRunningReply = 128, kAddReply = 16, kShortReply = 8;

// The name at offset: up to its NUL, at most max bytes and never past the
// request. out has room for max + 1.
void NameAt(const uint8_t* cmd, uint32_t length, uint32_t offset, uint32_t max, char* out) {
    uint32_t n = 0;
    // The bounds are tested before the byte is read. An offset at or past the end of the request
    // gives an empty name.
    while (offset + n < length && n < max && cmd[offset + n]) {
        out[n] = char(cmd[offset + n]);
        n++;
    }
    out[n] = '\0';
}

// Compares without regard to case. The length test comes first, as name + n - t would point before
// a name shorter than the tail.
bool EndsWith(const char* name, const char* tail) {
    std::size_t n = std::strlen(name), t = std::strlen(tail);
    return n >= t && strcasecmp(name + n - t, tail) == 0;
}

// The low four bits must equal one of the four channel values; the upper bits carry the
// calibration flags and are not looked at.
bool ValidChannel(uint8_t flags) {
    uint8_t ch = flags & 0x0F;
    return ch == CCalibrate::kIntensity || ch == CCalibrate::kRed || ch == CCalibrate::kGreen ||
           ch == CCalibrate::kBlue;
}

}  // namespace

// Images without the global objects keep the stand-alone outlets.
__attribute__((weak)) CCommandOutlets* BoardCommandOutlets() { return nullptr; }

CCalibrate& CCommandOutlets::Calibration() {
    static CCalibrate standalone;
    return standalone;
}

// Waits 50 ThreadX timer ticks before leaving the application. The reset code is ignored in this
// implementation.
void CCommandOutlets::Reset(uint8_t) {
    tx_thread_sleep(50);
    mon_appexit(0);
}

// Chooses the caller's outlets, then the board's, then a shared stand-alone object. The result is
// never null, which is why the handlers use m_outlets without testing it.
CCommandOutlets* ResolveCommandOutlets(CCommandOutlets* given) {
    static CCommandOutlets standalone;
    if (!given) given = BoardCommandOutlets();
    return given ? given : &standalone;
}

void CPlrCommands::SetOutlets(CCommandOutlets* outlets) { m_outlets = ResolveCommandOutlets(outlets); }

// The reply buffer must hold kMaxReply bytes however short the answer is, because all of it is
// cleared. The length returned is 128 for the running message name, 16 for an addition to the
// playlist and 8 for the rest, malformed requests included.
uint32_t CPlrCommands::Handle(const uint8_t* cmd, uint32_t length, uint8_t* reply, bool* reset) {
    *reset = false;
    // A request of fewer than two bytes counts as sub-command 0, which has no layout and so ends
    // as malformed.
    uint8_t sub = length >= 2 ? cmd[1] : 0;
    // Fields that a handler leaves unwritten reach the host as zeros; RunningMessageName depends
    // on this when nothing is running.
    std::memset(reply, 0, kMaxReply);
    reply[0] = CPlrApplicationLayer::kExtended;
    reply[1] = sub;
    uint32_t size = sub == kAddToPlaylist ? kAddReply : kShortReply;
    uint32_t minimum = 0;
    for (const Layout& l : kLayouts)
        if (l.sub == sub) minimum = l.minimum;
    if (minimum == 0 || length < minimum) {
        reply[2] = St::kMalformed;
        return size;
    }
    uint8_t st = St::kMalformed;
    switch (sub) {
        // The entry's id goes into bytes 3 to 6, low byte first. It stays 0 when the handler
        // returns before it has one, as it does when busy.
        case kAddToPlaylist: {
            uint32_t id = 0;
            st = AddToPlaylist(cmd, &id);
            bo::put_le32(reply, 3, id);
            break;
        }
        case kRemoveFromPlaylist: st = RemoveFromPlaylist(cmd); break;
        case kMovePlaylistEntry: st = MovePlaylistEntry(cmd); break;
        case kBlankDisplay: st = BlankDisplay(); break;
        case kResetDisplay: st = ResetDisplay(cmd, reset); break;
        case kRunSchedule: st = RunSchedule(cmd, length); break;
        case kStopSchedule: st = StopSchedule(); break;
        case kSetDimming: st = SetDimming(cmd); break;
        case kSetTime: st = SetTime(cmd); break;
        case kSetDisplayMode: st = SetDisplayMode(cmd); break;
        case kSendRealTimeData: st = SendRealTimeData(cmd, length); break;
        case kSelectFrame: st = SelectFrame(cmd, length); break;
        // Returns directly, since this handler writes its own status and has a longer reply.
        case kRunningMessageName: return RunningMessageName(reply);
        case kCursorControl: st = CursorControl(cmd); break;
        case kManualCalibration: st = ManualCalibration(cmd); break;
        case kFileCalibration: st = FileCalibration(cmd, length); break;
        default: break;
    }
    reply[2] = st;
    return size;
}

// With the find flag set, an entry that already has this name is reported by its id and nothing is
// inserted. Without the flag, or when no such entry exists, a new one is inserted.
uint8_t CPlrCommands::AddToPlaylist(const uint8_t* cmd, uint32_t* id) {
    char name[kNameBytes + 1];
    // The end passed is that of the name field, 3 + 110 = 113, not that of the request, so a name
    // that fills its field without a NUL does not run on into the fields behind it.
    NameAt(cmd, 3 + kNameBytes, 3, kNameBytes, name);
    const uint8_t flags = cmd[2];
    const bool busy = m_outlets->Busy();
    if (flags & kFindByName) {
        if (uint32_t found = m_outlets->FindPlaylistEntry(name)) {
            if (busy) return St::kBusy;
            *id = found;
            return St::kDone;
        }
    }
    if (busy) return St::kBusy;
    // The number at byte 114 is read high byte first, unlike the id in the reply. An id of 0 means
    // that nothing was inserted, and full then tells a refusal by the playlist from other
    // failures.
    bool full = false;
    *id = m_outlets->InsertPlaylistEntry(name, flags, cmd[121], cmd[118], cmd[120], cmd[119], cmd[113], cmd[122],
                                         bo::get_be32(cmd, 114), &full);
    if (*id) return St::kDone;
    return full ? St::kPlaylistRefused : St::kFailed;
}

// Mode 0 removes the playlist entry and mode 1 also sets the delete argument; higher modes are
// malformed. Busy is tested first, so a bad mode sent to a busy sign is answered as busy.
uint8_t CPlrCommands::RemoveFromPlaylist(const uint8_t* cmd) {
    if (m_outlets->Busy()) return St::kBusy;
    const uint8_t mode = cmd[2];
    if (mode > kDeleteWithEntry) return St::kMalformed;
    char name[kNameBytes + 1];
    NameAt(cmd, 3 + kNameBytes, 3, kNameBytes, name);
    return m_outlets->RemovePlaylistEntry(name, bo::get_le32(cmd, 113), mode == kDeleteWithEntry) ? St::kDone
                                                                                                  : St::kFailed;
}

uint8_t CPlrCommands::MovePlaylistEntry(const uint8_t* cmd) {
    if (m_outlets->Busy()) return St::kBusy;
    if (cmd[2] != 0) return St::kMalformed;
    char name[kNameBytes + 1];
    NameAt(cmd, 3 + kNameBytes, 3, kNameBytes, name);
    return m_outlets->MovePlaylistEntry(name, bo::get_be32(cmd, 113), cmd[117]) ? St::kDone : St::kFailed;
}

// The system file is rewritten only when a schedule was running, as clearing the playlist alone
// does not cause a write here.
uint8_t CPlrCommands::BlankDisplay() {
    if (m_outlets->Busy()) return St::kBusy;
    m_outlets->ClearPlaylist();
    if (m_outlets->ScheduleRunning()) {
        m_outlets->StopSchedule();
        m_outlets->WriteSystemFile();
    }
    return St::kDone;
}

// Flags of 0 ask for a plain restart. Other values clear the sign first: a card is formatted
// whatever bits are set, while without a card the bits choose which flash files go.
uint8_t CPlrCommands::ResetDisplay(const uint8_t* cmd, bool* reset) {
    if (m_outlets->Busy()) return St::kBusy;
    // Kept until ResetSign hands it to the outlets, after the reply has been sent.
    m_resetCode = cmd[2];
    const uint8_t flags = cmd[3];
    uint8_t st = St::kDone;
    if (flags == 0) {
        if (m_outlets->CardPresent()) m_outlets->FlushCard();
    } else {
        // The playlist and the schedule are ended before the files they may use are removed.
        m_outlets->ClearPlaylist();
        m_outlets->StopSchedule();
        if (m_outlets->CardPresent()) {
            // The host hears that the card could not be formatted; the sign
            // restarts all the same.
            if (!KeepSystemFileAndFormat()) st = St::kNoRoom;
        } else {
            ClearFlash(flags);
        }
    }
    *reset = true;
    return st;
}

bool CPlrCommands::KeepSystemFileAndFormat() {
    // The card's SYSTEM.XML survives the format in flash.
    uint8_t* buffer = GetBuffer1();
    // At most 1,048,576 bytes are read. A negative result means there is nothing to keep, and the
    // format goes ahead all the same; a result of 0 is still stored, as an empty file.
    long n = m_outlets->CardRead("SYSTEM.XML", buffer, kCardSystemFileMax);
    if (n >= 0) {
        char info[24];
        std::snprintf(info, sizeof info, "%ld", n);
        mon_tfsadd("SYSTEM.XML", info, "", buffer, int(n));
    }
    // Gives the shared buffer back whether or not the file was read; each GetBuffer1 needs its
    // PutBuffer1.
    PutBuffer1();
    return m_outlets->FormatCard();
}

// TIMER.XML goes whatever the flags. Bit 0x01 adds the playlist, messages, schedules and graphics
// listed below, and bit 0x02 the fonts, so 0x02 alone removes TIMER.XML and the .FNT files.
void CPlrCommands::ClearFlash(uint8_t flags) {
    mon_tfsunlink("TIMER.XML");
    static const char* const kMessages[] = {".Z5M", ".Z5S", ".OGR", ".OMS", ".OSC"};
    // Gathered first: the next header is not to be asked for after its
    // predecessor went.
    std::vector<std::string> doomed;
    for (tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h)) {
        const char* name = tfs::name(h);
        bool go = false;
        if (flags & kClearMessages) {
            // The playlist's name must match exactly, while the extensions match in either case.
            go = std::strcmp(name, "PLAYLIST.XML") == 0;
            for (const char* tail : kMessages) go = go || EndsWith(name, tail);
        }
        if (flags & kClearFonts) go = go || EndsWith(name, ".FNT");
        // The string is a copy, so it outlives the header the name was read from.
        if (go) doomed.emplace_back(name);
    }
    for (const std::string& name : doomed) mon_tfsunlink(name.c_str());
}

// The name runs from byte 3 to its NUL or the end of the request, so a three-byte request passes
// an empty name to the outlet.
uint8_t CPlrCommands::RunSchedule(const uint8_t* cmd, uint32_t length) {
    if (m_outlets->Busy()) return St::kBusy;
    if (cmd[2] != 0) return St::kMalformed;
    char name[kNameBytes + 1];
    NameAt(cmd, length, 3, kNameBytes, name);
    bool ran = m_outlets->RunSchedule(name);
    // A refused run leaves no schedule running either: SYSTEM.XML says so.
    m_outlets->WriteSystemFile();
    return ran ? St::kDone : St::kFailed;
}

// Stopping when no schedule runs counts as done and leaves the system file alone.
uint8_t CPlrCommands::StopSchedule() {
    if (m_outlets->Busy()) return St::kBusy;
    if (!m_outlets->ScheduleRunning()) return St::kDone;
    if (!m_outlets->StopSchedule()) return St::kFailed;
    m_outlets->WriteSystemFile();
    return St::kDone;
}

uint8_t CPlrCommands::SetDimming(const uint8_t* cmd) {
    if (m_outlets->Busy()) return St::kBusy;
    // A setting the outlet refuses is not written to the system file, so the stored setting stays
    // as it was.
    if (!m_outlets->SetDimming(cmd[2] != 0, cmd[3])) return St::kOutOfRange;
    m_outlets->WriteSystemFile();
    return St::kDone;
}

uint8_t CPlrCommands::SetTime(const uint8_t* cmd) {
    if (m_outlets->Busy()) return St::kBusy;
    if (cmd[2] != 0) return St::kMalformed;
    // The GPS receiver keeps the time; a host may not move it.
    if (m_outlets->ClockSource() == kGpsClock) return kClockHeld;
    m_outlets->SetGMTime(int64_t(bo::get_le32(cmd, 3)));
    return St::kDone;
}

// The mode is set before the file is written.
uint8_t CPlrCommands::SetDisplayMode(const uint8_t* cmd) {
    if (m_outlets->Busy()) return St::kBusy;
    m_outlets->SetDisplayMode(cmd[2], cmd[3], kProtocolSource);
    // The clean-up mode restarts the sign; it is never to come back from SYSTEM.XML.
    if (cmd[2] != DISPLAY_MODE_DEFRAG) m_outlets->WriteSystemFile();
    return St::kDone;
}

// Not refused while the sign is busy. For a 30-byte request, up to 30 - 25 = 5 text bytes are
// accepted, and a count of 6 is malformed.
uint8_t CPlrCommands::SendRealTimeData(const uint8_t* cmd, uint32_t length) {
    const uint16_t offset = bo::get_le16(cmd, 11), n = bo::get_le16(cmd, 13);
    // The text is what the request carries, never more.
    if (n > length - kTextOffset) return St::kMalformed;
    // With bit 0x01 set, the text is written without being applied at once, and the display is not
    // told of a change.
    const bool now = (cmd[2] & kShadowOnly) == 0;
    if (!CPlrApplicationLayer::WriteToRTDBuffer(offset, reinterpret_cast<const char*>(cmd + kTextOffset), n, now))
        return St::kNoRoom;
    if (now) m_outlets->DataChanged();
    return St::kDone;
}

uint8_t CPlrCommands::SelectFrame(const uint8_t* cmd, uint32_t length) {
    char name[kNameBytes + 1];
    NameAt(cmd, length, 6, kNameBytes, name);
    int r = m_outlets->SelectFrame(bo::get_le16(cmd, 4), cmd[2], name);
    return r == 0 ? St::kDone : r == kSelectNoFrame ? St::kNoFrame : St::kFailed;
}

// Answers done even when nothing runs; the name, id and frame are then zero. The name fills bytes
// 3 to 112, so one of 110 characters has no NUL and is followed directly by the id.
uint32_t CPlrCommands::RunningMessageName(uint8_t* reply) {
    uint32_t id = 0, frame = 0;
    const char* name = m_outlets->RunningMessage(&id, &frame);
    reply[2] = St::kDone;
    if (name && name[0]) {
        std::size_t n = strnlen(name, kNameBytes);
        std::memcpy(reply + 3, name, n);
        bo::put_le32(reply, 113, id);
        // Only the low 16 bits of the frame number fit: 65541 is sent as 5.
        bo::put_le16(reply, 117, uint16_t(frame & 0xFFFF));
    }
    return kRunningReply;
}

uint8_t CPlrCommands::CursorControl(const uint8_t* cmd) {
    // The sums below are made in 64 bits. In 32 bits, x = 0xFFFFFFFF with w = 2 would wrap to 1
    // and pass. A rectangle that just reaches the edge is accepted.
    const uint32_t x = bo::get_le32(cmd, 3), y = bo::get_le32(cmd, 7);
    const uint16_t w = bo::get_le16(cmd, 11), h = bo::get_le16(cmd, 13);
    uint32_t rows = 0, columns = 0;
    m_outlets->SignSize(&rows, &columns);
    // The rectangle is filled and framed on the sign: it must lie on it.
    if (uint64_t{x} + w > columns || uint64_t{y} + h > rows) return St::kOutOfRange;
    CCalibrate& cal = m_outlets->Calibration();
    cal.x = int32_t(x);
    cal.y = int32_t(y);
    cal.width = w;
    cal.height = h;
    // In other display modes the rectangle is only stored.
    if (m_outlets->DisplayMode() == DISPLAY_MODE_CURSOR) m_outlets->RedrawCursor();
    return St::kDone;
}

// While a calibration is already on show, new values are refused as busy, but a save bit in the
// same request is still acted on. That lets a host show values with one request and save them with
// the next.
uint8_t CPlrCommands::ManualCalibration(const uint8_t* cmd) {
    const uint8_t flags = cmd[2], channel = flags & 0x0F;
    if (!ValidChannel(flags)) return St::kOutOfRange;
    CCalibrate& cal = m_outlets->Calibration();
    uint8_t st = St::kDone;
    if (m_outlets->CalibrationStep() == kCalibrationShown) {
        st = St::kCalibrationBusy;
    } else if (!(flags & kNoCalibration)) {
        cal.channel = channel;
        cal.face = cmd[3];
        cal.a = cmd[4];
        cal.b = cmd[5];
        cal.c = cmd[6];
        m_outlets->WriteManualCalData(cmd[4], cmd[5], cmd[6]);
        m_outlets->SetCalibrationStep(kCalibrationShown);
    }
    if (flags & kSaveCalibration) {
        cal.channel = channel;
        // A failed save replaces the earlier status, busy included.
        if (!cal.SaveCalData()) st = St::kFailed;
    }
    return st;
}

uint8_t CPlrCommands::FileCalibration(const uint8_t* cmd, uint32_t length) {
    const uint8_t flags = cmd[2];
    if (!ValidChannel(flags)) return St::kOutOfRange;
    CCalibrate& cal = m_outlets->Calibration();
    uint8_t st = St::kDone;
    if (m_outlets->CalibrationStep() == kCalibrationShown) {
        st = St::kCalibrationBusy;
    } else if (!(flags & kNoCalibration)) {
        char name[kNameBytes + 1];
        NameAt(cmd, length, 4, kNameBytes, name);
        // Loading works on the shared calibration object, so its mode, channel and face are noted
        // first and put back if the file cannot be loaded.
        const uint8_t mode = cal.savedMode, channel = cal.channel, face = cal.face;
        cal.savedMode = m_outlets->DisplayMode();
        cal.channel = flags;
        cal.face = cmd[3];
        if (!cal.LoadCalFile(name, false)) {
            // Missing or not a calibration of this sign: the one in use
            // stays, on show and on file, and the host is told.
            cal.savedMode = mode;
            cal.channel = channel;
            cal.face = face;
            char text[kNameBytes + 32];
            std::snprintf(text, sizeof text, "%s Calibration Not Loaded", name);
            m_outlets->Log(kLogCalibration, text);
            // Leaves before the save step, so a failed load cannot write anything to the
            // calibration on file.
            return St::kFailed;
        }
        std::size_t n = std::strlen(name);
        if (n >= 3 && std::strcmp(name + n - 3, "CAL") == 0)
            st = St::kFailed;
        else
            m_outlets->SetCalibrationStep(kCalibrationShown);
    }
    if (flags & kSaveCalibration) {
        if (!cal.SaveCalData()) st = St::kFailed;
    }
    return st;
}
