/*
 * Decodes Intel-HEX text in place and derives checksums and address spans from it. ReturnHexRecord
 * reads one record into the parser's members and advances the caller's position; the file-wide
 * functions call it in a loop and use the members after each good record. They therefore overwrite
 * whatever record was read before. After a failed read the members may be only partly filled.
 */
#include "diagnostics/bootload/intel_hex_parser.h"

#include <cstdio>
#include <cstring>

#include "platform/hex_digit.h"

unsigned char CIntelHexParser::Char2Hex(char c) {
    const int d = HexDigit(c);
    return d < 0 ? 255 : static_cast<unsigned char>(d);
}

unsigned char CIntelHexParser::ASCII2Hex(const char* two, bool& ok) {
    unsigned char hi = Char2Hex(two[0]), lo = Char2Hex(two[1]);
    // A character that is no digit fails the record: its code taken as a
    // value would load a byte the file never held.
    ok = hi != 255 && lo != 255;
    return ok ? static_cast<unsigned char>(hi << 4 | lo) : 0;
}

int CIntelHexParser::DataCount() const {
    bool wide = m_type == 0 || m_type == 1 || m_type == 5 || m_type == 7;
    // With a byte size of 3, a type 0 record of length 16 holds 48 bytes, while a type 4 record of
    // length 2 still holds 2.
    return wide ? m_length * m_recordByteSize : m_length;
}

bool CIntelHexParser::ReadByte(const char* text, unsigned long limit, unsigned long& position, unsigned char& out) {
    if (position + 2 > limit) {
        // Jumping to the limit makes a cut-off record end the callers' loops.
        position = limit;
        return false;
    }
    bool ok = false;
    out = ASCII2Hex(text + position, ok);
    position += 2;
    if (ok) m_sum += out;
    return ok;
}

int CIntelHexParser::ReturnHexRecord(tfshdr* file, unsigned long& position) {
    std::memset(m_data, 0xFF, sizeof m_data);
    m_length = m_type = 0;
    m_address = 0;
    // A compressed file's stored bytes are not its text.
    if (!file || Compressed(file)) return 1;
    const char* text = reinterpret_cast<const char*>(tfs::data(file));
    const unsigned long limit = tfs::size(file);
    if (position >= limit) return 1;
    // The position moves even when the colon is missing, so a caller that keeps reading steps one
    // character at a time to the next record.
    if (text[position++] != ':') {
        if (m_print) m_print(" : not present\n\r");
        return 1;
    }
    unsigned char hi = 0, lo = 0;
    if (!ReadByte(text, limit, position, m_length) || !ReadByte(text, limit, position, hi) ||
        !ReadByte(text, limit, position, lo) || !ReadByte(text, limit, position, m_type))
        return 1;
    m_address = static_cast<uint16_t>(hi << 8 | lo);
    // The checksum is the two's complement of the byte sum: 01 00 00 00 41 adds up to 42, so BE is
    // expected.
    unsigned char sum = static_cast<unsigned char>(-(m_length + hi + lo + m_type));
    int count = DataCount();
    for (int i = 0; i < count; i++) {
        if (!ReadByte(text, limit, position, m_data[i])) return 1;
        sum = static_cast<unsigned char>(sum - m_data[i]);
    }
    if (!ReadByte(text, limit, position, m_checksum)) return 1;
    if (m_checksum != sum) {
        if (m_print) m_print("Record Checksum Exp: %02x Calc: %02x\n\r", m_checksum, sum);
        return 1;
    }
    // The carriage return is required, even after the last record; the line feed after it is
    // optional.
    if (position >= limit || text[position] != '\r') {
        if (m_print) m_print("No new line at end of record\n\r");
        if (m_print) m_print("Length: %x Addr: %x Type: %x\n\r", m_length, m_address, m_type);
        return 1;
    }
    position++;
    if (position < limit && text[position] == '\n') position++;
    return 0;
}

uint32_t CIntelHexParser::CalcFileIntChecksum(tfshdr* file, unsigned char type) {
    uint32_t total = 0;
    unsigned long position = 0;
    const unsigned long limit = file ? tfs::size(file) : 0;
    // Data bytes left over after the last full word of a record are not counted.
    const int width = m_recordByteSize == 1 ? 2 : m_recordByteSize;
    while (position < limit) {
        const unsigned long before = position;
        if (ReturnHexRecord(file, position) != 0) {
            if (position == before) break;  // the rest cannot be read
            continue;
        }
        if (m_type != type) continue;
        int count = DataCount();
        for (int i = 0; i + width <= count; i += width) {
            uint32_t word = 0;
            for (int k = 0; k < width; k++) word = word << 8 | m_data[i + k];
            // Wraps modulo 2^32: a single word 0x1234 gives 0xFFFFEDCC.
            total -= word;
        }
    }
    return total;
}

namespace {

struct Span {
    bool any = false;
    uint32_t first = 0, end = 0;
};

Span DataSpan(CIntelHexParser& p, tfshdr* file) {
    Span s;
    uint32_t base = 0;
    unsigned long position = 0;
    const unsigned long limit = file ? tfs::size(file) : 0;
    while (position < limit) {
        const unsigned long before = position;
        if (p.ReturnHexRecord(file, position) != 0) {
            if (position == before) break;
            continue;
        }
        if (p.Type() == 4 && p.Length() >= 2) {
            base = (uint32_t(p.Data()[1]) * 256 + p.Data()[0]) * 16;
        } else if (p.Type() == 0) {
            uint32_t at = base + p.Address();
            // The start comes from the first good data record in file order and the end from the
            // last, so gaps between them count towards the size. Records of 16 bytes at 0x100 and
            // 0x110 give 0x20.
            if (!s.any) s.first = at;
            s.any = true;
            s.end = at + uint32_t(p.DataCount());
        }
    }
    return s;
}

}  // namespace

uint32_t CIntelHexParser::CalcFileDataSize(tfshdr* file) {
    Span s = DataSpan(*this, file);
    return s.any ? s.end - s.first : 0;
}

// Returns 0 when there is no data record, the same as for data starting at address 0.
uint32_t CIntelHexParser::CalcFileDataStartAddress(tfshdr* file) { return DataSpan(*this, file).first; }

void PrintAtLevel(CIntelHexParser::Printer print, unsigned char verbosity, unsigned char level, const char* format,
                  va_list ap) {
    if (!print || verbosity < level) return;
    char line[256];
    // The printer takes no va_list, so the line is formatted here first and cut at 255 characters.
    // Passing it through "%s" keeps percent signs in the result from being read as a format.
    std::vsnprintf(line, sizeof line, format, ap);
    print("%s", line);
}
