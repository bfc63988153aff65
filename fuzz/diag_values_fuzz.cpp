// Value lookups as the collector, the console and the hosts make them: any
// IDs, tables, blocks, offsets, types and buffer sizes over a database built
// from any layout block bytes and module size. Input: module width and height
// (u16 each, big-endian), a count of requests, then value requests of 10 bytes (node u16, element
// u16, table, block, offset u16, type, buffer size), then the layout block
// (the rest, zero-filled to its size). A request that produces nothing leaves
// the buffer untouched; DIAGDB.BIN fills exactly its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "diagnostics/records/diag_value_outlets.h"
#include "diagnostics/records/notifications.h"
#include "hw/byteorder.h"
#include "support/check.h"
#include "xml/config_layout.h"

namespace {

constexpr std::size_t kRequest = 10, kRequests = 32;
constexpr uint64_t kStoreLimit = 1u << 20;  // larger layouts only repeat the same records

struct Quiet : CDiagValueOutlets {
    void Log(uint8_t, const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    uint16_t mw = bo::get_be16(data), mh = bo::get_be16(data + 2);
    std::size_t requests = data[4] < kRequests ? data[4] : kRequests;
    data += 5, size -= 5;
    if (requests > size / kRequest) requests = size / kRequest;
    const uint8_t* req = data;
    data += requests * kRequest, size -= requests * kRequest;
    unsigned char block[layout::kSignBlockSize] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    if (CDiagDatabase::StorageNeeded(block, mw, mh) > kStoreLimit) return 0;

    Quiet outlets;
    CNotifications db;
    db.SetValueOutlets(&outlets);
    db.CreateDatabase(block, mw, mh);
    db.Init();
    db.SetDBReady();
    db.SetLogging(true);

    for (std::size_t i = 0; i < requests; i++, req += kRequest) {
        uint16_t node = bo::get_be16(req), element = bo::get_be16(req + 2), offset = bo::get_be16(req + 6);
        uint8_t table = req[4], blk = req[5], type = req[8], capacity = req[9];
        db.SetDisplayLinkFlag(table & 0x80 ? 1 : 0);
        // Exactly the given size on the heap, so a write past it is caught.
        std::unique_ptr<unsigned char[]> out(new unsigned char[capacity + 1]);
        std::memset(out.get(), 0xA5, capacity + 1u);
        unsigned char status = 0x5A;
        int r = db.GetDataBaseValue(node, element, table & 0x7F, blk, offset, type, &status, out.get(), capacity);
        FUZZ_CHECK(out[capacity] == 0xA5, "nothing is written beyond the buffer");
        if (!r) {
            for (unsigned k = 0; k < capacity; k++) FUZZ_CHECK(out[k] == 0xA5, "no value leaves the buffer alone");
        }
        // Positions of the DD database, whatever the level.
        unsigned short row, col, count, words = 0;
        if (unsigned char* p = db.GetDataBaseMemory(node, element, table, blk, offset, &row, &col, &count, &words)) {
            FUZZ_CHECK(offset < words, "a position lies inside its block");
            volatile unsigned char b = p[0];
            (void)b;
        }
        db.GetModDevAddrFromArvnk(node, element, offset, blk, type);
        db.GetMLCRow(node, element);
        db.GetMLCCol(node, element);
        db.SetCommErr(node, type & 1, type & 2);
    }
    db.GetDisplayHealth();
    db.GetDisplayTemp();

    unsigned long n = 0;
    std::vector<unsigned char> file(db.GetFileSize() + 1, 0xA5);
    FUZZ_CHECK(db.GetFileData(file.data(), &n, file.size() - 1) == 1, "the image fits its own size");
    FUZZ_CHECK(n == file.size() - 1 && file[n] == 0xA5, "the image is exactly its length");
    FUZZ_CHECK(bo::get_le16(file.data()) == db.GetDDCount(), "the image counts the DDs");
    return 0;
}
