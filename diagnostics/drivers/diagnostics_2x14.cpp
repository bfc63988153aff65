/*
 * Drives the 2x14 display's module tests through hardware registers and prints the pixels they
 * report. Commands go out through Strobe; results are then read back from the data register, where
 * the value last written to the strobe register selects the word. Selective_Pixel_Test handles one
 * line of modules: it finds the module type, checks the line against known signatures, then runs
 * the LOD test plane by plane and turns each set bit into a column and row. Pixel_Test repeats
 * that for the whole display. All of it shares the same registers, so the steps of one test must
 * not be mixed with another's.
 */
#include "diagnostics/drivers/diagnostics_2x14.h"

#include "hw/display_logic.h"
#include "hw/regs.h"
#include "platform/monitor.h"
#include "tx_api.h"

namespace dl = hw::display_logic;

namespace {

// Module height by the ID byte; 0 unknown.
constexpr uint8_t kModuleHeights[CDiagnostics_2x14::kModuleTypes] = {
    0, 8, 8, 8, 8, 8, 4, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};
// Indexed by plane number. Odd planes are the second half of a 16-row module and are skipped for
// the 8-row type.
const char* const kPlaneNames[dl::kColourPlanes] = {"Red0", "Red1", "Green0", "Green1", "Blue0", "Blue1"};
constexpr ULONG kStrobeTicks = 5;

struct Lut {
    uint8_t column, row, unused;
};

// The 8x8 module: entry k is 7 - k mod 8, 7 - k / 8.
constexpr Lut Entry8x8(unsigned k) { return {uint8_t(7 - k % 8), uint8_t(7 - k / 8), 0}; }
// The 16x16 module's half: 15 - k mod 8 below 64, 7 - k mod 8 from 64 on;
// the row 7 - (k mod 64) / 8, except entry 41's.
constexpr Lut Entry8x16(unsigned k) {
    // Entry 0 is column 15, row 7, and entry 70 is column 1, row 7: the rows start again at 64,
    // where the columns move to the other half.
    return {uint8_t(k < 64 ? 15 - k % 8 : 7 - k % 8), uint8_t(k == 41 ? 3 : 7 - (k % 64) / 8), 0};
}

// Bits count from the low end of each word: bit 18 is bit 2 of word 1.
bool Bit(const uint16_t* data, unsigned i) { return (data[i / 16] >> (i % 16)) & 1; }

}  // namespace

// Command and argument must be in place before the strobe is raised. The sleep holds it for the
// set ticks and blocks the caller, so this needs a thread to run in.
void CDiagnostics_2x14::Strobe(uint16_t command, uint16_t argument, uint16_t strobe) {
    reg_write16(dl::kModuleCommand, command);
    reg_write16(dl::kModuleArgument, argument);
    reg_write16(dl::kStrobe, strobe);
    tx_thread_sleep(kStrobeTicks);
    reg_write16(dl::kStrobe, 0);
}

int CDiagnostics_2x14::GetModule_ID(unsigned char modules, unsigned char line) {
    Strobe(uint16_t(line << 8 | dl::kOpModuleId), modules, dl::kStrobeIdTest);
    // The ID is in the high byte of the result: 0x0600 is ID 6, which the table gives as 4.
    unsigned id = reg_read16(dl::kIdResult) >> 8;
    // The table only as far as it goes: any other ID is unknown.
    return id < kModuleTypes ? kModuleHeights[id] : 0;
}

int CDiagnostics_2x14::GetModule_Test(unsigned char modules, unsigned char line, unsigned char test) {
    if (test >= dl::kModuleTests) return 1;
    // Reading the ID strobes the same command registers, so it has to come before the test's own
    // strobe.
    unsigned type = unsigned(GetModule_ID(1, 0));
    Strobe(uint16_t(line << 8 | dl::kOpStep * (test + 1)), uint16_t(type << 8 | modules), dl::kStrobeIdTest);
    // Means the test was started, not passed; Validate_Output reads and judges the result.
    return 0;
}

int CDiagnostics_2x14::GetModule_LOD(unsigned char modules, unsigned char line, unsigned char plane,
                                     unsigned char type) {
    if (plane >= dl::kColourPlanes) return 1;
    Strobe(uint16_t(line << 8 | dl::kOpStep * (plane + 1)), uint16_t(type << 8 | modules), dl::kStrobeLod);
    return 0;
}

unsigned CDiagnostics_2x14::GetModule_Data(unsigned short from, unsigned short to, Display_Pixels* out) {
    unsigned n = 0;
    // The end index is exclusive and the read stops at the buffer's capacity, so the count
    // returned can be less than asked. With a null out the words are still read and counted.
    for (unsigned index = from; index < to && n < Display_Pixels::kCapacity; index++, n++) {
        // The strobe register doubles as the word selector, so this write must come before the
        // read.
        reg_write16(dl::kStrobe, uint16_t(index));
        uint16_t word = reg_read16(dl::kData);
        if (out) out->words[n] = word;
    }
    if (out) out->count = n;
    return n;
}

