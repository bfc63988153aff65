// Effect sequencing: how often an effect advances, its start (the random
// choice included), waiting, stepping and closing, and the travel holds.
#include <algorithm>

#include "display/display.h"
#include "display/effect_id.h"
#include "display/render.h"

// Returns the greatest common divisor: candidates are tried downwards, so the first that divides
// both is the largest. It is at least 1, also for zero or negative input, so callers can divide by
// it.
int CRender::GetLCD(int a, int b) {
    const int smaller = std::min(a, b);
    if (smaller < 1) return 1;
    for (int g = smaller; g > 1; --g)
        if (a % g == 0 && b % g == 0) return g;
    return 1;
}

namespace {

bool IsTravel(unsigned e) { return e == effect_id::kTrl || e == effect_id::kTtb || e == effect_id::kTbt; }
bool IsFlash(unsigned e) { return e == effect_id::kHf1 || e == effect_id::kHf2 || e == effect_id::kHf3; }
bool IsRandom(unsigned e) { return e == effect_id::kRandom || e == effect_id::kRandomHold; }

constexpr uint8_t kHoldPhase = 3;

// The delay per step of a randomly chosen slow effect, by the rate's delay.
uint8_t SlowDelay(unsigned delay) {
    static constexpr uint8_t kDelays[8] = {3, 5, 9, 11, 14, 19, 29, 23};
    return delay < 8 ? kDelays[delay] : 29;
}

}  // namespace

