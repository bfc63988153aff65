/*
 * Takes commands from the data link, checks the login and passes them to the file transfer,
 * command or legacy handler, with answers going back through m_pLower. ProcessData sorts by the
 * first byte, and ProcessZ5Command looks up the extended sub-command and restarts the idle timer.
 * They share m_bEnabled as the gate: a login sets it, and a close, the timer or the end of a
 * session clears it. A login that must wait is slept on or copied for Poll to replay, so the owner
 * has to keep calling Poll.
 */
#include "comms/plr_application_layer.h"

#include <cstring>

#include "diagnostics/records/md5_h.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"

uint8_t CPlrApplicationLayer::m_bUseFlashFileSystem = 0;
uint64_t CPlrApplicationLayer::m_nFileSystemAvailableMemory = 0;
uint64_t CPlrApplicationLayer::m_nFileSystemDeadMemory = 0;

namespace {

constexpr uint8_t kNotAuthorised = 25;
constexpr uint8_t kAuthenticate = 24, kCloseAuthentication = 26;
constexpr uint8_t kDigest = 1, kClose = 2;
// Five bytes lead both forms: 0x80, the sub-command, the mode and a two-byte time-out. A 16-byte
// digest or the 40-byte password field follows, so the least lengths are 21 and 45, checksum not
// counted.
constexpr uint32_t kDigestRequest = 5 + 16, kPlainRequest = 5 + 40;
constexpr ULONG kTicksPerSecond = 100;
constexpr uint8_t kLogComm = 11;

// One character of UTF-8 text; a byte that starts no sequence stands for itself.
uint16_t NextChar(const uint8_t*& p) {
    // The bytes C3 A9 give 0x03 << 6 | 0x29 = 0xE9, and E2 82 AC give 0x20AC.
    uint8_t b = *p++;
    if (b < 0x80) return b;
    int more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 0;
    uint32_t c = more == 1 ? b & 0x1F : b & 0x0F;
    if (!more) return b;
    for (int i = 0; i < more; i++) {
        // The terminator is no continuation byte either, so a sequence cut short stops here and
        // the pointer never steps past the end of the text.
        if ((*p & 0xC0) != 0x80) return 0xFFFD;
        c = c << 6 | (*p++ & 0x3F);
    }
    return uint16_t(c);
}

}  // namespace

bool CPlrApplicationLayer::PasswordField(const char* password, uint8_t field[40]) {
    std::memset(field, 0, 40);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(password);
    int n = 0;
    while (*p && n < kPasswordChars) {
        uint16_t c = NextChar(p);
        // Low byte first: "A" is stored as 41 00.
        field[2 * n] = uint8_t(c & 0xFF);
        field[2 * n + 1] = uint8_t(c >> 8);
        n++;
    }
    // Text is left over only when the field filled up first; exactly 20 characters return false.
    return *p != 0;
}

void CPlrApplicationLayer::CloseAuthentication(ULONG layer) {
    // The timer hands back the ULONG that TimerInit made from the object's address, so a ULONG
    // must be wide enough for a pointer.
    reinterpret_cast<CPlrApplicationLayer*>(uintptr_t(layer))->m_bEnabled = 0;
}

int CPlrApplicationLayer::WriteToRTDBuffer(uint16_t offset, const char* text, uint16_t length, bool immediate) {
    return g_Peripheral.RTD().Write(offset, text, length, immediate);
}

void CPlrApplicationLayer::EndSession() {
    // A new client never inherits the last one's transfer.
    ConnectionEnded();
    // With authentication off m_bEnabled must stay as it is, because Z5CmndAuthenticate then
    // answers without setting it and nothing here would open the port again.
    if (!g_Enet.GetAuthentication()) return;
    if (m_timerMade) tx_timer_deactivate(&m_timer);
    m_bEnabled = 0;
}

// Called for every data field but creates the timer once. It is made inactive, and its 100 ticks
// are replaced by the login's own time-out before ProcessZ5Command activates it.
void CPlrApplicationLayer::TimerInit() {
    if (m_timerMade) return;
    m_timerMade = true;
    // Without the timer a login has no idle time-out; the calls on it fail harmlessly.
    tx_timer_create(&m_timer, const_cast<CHAR*>("Authentication_Timer"), CloseAuthentication,
                    ULONG(reinterpret_cast<uintptr_t>(this)), 100, 0, TX_NO_ACTIVATE);
}

int CPlrApplicationLayer::Poll() {
    m_files.CheckIdle(tx_time_get());
    m_legacy.CheckIdle(tx_time_get(), m_files.IdleTicks());
    if (m_held && HeldFor(tx_time_get()) == 0) {
        // The request was copied: the link's frame buffer stays untouched
        // only while this port's input is not read.
        uint8_t request[sizeof m_heldRequest];
        const uint32_t n = m_held;
        std::memcpy(request, m_heldRequest, n);
        // Cleared before the command runs; otherwise ProcessZ5Command would take the login as
        // still held and return without starting its idle time.
        m_held = 0;
        m_releasing = true;
        ProcessZ5Command(request, n);
        m_releasing = false;
    }
    return 0;
}

