#include "peripherals/light.h"

#include "hw/board.h"
#include "hw/byteorder.h"
#include "hw/regs.h"

namespace {
constexpr int kSpikeLimit = 40;
constexpr int kIgnoredMax = 2;
}  // namespace

void CLight::SetDefault() {
    lightLevel = kNoLevel;
    automaticBrightness = 1;
}

void CLight::Set(uint8_t* payload) {
    int level = bo::get_be16(payload + 2);
    // A reading far from the last is taken as a spike, twice at most in a
    // row; with no level held (after a disconnect) any reading is taken.
    bool held = busSensorSeen && lightLevel != kNoLevel;
    int diff = level - int(lightLevel);
    if (held && spikes < kIgnoredMax && (diff > kSpikeLimit || diff < -kSpikeLimit)) {
        spikes++;
    } else {
        spikes = 0;
        lightLevel = uint16_t(level);
        if (level >= autoDimStart)
            automaticBrightness = 100;
        else if (level <= autoDimStop)
            automaticBrightness = 1;
        else if (autoDimStart > autoDimStop)
            automaticBrightness = uint8_t((level - autoDimStop) * 99 / (autoDimStart - autoDimStop) + 1);
        else
            automaticBrightness = 50;
    }
    busSensorSeen = 1;
    readingReceived = 1;
}

void CLight::GetDirectLight() {
    uint16_t r = reg_read16(hw::board::kLightSensor);
    if (r == 0) {
        zeroReadings++;
        return;
    }
    if (sampleCount == kSamples)
        sampleSum -= samples[sampleIndex];
    else
        sampleCount++;
    samples[sampleIndex] = r;
    sampleSum += r;
    sampleIndex = uint16_t((sampleIndex + 1) % kSamples);
    uint32_t average = sampleSum / sampleCount;
    lightLevel = uint16_t(average);
    automaticBrightness = average >= 400 ? 100 : uint8_t(average / 4 ? average / 4 : 1);
}

void CLight::UpdateConnectionStatus() {
    if (busSensorSeen) {
        UpdateCANConnectionStatus();
        if (!connected) disconnects++;
    } else {
        connected = zeroReadings - zeroAtLastUpdate <= 3 ? 1 : 0;
        zeroAtLastUpdate = zeroReadings;
    }
    if (!connected && automatic) {
        automaticBrightness = 1;
        lightLevel = kNoLevel;
    }
}

bool CLight::SetMode(bool automaticMode, uint8_t level, bool absolute) {
    if (automaticMode) {
        dimmingValue = automaticBrightness;
        automatic = 1;
        return true;
    }
    if (level == 0) return false;
    if (level > 100) level = 100;  // a host may send any byte
    requested = level;
    uint8_t value = absolute ? Clamp(level) : Clamp(level * (maximum - minimum + 1) / 100 + minimum);
    automatic = 0;
    manualLevel = value;
    dimmingValue = value;
    return true;
}

uint8_t CLight::GetSignBrightness() const {
    uint8_t v = dimmingActive ? dimmingValue : automatic ? automaticBrightness : manualLevel;
    return v == 0 ? 1 : Clamp(v);
}

uint8_t CLight::GetVirtualBrightness() {
    if (!automatic) return requested;
    int range = maximum - minimum + 1;  // 1..100 by the setters
    int above = GetSignBrightness() - minimum + 1;
    // The floor of 1 can lie below the minimum: that is none of the range.
    if (above < 0) above = 0;
    requested = uint8_t(above * 100 / range);
    return requested;
}

void CLight::SetMinBrightness(uint8_t percent) {
    minimum = percent < 1 ? 1 : percent > 100 ? 100 : percent;
    if (maximum < minimum) maximum = minimum;
}

void CLight::SetMaxBrightness(uint8_t percent) {
    maximum = percent < 1 ? 1 : percent > 100 ? 100 : percent;
    if (minimum > maximum) minimum = maximum;
}

uint8_t CLight::Target() const {
    uint8_t t = automatic ? automaticBrightness : manualLevel;
    return t == 0 ? 1 : Clamp(t);
}

void CLight::CheckThreshold(int16_t boardTemperature, int16_t sensorTemperature) {
    if (firstCheck) {
        firstCheck = 0;
        if (lowThreshold > highThreshold) lowThreshold = 55, highThreshold = 65;
        if (highThreshold > 85) highThreshold = 85;
        if (lowThreshold < 40) lowThreshold = 40;
    }
    int t1 = boardTemperature - 4, t2 = sensorTemperature;
    int high = highThreshold, low = lowThreshold;
    if (t1 > high || t2 > high) {
        dimmingValue = 0;
        dimmingActive = 1;
    } else if (t1 > high - 5 || t2 > high - 5) {
        // A tenth off the brightness shown so far (the normal one when
        // dimming starts here).
        uint32_t b = GetSignBrightness();
        if (dimmingActive && dimmingValue >= 2 && dimmingValue <= 9)
            dimmingValue--;
        else
            dimmingValue = uint8_t(b - b * 209720 / 2097152);
        dimmingActive = 1;
    } else if (t1 >= low || t2 >= low) {
        // between the thresholds: hold
    } else if (dimmingActive && stepsApplied == 0) {
        // Back up towards the normal brightness, stopping on it, so the
        // climb ends even when the limits cut the normal value. While the
        // display modules' rule holds steps, that rule takes them back.
        uint8_t target = Target();
        uint32_t next;
        if (dimmingValue < 10) {
            next = dimmingValue + 1u;
        } else {
            uint32_t b = GetSignBrightness();
            next = b + b * 209720 / 2097152;
            if (next <= dimmingValue) next = dimmingValue + 1u;
        }
        dimmingValue = uint8_t(next >= target ? target : next);
        if (dimmingValue >= target) dimmingActive = 0;
    }
}
