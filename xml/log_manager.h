// The event log: LOG.XML, appended to by every subsystem through g_Log.
#pragma once

#include <cstdint>

#include "tx_api.h"
#include "xml/z5xml_parser.h"

constexpr int kLogTextMax = 110;
// Bounds of the maximum log size (0 keeps meaning the default).
constexpr unsigned int kLogMaxLower = 1000;
constexpr unsigned int kLogMaxUpper = 1048576;

class CLogEntry {
public:
    CLogEntry() = default;
    virtual ~CLogEntry() = default;
    std::uint32_t seconds = 0;
    unsigned char type = 0;
    char text[kLogTextMax + 1] = {};
};

class CLogManager : public CZ5XMLParser {
public:
    CLogManager() = default;

    // Keeps the entry when the level mask selects its type; 1 when written.
    int AddEntry(unsigned char type, char* text);
    using CZ5XMLParser::AddEntry;
    unsigned char* GetEntry(int index) override;
    unsigned char GetFileType() override { return kFileLog; }

    int CheckLevel();
    void SetLogLevel(unsigned char mask) { mLevel = mask; }
    unsigned char LogLevel() const { return mLevel; }
    void SetMaxLogSize(unsigned int bytes);
    unsigned int MaxLogSize() const { return mMax; }
    // Fill level of the flash log in percent.
    unsigned char GetPerLog();
    int ClearLog();

    // Start-up: the entries made before the card is mounted go to flash, as
    // always, and are kept here too, so that a host, which reads the card's
    // log once a card is in, sees them. HoldForCard starts keeping (and
    // forgets what was kept); CardSettled ends it once the mount is tried:
    // with a card ready the kept entries are written to it first, in order
    // and with their own times (also when an entry is made after the mount
    // and before CardSettled).
    static constexpr int kHeldMax = 24;
    void HoldForCard();
    void CardSettled();

private:
    void WriteHeldToCard();

    CLogEntry mEntry;
    CLogEntry mHeld[kHeldMax];
    int mHeldCount = 0;
    int mHeldDropped = 0;  // past kHeldMax: in flash only
    bool mHolding = false;
    unsigned int mMax = kDefaultLogMax;
    unsigned char mLevel = 0xFF;
    TX_MUTEX mMutex{};
};

extern CLogManager g_Log;
