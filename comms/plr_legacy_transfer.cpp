// The legacy transfers into and out of flash, the message and graphic lists
// and the removal of messages and graphics.
#include <cstdio>
#include <cstring>
#include <vector>

#include "comms/file_transfer.h"
#include "comms/plr_application_layer.h"
#include "comms/plr_legacy.h"
#include "hw/byteorder.h"
#include "hw/monitor.h"
#include "hw/tfs_header.h"
#include "platform/buffers.h"
#include "platform/monitor.h"

namespace {

constexpr uint8_t kSendBlock = 3, kReceiveBlock = 4, kMessageList = 9, kRemoveMessage = 10, kSendSchedule = 11,
                  kRemoveGraphic = 30;
// A block's data starts at byte 8 of the request, after the command number and, at bytes 2 and 3,
// the block number.
constexpr uint32_t kBlockHeader = 8;
constexpr uint32_t kGraphicNameBytes = 21;  // 16 characters and ".OGR"
constexpr uint32_t kRecordName = 21;
// The list reply carries its record count in 16 bits, so the list is cut to what that field can
// hold.
constexpr uint32_t kMaxRecords = 65535;
constexpr const char* kMessageListFile = "//SD/msg.list";
constexpr const char* kGraphicListFile = "//SD/gr.list";

// Little-endian. A byte past the end of the request reads as zero, so a short request gives zero
// fields, which the callers' range checks then judge, instead of an overread. Bytes F7 00 give
// 247.
uint16_t Le16(const uint8_t* cmd, uint32_t length, uint32_t i) {
    return uint16_t((i < length ? cmd[i] : 0) | (i + 1 < length ? cmd[i + 1] : 0) << 8);
}
uint32_t Le32(const uint8_t* cmd, uint32_t length, uint32_t i) {
    return uint32_t(Le16(cmd, length, i)) | uint32_t(Le16(cmd, length, i + 2)) << 16;
}

bool EndsWith(const std::string& s, const char* tail) {
    // The length test comes first because s.size() - t would wrap round for a string shorter than
    // the tail.
    std::size_t t = std::strlen(tail);
    return s.size() >= t && s.compare(s.size() - t, t, tail) == 0;
}

// The names of the flash files ending in extension.
std::vector<std::string> FlashFiles(const char* extension) {
    // The names are copied out before anything acts on them, so a caller can unlink files while
    // looping over the result without disturbing the walk through the flash directory.
    std::vector<std::string> names;
    for (tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h))
        if (EndsWith(tfs::name(h), extension)) names.emplace_back(tfs::name(h));
    return names;
}

// A flash file's contents; false when it is missing or unreadable.
bool ReadFlash(const std::string& name, std::vector<uint8_t>* out) {
    tfshdr* h = mon_tfsstat(name.c_str());
    if (!h) return false;
    // The buffer is sized from the header's unpacked size and then trimmed to the count the open
    // call reports. On a false return, out may already have been resized, so its contents mean
    // nothing then.
    out->assign(tfs::unpacked_size(h), 0);
    int n = mon_tfsopen(name.c_str(), long(out->size()), out->data());
    if (n < 0) return false;
    out->resize(std::size_t(n));
    return true;
}

// Whether a message file other than except names the graphic.
bool IsImageUsedAnywhereElse(const std::string& graphic, const std::string& except) {
    // Reads every other message file in turn, reusing one buffer. The except name matters because
    // a message still on display stays in flash while its graphics are being weighed, and would
    // otherwise count as a user of them.
    std::vector<uint8_t> text;
    for (const std::string& m : FlashFiles(".OMS")) {
        if (m == except || !ReadFlash(m, &text)) continue;
        // The scan cannot be stopped from inside the callback, so the result is gathered in a flag
        // and tested afterwards.
        bool used = false;
        legacy::ForEachGraphic(text.data(), uint32_t(text.size()), [&](const std::string& g) {
            if (g == graphic) used = true;
        });
        if (used) return true;
    }
    return false;
}

// Adds the extension unless it is already there: "SUN" and "SUN.OGR" both give "SUN.OGR".
std::string WithExtension(const std::string& name, const char* extension) {
    return EndsWith(name, extension) ? name : name + extension;
}

}  // namespace

void CLegacyCommands::AbandonReceive() {
    // Only the transfer that named its file to the display clears it.
    if (m_displayTold) m_outlets->ReceivingFile("");
    m_displayTold = false;
    // The buffer pointer doubles as the record of ownership: the buffer is given back once, and
    // calling this again, or with nothing open, does nothing.
    if (m_rxBuffer) PutBuffer1();
    m_rxBuffer = nullptr;
    m_receiving = false;
}