// With m_heldUntil at 1000, a now of 990 gives 10 and a now of 1005 gives 0. A wait above
// kMaxDelay would count as already due, so DelayBefore must stay within it.
ULONG CPlrApplicationLayer::HeldFor(ULONG now) const {
    if (!m_held) return 0;
    const ULONG left = ULONG(m_heldUntil - now);
    // Past the deadline the difference wraps to a large number.
    return left > CLoginGuard::kMaxDelay ? 0 : left;
}

void CPlrApplicationLayer::Reply(uint8_t sub, uint8_t status) {
    uint8_t r[8] = {kExtended, sub, status, 0, 0, 0, 0, 0};
    if (m_pLower) m_pLower->SendData(r, sizeof r);
}

int CPlrApplicationLayer::ProcessData(uint8_t* data, uint32_t length) {
    TimerInit();
    // An empty data field leaves its checksum, 0, as the first byte: the
    // unsupported legacy command 0.
    if (length == 0) return 0;
    // The last byte is the checksum, which the handlers do not count.
    uint32_t n = length - 1;
    if (data[0] == kExtended) {
        ProcessZ5Command(data, n);
        return int(length);
    }
    // Without a login a legacy command is dropped unanswered, while an extended one gets a
    // refusal.
    if (!m_bEnabled) return int(length);
    ProcessLegacy(data, n);
    return int(length);
}

void CPlrApplicationLayer::ProcessLegacy(uint8_t* cmd, uint32_t length) { m_legacy.Handle(cmd, length, m_pLower); }

void CPlrApplicationLayer::ProcessZ5Command(uint8_t* cmd, uint32_t length) {
    // A lone 0x80 counts as sub-command 0, which has no table entry.
    uint8_t sub = length >= 2 ? cmd[1] : 0;
    if (!m_bEnabled && sub != kAuthenticate) {
        // The refusal puts 25 in the sub-command's place and the refused one after it: sub-command
        // 7 is answered 0x80, 25, 7.
        uint8_t r[8] = {kExtended, kNotAuthorised, sub, 0, 0, 0, 0, 0};
        if (m_pLower) m_pLower->SendData(r, sizeof r);
        return;
    }
    // The extended sub-commands; any other is answered as unknown.
    using Handler = void (CPlrApplicationLayer::*)(uint8_t*, uint32_t);
    struct Entry {
        uint8_t sub;
        Handler run;
    };
    static const Entry kTable[] = {
        {1, &CPlrApplicationLayer::Z5CmndFileTransfer},
        {2, &CPlrApplicationLayer::Z5CmndFileTransfer},
        {3, &CPlrApplicationLayer::Z5CmndFileTransfer},
        {4, &CPlrApplicationLayer::Z5CmndFileTransfer},
        {5, &CPlrApplicationLayer::Z5CmndFileTransfer},
        {6, &CPlrApplicationLayer::Z5CmndFileTransfer},
        {7, &CPlrApplicationLayer::Z5CmndCommand},
        {8, &CPlrApplicationLayer::Z5CmndCommand},
        {9, &CPlrApplicationLayer::Z5CmndCommand},
        {10, &CPlrApplicationLayer::Z5CmndCommand},
        {11, &CPlrApplicationLayer::Z5CmndCommand},
        {12, &CPlrApplicationLayer::Z5CmndCommand},
        {13, &CPlrApplicationLayer::Z5CmndCommand},
        {14, &CPlrApplicationLayer::Z5CmndCommand},
        {15, &CPlrApplicationLayer::Z5CmndCommand},
        {16, &CPlrApplicationLayer::Z5CmndCommand},
        {17, &CPlrApplicationLayer::Z5CmndCommand},
        {20, &CPlrApplicationLayer::Z5CmndFileTransfer},
        {22, &CPlrApplicationLayer::Z5CmndCommand},
        {23, &CPlrApplicationLayer::Z5CmndCommand},
        {kAuthenticate, &CPlrApplicationLayer::Z5CmndAuthenticate},
        {kCloseAuthentication, &CPlrApplicationLayer::Z5CmndCloseAuthentication},
        {27, &CPlrApplicationLayer::Z5CmndCommand},
        {28, &CPlrApplicationLayer::Z5CmndCommand},
        {29, &CPlrApplicationLayer::Z5CmndCommand},
    };
    Handler run = nullptr;
    for (const Entry& e : kTable)
        if (e.sub == sub) run = e.run;
    if (run) {
        (this->*run)(cmd, length);
        // A held login is answered later, and only then restarts the idle time.
        if (m_held) return;
    } else {
        uint8_t r[8] = {kExtended, 0, sub, 0, 0, 0, 0, 0};
        if (m_pLower) m_pLower->SendData(r, sizeof r);
    }
    // Every authorised extended command starts the login's idle time again.
    if (m_bEnabled && m_timeOut != 0 && m_timerMade) {
        // ThreadX wants a timer deactivated before it is changed, and the reschedule value of 0
        // makes it fire once. A successful login passes here too, which is what first starts its
        // idle time.
        tx_timer_deactivate(&m_timer);
        tx_timer_change(&m_timer, m_timeOut, 0);
        tx_timer_activate(&m_timer);
    }
}

