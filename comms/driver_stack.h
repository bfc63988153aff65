// A serial stack the communication manager does not build itself: the
// start-up hands it over, and the manager gives it the driver of the port
// set to its protocol.
#pragma once

#include "comms/protocol.h"
#include "comms/serial_driver.h"

class CDriverStack : public CProtocolStack {
public:
    virtual void ConfigureDriver(CSerialDriver* driver) = 0;
};
