// The singleton the clock tests touch: the clock polls the GPS node through
// it (the image's are in platform/globals.cpp).
#include "peripherals/peripheral.h"

CPeripheral g_Peripheral;