// Each call is one display step, and all progress lives in the window state. Outside the hold
// phase the result is false while the effect is still running and true once it is over. In the
// hold phase only travel, or a flash being restarted, returns false. To start a new effect,
// currentStep and delayCounter must both be 0.
bool CRender::RenderEffect(short x, short y, unsigned short w, unsigned short h, unsigned char effect, int rate,
                           CWindowState* st, unsigned char phase, CImage* shown, CImage* work, CImage* incoming,
                           CImage* spare, CImage* travel) {
    if (shown == nullptr || work == nullptr || incoming == nullptr || spare == nullptr || st == nullptr) return false;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    const bool hold = phase == kHoldPhase;

    // Speed: rate / g steps every R / g display steps. A rate below 1 would
    // never advance, so it counts as 1; the steps per update stay in 8 bits.
    const int frameRate = std::max<int>(m_display != nullptr ? m_display->GetFrameRate() : 120, 1);
    rate = std::max(rate, 1);
    const int g = GetLCD(frameRate, rate);
    // At 120 display steps and a rate of 45, g is 15: the effect moves 3 steps, then waits for 7
    // calls, which makes 3 steps in every 8 calls.
    int stepsPerUpdate = std::min(rate / g, 255);
    int delay = std::min(frameRate / g - 1, 255);
    // Holding moves one step at a time and shortens the wait to match: 3 steps with a delay of 7
    // become 1 step with a delay of 2. The divisor is at least 1, since g never exceeds the rate.
    if (hold) {
        delay /= stepsPerUpdate;
        stepsPerUpdate = 1;
    }
    const Clip clip{x, y, w, h};
    // Makes the work picture the shown one, which the next step then starts from.
    auto keep = [&] {
        if (m_effectPixels) Copy(clip, shown, x, y, w, h, work, x, y);
    };

    if (IsTravel(effect)) {
        // Travel happens only while holding, so in the other phases there is nothing to wait for.
        if (!hold) return true;
        // Raised, never lowered: measured travelling text may run longer.
        if (st->travelPosition == 0 && travel != nullptr)
            st->lastStep = std::max(
                st->lastStep, effect == effect_id::kTrl ? uint32_t{w} + travel->width : uint32_t{h} + travel->height);
        if (st->travelPosition >= st->lastStep) return true;
        if (st->delayCounter == 0) {
            st->delayCounter = static_cast<uint32_t>(delay);
            // RenderTravelText reads this column to pick the next slice of the current character,
            // so it has to advance together with the position.
            ++st->travelColumn;
            st->travelPosition += static_cast<uint32_t>(stepsPerUpdate);
            Travel(effect, x, y, w, h, static_cast<unsigned short>(st->travelPosition),
                   static_cast<unsigned char>(stepsPerUpdate), work, travel, shown, spare, 0);
        } else {
            --st->delayCounter;
            // A waiting call composes the same position again, and its step count of 0 keeps the
            // overlay from being shifted a second time.
            Travel(effect, x, y, w, h, static_cast<unsigned short>(st->travelPosition), 0, work, travel, shown, spare,
                   0);
        }
        return false;
    }
    // Nothing to draw in a window without area.
    if (w == 0 || h == 0) return true;

    // Both counters are 0 only before the first step, so the random choice and the step count are
    // settled once and then kept.
    if (st->currentStep == 0 && st->delayCounter == 0) {
        unsigned chosen = effect;
        if (IsRandom(effect)) {
            st->randomDelay = static_cast<uint8_t>(delay);
            if (phase == 2 || phase == 4) {
                // The cast keeps the remainder from being negative. The draw covers 0 to 68 and is
                // repeated if it hits the random effect itself, which could not be drawn as an
                // effect.
                do {
                    chosen = static_cast<unsigned>(Rand()) % 69;
                } while (chosen == effect_id::kRandom);
            } else {
                chosen = 71 + static_cast<unsigned>(Rand()) % 9;
            }
            // Later calls still receive the random effect as their argument and find the actual
            // choice here.
            st->randomEffect = static_cast<uint8_t>(chosen);
            if (IsSlowEffect(static_cast<unsigned char>(chosen)))
                st->randomDelay = SlowDelay(static_cast<unsigned>(delay));
        }
        // A centre rotation (chosen at random too) turns a saved copy of the
        // old picture.
        if ((chosen == effect_id::kRc1 || chosen == effect_id::kRc2) && m_effectPixels)
            Copy(clip, spare, x, y, w, h, shown, x, y);
        // Height goes before width here and in DoEffect. The last step is stored as the count less
        // one, and the 1 is added back below.
        st->lastStep = GetEffectSteps(chosen, h, w) - 1;
        m_effectStarted = 1;
        st->delayCounter = 0;
    }
    unsigned current = effect;
    if (IsRandom(effect)) {
        current = st->randomEffect;
        delay = st->randomDelay;
    }
    auto draw = [&](uint32_t step, unsigned k) {
        if (!m_effectPixels) return;
        DoEffect(current, static_cast<unsigned>(x), static_cast<unsigned>(y), h, w, step, k, shown, work, incoming,
                 spare);
    };
    const bool instant = current == effect_id::kIns;

    // An expired hold time rewinds the flash to step 0 and is used up by doing so. While holding,
    // that first picture takes the whole call.
    if (IsFlash(current) && m_holdTimeExpired) {
        st->currentStep = 0;
        m_holdTimeExpired = 0;
        if (hold) {
            draw(0, st->stepsPerUpdate);
            keep();
            return false;
        }
    }
    if (st->delayCounter != 0) {
        // The current step is drawn again during the wait, with the step size saved when it was
        // reached.
        draw(st->currentStep, st->stepsPerUpdate);
        --st->delayCounter;
        return hold || instant;
    }
    st->delayCounter = static_cast<uint32_t>(delay);
    const uint32_t steps = st->lastStep + 1;
    // The end is reported only after the last step has had its full wait.
    if (!hold && st->currentStep >= steps) {
        if (!m_frameEffect) {
            draw(st->currentStep, st->stepsPerUpdate);
            keep();
        }
        return true;
    }
    // With a frame effect, the previous picture is saved before the new step is drawn; otherwise
    // the new picture is saved after it. Swapping the two would change what the step is drawn
    // over.
    if (m_frameEffect) keep();
    st->currentStep += static_cast<uint32_t>(stepsPerUpdate);
    st->stepsPerUpdate = static_cast<uint8_t>(stepsPerUpdate);
    // The final step is hit exactly: 32 steps taken by 3 end with 30, then 32. A held effect has
    // no end, so its counter is left to run on.
    if (!hold) st->currentStep = std::min(st->currentStep, steps);
    draw(st->currentStep, static_cast<unsigned>(stepsPerUpdate));
    if (!m_frameEffect) keep();
    return hold || instant;
}

