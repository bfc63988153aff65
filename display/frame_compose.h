// Composing a frame from its windows, step by step: backgrounds into the
// frame copy, each window's text out of the drawing image, and one step of
// the effect of the phase for each window (or for the frame as a whole).
// The display task owns the images, the flags and the window states and
// calls in from its parser callbacks; which images an effect reads and
// writes is the task's business, so effects run through its step entry.
#pragma once

#include <cstdint>

#include "display/message.h"
#include "display/render.h"
#include "display/window_state.h"

class CFrameComposer {
public:
    static constexpr int kWindows = 128;  // window states 1-128; 0 unused

    // One step of an effect over a rectangle; true when it has finished.
    using EffectStep = bool (*)(void* user, short x, short y, uint16_t w, uint16_t h, uint8_t effect, int speed,
                                CWindowState* state, uint8_t phase);

    struct Flags {
        uint8_t displayState = 1;  // 2 entry, 3 hold, 4 exit
        uint8_t exitStart = 0;
        uint8_t noExit = 0;
        uint8_t frameEffect = 0;
        uint8_t effectDone = 1;
        uint8_t windowCounter = 0;
        uint8_t newFrame = 0;  // the drawing image was just cleared
    };

    struct Context {
        CMessage* message = nullptr;
        CRender* render = nullptr;
        CImage* drawing = nullptr;
        CImage* frameCopy = nullptr;
        CImage* effectImage = nullptr;  // the first effect image
        Flags* flags = nullptr;
        CWindowState* windowStates = nullptr;  // kWindows + 1 of them
        CWindowState* frameState = nullptr;
        EffectStep step = nullptr;
        void* user = nullptr;
        uint16_t signWidth = 0;
        uint16_t signHeight = 0;
        // The images hold this compose already (a held frame, composed again
        // from the same inputs): backgrounds and copies are left out.
        bool imagesHeld = false;
    };

    Context& context() { return m_context; }

    void FrameFound();
    // Returns the window's state (for the text layout of its runs).
    CWindowState* WindowFound();
    void EndWindow();
    void EndFrame();

private:
    bool InEffectPhase() const;
    void Step(short x, short y, uint16_t w, uint16_t h, uint32_t entry, uint32_t entrySpeed, uint32_t hold,
              uint32_t holdSpeed, uint32_t exit, uint32_t exitSpeed, CWindowState* state);

    Context m_context;
};
