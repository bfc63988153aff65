// Everything the playlist and the schedule do to the rest of the system, in
// one place: the display, the event log, the boot monitor, the clock, the CAN
// peripherals and the network. The managers call an instance of this; the
// default one reaches the real objects, and tests give their own to watch.
#pragma once

#include <cstdint>
#include <ctime>

class CContentOutlets {
public:
    virtual ~CContentOutlets() = default;

    // ---- display ----
    virtual void PlaylistChange(bool deleteFile);
    // The message on display and its playlist entry ID.
    virtual uint32_t ShownMessageId();
    virtual const char* ShownMessageName();
    virtual void SetDisplayMode(uint8_t mode);

    // ---- event log ----
    virtual void Log(uint8_t type, const char* text);

    // ---- boot monitor ----
    virtual void EnableWatchdog(int value);
    // Free and dead flash bytes; false when unknown.
    virtual bool FlashSpace(uint64_t* freeBytes, uint64_t* deadBytes);
    // The flash file system's fill figure (control code 20 with "//SF/").
    virtual long FlashFillFigure();
    virtual int BoardTemperature();
    // CAN controller start and one frame read.
    virtual void StartCan();

    // ---- clock ----
    virtual int64_t GmtSeconds();
    virtual void LocalTime(struct tm* t);
    virtual void StartClock();
    virtual void SyncClock();

    // ---- CAN peripherals ----
    virtual void Poll(uint8_t kind, uint32_t id);
    virtual void SetDimming(bool automatic, uint8_t level);
    virtual void ReadDirectLight();
    virtual void CheckThreshold(int16_t boardTemperature, int16_t sensorTemperature);
    virtual int Temperature();
    virtual int LightLevel();
    virtual void UpdateSensorConnections();
    virtual uint32_t CounterRunningMask();
    // Counters by number, 1 to kCounters.
    static constexpr uint8_t kCounters = 3;
    virtual int CounterInit(uint8_t number);
    virtual void CounterIncrement(uint8_t number);
    virtual void CounterStart(uint8_t number, bool restart);
    virtual void CounterStop(uint8_t number);
    virtual void CounterSet(uint8_t number, int32_t step, int32_t start, int32_t end, uint8_t flags, uint16_t field);
    virtual bool CounterFinished(uint8_t number);
    // The live counter's activation time by its index (0 to kCounters - 1, as
    // the schedule document names it); 0, and nothing set, beyond them.
    virtual uint32_t CounterActivationTime(uint8_t index);
    virtual void SetCounterActivationTime(uint8_t index, uint32_t seconds);

    // ---- network and card ----
    virtual bool PollPhy();
    virtual void RouterCheck();
    virtual void SntpPoll();
    virtual void DhcpRefresh();
    // Whether the router check is set up (the dynamic-DNS update's host, user
    // and password are all given), and whether the clock asks an SNTP server.
    virtual bool RouterCheckSet();
    virtual bool SntpSet();
    // Whether messages are kept in flash (else in volatile memory).
    virtual bool MessagesInFlash();
    virtual void FlushCard();
    // Whether the data link received a frame since the last call (and clears it).
    virtual bool TakeDataReceived();
};

// The outlets to the real objects.
CContentOutlets& SystemOutlets();
