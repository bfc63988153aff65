/*
 * Fills the display link's gamma table by writing entries one after another to a data port,
 * between a load-start and a load-end write to the link's control register. The entries come from
 * a power curve computed here or from hexadecimal text records in flash. The computed path checks
 * its argument before touching the link and handles the whole load itself. The file path opens the
 * load first and hands the text to the record parser, which must close it. The port is given no
 * index, so the order of the writes matters.
 */
#include "diagnostics/drivers/gamma.h"

#include <cmath>
#include <cstring>

#include "hw/display_link.h"
#include "hw/ebc.h"
#include "hw/regs.h"
#include "hw/tfs_header.h"
#include "platform/hex_digit.h"
#include "platform/monitor.h"

namespace dk = hw::display_link;

namespace {

constexpr unsigned kEntries = 256;
// Bit patterns of non-negative floats rise with their values, so one integer comparison does the
// range check: 4.0 passes and the next pattern, 0x40800001, does not.
constexpr uint32_t kFourBits = 0x40800000;  // 4.0f
constexpr unsigned kMaxLine = 100;
// ':' count(2) address(4) type(2) checksum(2)
constexpr unsigned kShortestRecord = 11;
constexpr unsigned kValueStart = 9;
// Four characters are taken and the next eight passed over. In a record of 16 bytes the checksum
// starts at 41, so the values at 9, 21 and 33 are sent and the one at 45 ends the loop.
constexpr unsigned kValueStride = 12;
constexpr unsigned kValueChars = 4;

// `n` hexadecimal digits at `s`; false when one is not a digit.
bool Hex(const char* s, unsigned n, uint32_t& out) {
    out = 0;
    for (unsigned i = 0; i < n; i++) {
        int d = HexDigit(s[i]);
        if (d < 0) return false;
        out = out << 4 | uint32_t(d);
    }
    return true;
}

// Whether a gamma record (from its colon, `len` characters before its line
// end) holds good hex digit pairs whose checksum matches.
bool ChecksumOk(const char* line, unsigned len, unsigned char verbosity) {
    const unsigned at = len - 2;
    uint32_t want = 0;
    if ((at - 1) % 2 || !Hex(line + at, 2, want)) return false;
    uint8_t sum = 0;
    for (unsigned p = 1, k = 0; p < at; p += 2, k++) {
        uint32_t b = 0;
        if (!Hex(line + p, 2, b)) return false;
        // Taking each byte from zero modulo 256 leaves the two's complement of their sum:
        // ":00000001FF" gives 0 - 1 = 0xFF, equal to its last pair.
        sum = uint8_t(sum - b);
        if (verbosity >= 4) {
            if (k && k % 4 == 0) mon_printf("\n\r");
            mon_printf("C:%x  ", unsigned(b));
        }
    }
    if (verbosity >= 4) mon_printf("Calc Checksum:%02x\n\r", unsigned(sum));
    return sum == want;
}

// Each register is reached by writing its number to the address port and then its value to the
// data port, so the pairs must stay together and in this order.
void SetUpBank6() {
    mon_setdcr(hw::ebc::kConfigAddress, hw::ebc::kBank6Config);
    mon_setdcr(hw::ebc::kConfigData, hw::ebc::kBank6ConfigDisplayLink);
    mon_setdcr(hw::ebc::kConfigAddress, hw::ebc::kBank6Access);
    mon_setdcr(hw::ebc::kConfigData, hw::ebc::kBank6AccessDisplayLink);
}

}  // namespace

uint32_t CGamma::Entry(unsigned i, float gamma) {
    float x = float(i) / 255.0f;
    // The product is truncated, not rounded. Entry 255 is 65535 for every accepted gamma; entry 0
    // is 0 except for gamma 0, where pow(0, 0) is 1 and the whole table becomes 65535.
    return uint32_t(std::pow(double(x), double(gamma)) * 65535.0);
}

