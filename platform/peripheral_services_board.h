// The services the image gives the CAN peripherals at start-up.
#pragma once

#include "peripherals/peripheral_services.h"

PeripheralServices BoardPeripheralServices();
