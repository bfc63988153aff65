// The video input on the processor's IIC bus: the byte-level master, the
// DVI receiver's and clock generator's register lists, the video decoder's
// standard and the EDID block kept in the input's EEPROM.
#pragma once

#include <cstdint>

// The system's own EDID block (byte 127 is the checksum, computed).
extern const uint8_t byEDID[128];
// The clock generator's two modes, registers 0-5.
extern const uint8_t byRegsics1523Modes[2][6];

// Resets and sets up the controller.
void i2c_init();
// 0 when the byte went out; 1 when the controller stayed busy or the device
// refused it.
int i2c_write_byte(int device, unsigned reg, unsigned value);
// 0 with the byte read in `value`; 1 when the controller stayed busy or the
// transfer failed (then `value` is 0xFF, what a floating line reads).
int i2c_read_byte(unsigned device, unsigned reg, uint8_t& value);

void Init_DVI();
// Writes the block into the EEPROM where it differs and verifies it,
// printing "EDID ERROR" lines for what still differs.
void init_EDID();
void Set_ICS_VGA(int mode);
void Set_NTSC_PAL(unsigned pal);

// The display configuration's set-up: i2c_init, Init_DVI, init_EDID.
void SetUpVideoInput();
