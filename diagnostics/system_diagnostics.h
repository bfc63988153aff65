// The image's diagnostics: the display-link objects the display output
// driver calls through its outlets, held here since they sit above it.
#pragma once

#include "diagnostics/arvane4_bootload.h"
#include "diagnostics/arvane4_diagnostics_app.h"
#include "diagnostics/arvane_translation.h"
#include "diagnostics/diagnostics_2x14.h"
#include "diagnostics/diagnostics_outlets.h"
#include "diagnostics/gamma.h"

class CSystemDiagnostics : public CDiagnosticsOutlets {
public:
    void SendGammaTable(float gamma, uint8_t verbosity) override;
    void SendGammaTableFile(const char* file, uint8_t verbosity) override;
    void ModifyIntensityOffset(uint8_t percent, uint8_t verbosity) override;
    void SetUpVideoInput() override;
    CDiagnostics_2x14* ModuleTests() override { return &m_moduleTest; }

    CArvaneTranslation& Translation() { return m_translation; }
    CArvane4DiagnosticsAPP& DiagnosticsApp() { return m_diagApp; }
    CGamma& Gamma() { return m_gammaWriter; }
    CDiagnostics_2x14& ModuleTest() { return m_moduleTest; }
    CArvane4Bootload& Bootload() { return m_bootload; }

private:
    CArvaneTranslation m_translation;
    CArvane4DiagnosticsAPP m_diagApp;
    CGamma m_gammaWriter;
    CDiagnostics_2x14 m_moduleTest;
    CArvane4Bootload m_bootload;
};

// The one the start-up installs in the display output driver.
CSystemDiagnostics& SystemDiagnostics();
