#include "peripherals/dcio_board.h"

#include "peripherals/peripheral.h"

void CDcioBoard::Set(uint8_t* payload) {
    uint8_t was = input;
    input = payload[0] & 1;
    // The board repeats its state in every frame; the mode switch and the
    // SYSTEM.XML write belong to the change only.
    if (input && !was && displaySwitch) {
        const PeripheralServices& s = g_Peripheral.Services();
        if (s.enclosureSwitch) s.enclosureSwitch();
    }
}
