// The sign command protocol's commands on the playlist (7-9), the display
// (10, 11, 16, 22, 23), the schedule (12, 13), brightness (14), time (15),
// the real-time data (17), the cursor (27) and calibration (28, 29). Each
// request is a byte buffer (0x80, the sub-command, ...) read only within its
// length: a request too short for its command's fields is malformed. Each
// reply is written to a caller's buffer of kMaxReply bytes.
#pragma once

#include <cstdint>

#include "comms/command_outlets.h"

class CPlrCommands {
public:
    static constexpr uint32_t kMaxReply = 128;
    static constexpr uint32_t kNameBytes = 110;
    static constexpr uint32_t kCardSystemFileMax = 1'048'576;

    explicit CPlrCommands(CCommandOutlets* outlets = nullptr) { SetOutlets(outlets); }
    void SetOutlets(CCommandOutlets* outlets);
    CCommandOutlets& Outlets() { return *m_outlets; }

    // One request (length: its bytes). The reply's length; reset is set when
    // the sign must restart (ResetSign) once the reply has gone.
    uint32_t Handle(const uint8_t* cmd, uint32_t length, uint8_t* reply, bool* reset);
    void ResetSign() { m_outlets->Reset(m_resetCode); }

private:
    uint8_t AddToPlaylist(const uint8_t* cmd, uint32_t* id);
    uint8_t RemoveFromPlaylist(const uint8_t* cmd);
    uint8_t MovePlaylistEntry(const uint8_t* cmd);
    uint8_t BlankDisplay();
    uint8_t ResetDisplay(const uint8_t* cmd, bool* reset);
    uint8_t RunSchedule(const uint8_t* cmd, uint32_t length);
    uint8_t StopSchedule();
    uint8_t SetDimming(const uint8_t* cmd);
    uint8_t SetTime(const uint8_t* cmd);
    uint8_t SetDisplayMode(const uint8_t* cmd);
    uint8_t SendRealTimeData(const uint8_t* cmd, uint32_t length);
    uint8_t SelectFrame(const uint8_t* cmd, uint32_t length);
    uint32_t RunningMessageName(uint8_t* reply);
    uint8_t CursorControl(const uint8_t* cmd);
    uint8_t ManualCalibration(const uint8_t* cmd);
    uint8_t FileCalibration(const uint8_t* cmd, uint32_t length);
    // The flash files a reset with clear flags removes (no card).
    void ClearFlash(uint8_t flags);
    // False when the card could not be formatted.
    bool KeepSystemFileAndFormat();

    CCommandOutlets* m_outlets = nullptr;
    uint8_t m_resetCode = 0;
};
