// One schedule entry: an action and the trigger that starts it.
#pragma once

#include <cstdint>

// Action types.
enum : uint8_t {
    kActMessage = 1,
    kActDim,
    kActOut,
    kActStandby,
    kActPoll,
    kActLog,
    kActCounterInc,
    kActCounterStart,
    kActCounterStop,
    kActCounterSet,
    kActBlankAll,
    kActBlankRemove,
    // The built-in housekeeping jobs.
    kActOverTemperature = 13,
    kActLightReading,
    kActPhyPoll,
    kActRouterCheck,
    kActSntp,
    kActSdFlush = 19,
    kActClockSync,
    kActSensorStatus,
    kActDhcpRefresh,
};
// Trigger kinds.
enum : uint8_t { kTrigTime = 1, kTrigInput, kTrigFrequency, kTrigCounter, kTrigAlways, kTrigTimeout };
// Position modes of an inserted message.
enum : uint8_t { kPosIndex = 0, kPosAppend = 1, kPosHigh = 2, kPosImmediate = 3 };

struct CScheduleEntry {
    static constexpr int kNameMax = 110;

    uint8_t action = 0;
    uint8_t trigger = 0;
    uint8_t latch = 0;
    uint8_t inUse = 0;
    uint8_t owner = 0;

    // ---- action arguments, by action ----
    uint32_t playlistId = 0;  // MS, BLR: entry ID of the inserted message
    uint8_t dimMode = 0;      // DIM: 0 manual, 1 automatic
    uint8_t dimValue = 0;
    uint8_t outPort = 0, outOn = 0, outOff = 0;  // OUT
    uint8_t pollDevice = 0;                      // POLL
    uint32_t pollAddress = 0;
    uint32_t logVariable = 0;                                          // LOG
    uint8_t counter = 0;                                               // CINC, CSRT, CSTP, CSET
    uint8_t counterOptions = 0;                                        // CSRT, CSTP, CSET
    uint32_t counterStart = 0, counterStop = 0, counterIncrement = 0;  // CSET
    uint16_t counterRtdField = 0;

    // ---- the message of MS and BLR ----
    char name[kNameMax + 1] = {};
    uint8_t messageFlags = 0;
    uint8_t index = 0;
    uint8_t positionMode = 0;
    uint32_t duration = 0;  // seconds
    uint8_t fill = 0;
    uint8_t maxPlays = 0;
    uint8_t rotate = 0;

    // ---- trigger data, by trigger ----
    struct Time {
        uint8_t startHour = 0, startMinute = 0, startMonth = 0, startDay = 0, startYear = 0;
        uint8_t stopHour = 0, stopMinute = 0, stopMonth = 0, stopDay = 0, stopYear = 0;
        uint8_t weekdays = 0;                   // mask
        uint32_t days = 0;                      // day-of-month mask
        uint16_t months = 0;                    // month mask
    } time;                                     // months 0-11, years since 1900
    uint8_t inPort = 0, inHigh = 0, inLow = 0;  // IN
    uint32_t value = 0;                         // FRQ, CTO
    uint8_t compareCounter = 0;                 // CCMP
};
