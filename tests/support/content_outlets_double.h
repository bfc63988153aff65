// A recording stand-in for what the playlist and the schedule call outside
// themselves: each call is kept as a line of text, and the readings they take
// (flash space, sensors, the display's message) are settable. The clock is
// left to the default, which reads the board clock (clock_monitor_double.h).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "content/outlets.h"

// Code under test gets this object as its CContentOutlets. Actions append a line to calls in the
// order they happen, while most readings return the public fields and leave no line, so a test can
// set the fields, run the code and compare the text.
class RecordingOutlets : public CContentOutlets {
public:
    std::vector<std::string> calls;
    uint32_t shownId = 0;
    std::string shownName;
    uint64_t flashFree = 8000000, flashDead = 0;
    bool flashKnown = true;
    long fillFigure = 0;
    bool dataReceived = false;
    bool phyUp = true;
    int boardTemperature = 40, temperature = 21, lightLevel = 300;
    uint32_t runMask = 0;
    bool finished[4] = {};

    // The calls whose text begins with prefix.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> out;
        // A shorter call never matches, and an empty prefix matches every call. "Poll" also finds
        // "PollPhy", so include the bracket, as in "Poll(", to tell them apart.
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }
    int Count(const std::string& prefix) const { return int(Calls(prefix).size()); }

    void PlaylistChange(bool deleteFile) override { Add("PlaylistChange(%d)", deleteFile); }
    uint32_t ShownMessageId() override { return shownId; }
    // The pointer is into shownName, so it holds only until a test changes that string.
    const char* ShownMessageName() override { return shownName.c_str(); }
    void SetDisplayMode(uint8_t mode) override { Add("SetMode(%d)", mode); }
    void Log(uint8_t type, const char* text) override { Add("Log(%d,%s)", type, text); }
    void EnableWatchdog(int value) override { Add("Watchdog(%d)", value); }
    bool FlashSpace(uint64_t* freeBytes, uint64_t* deadBytes) override {
        *freeBytes = flashFree;
        *deadBytes = flashDead;
        // Both figures are filled in even when flashKnown is false; the return value alone tells
        // the caller whether they count.
        return flashKnown;
    }
    long FlashFillFigure() override { return fillFigure; }
    int BoardTemperature() override { return boardTemperature; }
    void StartCan() override { Add("StartCan"); }
    void StartClock() override { Add("StartClock"); }
    void SyncClock() override { Add("SyncClock"); }
    // The id is written in lower-case hex without padding: kind 2 and id 31 give "Poll(2,0x1f)".
    void Poll(uint8_t kind, uint32_t id) override { Add("Poll(%d,0x%x)", kind, unsigned(id)); }
    void SetDimming(bool automatic, uint8_t level) override { Add("Dim(%d,%d)", automatic, level); }
    void ReadDirectLight() override { Add("DirectLight"); }
    void CheckThreshold(int16_t board, int16_t sensor) override { Add("Threshold(%d,%d)", board, sensor); }
    int Temperature() override { return temperature; }
    int LightLevel() override { return lightLevel; }
    void UpdateSensorConnections() override { Add("SensorStatus"); }
    uint32_t CounterRunningMask() override { return runMask; }
    int CounterInit(uint8_t n) override {
        Add("CounterInit(%d)", n);
        return 0;
    }
    void CounterIncrement(uint8_t n) override { Add("CounterInc(%d)", n); }
    void CounterStart(uint8_t n, bool restart) override { Add("CounterStart(%d,%d)", n, restart); }
    void CounterStop(uint8_t n) override { Add("CounterStop(%d)", n); }
    void CounterSet(uint8_t n, int32_t step, int32_t start, int32_t end, uint8_t flags, uint16_t field) override {
        Add("CounterSet(%d,%d,%d,%d,%d,%d)", n, step, start, end, flags, field);
    }
    // The range check comes first, so a counter number of 4 or more reads as not finished instead
    // of indexing past the array.
    bool CounterFinished(uint8_t n) override { return n < 4 && finished[n]; }
    bool PollPhy() override {
        // Both an action and a reading: the call is recorded, and the answer comes from phyUp.
        Add("PollPhy");
        return phyUp;
    }
    void RouterCheck() override { Add("RouterCheck"); }
    void SntpPoll() override { Add("SntpPoll"); }
    void DhcpRefresh() override { Add("DhcpRefresh"); }
    void FlushCard() override { Add("FlushCard"); }
    bool TakeDataReceived() override {
        // Reading clears the flag, so one setting by the test is seen by exactly one call.
        bool was = dataReceived;
        dataReceived = false;
        return was;
    }

private:
    // Calls without arguments pick this overload over the template, so their text is stored as it
    // stands and never used as a format.
    void Add(const char* text) { calls.push_back(text); }
    template <class... A>
    void Add(const char* fmt, A... a) {
        // A recorded line is cut at 255 characters, which matters when comparing long Log texts.
        char buf[256];
        std::snprintf(buf, sizeof buf, fmt, a...);
        calls.push_back(buf);
    }
};
