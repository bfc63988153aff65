#include "diagnostics/drivers/video_input.h"

#include <initializer_list>

#include "hw/delay.h"
#include "hw/iic.h"
#include "hw/regs.h"
#include "platform/monitor.h"

namespace iic = hw::iic;

// clang-format off
const uint8_t byEDID[128] = {
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,  // header
    0x45, 0xD6,                                      // manufacturer "QNV"
    0x01, 0x00,                                      // product code
    0x00, 0x00, 0x00, 0x00,                          // serial number
    0x00, 0x0F,                                      // week, year (2005)
    0x01, 0x03,                                      // version 1.3
    0x80, 0x00, 0x00, 0xFF, 0x0B,                    // digital input, no size, gamma, features
    0x0F, 0x6E, 0xA0, 0x57, 0x48, 0x9A, 0x26, 0x10, 0x47, 0x4F,  // colour characteristics
    0xAF, 0xCF, 0x00,                                // established timings
    0x71, 0x4F, 0x81, 0xC0, 0x81, 0x40, 0x81, 0x80,  // standard timings
    0x8B, 0xC0, 0x90, 0x40, 0x90, 0x4F, 0xA9, 0x40,
    // detailed timing 1: 1280x768, 79.50 MHz
    0x0E, 0x1F, 0x00, 0x7E, 0x51, 0x00, 0x1E, 0x30, 0x40, 0x80, 0x37, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E,
    // descriptor 2: dummy
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // descriptor 3: range limits 10-250 Hz, 1-250 kHz, 170 MHz
    0x00, 0x00, 0x00, 0xFD, 0x00, 0x0A, 0xFA, 0x01, 0xFA, 0x11, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    // descriptor 4: monitor name
    0x00, 0x00, 0x00, 0xFC, 0x00, 'Q', 'u', 'e', 'n', 'n', 'i', 'x', 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x00,                                            // extensions
    0x00,                                            // checksum, computed by init_EDID
};

const uint8_t byRegsics1523Modes[2][6] = {
    {0x40, 0x14, 0x11, 0x00, 0x00, 0x01},
    {0x40, 0x14, 0x20, 0x00, 0x00, 0x01},
};

namespace {

const uint8_t kDviRegisters[39] = {
    0x00, 0x69, 0xD0, 0xA4, 0x80, 0x80, 0x80, 0x21, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x48, 0xF8, 0x30, 0xFE, 0xE1, 0x20,
    0x11, 0x00, 0x80, 0x00, 0x00, 0x00, 0x41, 0x10, 0x29, 0x00, 0xFF, 0x84, 0x40, 0x64, 0x00, 0x2A, 0x00, 0xF0, 0xFF,
};
// clang-format on

struct RegisterValue {
    uint8_t reg, value;
};
// Register 9 is left as it is.
const RegisterValue kClockRegisters[] = {
    {0, 0x01}, {1, 0x33}, {2, 0x18}, {3, 0x03},  {4, 0x00},  {5, 0x01},
    {6, 0x02}, {7, 0x00}, {8, 0x5A}, {10, 0x00}, {11, 0x00}, {12, 0x00},
};

constexpr int kPolls = 62500;
constexpr uint32_t kEepromWriteRounds = 500000;
constexpr uint32_t kEepromGapRounds = 130;
// Polls of the decoder's busy bit in Set_NTSC_PAL (nothing else bounds it).
constexpr int kDecoderPolls = 1000;

// Polls `addr` until `bit` clears: 0, or 1 when it never did.
int wait_clear(uint32_t addr, uint8_t bit) {
    for (int i = 0; i < kPolls; i++)
        if (!(reg_read8(addr) & bit)) return 0;
    return 1;
}

int i2c_done() { return wait_clear(iic::kStatus, iic::kStatusBusy); }
int i2c_flush() { return wait_clear(iic::kModeControl, iic::kModeFlush); }
int i2c_check_mdb() { return wait_clear(iic::kStatus, iic::kStatusWait); }
int i2c_start() { return wait_clear(iic::kControl, iic::kControlPending); }

// A device that refused a byte leaves the error bits set; they are taken
// (cleared) here so the next transfer starts clean.
bool take_errors() {
    bool failed = reg_read8(iic::kExtendedStatus) & iic::kExtErrors;
    if (failed) reg_write8(iic::kExtendedStatus, iic::kExtendedStatusSetup);
    return failed;
}

// Steps 1 and 2 of a transfer: the controller idle, its buffer flushed, the
// device addressed.
int prepare(unsigned device) {
    reg_write8(iic::kStatus, 0);
    reg_write8(iic::kStatus, iic::kStatusTransfer);
    if (i2c_done()) return 1;
    take_errors();
    reg_write8(iic::kModeControl, reg_read8(iic::kModeControl) | iic::kModeFlush);
    i2c_flush();
    reg_write8(iic::kSlaveAddress, uint8_t(device));
    i2c_check_mdb();
    return 0;
}

uint8_t block_byte(unsigned address, uint8_t sum) { return address == 127 ? uint8_t(0 - sum) : byEDID[address]; }

}  // namespace