// Returns a mask with one bit per failed test, 0 if all matched: failures of tests 0 and 2 give 5.
int CDiagnostics_2x14::Validate_Output(unsigned char modules, unsigned char line, unsigned char type) {
    // Lines past the table have nothing to compare with: every test fails.
    if (line >= dl::kTestLines) return (1 << dl::kTestsPerLine) - 1;
    int failed = 0;
    for (unsigned test = 0; test < dl::kTestsPerLine; test++) {
        // Skipped tests leave their bits clear and so count as passed.
        if (type == 4 && test % 2) continue;
        GetModule_Test(modules, line, uint8_t(test));
        reg_write16(dl::kStrobe, dl::kStrobeTestResult);
        uint16_t data = reg_read16(dl::kData);
        uint16_t expected = dl::kModuleTestSignatures[line * dl::kTestsPerLine + test];
        if (data != expected) {
            failed |= 1 << test;
            mon_printf("Test: %01x Data: %04x Expected: %04x\n\r", test, unsigned(data), unsigned(expected));
        }
    }
    return failed;
}

void CDiagnostics_2x14::Pixel_Test() {
    unsigned rows = reg_read16(dl::kDisplayRows), columns = reg_read16(dl::kDisplayColumns);
    GetModule_ID(1, 0);
    int type = GetModule_ID(1, 0);
    if (type == 4) {
        // Type 4 modules are 8 by 8 pixels and type 8 modules 16 by 16: 96 rows make 12 lines of
        // the first or 6 of the second.
        for (unsigned line = 0; line < rows / 8; line++) Selective_Pixel_Test(uint8_t(columns / 8), uint8_t(line));
    } else if (type == 8) {
        for (unsigned line = 0; line < rows / 16; line++) Selective_Pixel_Test(uint8_t(columns / 16), uint8_t(line));
    } else {
        mon_printf("Mod Type not supported.. Test not performed\n\r");
    }
}

// Returns 0 when the test ran, even if it listed pixels, and 1 when it could not be carried out.
int CDiagnostics_2x14::Selective_Pixel_Test(unsigned char modules, unsigned char line) {
    int type = GetModule_ID(1, 0);
    // A line past the expected results cannot be validated.
    if (line >= dl::kTestLines) {
        mon_printf("Mod Type not supported.. Test not performed\n\r");
        return 1;
    }
    // The line first: without a module on line 0 the type is unknown, and
    // the user sees the test results and that the line is not connected.
    if (Validate_Output(modules, line, uint8_t(type))) {
        mon_printf("Mod Not Connected Row: %d\n\r", line);
        return 1;
    }
    if (type != 4 && type != 8) {
        mon_printf("Mod Type not supported.. Test not performed\n\r");
        return 1;
    }
    // Static, so the buffer takes no stack but is shared by all calls; run one at a time.
    static Display_Pixels pixels;
    const bool small = type == 4;
    const unsigned wordsPer = small ? 4 : 8, bitsPer = small ? 64 : 128, height = small ? 8 : 16;
    for (unsigned plane = 0; plane < dl::kColourPlanes; plane++) {
        if (small && plane % 2) continue;
        GetModule_LOD(modules, line, uint8_t(plane), uint8_t(type));
        unsigned words = GetModule_Data(0, uint16_t(modules * wordsPer), &pixels);
        // Limits the scan to words really read, in case the buffer filled first. Three small
        // modules need 12 words, or 192 bits.
        unsigned bits = words * 16 < modules * bitsPer ? words * 16 : modules * bitsPer;
        for (unsigned i = 0; i < bits; i++) {
            Coordinates at{};
            bool set = small ? LUT_8x8(i, pixels.words, &at, modules) : LUT_8x16(i, pixels.words, &at, modules);
            if (!set) continue;
            unsigned row = at.row + line * height + (!small && plane % 2 ? 8 : 0);
            mon_printf("%s: %d,%d \n\r", kPlaneNames[plane], int(at.column), int(row));
        }
    }
    return 0;
}

bool CDiagnostics_2x14::LUT_8x8(unsigned i, const uint16_t* data, Coordinates* at, unsigned modules) {
    unsigned k = i % 64;
    // Columns are counted back from the right edge: with two modules, bit 0 lands in column 15 and
    // bit 64 in column 7.
    at->column = uint8_t(modules * 8 - 1 - (Entry8x8(63 - k).column + 8 * (i / 64)));
    at->row = Entry8x8(k).row;
    return Bit(data, i);
}

bool CDiagnostics_2x14::LUT_8x16(unsigned i, const uint16_t* data, Coordinates* at, unsigned modules) {
    unsigned k = i % 128;
    // With two modules, bit 0 lands in column 31, bit 127 in column 16 and bit 128 in column 15.
    at->column = uint8_t(modules * 16 - 1 - (Entry8x16(127 - k).column + 16 * (i / 128)));
    at->row = Entry8x16(k).row;
    return Bit(data, i);
}

int CDiagnostics_2x14::Intensity_Offset_Modify(unsigned char percent, unsigned char verbosity) {
    if (percent > 100) {
        if (verbosity >= 1) mon_printf("Outside Bounds (0-100)\n\r");
        return 1;
    }
    // Whole-number scaling to 0-255: 50 gives 127 and 100 gives 255. Since 1 percent gives 2, a
    // return of 1 can only mean out of bounds.
    int value = percent * 255 / 100;
    if (verbosity >= 2) mon_printf("Intensity Value: %d\n\r", value);
    reg_write16(dl::kIntensityOffset, uint16_t(value));
    return value;
}