// Works from the buffer pointer, not m_retrieving, so it also releases a buffer taken by a request
// that failed before its retrieval opened.
void CLegacyCommands::CloseRetrieval() {
    if (m_txBuffer) PutBuffer2();
    m_txBuffer = nullptr;
    m_retrieving = false;
}

void CLegacyCommands::Abandon() {
    AbandonReceive();
    CloseRetrieval();
}

void CLegacyCommands::AbandonAll() {
    Abandon();
    if (m_files) m_files->FileRxTimeoutHandler();
}

void CLegacyCommands::CheckIdle(ULONG now, ULONG idleTicks) {
    // The unsigned difference stays right when the tick counter wraps: with 32-bit ticks, a last
    // activity at 0xFFFFFFF0 and now at 0x10 give 32 ticks.
    if ((m_receiving || m_retrieving) && now - m_lastActivity > idleTicks) Abandon();
}

void CLegacyCommands::SendFile(const uint8_t* cmd, uint32_t length, Sender to, const char* extension) {
    uint8_t c = cmd[0];
    // This precedes every check, so even a request that is then refused ends whatever transfer was
    // open.
    AbandonAll();
    m_lastActivity = tx_time_get();
    if (m_outlets->Busy()) return Short(to, c, kBusy);
    std::string name = legacy::NameAt(cmd, length, 2);
    if (name.empty() || !FileNameAllowed(name.c_str())) return Short(to, c, kFailed);
    // The name field fills bytes 2 to 18; block count, block size and file size follow at 25, 27
    // and 29.
    uint32_t total = Le16(cmd, length, 25), blockSize = Le16(cmd, length, 27), size = Le32(cmd, length, 29);
    long free = mon_tfsctrl(mon::kCtrlFree, 0, 0);
    // A negative free-space figure counts as zero, so then only an empty file passes.
    if (size > kMaxFile || size > uint64_t(free > 0 ? free : 0)) return Short(to, c, kTooLarge);
    // The blocks must be able to carry the file exactly, the last one in part.
    if (total == 0 || blockSize == 0 || uint64_t(total) * blockSize < size || uint64_t(total - 1) * blockSize > size)
        return Short(to, c, kRange);
    // Reached once the request's fields have passed, so a malformed schedule upload leaves the
    // running schedule alone.
    if (c == kSendSchedule && m_outlets->ScheduleRunning()) m_outlets->StopSchedule();
    m_rxBuffer = GetBuffer1();
    if (!m_rxBuffer) return Short(to, c, kTooLarge);
    // Blocks may come in any order: what none has carried is zeros, never
    // what the buffer held for its last user.
    std::memset(m_rxBuffer, 0, size);
    m_rxName = name + extension;
    m_totalBlocks = total;
    m_blockSize = blockSize;
    m_size = size;
    // The bitmap and the count of missing blocks must agree: SendBlock lowers the count only when
    // it sets a bit for the first time.
    m_got.assign(total, false);
    m_missing = total;
    m_receiving = true;
    m_outlets->ReceivingFile(m_rxName.c_str());
    m_displayTold = true;
    Short(to, c, kDone);
}

void CLegacyCommands::SendBlock(const uint8_t* cmd, uint32_t length, Sender to) {
    m_lastActivity = tx_time_get();
    if (m_outlets->Busy() || !m_receiving) return Short(to, kSendBlock, kBusy);
    uint32_t block = Le16(cmd, length, 2);
    if (block == 0 || block > m_totalBlocks) return Short(to, kSendBlock, kRange);
    bool last = block == m_totalBlocks;
    // The opening checks ensure the last block starts at or before the end of the file, so the
    // subtraction below cannot wrap. For 1000 bytes in 5 blocks of 247, block 5 starts at 988 and
    // needs 12 bytes. A block may carry more than it needs; the surplus is ignored.
    uint64_t offset = uint64_t(block - 1) * m_blockSize;
    uint64_t want = last ? m_size - offset : m_blockSize;
    if (want > m_blockSize) want = m_blockSize;
    uint32_t carried = length > kBlockHeader ? length - kBlockHeader : 0;
    // A block must lie inside the declared file and carry all of its bytes.
    if (offset + want > m_size || carried < want) return Short(to, kSendBlock, kRange);
    std::memcpy(m_rxBuffer + offset, cmd + kBlockHeader, std::size_t(want));
    // A block sent twice overwrites its bytes but is counted once, so a host may repeat one whose
    // answer it lost while others are still missing.
    if (!m_got[block - 1]) {
        m_got[block - 1] = true;
        m_missing--;
    }
    // The file is stored once every block is in, whatever their order.
    if (m_missing) return Short(to, kSendBlock, kDone);
    m_receiving = false;
    // The answer says whether the file was stored.
    uint8_t st = Commit();
    AbandonReceive();
    Short(to, kSendBlock, st);
}

