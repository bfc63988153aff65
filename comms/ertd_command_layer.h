// The real-time-data protocol's command layer: one payload from the framing
// layer (SOH, a three-digit command code, the arguments) runs one command
// and answers "900" and a two-digit code.
//   000 blank the sign             002/009 start a message (short/long names)
//   003 select a frame              004 write real-time data
//   008 blank ranges of the real-time data
// The protocol has no authentication: whoever reaches the port may use it.
#pragma once

#include <cstdint>

#include "comms/ertd_outlets.h"
#include "comms/protocol.h"

class CERTDCommandLayer : public CProtocol {
public:
    // Response codes.
    static constexpr uint8_t kDone = 0;
    static constexpr uint8_t kChecksumError = 3;
    static constexpr uint8_t kUnsupported = 4;
    static constexpr uint8_t kWrongAddress = 5;
    static constexpr uint8_t kNoSuchFrame = 10;
    static constexpr uint8_t kRefused = 13;
    static constexpr uint8_t kNoMessage = 14;
    static constexpr uint8_t kNotFound = 15;
    static constexpr uint32_t kNameMax = 70;  // the remembered name, with its NUL

    CERTDCommandLayer() = default;
    int Poll() override { return 0; }
    int SendData(uint8_t*, uint32_t) override { return 0; }
    // Runs the command of one payload; -1.
    int ProcessData(uint8_t* payload, uint32_t length) override;
    // The sign's real-time-data address.
    virtual void ConfigureDriver(unsigned char address) { m_address = address; }
    // "900" and the code as two digits, down through the framing layer.
    void SendResponse(uint8_t code);

    void SetOutlets(CERTDOutlets* outlets) { m_outlets = ResolveERTDOutlets(outlets); }
    uint8_t Address() const { return m_address; }
    // The message a mode-2 start left for the next frame selection.
    const char* RememberedName() const { return m_name; }

    // Equal lengths and equal characters, 'a'-'z' taken as 'A'-'Z'.
    static bool NCSensitiveCmp(const char* a, const char* b);

private:
    uint8_t Dispatch(uint32_t code, const uint8_t* args, uint32_t length);
    uint8_t CmndBlankSign(const uint8_t* args, uint32_t length);
    uint8_t CmndStartSequence(const uint8_t* args, uint32_t length, uint32_t nameField);
    uint8_t CmndSelectFrame(const uint8_t* args, uint32_t length);
    uint8_t CmndSendERTD(const uint8_t* args, uint32_t length);
    uint8_t CmndBlankRTD(const uint8_t* args, uint32_t length);
    // Clears the playlist; mode 2 remembers the name for the next frame
    // selection, any other mode plays the message (at most `number` times).
    uint8_t RunMessage(const char* name, uint8_t mode, uint32_t number);
    bool AddressMatches(const uint8_t* field) const;

    char m_scratch[6] = {};
    uint8_t m_parse = 0;  // 0 wait for SOH, 1 read the code, 2 dispatch
    uint8_t m_address = 1;
    char m_name[kNameMax] = {};
    CERTDOutlets* m_outlets = ResolveERTDOutlets(nullptr);
};
