// The transition catalogue's base: every effect draws only through the
// three block operations, which the renderer supplies. The catalogue
// operations take (x, y, h, w, step, steps per update, shown, work,
// incoming): the shown image holds the old picture, the incoming image what
// comes in, and every write goes to the work image, clipped to the window.
#pragma once

#include <cstdint>

#include "display/effect_id.h"
#include "display/effect_random.h"
#include "display/image.h"

class CDisplay;

#define EFFECT_OPERATION(name)                                                                                       \
    void name(unsigned x, unsigned y, unsigned h, unsigned w, unsigned step, unsigned stepsPerUpdate, CImage* shown, \
              CImage* work, CImage* incoming)
#define EFFECT_OPERATION_SPARE(name)                                                                                 \
    void name(unsigned x, unsigned y, unsigned h, unsigned w, unsigned step, unsigned stepsPerUpdate, CImage* shown, \
              CImage* work, CImage* incoming, CImage* spare)

class CEffect {
public:
    explicit CEffect(CDisplay* display) : m_display(display) {}
    virtual ~CEffect() = default;

    // Copies a rectangle with depth conversion; transparent (pixels equal to
    // the key skipped) when the colour is the default value.
    virtual bool BitBltIt(CImage* target, int x, int y, unsigned width, unsigned height, CImage* source, int sourceX,
                          int sourceY, uint32_t colour, uint16_t key) = 0;
    // Fills a rectangle with a colour value, or inverts it.
    virtual bool PatBltIt(CImage* target, int x, int y, unsigned width, unsigned height, uint32_t colour) = 0;
    // Copies the pixels a pattern mask selects.
    virtual bool MaskBltIt(CImage* target, int x, int y, unsigned width, unsigned height, CImage* source, int sourceX,
                           int sourceY, CImage* mask, unsigned, unsigned, uint32_t colour) = 0;

    static unsigned GetEffectSteps(unsigned effect, unsigned h, unsigned w);
    static bool IsSlowEffect(unsigned char effect);
    // One step of the identifier's operation; the spare image serves the
    // slot machine and the centre rotations.
    void DoEffect(unsigned effect, unsigned x, unsigned y, unsigned h, unsigned w, unsigned step,
                  unsigned stepsPerUpdate, CImage* shown, CImage* work, CImage* incoming, CImage* spare);

    // The effects' random source (random choices and twinkle); seedable so
    // that a run can be repeated.
    virtual int Rand() { return m_random.Next(); }
    void SeedRandom(uint32_t seed) { m_random.Seed(seed); }

    // Moves, wipes and reveals.
    EFFECT_OPERATION(Change);
    EFFECT_OPERATION(Blank);
    EFFECT_OPERATION(RollLeft);
    EFFECT_OPERATION(RollRight);
    EFFECT_OPERATION(RollUp);
    EFFECT_OPERATION(RollDown);
    EFFECT_OPERATION(ScrollLeft);
    EFFECT_OPERATION(ScrollRight);
    EFFECT_OPERATION(ScrollUp);
    EFFECT_OPERATION(ScrollDown);
    EFFECT_OPERATION(UnveilLeft);
    EFFECT_OPERATION(UnveilRight);
    EFFECT_OPERATION(UnveilUp);
    EFFECT_OPERATION(UnveilDown);
    EFFECT_OPERATION(UnveilIn);
    EFFECT_OPERATION(UnveilOut);
    EFFECT_OPERATION(UnveilClose);
    EFFECT_OPERATION(UnveilOpen);
    EFFECT_OPERATION(WandLeft);
    EFFECT_OPERATION(WandRight);
    EFFECT_OPERATION(WandUp);
    EFFECT_OPERATION(WandDown);
    EFFECT_OPERATION(WandIn);
    EFFECT_OPERATION(WandOut);
    EFFECT_OPERATION(WandClose);
    EFFECT_OPERATION(WandOpen);
    EFFECT_OPERATION(WandDiamondOut);
    EFFECT_OPERATION(WandDiamondIn);
    EFFECT_OPERATION(SpliceVerticalNarrow);
    EFFECT_OPERATION(SpliceVerticalWide);
    EFFECT_OPERATION(SpliceHorizontalNarrow);
    EFFECT_OPERATION(SpliceHorizontalWide);
    EFFECT_OPERATION(VenetianLeft);
    EFFECT_OPERATION(VenetianRight);
    EFFECT_OPERATION(VenetianUp);
    EFFECT_OPERATION(VenetianDown);
    EFFECT_OPERATION(ZoomTopOut);
    EFFECT_OPERATION(ZoomCenterOut);
    EFFECT_OPERATION(ZoomBottomOut);
    EFFECT_OPERATION(ZoomTopIn);
    EFFECT_OPERATION(ZoomCenterIn);
    EFFECT_OPERATION(ZoomBottomIn);
    EFFECT_OPERATION(PageTurnBottomLeft);
    EFFECT_OPERATION(PageTurnBottomRight);
    EFFECT_OPERATION(PageTurnTopLeft);
    EFFECT_OPERATION(PageTurnTopRight);
    EFFECT_OPERATION_SPARE(SlotMachine);
    // Not called by the table; kept for stored callers.
    EFFECT_OPERATION(Rvt_RollRight);
    EFFECT_OPERATION(Rvt_RollLeft);
    // Moves one reel: rows of the upper picture from row y + offset, then the
    // lower picture's top offset rows beneath them.
    void SlotMoveData(unsigned x, unsigned y, unsigned h, unsigned w, unsigned offset, CImage* work, CImage* upper,
                      CImage* lower);

