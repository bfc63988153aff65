#include "peripherals/peripheral.h"


// The nodes are not built yet, so no kind reaches one.
void CPeripheral::Poll(uint8_t, uint32_t, uint8_t, uint8_t) {}
