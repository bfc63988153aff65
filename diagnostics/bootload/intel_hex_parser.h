// Intel-HEX records read one at a time from a flash file in place: node boot
// images (one data byte per length unit) and the display-link translation
// table (three bytes per unit for its data and header records).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hw/tfs_header.h"

class CIntelHexParser {
public:
    static constexpr int kDataBytes = 773;
    // Where the record errors are printed: the owner gives the console's
    // printer (ip_printf); without one they are not printed.
    using Printer = void (*)(const char* format, ...);
    explicit CIntelHexParser(Printer printer = nullptr) : m_print(printer) {}
    virtual ~CIntelHexParser() = default;
    void SetPrinter(Printer printer) { m_print = printer; }

    // Reads the record at position (characters from the start of the
    // file's data) and moves past what it read. 0 for a good record, 1
    // otherwise; nothing is read beyond the file's stored size. A file it
    // cannot read at all (compressed, or none) fails without moving: a loop
    // over the records ends on a failure that did not move the position.
    int ReturnHexRecord(tfshdr* file, unsigned long& position);
    // Stored compressed: its records are not in its stored bytes.
    static bool Compressed(const tfshdr* file) { return file && (tfs::flags(file) & tfs::kFlagCompressed); }
    void SetRecordByteSize(unsigned char size) { m_recordByteSize = size ? size : 1; }
    // 0 minus every big-endian word (of the record byte size, 16 bits when
    // that is 1) of the good records of type, over the whole file (up to a
    // record the reader cannot move past).
    uint32_t CalcFileIntChecksum(tfshdr* file, unsigned char type);
    // Span and first address of the data records, with the base of type-4
    // records.
    uint32_t CalcFileDataSize(tfshdr* file);
    uint32_t CalcFileDataStartAddress(tfshdr* file);

    // Two characters to one byte; ok false when either is not a hex digit.
    unsigned char ASCII2Hex(const char* two, bool& ok);
    unsigned char GetFileHexByte(const char* two, bool& ok) { return ASCII2Hex(two, ok); }
    // 0-15, or 255 for a character that is not a hexadecimal digit.
    static unsigned char Char2Hex(char c);

    // The record last read.
    unsigned char Length() const { return m_length; }
    uint16_t Address() const { return m_address; }
    unsigned char Type() const { return m_type; }
    const unsigned char* Data() const { return m_data; }
    // Data bytes the record holds (length times the byte size for types 0,
    // 1, 5 and 7; the length for others).
    int DataCount() const;

private:
    // Reads one byte at position within limit; false at the end or on a
    // character that is not a digit.
    bool ReadByte(const char* text, unsigned long limit, unsigned long& position, unsigned char& out);

    Printer m_print = nullptr;
    uint32_t m_sum = 0;  // every byte read; kept for what may read it
    unsigned char m_length = 0;
    uint16_t m_address = 0;
    unsigned char m_type = 0;
    unsigned char m_data[kDataBytes] = {};
    unsigned char m_checksum = 0;
    unsigned char m_recordByteSize = 1;
};

// The display link's console convention: a line is printed when the
// request's verbosity reaches the line's level, and never without a printer.
void PrintAtLevel(CIntelHexParser::Printer print, unsigned char verbosity, unsigned char level, const char* format,
                  va_list ap);