int CGamma::SendGammaTableArray(float gamma, unsigned char verbosity) {
    if (verbosity >= 2) mon_printf("Gamma:%.f\n\r", double(gamma));
    uint32_t bits = 0;
    std::memcpy(&bits, &gamma, sizeof bits);
    // The sign bit, or a pattern above 4.0 (NaN among them).
    if ((bits & 0x80000000u) || bits > kFourBits) {
        if (verbosity >= 1) mon_printf("Invalid Gamma Value\n\r");
        return kInvalidGamma;
    }
    // The table is finished before the load is opened, so neither the power calls nor the printing
    // fall inside the load.
    uint32_t table[kEntries];
    for (unsigned i = 0; i < kEntries; i++) {
        table[i] = Entry(i, gamma);
        if (verbosity >= 3) mon_printf("C[%d]:%08x\n\r", int(i), unsigned(table[i]));
    }
    reg_write32(dk::kLinkControl, dk::kLinkGammaLoadStart);
    for (uint32_t v : table) reg_write32(dk::kGammaData, v);
    reg_write32(dk::kLinkControl, dk::kLinkLoadEnd);
    return 0;
}

int CGamma::SendGammaTableFile(const char* file, unsigned char verbosity) {
    SetUpBank6();
    reg_write32(dk::kLinkControl, dk::kLinkGammaLoadStart);
    tfshdr* h = file ? mon_tfsstat(file) : nullptr;
    if (!h) {
        if (verbosity >= 1) mon_printf("Unable To Find File\n\r");
        // Every exit closes the load it opened.
        reg_write32(dk::kLinkControl, dk::kLinkLoadEnd);
        return kFileNotFound;
    }
    const char* text = reinterpret_cast<const char*>(tfs::data(h));
    const unsigned long size = tfs::size(h);
    if (verbosity >= 2) mon_printf("Opened:%s\t\tFile Size:%d\n\r", file, int(size));
    return SendGammaTableText(text, size, verbosity);
}

int CGamma::SendGammaTableText(const char* text, unsigned long size, unsigned char verbosity) {
    // Set once an EOF record has closed the load, so that finish does not write the load end a
    // second time.
    bool closed = false;
    auto finish = [&closed](int result) {
        if (!closed) reg_write32(dk::kLinkControl, dk::kLinkLoadEnd);
        return result;
    };
    bool sawEof = false;
    unsigned long pos = 0;
    for (;;) {
        while (pos < size && (text[pos] == '\n' || text[pos] == '\r')) pos++;
        if (pos >= size) break;
        // A line ends at its carriage return (or line feed, or the file's end).
        unsigned long end = pos;
        while (end < size && text[end] != '\r' && text[end] != '\n' && end - pos <= kMaxLine) end++;
        const char* line = text + pos;
        const unsigned len = unsigned(end - pos);
        pos = end;

        uint32_t count = 0, type = 0;
        bool ok = len >= kShortestRecord && len < kMaxLine && line[0] == ':' && Hex(line + 1, 2, count) &&
                  Hex(line + 8, 1, type);
        if (ok && verbosity >= 2) {
            uint32_t checksum = 0;
            Hex(line + len - 2, 2, checksum);
            mon_printf("Count:%d,Type:%d,Checksum:0x%02x\n\r", int(count), int(type), unsigned(checksum));
        }
        // Values of earlier records have already gone to the port when a bad line stops the parse
        // here.
        if (!ok || !ChecksumOk(line, len, verbosity)) {
            if (verbosity >= 1) mon_printf("Hex File Checksum Error\n\r");
            return finish(kFileError);
        }
        if (type == 0) {
            if (verbosity >= 2) mon_printf("Data Record\n\r");
            // Only values that lie wholly before the checksum.
            const unsigned checksumAt = len - 2;
            for (unsigned j = 0; j < (count + 1) / 2; j++) {
                unsigned at = kValueStart + kValueStride * j;
                uint32_t value = 0;
                if (at + kValueChars > checksumAt || !Hex(line + at, kValueChars, value)) break;
                reg_write32(dk::kGammaData, value);
                if (verbosity >= 3) mon_printf("[%d]:0x%08x ", int(2 * j), unsigned(value));
            }
        } else if (type == 1) {
            if (verbosity >= 2) mon_printf("EOF Record\n\r");
            reg_write32(dk::kLinkControl, dk::kLinkLoadEnd);
            closed = true;
            sawEof = true;
        } else if (type == 5) {
            if (verbosity >= 2) mon_printf("Header\n\r");
        } else if (verbosity >= 2) {
            mon_printf("Unsupported Record\n\r");
        }
    }
    if (!sawEof) {
        if (verbosity >= 1) mon_printf("No EOF\n\r");
        return finish(kFileError);
    }
    return finish(kFileDone);
}
