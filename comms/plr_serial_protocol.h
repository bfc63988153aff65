// The bottom layer of a serial stack: bytes from a serial driver go up one
// at a time, blocks from above go out byte by byte.
#pragma once

#include "comms/protocol.h"
#include "comms/serial_driver.h"

class CPlrSerialProtocol : public CProtocol {
public:
    CPlrSerialProtocol() = default;
    // One byte up when one waits; 1 while more wait, else 0 (also with no driver).
    int Poll() override;
    // The length, also with no driver (then nothing is written).
    int SendData(uint8_t* data, uint32_t length) override;
    // Nothing comes down into this entry: -1.
    int ProcessData(uint8_t*, uint32_t) override { return -1; }

    void SetDriver(CSerialDriver* driver) { m_pDriver = driver; }
    CSerialDriver* Driver() const { return m_pDriver; }

private:
    CSerialDriver* m_pDriver = nullptr;
};
