// Any bytes as an Intel-HEX flash file, read record by record in both
// widths: nothing is read beyond the file (the buffer ends exactly there),
// every call moves the reader on, and the file's checksum and span finish;
// stored compressed, nothing is read and the walks still finish.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/bootload/intel_hex_parser.h"
#include "hw/byteorder.h"
#include "support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::vector<uint8_t> file(tfs::kHeaderBytes + size);
    bo::put_be16(file.data() + tfs::kOffHdrSize, uint16_t(tfs::kHeaderBytes));
    bo::put_be32(file.data() + tfs::kOffSize, uint32_t(size));
    if (size) std::memcpy(file.data() + tfs::kHeaderBytes, data, size);
    tfshdr* h = reinterpret_cast<tfshdr*>(file.data());
    for (unsigned char width : {1, 3}) {
        CIntelHexParser p;
        p.SetRecordByteSize(width);
        unsigned long pos = 0;
        while (pos < size) {
            unsigned long before = pos;
            int r = p.ReturnHexRecord(h, pos);
            FUZZ_CHECK(pos > before && pos <= size, "the reader moves on within the file");
            FUZZ_CHECK(r == 0 || r == 1, "result");
            FUZZ_CHECK(p.DataCount() <= CIntelHexParser::kDataBytes, "record data fits");
        }
        (void)p.CalcFileIntChecksum(h, 0);
        (void)p.CalcFileIntChecksum(h, 7);
        (void)p.CalcFileDataSize(h);
    }
    // The same bytes stored compressed are no records: every read fails
    // where it stands, and the walks over the file still end.
    bo::put_be32(file.data() + tfs::kOffFlags, tfs::kFlagCompressed);
    for (unsigned char width : {1, 3}) {
        CIntelHexParser p;
        p.SetRecordByteSize(width);
        unsigned long pos = 0;
        FUZZ_CHECK(p.ReturnHexRecord(h, pos) == 1 && pos == 0, "a compressed file is not read");
        FUZZ_CHECK(p.CalcFileIntChecksum(h, 0) == 0 && p.CalcFileIntChecksum(h, 7) == 0, "nothing summed");
        FUZZ_CHECK(p.CalcFileDataSize(h) == 0, "no span");
    }
    return 0;
}
