// Until the effect catalogue is in: every effect shows the incoming picture at
// once, as the "INS" effect does.
#include "display/render.h"
#include "display/window_state.h"

bool CRender::RenderEffect(short x, short y, unsigned short w, unsigned short h, unsigned char, int, CWindowState*,
                           unsigned char, CImage* shown, CImage* work, CImage* incoming, CImage*, CImage*) {
    if (!work || !incoming) return true;
    BitBltIt(work, x, y, w, h, incoming, x, y, 0, 0);
    if (shown) BitBltIt(shown, x, y, w, h, work, x, y, 0, 0);
    return true;
}

void CWindowState::ResetWindowState(bool full) {
    delayCounter = 0;
    currentStep = 0;
    randomEffect = 0;
    if (!full) return;
    lastStep = 0;
    travelPosition = 0;
    clearCount = 0;
    travelColumn = 0;
    travelCharIndex = 0;
}