void i2c_init() {
    reg_write8(iic::kSoftReset, iic::kSoftResetOn);
    reg_write8(iic::kSoftReset, iic::kSoftResetOff);
    for (uint32_t r : {iic::kMasterData, iic::kSlaveData, iic::kSlaveAddress, iic::kAddressHigh, iic::kOwnAddress,
                       iic::kOwnAddressHigh})
        reg_write8(r, 0);
    reg_write8(iic::kStatus, 0);
    reg_write8(iic::kStatus, iic::kStatusSetup);
    reg_write8(iic::kExtendedStatus, iic::kExtendedStatusSetup);
    reg_write8(iic::kClockDivider, iic::kClockDividerSetup);
    for (uint32_t r : {iic::kInterruptMask, iic::kTransferCount, iic::kSoftReset}) reg_write8(r, 0);
    for (uint8_t m : {iic::kModeSetup, uint8_t(0), iic::kModeSetup}) reg_write8(iic::kModeControl, m);
    reg_write8(iic::kControl, 0);
    reg_write8(iic::kSlaveAddress, iic::kUnknown38);
    for (uint8_t b : {0x20, 0x00, 0x00}) reg_write8(iic::kMasterData, b);
    reg_write8(iic::kControl, iic::kControlWrite3);
}

int i2c_write_byte(int device, unsigned reg, unsigned value) {
    if (prepare(unsigned(device))) return 1;
    reg_write8(iic::kMasterData, uint8_t(reg));
    reg_write8(iic::kMasterData, uint8_t(value));
    reg_write8(iic::kControl, iic::kControlWrite2);
    int busy = i2c_start();
    return busy || take_errors() ? 1 : 0;
}

int i2c_read_byte(unsigned device, unsigned reg, uint8_t& value) {
    value = 0xFF;
    if (prepare(device)) return 1;
    reg_write8(iic::kMasterData, uint8_t(reg));
    reg_write8(iic::kControl, iic::kControlWrite1RepeatedStart);
    if (i2c_start() || take_errors()) return 1;
    reg_write8(iic::kControl, iic::kControlRead1);
    if (i2c_start() || take_errors()) return 1;
    value = reg_read8(iic::kMasterData);
    return 0;
}

void Init_DVI() {
    for (unsigned r = 0; r < sizeof kDviRegisters; r++) i2c_write_byte(iic::kDviReceiver, r, kDviRegisters[r]);
    for (const RegisterValue& rv : kClockRegisters) i2c_write_byte(iic::kClockGenerator, rv.reg, rv.value);
}

void Set_ICS_VGA(int mode) {
    const uint8_t* m = byRegsics1523Modes[mode ? 1 : 0];
    for (unsigned r = 0; r < 6; r++) i2c_write_byte(iic::kClockGenerator, r, m[r]);
    i2c_write_byte(iic::kClockGenerator, 6, 0x00);
    i2c_write_byte(iic::kClockGenerator, 7, 0x99);
    i2c_write_byte(iic::kClockGenerator, 8, 0x5A);
    i2c_write_byte(iic::kVideoDecoder, 0xC4, 0x00);
    i2c_write_byte(iic::kClockGenerator, 6, 0x02);
}

void Set_NTSC_PAL(unsigned pal) {
    i2c_write_byte(iic::kVideoDecoder, 0xBA, 0xA0);
    for (int i = 0; i < kDecoderPolls; i++) {
        uint8_t status = 0;
        if (i2c_read_byte(iic::kVideoDecoder, iic::kDecoderStatus, status) == 0 && !(status & iic::kDecoderBusy)) break;
    }
    i2c_write_byte(iic::kVideoDecoder, 0xB8, pal ? 1 : 0);
    i2c_write_byte(iic::kVideoDecoder, 0xC6, 0x83);
    i2c_write_byte(iic::kClockGenerator, 6, 0x00);
    i2c_write_byte(iic::kVideoDecoder, 0xC4, 0x01);
    i2c_write_byte(iic::kVideoDecoder, 0xBA, 0x20);
}

void init_EDID() {
    // Only bytes that differ are written, so the EEPROM is programmed on the
    // first start or after a change of the block. A byte that does not take
    // (a protected or missing EEPROM) ends the writing; the verification
    // below still reports every difference.
    uint8_t sum = 0;
    bool writing = true, checked = false;
    for (unsigned a = 0; a < 128 && writing; a++) {
        uint8_t want = block_byte(a, sum);
        uint8_t have = 0;
        int failed = i2c_read_byte(iic::kEdidEeprom, a, have);
        if (failed || have != want) {
            i2c_write_byte(iic::kEdidEeprom, a, want);
            spin_delay(kEepromWriteRounds);
            if (!checked) {
                checked = true;
                uint8_t back = 0;
                if (i2c_read_byte(iic::kEdidEeprom, a, back) || back != want) writing = false;
            }
        }
        if (a < 127) sum = uint8_t(sum + want);
        spin_delay(kEepromGapRounds);
    }

    uint8_t readSum = 0;
    for (unsigned a = 0; a < 128; a++) {
        uint8_t want = a == 127 ? uint8_t(0 - readSum) : byEDID[a];
        uint8_t have = 0;
        int failed = i2c_read_byte(iic::kEdidEeprom, a, have);
        if (a < 127) readSum = uint8_t(readSum + have);
        if (failed || have != want) mon_printf("EDID ERROR %02x %02x %02x\r\n", a, want, have);
        spin_delay(kEepromGapRounds);
    }
}

void SetUpVideoInput() {
    i2c_init();
    Init_DVI();
    init_EDID();
}
