/*
 * Ties the translation table, boot loader, gamma writer and module test together behind one object
 * and passes each request to the part that handles it. Attach gives the loaders their driver,
 * polling and printer, and has to be called with a driver before a table can reach the link.
 */
#include "diagnostics/system/system_diagnostics.h"

#include "comms/monitor_console.h"
#include "diagnostics/drivers/video_input.h"
#include "display/display_driver.h"

CSystemDiagnostics::CSystemDiagnostics() { Attach(nullptr); }

void CSystemDiagnostics::Attach(CDisplayDriver* driver) {
    // Without a driver the polling has no application to forward to.
    m_polling.SetApp(driver ? &driver->DiagnosticsApp() : nullptr);
    // The parts keep pointers to members of this object, so it must stay where it is.
    m_translation.Attach(driver, &m_polling, &ip_printf);
    m_bootload.Attach(driver, &m_translation, &m_polling, &ip_printf);
}

uint8_t CSystemDiagnostics::SendTranslationTable(const char* file, uint8_t verbosity) {
    return m_translation.SendTranslationTable(file, verbosity);
}

void CSystemDiagnostics::DisplayTranslationConfig() { m_translation.Display_Config(); }

void CSystemDiagnostics::SendBootloaderFrames(const char* file, uint8_t verbosity) {
    m_bootload.Send_Bootloader_Frames(file, verbosity);
}

void CSystemDiagnostics::SetBootloadNodeType(uint16_t type) { m_bootload.Set_Diag_Node_Type(type); }

void CSystemDiagnostics::SendGammaTable(float gamma, uint8_t verbosity) {
    m_gammaWriter.SendGammaTableArray(gamma, verbosity);
}

void CSystemDiagnostics::SendGammaTableFile(const char* file, uint8_t verbosity) {
    m_gammaWriter.SendGammaTableFile(file, verbosity);
}

void CSystemDiagnostics::ModifyIntensityOffset(uint8_t percent, uint8_t verbosity) {
    m_moduleTest.Intensity_Offset_Modify(percent, verbosity);
}

// The leading :: selects the free function; without it the method would call itself.
void CSystemDiagnostics::SetUpVideoInput() { ::SetUpVideoInput(); }

CSystemDiagnostics& SystemDiagnostics() {
    static CSystemDiagnostics diagnostics;
    return diagnostics;
}
