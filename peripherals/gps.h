// The GPS receiver: a time frame and a date frame together set the clock.
#pragma once

#include <cstdint>
#include <ctime>

#include "peripherals/can_node.h"

class CGPS : public CCANNode {
public:
    static constexpr uint8_t kTimeSourceGps = 4;

    CGPS() { Init(0x42801); }
    void SetDefault() override {}
    void Set(uint8_t* payload) override;
    uint32_t GetLastGpsTime() const { return lastGpsTime; }

private:
    struct tm time = {};
    uint32_t lastGpsTime = 0;
    uint32_t lastGpsTick = 0;  // kernel tick of the last accepted time
    uint8_t timeReceived = 0, dateReceived = 0;
};