uint8_t CLegacyCommands::Commit() {
    const char* flags = EndsWith(m_rxName, "EXE")                     ? "bE"
                        : EndsWith(m_rxName, "SCR")                   ? "be"
                        : CPlrApplicationLayer::m_bUseFlashFileSystem ? ""
                                                                      : "v";
    // The file's info text is its size in decimal.
    char info[16];
    std::snprintf(info, sizeof info, "%u", unsigned(m_size));
    // The watchdog is off just for the flash write and comes back on before the result is
    // examined, so a failed write cannot leave it disabled.
    m_outlets->EnableWatchdog(0);
    int st = mon_tfsadd(m_rxName.c_str(), info, flags, m_rxBuffer, int(m_size));
    m_outlets->EnableWatchdog(1);
    if (st != mon::kTfsOk) return kFailed;
    // One old-format schedule remains: the one just stored.
    if (EndsWith(m_rxName, ".OSC"))
        for (const std::string& n : FlashFiles(".OSC"))
            if (n != m_rxName) mon_tfsunlink(n.c_str());
    return kDone;
}

void CLegacyCommands::RetrieveFile(const uint8_t* cmd, uint32_t length, Sender to, const char* extension) {
    uint8_t r[kRetrieveReply] = {};
    r[0] = cmd[0];
    AbandonAll();
    m_lastActivity = tx_time_get();
    std::string name = legacy::NameAt(cmd, length, 2);
    // NameAt yields at most 17 bytes, so the echoed name ends by byte 17, short of the block count
    // at 24.
    std::memcpy(r + 1, name.data(), name.size());
    uint8_t st = kDone;
    uint32_t size = 0;
    if (m_outlets->Busy()) {
        st = kBusyRetrieve;
    } else if (name.empty() || !mon_tfsstat((name + extension).c_str())) {
        st = kFailed;
    } else {
        m_retrieveName = name + extension;
        m_fromFile = true;
        m_txBuffer = GetBuffer2();
        // The whole file is read into the work buffer now, and the blocks are later served from
        // that copy.
        int n = m_txBuffer ? mon_tfsopen(m_retrieveName.c_str(), long(kBuffer2Size), m_txBuffer) : -1;
        if (n < 0)
            st = kFailed;
        else
            size = uint32_t(n);
    }
    m_retrieveSize = size;
    // Rounds up: 500 bytes make 3 blocks, the last holding 6. An empty file answers kDone with 0
    // blocks and opens no retrieval, so the buffer goes straight back.
    m_retrieveBlocks = st == kDone ? (size + kBlock - 1) / kBlock : 0;
    m_retrieving = m_retrieveBlocks > 0;
    if (!m_retrieving) CloseRetrieval();
    bo::put_le16(r + 24, uint16_t(m_retrieveBlocks));
    bo::put_le16(r + 26, uint16_t(kBlock));
    bo::put_le32(r + 28, size);
    r[32] = st;
    Send(to, r, sizeof r);
}

void CLegacyCommands::ReceiveBlock(const uint8_t* cmd, uint32_t length, Sender to) {
    // The reply has its full length whatever the outcome; bytes past the file's end, or all the
    // data on a refusal, stay zero.
    uint8_t r[kBlockReply] = {kReceiveBlock, kDone};
    m_lastActivity = tx_time_get();
    uint32_t block = Le16(cmd, length, 2);
    if (m_outlets->Busy() || !m_retrieving) {
        r[1] = kBusy;
    } else if (block == 0 || block > m_retrieveBlocks || (m_fromFile && !mon_tfsstat(m_retrieveName.c_str()))) {
        r[1] = kRange;
    } else {
        uint32_t from = (block - 1) * kBlock;
        uint32_t n = m_retrieveSize - from < kBlock ? m_retrieveSize - from : kBlock;
        std::memcpy(r + 8, m_txBuffer + from, n);
        // Asking for the last block closes the retrieval, even if earlier ones were skipped; any
        // block requested after it gets kBusy.
        if (block == m_retrieveBlocks) CloseRetrieval();
    }
    Send(to, r, sizeof r);
}

