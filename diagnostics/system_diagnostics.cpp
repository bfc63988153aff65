/*
 * Passes each outlet call defined here to the gamma writer, the module tests or the video input
 * set-up, and holds the one shared instance.
 */
#include "diagnostics/system_diagnostics.h"

#include "diagnostics/video_input.h"

void CSystemDiagnostics::SendGammaTable(float gamma, uint8_t verbosity) {
    m_gammaWriter.SendGammaTableArray(gamma, verbosity);
}

void CSystemDiagnostics::SendGammaTableFile(const char* file, uint8_t verbosity) {
    m_gammaWriter.SendGammaTableFile(file, verbosity);
}

void CSystemDiagnostics::ModifyIntensityOffset(uint8_t percent, uint8_t verbosity) {
    m_moduleTest.Intensity_Offset_Modify(percent, verbosity);
}

void CSystemDiagnostics::SetUpVideoInput() { ::SetUpVideoInput(); }

CSystemDiagnostics& SystemDiagnostics() {
    // Built on the first call and kept until exit.
    static CSystemDiagnostics diagnostics;
    return diagnostics;
}