void CPlrApplicationLayer::Z5CmndAuthenticate(uint8_t* cmd, uint32_t length) {
    if (!g_Enet.GetAuthentication()) {
        Reply(kAuthenticate, kDone);
        return;
    }
    uint8_t mode = length >= 3 ? cmd[2] : 0;
    // Closing comes before the delay, so it never waits, and it is answered with the same status
    // as a failed login.
    if (mode == kClose) {
        m_bEnabled = 0;
        Reply(kAuthenticate, kAuthFailed);
        return;
    }
    // After a few failures this connection's answer waits: the guessing
    // slows down, the reply stays the same.
    if (ULONG wait = m_releasing ? 0 : m_logins.DelayBefore(tx_time_get())) {
        if (!m_holdsLogins) {
            tx_thread_sleep(wait);
        } else {
            // A short request keeps its short length, so the check below still refuses it when it
            // is replayed. The length is at least 2, as the sub-command was read from it, so
            // m_held cannot read as none.
            const uint32_t n = length < sizeof m_heldRequest ? length : uint32_t(sizeof m_heldRequest);
            std::memcpy(m_heldRequest, cmd, n);
            m_held = n;
            m_heldUntil = tx_time_get() + wait;
            return;
        }
    }
    // A credential shorter than its mode's is refused, never compared with
    // whatever the buffer held before.
    bool match = false;
    if (length >= (mode == kDigest ? kDigestRequest : kPlainRequest)) {
        uint8_t field[40];
        PasswordField(g_Enet.authPassword, field);
        if (mode == kDigest) {
            uint8_t digest[16];
            // The digest covers all 40 bytes, so the host must hash the zero padding too.
            MD5_H(digest, field, sizeof field);
            match = std::memcmp(digest, cmd + 5, sizeof digest) == 0;
        } else {
            match = std::memcmp(field, cmd + 5, sizeof field) == 0;
        }
    }
    if (!match) {
        if (m_logins.Failed(tx_time_get())) m_files.Log(kLogComm, "LOGIN FAILED");
        Reply(kAuthenticate, kAuthFailed);
        return;
    }
    m_logins.Succeeded();
    // Reading these bytes is covered by the length check a match needed. 2C 01 is 300 seconds, or
    // 30000 ticks; 0 is refused and leaves m_bEnabled unchanged.
    uint32_t seconds = uint32_t(cmd[3]) | uint32_t(cmd[4]) << 8;
    if (seconds == 0) {
        Reply(kAuthenticate, kZeroTimeOut);
    } else {
        m_bEnabled = 1;
        m_timeOut = seconds * kTicksPerSecond;
        Reply(kAuthenticate, kDone);
    }
}

void CPlrApplicationLayer::Z5CmndCloseAuthentication(uint8_t*, uint32_t) {
    if (g_Enet.GetAuthentication()) m_bEnabled = 0;
    Reply(kCloseAuthentication, kDone);
}

void CPlrApplicationLayer::Z5CmndFileTransfer(uint8_t* cmd, uint32_t length) {
    uint8_t reply[CFileTransfer::kMaxReply];
    bool restart = false;
    // One transfer each way, whichever command set opened it.
    uint8_t sub = length >= 2 ? cmd[1] : 0;
    if (sub == 1 || sub == 2 || sub == 20) m_legacy.Abandon();
    uint32_t n = m_files.Handle(cmd, length, reply, &restart);
    if (m_pLower) m_pLower->SendData(reply, n);
    // The restart comes after the reply is handed down, so the host can still get its answer.
    if (restart) m_files.Restart();
}

void CPlrApplicationLayer::Z5CmndCommand(uint8_t* cmd, uint32_t length) {
    uint8_t reply[CPlrCommands::kMaxReply];
    bool reset = false;
    uint32_t n = m_commands.Handle(cmd, length, reply, &reset);
    if (m_pLower) m_pLower->SendData(reply, n);
    // As with a file transfer's restart, the reply is sent before the sign is reset.
    if (reset) m_commands.ResetSign();
}
