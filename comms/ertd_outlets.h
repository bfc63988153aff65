// What the real-time-data protocol needs of the layers above the
// communications: the playlist, the display and the SD card. The default
// stands alone (no card, an empty playlist that takes nothing, no display);
// the system provides its own (comms/ertd_board.cpp), tests theirs.
#pragma once

#include <cstddef>
#include <cstdint>

class CERTDOutlets {
public:
    virtual ~CERTDOutlets() = default;

    virtual bool CardReady() { return false; }
    // Whether the named file opens for reading on the card.
    virtual bool CardOpens(const char* /*name*/) { return false; }
    // The first flash file whose name equals `name` apart from the case of
    // ASCII letters, with its own spelling copied into found (size bytes);
    // false when there is none. The boot monitor's file walk by default.
    virtual bool FlashFind(const char* name, char* found, size_t size);

    virtual void RemoveAllEntries() {}
    // Appends the message (fill, played at most maxPlays times, 0 without
    // limit); the new entry's ID, 0 when the playlist refused it.
    virtual uint32_t InsertEntry(const char* /*name*/, uint8_t /*maxPlays*/) { return 0; }
    // Shows the frame of the named message (null or "": the one on display):
    // 0 shown, 1 no message, 2 no such frame.
    virtual int SelectFrame(uint16_t /*frame*/, uint8_t /*mode*/, const char* /*name*/) { return 1; }
    // The live real-time data changed: the display redraws its fields.
    virtual void RealTimeDataChanged() {}
};

// The system's outlets when the image holds the global objects; null
// otherwise.
CERTDOutlets* BoardERTDOutlets();
// `given`, else the system's, else the stand-alone ones.
CERTDOutlets* ResolveERTDOutlets(CERTDOutlets* given);
