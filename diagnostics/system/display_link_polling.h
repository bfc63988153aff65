// What the translation table and the node boot loader ask of the
// display-link polling application: its state (MLC configuration after a
// table, boot-load status after an image), each port's link path, and the
// boot-load status request. The image's forwards to CArvane4DiagnosticsAPP;
// tests give their own to watch.
#pragma once

class CDisplayLinkPolling {
public:
    virtual ~CDisplayLinkPolling() = default;
    virtual void Set_Polling_State(unsigned char /*state*/) {}
    // 0 primary, 1 secondary.
    virtual void SetLinkPath(int /*port*/, unsigned char /*path*/) {}
    // 0 when the request was queued.
    virtual int Tx_NodeBootloadStatusRequest(unsigned short /*type*/, unsigned char /*port*/,
                                             unsigned short /*address*/) {
        return 1;
    }
};
