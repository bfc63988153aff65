// The display-link polling application. Held for the display output driver
// by CSystemDiagnostics; its polling comes with the display-link diagnostics.
#pragma once

class CArvane4DiagnosticsAPP {
public:
    virtual ~CArvane4DiagnosticsAPP() = default;

    // What the translation table and the boot loader call; the polling
    // itself comes with the display-link diagnostics.
    void Set_Polling_State(unsigned char /*state*/) {}
    void SetLinkPath(int /*port*/, unsigned char /*path*/) {}
    int Tx_NodeBootloadStatusRequest(unsigned short /*type*/, unsigned char /*port*/, unsigned short /*address*/) {
        return 1;
    }
};