void CLegacyCommands::List(uint8_t c, Sender to) {
    AbandonAll();
    m_lastActivity = tx_time_get();
    uint8_t r[kListReply] = {c};
    m_txBuffer = GetBuffer2();
    // Without a buffer the reply still goes out, showing zero records and zero blocks.
    if (!m_txBuffer) return Send(to, r, sizeof r);
    struct Record {
        std::string name;
        uint32_t size;
    };
    std::vector<Record> records;
    const char* extension = c == kMessageList ? ".OMS" : ".OGR";
    std::vector<std::string> playing;
    // Playlist messages come first, in playlist order and with size 0; the remaining flash
    // messages follow with their real sizes. A host can thus tell the two groups apart unless a
    // flash file is itself empty.
    if (c == kMessageList)
        for (const std::string& n : m_outlets->PlaylistNames())
            if (EndsWith(n, ".OMS")) {
                records.push_back({n, 0});
                playing.push_back(n);
            }
    for (const std::string& n : FlashFiles(extension)) {
        bool listed = false;
        for (const std::string& p : playing) listed = listed || p == n;
        if (!listed) records.push_back({n, tfs::unpacked_size(mon_tfsstat(n.c_str()))});
    }
    if (records.size() > kMaxRecords) records.resize(kMaxRecords);
    uint32_t count = uint32_t(records.size());
    uint32_t blocks = (count + kRecordsPerBlock - 1) / kRecordsPerBlock;
    // Clearing first pads short names with NULs and zeroes the 23 bytes left in each block after
    // its seven 32-byte records.
    std::memset(m_txBuffer, 0, std::size_t(blocks) * kBlock);
    for (uint32_t i = 0; i < count; i++) {
        // Records do not straddle blocks: record 9 is slot 2 of the second block, at 247 + 64 =
        // 311.
        uint8_t* at = m_txBuffer + (i / kRecordsPerBlock) * kBlock + (i % kRecordsPerBlock) * kRecord;
        // Every name gathered above ends in a four-character extension, so the cut cannot
        // underflow.
        std::string n = records[i].name.substr(0, records[i].name.size() - 4);
        std::memcpy(at, n.data(), n.size() < kRecordName ? n.size() : kRecordName);
        // Sizes inside the records are big-endian, unlike the little-endian counts in the reply.
        bo::put_be32(at + 23, records[i].size);
    }
    // The list is served from its copy here, stored or not (flash may be full).
    m_retrieveName = c == kMessageList ? kMessageListFile : kGraphicListFile;
    m_fromFile = false;
    m_retrieveSize = blocks * kBlock;
    m_retrieveBlocks = blocks;
    mon_tfsadd(m_retrieveName.c_str(), "", "", m_txBuffer, int(m_retrieveSize));
    m_retrieving = blocks > 0;
    if (!m_retrieving) CloseRetrieval();
    bo::put_le16(r + 1, uint16_t(count));
    bo::put_le16(r + 3, uint16_t(blocks));
    bo::put_le16(r + 5, uint16_t(kBlock));
    Send(to, r, sizeof r);
}

void CLegacyCommands::RemoveMessage(const uint8_t* cmd, uint32_t length, Sender to) {
    std::string base = legacy::NameAt(cmd, length, 2);
    std::string name = base + ".OMS";
    std::vector<uint8_t> text;
    // The text is read before the file goes, since the graphics it names are needed afterwards. A
    // message that is not there answers kDone, so repeating a removal does no harm.
    if (base.empty() || !FileNameAllowed(name.c_str()) || !ReadFlash(name, &text))
        return Short(to, kRemoveMessage, kDone);
    m_outlets->RemoveMessage(name);
    if (m_outlets->ShownMessageName() == name) {
        // The display deletes it when it moves on.
        m_outlets->DeferShownFileDeletion();
    } else if (mon_tfsunlink(name.c_str()) != mon::kTfsOk) {
        // Returning here keeps the graphics, as the message that shows them is still stored.
        return Short(to, kRemoveMessage, kFailed);
    }
    // Its graphics go with it unless another message shows them too.
    std::vector<std::string> graphics;
    legacy::ForEachGraphic(text.data(), uint32_t(text.size()), [&](const std::string& g) { graphics.push_back(g); });
    // A graphic named twice in the message is unlinked twice; the second result is ignored like
    // the first.
    for (const std::string& g : graphics)
        if (!IsImageUsedAnywhereElse(g, name)) mon_tfsunlink(WithExtension(g, ".OGR").c_str());
    Short(to, kRemoveMessage, kDone);
}

void CLegacyCommands::RemoveGraphic(const uint8_t* cmd, uint32_t length, Sender to) {
    // Only ever a graphic, whatever the name says.
    std::string name = WithExtension(legacy::NameAt(cmd, length, 2, kGraphicNameBytes), ".OGR");
    // An empty name has become just ".OGR" by now, which the length test rejects. A name such as
    // "SUN.OMS" has become "SUN.OMS.OGR", so it cannot reach a message file.
    bool ok = name.size() > 4 && FileNameAllowed(name.c_str()) && mon_tfsunlink(name.c_str()) == mon::kTfsOk;
    Short(to, kRemoveGraphic, ok ? kDone : kFailed);
}
