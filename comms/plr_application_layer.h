// The sign command protocol's application layer: the data field of each
// accepted frame is a command, legacy (first byte 1..37) or extended (0x80,
// sub-command); extended commands other than authenticate need a login
// while authentication is on. Commands answer through the data link.
#pragma once

#include <cstdint>

#include "comms/file_transfer.h"
#include "comms/login_guard.h"
#include "comms/plr_commands.h"
#include "comms/plr_legacy.h"
#include "comms/protocol.h"
#include "tx_api.h"

class CPlrApplicationLayer : public CProtocol {
public:
    static constexpr uint8_t kExtended = 0x80;
    static constexpr int kPasswordChars = 20;  // the credential field: 40 bytes of UCS-2

    // Extended reply statuses.
    enum Status : uint8_t {
        kDone = 0,
        kFailed = 1,
        kNoRoom = 2,
        kOutOfRange = 3,
        kNoTransfer = 4,
        kBusy = 5,
        kMalformed = 6,
        kTooManyFiles = 7,
        kImageRefused = 8,
        kNoFrame = 10,
        kAuthFailed = 12,
        kZeroTimeOut = 14,
        kCalibrationBusy = 15,
        kPlaylistRefused = 16,
    };

    // 1: transferred files are stored without the volatile flag.
    static uint8_t m_bUseFlashFileSystem;
    // Memory figures reported to hosts: free and reclaimable bytes of the store in use.
    static uint64_t m_nFileSystemAvailableMemory;
    static uint64_t m_nFileSystemDeadMemory;

    CPlrApplicationLayer() = default;
    // Abandons a file transfer left idle past its time-out.
    // Answers a held login once its time has come.
    int Poll() override;
    int SendData(uint8_t*, uint32_t) override { return -1; }
    // The data field and its checksum byte, from the data link.
    int ProcessData(uint8_t* data, uint32_t length) override;

    // The 40-byte credential field of a password: UTF-8 text as 16-bit
    // little-endian code units, at most 20, zero-padded. Whether it was cut.
    static bool PasswordField(const char* password, uint8_t field[40]);
    // The login's idle time-out ran out (timer context).
    static void CloseAuthentication(ULONG layer);
    // Text into the sign's real-time data (immediate: the live area too,
    // else the shadow until the next frame); 1 written, 0 refused.
    static int WriteToRTDBuffer(uint16_t offset, const char* text, uint16_t length, bool immediate);
    // The peer left: its open transfers are abandoned, and its login ends
    // when authentication is on.
    void EndSession() override;
    // The host's connection ended: its open transfers are abandoned.
    void ConnectionEnded() {
        m_files.FileRxTimeoutHandler();
        m_legacy.Abandon();
    }
    // What file transfers reach above the communications (null: stand-alone).
    void SetFileOutlets(CFileTransferOutlets* outlets) { m_files.SetOutlets(outlets); }
    CFileTransfer& Files() { return m_files; }
    // What the playlist, display, schedule and data commands reach (null: stand-alone).
    void SetCommandOutlets(CCommandOutlets* outlets) { m_commands.SetOutlets(outlets); }
    // What the legacy commands reach above the communications (null: stand-alone).
    void SetLegacyOutlets(CLegacyOutlets* outlets) { m_legacy.SetOutlets(outlets); }
    CLegacyCommands& Legacy() { return m_legacy; }
    bool Authorised() const { return m_bEnabled != 0; }
    ULONG TimeOut() const { return m_timeOut; }
    // On a thread that serves other ports too, a login whose answer must
    // wait is held instead of slept on: Poll answers it when due, and the
    // owner reads no more of this port's input until then. Otherwise (a
    // thread of the connection's own) the answer is slept on.
    void SetHoldsLogins(bool hold) { m_holdsLogins = hold; }
    // Whether a login waits for its answer; the ticks from `now` until it is due.
    bool Holding() const { return m_held != 0; }
    ULONG HeldFor(ULONG now) const;

private:
    void ProcessZ5Command(uint8_t* cmd, uint32_t length);
    void ProcessLegacy(uint8_t* cmd, uint32_t length);
    void TimerInit();
    // 0x80, the sub-command, the status and five zero bytes.
    void Reply(uint8_t sub, uint8_t status);
    void Z5CmndAuthenticate(uint8_t* cmd, uint32_t length);
    void Z5CmndCloseAuthentication(uint8_t* cmd, uint32_t length);
    // Sub-commands 1-6 and 20.
    void Z5CmndFileTransfer(uint8_t* cmd, uint32_t length);
    // Sub-commands 7-17, 22, 23 and 27-29.
    void Z5CmndCommand(uint8_t* cmd, uint32_t length);

    ULONG m_timeOut = 0;  // ticks; 0: no idle time-out
    TX_TIMER m_timer{};
    bool m_timerMade = false;
    CLoginGuard m_logins;  // kept across the connections of this port
    bool m_holdsLogins = false;
    uint32_t m_held = 0;  // bytes of the held login request; 0: none
    ULONG m_heldUntil = 0;
    bool m_releasing = false;  // the held login is being answered: no second wait
    uint8_t m_heldRequest[5 + 40];
    CFileTransfer m_files;
    CPlrCommands m_commands;
    CLegacyCommands m_legacy{&m_files};
};