    // Patterns, blends, rotations and holds.
    EFFECT_OPERATION(Coalesce);
    EFFECT_OPERATION(KalLargeDiamond);
    EFFECT_OPERATION(KalSmallDiamond);
    EFFECT_OPERATION(KalSpiral);
    EFFECT_OPERATION(KalZigZag);
    EFFECT_OPERATION(KalDiagonal);
    EFFECT_OPERATION(Radar);
    EFFECT_OPERATION(Fade);
    EFFECT_OPERATION(GradientUpTransition);
    EFFECT_OPERATION(GradientDownTransition);
    EFFECT_OPERATION(GradientLeftTransition);
    EFFECT_OPERATION(GradientRightTransition);
    EFFECT_OPERATION_SPARE(RotateCenterCW);
    EFFECT_OPERATION_SPARE(RotateCenterCCW);
    EFFECT_OPERATION(RotateLeftCW);
    EFFECT_OPERATION(RotateLeftCCW);
    EFFECT_OPERATION(RotateRightCCW);
    EFFECT_OPERATION(RotateRightCW);
    EFFECT_OPERATION(Wave);
    EFFECT_OPERATION(Quake);
    EFFECT_OPERATION(FlashOff);
    EFFECT_OPERATION(FlashOn);
    EFFECT_OPERATION(FlashInvert);
    EFFECT_OPERATION(Twinkle);
    EFFECT_OPERATION(BijouSCW);
    EFFECT_OPERATION(BijouSCCW);
    EFFECT_OPERATION(BijouDCW);
    EFFECT_OPERATION(BijouDCCW);

    // The markup parser's legacy-grammar flag: raw characters, styled glyphs
    // placed by the line height, and horizontal venetians from a blank window.
    void SetLegacyGrammar(bool on) { m_legacyGrammar = on; }

protected:
    // The window every write of the current operation is clipped to.
    struct Clip {
        int64_t x, y, w, h;
    };
    void Copy(const Clip& c, CImage* work, int64_t tx, int64_t ty, int64_t w, int64_t h, CImage* source, int64_t sx,
              int64_t sy);
    void Fill(const Clip& c, CImage* work, int64_t tx, int64_t ty, int64_t w, int64_t h, uint32_t colour);
    void CopyMasked(const Clip& c, CImage* work, CImage* source, const uint16_t* rows, unsigned count);

    void Flash(unsigned x, unsigned y, unsigned h, unsigned w, unsigned step, CImage* work, CImage* incoming,
               uint32_t colour);
    void Bijou(unsigned x, unsigned y, unsigned h, unsigned w, unsigned step, CImage* work, CImage* incoming,
               unsigned thickness, bool clockwise);
    void Rotate(unsigned mode, unsigned x, unsigned y, unsigned h, unsigned w, unsigned step, CImage* old, CImage* work,
                CImage* incoming);
    void GradientTransition(unsigned direction, unsigned x, unsigned y, unsigned h, unsigned w, unsigned step,
                            unsigned stepsPerUpdate, CImage* shown, CImage* work, CImage* incoming);
    void Pattern(const uint16_t* table, unsigned masks, unsigned rows, unsigned x, unsigned y, unsigned h, unsigned w,
                 unsigned step, CImage* work, CImage* incoming);

    CDisplay* m_display;
    bool m_legacyGrammar = false;
    // One value for the whole system: the twinkle draws once per step.
    uint32_t m_twinkleLastStep = 0xFFFFFFFFu;
    EffectRandom m_random;
};

#undef EFFECT_OPERATION
#undef EFFECT_OPERATION_SPARE