void CRender::Travel(unsigned char effect, unsigned short x_, unsigned short y_, unsigned short w_, unsigned short h_,
                     unsigned short position, unsigned char stepsPerUpdate, CImage* work, CImage* travel, CImage* shown,
                     CImage* overlay, unsigned char) {
    using I = int64_t;
    // Signed 64-bit copies let differences such as p - w go negative without wrapping.
    const I x = x_, y = y_, w = w_, h = h_, p = position;
    const Clip c{x, y, w, h};
    auto clear = [&] { RenderBackground(x_, y_, w_, h_, colour::kOff, work, nullptr); };
    if (effect == effect_id::kTrl) {
        const I W = travel != nullptr ? I{travel->width} : 0;
        // The text pushes the old picture out to the left. With w = 64 and p = 10, 54 old columns
        // remain and text columns 0 to 9 fill the right edge.
        if (travel != nullptr && p <= W && p <= w) {
            Copy(c, work, x, y, w - p, h, shown, x + p, y);
            Copy(c, work, x + w - p, y, p, h, travel, 0, y);
        } else if (travel != nullptr && p <= W) {
            // The text covers the whole window: with w = 64 and p = 100, it shows from text column
            // 36 on.
            Copy(c, work, x, y, w, h, travel, p - w, y);
        } else if (travel != nullptr && p < w + W) {
            // The text no longer reaches the right edge, so the background is laid first to remove
            // what it uncovers.
            clear();
            // A text narrower than the window is seen whole for a while: with w = 64, W = 20 and p
            // = 30, it starts at column 34. Otherwise only its tail is left: with W = 200 and p =
            // 250, 14 columns from text column 186.
            if (W < w && p < w)
                Copy(c, work, x + w - p, y, W, h, travel, 0, y);
            else
                Copy(c, work, x, y, w + W - p, h, travel, p - w, y);
        } else {
            clear();
        }
    } else if (effect == effect_id::kTtb) {
        const I H = travel != nullptr ? I{travel->height} : 0;
        if (travel != nullptr && p <= H) {
            Copy(c, work, x, y + p, w, h - p, shown, x, y);
            // Moving down, the text enters with its bottom rows first: with H = 40 and p = 10,
            // rows 30 to 39 appear at the top.
            Copy(c, work, x, y, w, std::min(p, h), travel, x, H - p);
        } else {
            clear();
            // Once past its full height the text leaves at the bottom: with h = 16, H = 40 and p =
            // 50, its first 6 rows start at row 10.
            if (travel != nullptr) Copy(c, work, x, y + p - H, w, std::min(H, h + H - p), travel, x, 0);
        }
    } else if (effect == effect_id::kTbt) {
        const I H = travel != nullptr ? I{travel->height} : 0;
        // The same cases as for the leftward travel, with rows in place of columns.
        if (travel != nullptr && p <= h && p <= H) {
            Copy(c, work, x, y, w, h - p, shown, x, y + p);
            Copy(c, work, x, y + h - p, w, p, travel, x, 0);
        } else if (travel != nullptr && p <= H) {
            Copy(c, work, x, y, w, h, travel, x, p - h);
        } else {
            clear();
            if (travel != nullptr) {
                if (H < h && p < h)
                    Copy(c, work, x, y + h - p, w, H, travel, x, 0);
                else
                    Copy(c, work, x, y, w, h + H - p, travel, x, p - h);
            }
        }
    } else {
        return;
    }
    if (overlay != nullptr) {
        BitBltIt(work, x_, y_, w_, h_, overlay, x_, y_, colour::kDefault, colour::kKey16);
        // The shift follows the blit, so this call shows the overlay as it stood and the next one
        // finds it moved.
        if (effect == effect_id::kTrl) ShiftBltIt(overlay, x_, y_, w_, h_, stepsPerUpdate, kShiftLeft);
    }
}
