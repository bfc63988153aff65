// The image's diagnostics: the display-link objects the display output
// driver calls through its outlets, held here since they sit above it (the
// polling application sits below it: the driver holds that itself).
#pragma once

#include "diagnostics/display_link/arvane4_diagnostics_app.h"
#include "diagnostics/drivers/diagnostics_2x14.h"
#include "diagnostics/drivers/gamma.h"
#include "diagnostics/system/arvane4_bootload.h"
#include "diagnostics/system/arvane_translation.h"
#include "diagnostics/system/diagnostics_outlets.h"
#include "diagnostics/system/display_link_polling.h"

class CDisplayDriver;

class CSystemDiagnostics : public CDiagnosticsOutlets {
public:
    CSystemDiagnostics();
    // The output driver whose display link the objects drive.
    void Attach(CDisplayDriver* driver);

    void SendGammaTable(float gamma, uint8_t verbosity) override;
    void SendGammaTableFile(const char* file, uint8_t verbosity) override;
    void ModifyIntensityOffset(uint8_t percent, uint8_t verbosity) override;
    uint8_t SendTranslationTable(const char* file, uint8_t verbosity) override;
    void DisplayTranslationConfig() override;
    void SendBootloaderFrames(const char* file, uint8_t verbosity) override;
    void SetBootloadNodeType(uint16_t type) override;
    void SetUpVideoInput() override;
    CDiagnostics_2x14* ModuleTests() override { return &m_moduleTest; }

    CArvaneTranslation& Translation() { return m_translation; }
    CGamma& Gamma() { return m_gammaWriter; }
    CArvane4Bootload& Bootload() { return m_bootload; }

private:
    // The table and the boot loader reach the polling application here: the
    // attached driver's, which holds it.
    class Polling : public CDisplayLinkPolling {
    public:
        void SetApp(CArvane4DiagnosticsAPP* app) { m_app = app; }
        void Set_Polling_State(unsigned char state) override {
            if (m_app) m_app->Set_Polling_State(state);
        }
        void SetLinkPath(int port, unsigned char path) override {
            if (m_app) m_app->SetLinkPath(port, path);
        }
        int Tx_NodeBootloadStatusRequest(unsigned short type, unsigned char port, unsigned short address) override {
            return m_app ? m_app->Tx_NodeBootloadStatusRequest(type, port, address) : 1;
        }

    private:
        CArvane4DiagnosticsAPP* m_app = nullptr;
    };

    CArvaneTranslation m_translation;
    CGamma m_gammaWriter;
    CDiagnostics_2x14 m_moduleTest;
    CArvane4Bootload m_bootload;
    Polling m_polling;
};

// The one the start-up installs in the display output driver.
CSystemDiagnostics& SystemDiagnostics();
