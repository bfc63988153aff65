/*
 * Each walk of a frame calls FrameFound, then WindowFound and EndWindow for each window, then
 * EndFrame, and advances the effects of the current phase by one step. FrameFound decides through
 * the frameEffect flag who copies the drawing image and steps: each EndWindow for its own
 * rectangle, or EndFrame once for the whole sign. The message's frame and window must be filled in
 * before the matching call. The noExit flag starts each walk at 1 and is cleared when an exit
 * effect is met.
 */
#include "display/frame_compose.h"

#include "display/render_colour.h"

namespace {
// Equals the position of HST in the effect table and the result of GetHoldEffectIdentifier for
// unknown text.
constexpr uint32_t kNoHold = 71;
}

bool CFrameComposer::InEffectPhase() const {
    const uint8_t s = m_context.flags->displayState;
    return s >= 2 && s <= 4;
}

// States 2, 3 and 4 select the entry, hold and exit pair; in other states nothing runs.
void CFrameComposer::Step(short x, short y, uint16_t w, uint16_t h, uint32_t entry, uint32_t entrySpeed, uint32_t hold,
                          uint32_t holdSpeed, uint32_t exit, uint32_t exitSpeed, CWindowState* state) {
    Context& c = m_context;
    if (!InEffectPhase() || c.step == nullptr) return;
    const uint8_t s = c.flags->displayState;
    const uint32_t code = s == 2 ? entry : s == 3 ? hold : exit;
    const uint32_t speed = s == 2 ? entrySpeed : s == 3 ? holdSpeed : exitSpeed;
    // Only ever cleared here: one unfinished effect is enough to keep it at 0, and the caller has
    // to set the flag to 1 before a walk to learn the result.
    if (!c.step(c.user, x, y, w, h, static_cast<uint8_t>(code), static_cast<int>(speed), state, s))
        c.flags->effectDone = 0;
}

void CFrameComposer::FrameFound() {
    Context& c = m_context;
    if (c.message == nullptr || c.flags == nullptr || c.render == nullptr) return;
    CFrame& f = c.message->frame;
    Flags& fl = *c.flags;
    const uint8_t s = fl.displayState;
    if (s != 4 && !c.imagesHeld) {
        if (f.background == colour::kVerticalGradient || f.background == colour::kHorizontalGradient)
            c.render->GradientBackground(0, 0, c.signWidth, c.signHeight, f.background == colour::kVerticalGradient,
                                         f.gradientFrom, f.gradientTo, c.frameCopy);
        c.render->RenderBackground(0, 0, c.signWidth, c.signHeight, f.background, c.frameCopy, f.backgroundImage);
    }
    if (s == 4 && fl.exitStart) {
        fl.exitStart = 0;
        if (f.exitEffect != 0) {
            // The exit effect moves the frame as it was shown.
            c.render->BitBltIt(c.effectImage, 0, 0, c.signWidth, c.signHeight, c.frameCopy, 0, 0, 0, colour::kKey16);
            // Cleared only after the copy above has saved the shown frame; the other order would
            // leave the exit effect a blank picture.
            c.render->PatBltIt(c.frameCopy, 0, 0, c.signWidth, c.signHeight, colour::kOff);
        } else {
            c.render->PatBltIt(c.effectImage, 0, 0, c.signWidth, c.signHeight, colour::kOff);
        }
    }
    fl.noExit = 1;
    const bool own =
        (s == 2 && f.entryEffect != 0) || (s == 4 && f.exitEffect != 0) || (s == 3 && f.holdEffect != kNoHold);
    // WindowFound counts up before it indexes, so the first window gets state 1.
    fl.windowCounter = 0;
    if (own) {
        // The frame's effect moves everything: the windows run none.
        fl.frameEffect = 1;
    } else {
        Step(0, 0, c.signWidth, c.signHeight, f.entryEffect, f.entrySpeed, f.holdEffect, f.holdSpeed, f.exitEffect,
             f.exitSpeed, c.frameState);
        fl.frameEffect = 0;
    }
    c.render->SetFrameEffect(fl.frameEffect != 0);
}

CWindowState* CFrameComposer::WindowFound() {
    Context& c = m_context;
    if (c.message == nullptr || c.flags == nullptr || c.render == nullptr) return nullptr;
    CWindow& w = c.message->window;
    Flags& fl = *c.flags;
    if (!w.transparent && !c.imagesHeld) {
        // In the exit phase a window with an exit effect is blanked instead of painted, and one
        // without is left as it is.
        if (fl.displayState != 4)
            c.render->RenderBackground(static_cast<short>(w.x), static_cast<short>(w.y), w.width, w.height,
                                       w.background, c.frameCopy, w.backgroundImage);
        else if (w.exitEffect != 0)
            c.render->RenderBackground(static_cast<short>(w.x), static_cast<short>(w.y), w.width, w.height,
                                       colour::kOff, c.frameCopy, nullptr);
    }
    // Stops at 128, the last state: a window beyond that shares state 128 rather than indexing
    // past the array.
    if (fl.windowCounter < kWindows) ++fl.windowCounter;
    if (c.windowStates == nullptr) return nullptr;
    CWindowState* state = &c.windowStates[fl.windowCounter];
    state->textOffset = 0;
    if (fl.newFrame) ++state->clearCount;
    return state;
}

void CFrameComposer::EndWindow() {
    Context& c = m_context;
    if (c.message == nullptr || c.flags == nullptr || c.render == nullptr) return;
    Flags& fl = *c.flags;
    if (fl.frameEffect) return;
    CWindow& w = c.message->window;
    if (fl.displayState != 4 && !c.imagesHeld)
        c.render->BitBltIt(c.frameCopy, w.x, w.y, w.width, w.height, c.drawing, w.x, w.y, colour::kDefault,
                           colour::kKey16);
    if (w.exitEffect != 0) fl.noExit = 0;
    CWindowState* state = c.windowStates != nullptr ? &c.windowStates[fl.windowCounter] : nullptr;
    Step(static_cast<short>(w.x), static_cast<short>(w.y), w.width, w.height, w.entryEffect, w.entrySpeed, w.holdEffect,
         w.holdSpeed, w.exitEffect, w.exitSpeed, state);
}

void CFrameComposer::EndFrame() {
    Context& c = m_context;
    if (c.message == nullptr || c.flags == nullptr || c.render == nullptr) return;
    Flags& fl = *c.flags;
    CFrame& f = c.message->frame;
    // Recorded before the return below, so a frame's exit effect counts also in phases where the
    // windows step for themselves.
    if (f.exitEffect != 0) fl.noExit = 0;
    if (!fl.frameEffect) return;
    if (fl.displayState != 4 && !c.imagesHeld)
        c.render->BitBltIt(c.frameCopy, 0, 0, c.signWidth, c.signHeight, c.drawing, 0, 0, colour::kDefault,
                           colour::kKey16);
    Step(0, 0, c.signWidth, c.signHeight, f.entryEffect, f.entrySpeed, f.holdEffect, f.holdSpeed, f.exitEffect,
         f.exitSpeed, c.frameState);
}
