// The effect table: codes, step counts, slow effects, and the dispatch of
// an identifier to its catalogue operation.
#include <cstring>

#include "display/effect.h"

namespace {

// An entry's position is the effect's identifier, so the order must follow effect_id. RDM stands
// twice, at 62 and at 81: a lookup over 0 to 70 finds the first, one over 63 to 81 the second.
constexpr const char* kCodes[effect_id::kCount] = {
    "INS", "BLA", "CSC", "VLT", "VRT", "VUP", "VDN", "RLT", "RRT", "RUP", "RDN", "SLT", "SRT", "SUP",
    "SDN", "WLT", "WRT", "WUP", "WDN", "WIN", "WOT", "WCL", "WOP", "ULT", "URT", "UUP", "UDN", "UIN",
    "UOT", "UCL", "UOP", "ZOT", "ZOC", "ZOB", "ZIT", "ZIC", "ZIB", "PBL", "PBR", "PTL", "PTR", "SVN",
    "SVW", "SLM", "RAD", "KLD", "KSD", "KSP", "KZZ", "KDI", "WDO", "WDI", "GRA", "FAD", "SHN", "SHW",
    "RC1", "RC2", "RL1", "RL2", "RR1", "RR2", "RDM", "TLR", "TRL", "TTB", "TBT", "GRD", "GRL", "GRR",
    "WV1", "HST", "HTW", "HF1", "HF2", "HF3", "HB1", "HB2", "HB3", "HB4", "RMB", "RDM"};

// Searches first to last inclusive and returns the first match. Only three characters count and
// case matters, so "WINDOW" gives 19 just as "WIN" does, while "win" gives the none value.
unsigned Lookup(const char* text, unsigned first, unsigned last, unsigned none) {
    if (text == nullptr) return none;
    // A text shorter than a code cannot match: strncmp stops at its end.
    for (unsigned id = first; id <= last; ++id)
        if (std::strncmp(text, kCodes[id], 3) == 0) return id;
    return none;
}

}  // namespace

const char* EffectCode(unsigned effect) { return effect < effect_id::kCount ? kCodes[effect] : ""; }
// Unknown or null text becomes 0, the position of INS. So does a hold code such as HTW at 72,
// because the search ends at 70.
unsigned GetEntryEffectIdentifier(const char* text) { return Lookup(text, 0, 70, 0); }
unsigned GetExitEffectIdentifier(const char* text) { return Lookup(text, 0, 70, 0); }
// The range overlaps the entry and exit one: the codes at 63 to 70, TLR to WV1, are found by all
// three lookups. No match gives 71, HST, which the frame composer treats as no hold effect.
unsigned GetHoldEffectIdentifier(const char* text) { return Lookup(text, 63, 81, 71); }

// The count is either fixed for the effect or derived from the window's height h and width w; an
// identifier without a case, such as kBla, takes one step.
unsigned CEffect::GetEffectSteps(unsigned effect, unsigned h, unsigned w) {
    using namespace effect_id;
    unsigned n = 1;
    // One line per step count.
    // clang-format off
    switch (effect) {
    case kCsc: case kKld: case kKsp: case kKzz: n = 16; break;
    case kVlt: case kVrt: case kVup: case kVdn: case kKsd: case kKdi: n = 8; break;
    case kRlt: case kRrt: case kSlt: case kSrt: case kWlt: case kWrt: case kUlt: case kUrt:
    case kShn: case kShw: case kGrl: case kGrr: n = w; break;
    case kRup: case kRdn: case kSup: case kSdn: case kWup: case kWdn: case kUup: case kUdn:
    case kSvn: case kSvw: case kGra: case kGrd: n = h; break;
    // Rounded up, so an odd size keeps a step for its remainder: w = 95 gives 48, not 47.
    case kWin: case kWot: case kUin: case kUot: n = (w + 1) / 2; break;
    case kWcl: case kWop: case kUcl: case kUop: n = (h + 1) / 2; break;
    // One step for each eight columns or part of them: w = 96 gives 12, w = 97 gives 13.
    case kZot: case kZoc: case kZob: case kZit: case kZic: case kZib: n = (w + 7) / 8; break;
    case kPbl: case kPbr: case kPtl: case kPtr: n = (h + w + 7) / 8; break;
    // One more than the height, then made even: h = 16 gives 17 and so 18, h = 15 gives 16 and
    // stays.
    case kSlm: n = h + 1; n += n & 1; break;
    case kRad: n = 24; break;
    case kWdo: case kWdi: n = (h + w) / 2; break;
    case kFad: n = 62; break;
    case kRc1: case kRc2: n = 36; break;
    case kRl1: case kRl2: case kRr1: case kRr2: n = 18; break;
    case kWv1: n = h + w; break;
    case kHst: case kHtw: case kHf1: case kHf2: case kHf3: case kHb1: case kHb2: case kHb3: case kHb4:
    case kRmb: n = 4; break;
    default: n = 1; break;
    }
    // clang-format on
    // Never 0: a zero-size window finishes at once rather than dividing by it.
    return n == 0 ? 1 : n;
}

