// Everything the display engine asks of the rest of the system, in one place:
// the playlist and the schedule, the event log, the CAN peripherals (light
// sensor, I/O ports, real-time data), the serial ports, the network and the
// console. The display calls an instance of this; the base does nothing (a
// sign with nothing to play), start-up installs the one that reaches the real
// objects, and tests give their own to watch.
#pragma once

#include <cstdint>

struct CIOPort;

class CDataFieldSources;

class CDisplayOutlets {
public:
    virtual ~CDisplayOutlets() = default;

    // ---- playlist and schedule (each call takes the playlist's mutex) ----
    // Fills name (at least 256 bytes) and id with the next message; 0: none.
    virtual int GetNext(char* /*name*/, uint32_t* /*id*/) { return 0; }
    virtual int RemoveEntry(const char* /*name*/, uint32_t /*id*/, bool /*tell*/) { return 0; }
    virtual void RemoveAllEntries() {}
    // Removes every entry whose ID is not id.
    virtual void RemoveEntriesExcept(uint32_t /*id*/) {}
    // A fill entry played once at the current position; its ID, 0 on failure.
    virtual uint32_t InsertOnce(const char* /*name*/) { return 0; }
    virtual void StopSchedule() {}

    // ---- event log ----
    virtual void Log(uint8_t /*type*/, const char* /*text*/) {}

    // ---- peripherals ----
    // The light sensor's sign brightness in percent.
    virtual uint8_t SignBrightness() { return 100; }
    virtual void CheckIOPorts() {}
    virtual void ClearPorts() {}
    // A message's output-port request.
    virtual void InitPort(const CIOPort* /*request*/) {}
    // Publishes the real-time data's shadow copy.
    virtual void UpdateRTD() {}
    // Where the messages' data fields get their values; null: no fields.
    virtual CDataFieldSources* FieldSources() { return nullptr; }
    // The board's address switch, and whether a software address is in use.
    virtual int Address() { return 0; }
    virtual bool SoftwareAddress() { return false; }
    virtual int SoftwareAddressValue() { return 0; }

    // ---- communications and network ----
    virtual void DebugSerialPort(bool /*on*/) {}
    virtual bool NetworkLinkUp() { return false; }
    virtual bool NetworkLocked() { return false; }
    virtual bool DhcpOn() { return false; }
    virtual const char* HostName() { return ""; }
    // One step of the display-link diagnostics.
    virtual void DisplayLinkStep() {}
    // The i-th communication port's kind, number and protocol; false past the last.
    virtual bool Port(int /*i*/, int* /*kind*/, int* /*number*/, int* /*protocol*/, bool* /*modemFailed*/) {
        return false;
    }
    // The clock source line of the boot screens ("CLK:...").
    virtual void ClockSourceText(char* text, int size) {
        if (size > 0) text[0] = '\0';
    }
    // The sign's configured name.
    virtual const char* SignName() { return ""; }
    // The colour mask of the configuration (R 0x01, G 0x02, B 0x04, A 0x10).
    virtual uint8_t ColourMask() { return 0; }

    // ---- console ----
    virtual void ConsoleWrite(const char* /*text*/) {}
};
