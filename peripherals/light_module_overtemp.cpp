// The module over-temperature rule: while more than a share of the display
// modules run hot the brightness offset grows, in steps that widen while the
// heat keeps rising; it shrinks again once they cool, faster the cooler they
// get. The offset is applied one percent of brightness per call.
#include "peripherals/light.h"

namespace {

constexpr uint32_t kRiseInterval = 31;    // s between changes while rising
constexpr uint32_t kSteadyWarm = 121;     // s between changes while steady, average not falling
constexpr uint32_t kSteadyCooling = 241;  // ... average falling
constexpr uint8_t kFirstStep = 2, kStepGrowth = 4, kMaxStep = 20;
constexpr uint32_t kMaxOffset = 255;

}  // namespace

void CLight::CheckArvaneOvertemp(ModuleTemperatureSummary& summary, uint32_t now) {
    if (summary.newData == 1 || summary.newData == 2) {
        Calculate_Module_Over_Temp_Dimming_Offset(summary, now);
        summary.newData = 0;
    }
    ApplyOverTempDimmingOffset();
}

void CLight::Calculate_Module_Over_Temp_Dimming_Offset(const ModuleTemperatureSummary& s, uint32_t now) {
    uint32_t share = uint32_t(uint64_t(s.modules) * overTempShare / 100);
    if (share < 1) share = 1;
    bool averageFalls = lastAverage != ModuleTemperatureSummary::kNone &&
                        s.average != ModuleTemperatureSummary::kNone && s.average < lastAverage;
    uint32_t elapsed = now - lastChangeTime;
    if (s.hot >= share) {
        uint32_t excess = s.hot - share;
        if (excess > lastExcess || (offset == 0 && !(ruleFlags & kRising))) {
            // Rising: a change at most every 31 s, each step 4 wider than the last.
            if (offset == 0 || elapsed >= kRiseInterval) {
                step = (ruleFlags & kRising) ? uint8_t(step + kStepGrowth > kMaxStep ? kMaxStep : step + kStepGrowth)
                                             : kFirstStep;
                offset = offset + step > kMaxOffset ? kMaxOffset : offset + step;
                ruleFlags |= kRising;
                lastChangeTime = now;
            }
        } else {
            // Steady: the smallest step, more slowly when the modules cool.
            ruleFlags &= uint8_t(~kRising);
            if (elapsed >= (averageFalls ? kSteadyCooling : kSteadyWarm)) {
                step = kFirstStep;
                offset = offset + step > kMaxOffset ? kMaxOffset : offset + step;
                lastChangeTime = now;
            }
        }
        lastExcess = excess;
    } else {
        ruleFlags &= uint8_t(~kRising);
        bool cool = s.highest != ModuleTemperatureSummary::kNone && s.highest < temperatureLimit - 3;
        uint32_t down = averageFalls && cool ? 12 : cool ? 8 : averageFalls ? 4 : 2;
        if (offset) {
            offset = offset > down ? offset - down : 0;
            lastChangeTime = now;
        }
        lastExcess = 0;
    }
    lastAverage = s.average;
    offsetTarget = offset;
}

void CLight::ApplyOverTempDimmingOffset() {
    if (stepsApplied == offsetTarget) return;
    int b = GetSignBrightness();
    int value = stepsApplied < offsetTarget ? b - 1 : b + 1;
    stepsApplied += stepsApplied < offsetTarget ? 1 : uint32_t(-1);
    dimmingValue = Clamp(value);
    requested = uint8_t(dimmingValue * (maximum - minimum + 1) / 100 + minimum);
    dimmingActive = 1;
    // Every step taken back: the dimming ends.
    if (offsetTarget == 0 && stepsApplied == 0) dimmingActive = 0;
}