// The ranges are table positions: CSC to VDN, ZOT to PTR, SLM to KDI and HTW to RMB. Renumbering
// the effects changes which of them count as slow without any compile error.
bool CEffect::IsSlowEffect(unsigned char effect) {
    return (effect >= 2 && effect <= 6) || (effect >= 31 && effect <= 40) || (effect >= 43 && effect <= 49) ||
           (effect >= 72 && effect <= 80);
}

// The arguments reach the operation unchanged. The spare image goes only to SlotMachine and the
// two RotateCenter operations, which is why those calls are written out instead of using E.
void CEffect::DoEffect(unsigned effect, unsigned x, unsigned y, unsigned h, unsigned w, unsigned s, unsigned k,
                       CImage* shown, CImage* work, CImage* in, CImage* spare) {
    using namespace effect_id;
    if (h == 0 || w == 0) return;
// Expands to two statements, the call and a return, so no case falls into the next. It fits only
// directly after a case label: under an if without braces the return would run regardless.
#define E(op)                              \
    op(x, y, h, w, s, k, shown, work, in); \
    return
    switch (effect) {
        case kBla: E(Blank);
        case kCsc: E(Coalesce);
        case kVlt: E(VenetianLeft);
        case kVrt: E(VenetianRight);
        case kVup: E(VenetianUp);
        case kVdn: E(VenetianDown);
        case kRlt: E(RollLeft);
        case kRrt: E(RollRight);
        case kRup: E(RollUp);
        case kRdn: E(RollDown);
        case kSlt: E(ScrollLeft);
        case kSrt: E(ScrollRight);
        case kSup: E(ScrollUp);
        case kSdn: E(ScrollDown);
        case kWlt: E(WandLeft);
        case kWrt: E(WandRight);
        case kWup: E(WandUp);
        case kWdn: E(WandDown);
        case kWin: E(WandIn);
        case kWot: E(WandOut);
        case kWcl: E(WandClose);
        case kWop: E(WandOpen);
        case kUlt: E(UnveilLeft);
        case kUrt: E(UnveilRight);
        case kUup: E(UnveilUp);
        case kUdn: E(UnveilDown);
        case kUin: E(UnveilIn);
        case kUot: E(UnveilOut);
        case kUcl: E(UnveilClose);
        case kUop: E(UnveilOpen);
        case kZot: E(ZoomTopOut);
        case kZoc: E(ZoomCenterOut);
        case kZob: E(ZoomBottomOut);
        case kZit: E(ZoomTopIn);
        case kZic: E(ZoomCenterIn);
        case kZib: E(ZoomBottomIn);
        case kPbl: E(PageTurnBottomLeft);
        case kPbr: E(PageTurnBottomRight);
        case kPtl: E(PageTurnTopLeft);
        case kPtr: E(PageTurnTopRight);
        case kSvn: E(SpliceVerticalNarrow);
        case kSvw: E(SpliceVerticalWide);
        case kSlm: SlotMachine(x, y, h, w, s, k, shown, work, in, spare); return;
        case kRad: E(Radar);
        case kKld: E(KalLargeDiamond);
        case kKsd: E(KalSmallDiamond);
        case kKsp: E(KalSpiral);
        case kKzz: E(KalZigZag);
        case kKdi: E(KalDiagonal);
        case kWdo: E(WandDiamondOut);
        case kWdi: E(WandDiamondIn);
        case kGra: E(GradientUpTransition);
        case kFad: E(Fade);
        case kShn: E(SpliceHorizontalNarrow);
        case kShw: E(SpliceHorizontalWide);
        case kRc1: RotateCenterCW(x, y, h, w, s, k, shown, work, in, spare); return;
        case kRc2: RotateCenterCCW(x, y, h, w, s, k, shown, work, in, spare); return;
        case kRl1: E(RotateLeftCW);
        case kRl2: E(RotateLeftCCW);
        case kRr1: E(RotateRightCCW);
        case kRr2: E(RotateRightCW);
        case kGrd: E(GradientDownTransition);
        case kGrl: E(GradientLeftTransition);
        case kGrr: E(GradientRightTransition);
        case kWv1: E(Wave);
        case kHtw: E(Twinkle);
        case kHf1: E(FlashOff);
        case kHf2: E(FlashOn);
        case kHf3: E(FlashInvert);
        case kHb1: E(BijouSCW);
        case kHb2: E(BijouSCCW);
        case kHb3: E(BijouDCW);
        case kHb4: E(BijouDCCW);
        case kRmb: E(Quake);
        // Identifiers without a case end here, kHst and out-of-range values among them.
        default: E(Change);
    }
#undef E
}
