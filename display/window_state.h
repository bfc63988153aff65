// The progress of one window's (or the frame's) effects, owned by the
// display engine; the renderer reads and advances the travelling text here.
#pragma once

#include <cstdint>

class CWindowState {
public:
    virtual ~CWindowState() = default;

    uint32_t delayCounter = 0;  // display steps still to wait
    uint32_t currentStep = 0;
    uint32_t lastStep = 0;        // step count - 1, or a travel hold's length in pixels
    uint32_t travelPosition = 0;  // pixels travelled so far
    uint8_t clearCount = 0;       // the byte a full reset clears
    uint8_t randomEffect = 0;
    uint8_t randomDelay = 120;
    uint8_t stepsPerUpdate = 1;
    uint8_t travelColumn = 0;      // column within the travelling character
    uint32_t travelCharIndex = 0;  // byte position in the window's text
    uint32_t textOffset = 0;       // where the current run starts in that text

    // Between frames: the effect starts again; a full reset also forgets the
    // travel. The delay per step and steps per update keep their values.
    void ResetWindowState(bool full) {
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
};
