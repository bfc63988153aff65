// The display-link polling application over the packet layer: it walks
// every node of every enabled output port reading its records, configures
// and verifies every module controller (MLC) after a translation table
// load, asks the nodes for their boot-load status after a boot load, and
// prints replies and the link's status table on the console. Held by the
// display output driver; stepped once per display tick.
#pragma once

#include <cstdint>

#include "diagnostics/display_link/arvane4_diagnostics_mac.h"
#include "diagnostics/display_link/arvane4_outlets.h"
#include "diagnostics/records/arvane4_port_config.h"

class CArvane4DiagnosticsAPP : public CArvane4DiagnosticsMAC {
public:
    enum : uint8_t { kUnknown = 0, kConfigState = 1, kBootloadState = 2, kNormalState = 3, kOverrideState = 4 };
    // Configuration status bits.
    enum : uint8_t { kConfigFailed = 0x1, kConfigPending = 0x2 };
    // MLC configuration and boot-load results.
    enum : uint8_t { kDone = 0x88, kVerifyDiffered = 0x20, kTimedOut = 0x40, kRefused = 0x1, kExpired = 0x98 };
    static constexpr uint32_t kBootloadTicks = 12000;
    static constexpr uint8_t kLogConfigFailed = 23;
    static constexpr int kConfigDone = 12;

    CArvane4DiagnosticsAPP();
    ~CArvane4DiagnosticsAPP() override = default;

    // Null: the base outlets (no table loaded yet).
    void SetOutlets(CArvane4Outlets* outlets);
    void DiagnosticTaskAPP();
    void Set_Polling_State(unsigned char state);
    // The console's debug level; the previous one is kept beside it.
    void Set_Debug_Level(unsigned char level);
    // The translation table's link path of a port (0 primary).
    void SetLinkPath(int port, unsigned char path);

    // Console request builders: (port, address, verbosity); the result of
    // SendDiagnosticRequest.
    int LogicCardStaticRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int LogicCardDynamicRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int LogicCardVariousRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int LumarelStaticRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int LumarelDynamicRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int LumarelVariousRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int MLCStaticRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int MLCDynamicRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int MLCVariousRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int MLC_Module_StaticRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int MLC_Module_DynamicRequest(unsigned char port, unsigned short address, unsigned char verbosity);
    int MLC_Module_Created(unsigned char port, unsigned short address, unsigned char verbosity);

    // Configuration and boot-load requests.
    int Tx_MLC_Verify_Config(unsigned char port, unsigned char mlc);
    int MLC_Send_Output_Config(unsigned char port, unsigned char mlc, unsigned char output);
    int MLC_Send_Pixel_Config(unsigned char port, unsigned char mlc, unsigned char index);
    int Node_Unlock(unsigned char type, unsigned char port, unsigned short address, uint32_t code);
    // 3: a node type above 5, refused.
    int Tx_NodeBootloadStatusRequest(unsigned short type, unsigned char port, unsigned short address);

    void Display_Status();
    void Display_Diagnostic_Data(unsigned char verbosity);
    void ProcessReceiveData();

    unsigned char PollingState() const { return m_state; }
    unsigned char PreviousPollingState() const { return m_previousState; }
    uint8_t ConfigStatus() const { return m_configStatus; }
    uint8_t BootloadStatus() const { return m_blStatus; }

protected:
    int MLC_Config();
    uint8_t MLC_Config_Task(unsigned char port, unsigned char mlc);
    int Rx_MLC_Verify_Config(unsigned char port, unsigned char mlc, unsigned char verbosity);
    uint8_t Bootload_Test();
    int Rx_NodeBootloadStatus();
    void Poll_Task();
    int Poll_Devices(unsigned char port);
    void Poll_Devices_Type(unsigned char port, unsigned char type, unsigned short index);

private:
    const CONFIG_PORT& SignConfig(int port);
    const MLC_PORT& NodeConfig(int port);
    uint16_t DeviceCount(const CONFIG_PORT& c, int type) const;
    uint32_t ReadWord(int port) const;
    uint32_t WriteWord(int port) const;
    int Request(unsigned char port, unsigned type, unsigned short address, unsigned char verbosity, uint32_t command,
                unsigned count, uint32_t p0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0);
    // The reply the next wait step takes.
    void Expect(unsigned type, unsigned short address, uint32_t command);
    // Sends one configuration request; a refusal ends the MLC.
    void ConfigSend(int result, int next);
    // A wait step: true once the reply to the request it sent is in hand
    // (other replies are console replies and printed as such).
    bool TakeAnswer();
    void ReturnToPrevious();
    CArvane4Outlets& Outlets() { return m_outlets ? *m_outlets : m_noOutlets; }

    uint8_t m_configStatus = 0;
    uint32_t m_configStep = 0;
    uint32_t m_blStep = 0;
    unsigned char m_previousState = kNormalState;
    unsigned char m_state = kNormalState;
    Diagnostic_Packet_Rx m_current = {};
    uint8_t m_verbosity = 0;
    uint8_t m_savedVerbosity = 0;
    uint8_t m_path[4] = {};
    uint8_t m_blStatus = 0;

    // Poll position.
    uint8_t m_pollPort = 0;
    uint16_t m_index[diag_node::kTypes] = {};
    uint8_t m_subStep = 0;
    uint32_t m_rounds = 0;
    // MLC configuration position.
    uint8_t m_mlcPort = 0;
    uint8_t m_mlc = 0;
    bool m_fresh = true;
    uint8_t m_outputs = 0;
    uint8_t m_pixels = 0;
    uint8_t m_mlcStatus = 0;
    // Boot-load test.
    uint32_t m_blStart = 0;
    uint32_t m_blErrors = 0;
    // The request a wait step answers to.
    uint16_t m_expectType = 0, m_expectAddress = 0, m_expectCommand = 0;

    uint32_t m_unlockCode;
    uint32_t m_lockCode;
    CArvane4Outlets m_noOutlets;
    CArvane4Outlets* m_outlets = nullptr;  // null: m_noOutlets (so a copy keeps its own)
};
