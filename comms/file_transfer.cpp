/*
 * Serves the host's file commands: sending a file in blocks, retrieving one in blocks, renaming
 * and deleting. Handle picks the method by the request's second byte; the method writes its answer
 * into the caller's reply buffer and returns its length. A send request opens a transfer, its
 * numbered blocks collect in one buffer through Append, and the last block runs Commit, which
 * stores the file in flash or on the card. A retrieval first copies the file into a second buffer
 * and serves its blocks from there. Opening either kind of transfer drops the other, and CheckIdle
 * drops one left idle.
 */
#include "comms/file_transfer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "comms/check_exe.h"
#include "hw/byteorder.h"
#include "hw/monitor.h"
#include "hw/tfs_header.h"
#include "platform/buffers.h"
#include "platform/monitor.h"

namespace {

// Second byte of a request, echoed in the reply. Code 20 shares its handler with code 1 but needs
// four more bytes, for the unpacked size.
enum : uint8_t {
    kSendFile = 1,
    kRetrieveFile = 2,
    kRenameFile = 3,
    kDeleteFile = 4,
    kSendBlock = 5,
    kRetrieveFileBlock = 6,
    kSendCompressed = 20,
};
// Status byte of a reply: at offset 2 in the short form, at offset 124 in the answer to a retrieve
// request.
enum : uint8_t {
    kOk = 0,
    kNotFound = 1,
    kNoRoom = 2,
    kRange = 3,
    kNoTransfer = 4,
    kBusy = 5,
    kMalformed = 6,
    kTooMany = 7,
    kRefused = 8
};

// A block's data starts here in the request; its 32-bit number sits at offset 3.
constexpr uint32_t kBlockHeader = 9;
constexpr uint32_t kSendHeader = 125;  // through the transfer size
constexpr uint32_t kRetrieveReply = 152;
constexpr uint8_t kLogDeleteFirmware = 20;
constexpr uint8_t kLogNetworkValue = 17;
constexpr uint8_t kLogFlashAdd = 18;
constexpr uint8_t kLogLayout = 11;
constexpr std::size_t kMonrcBytes = 2048;

constexpr const char* kGenerated[] = {"DIRECTORY.XML", "STATUS.XML", "DIAGNOSTICS.XML"};

// A card store of a large file keeps the processor busy for seconds (the SD
// path polls the card and its DMA). The thread doing it, a network or serial
// thread of high priority, steps below every other task meanwhile (the
// display task is the lowest, at 17), so the face and the other ports run on
// and the store takes the time they leave.
constexpr UINT kStorePriority = 18;

// Lowers the calling thread's priority for as long as the object lives, so an early return out of
// the store restores it too.
class CBackgroundStore {
public:
    // Without a current thread, or when the change fails, m_thread ends up null and the destructor
    // has nothing to restore.
    CBackgroundStore() : m_thread(tx_thread_identify()) {
        if (m_thread && tx_thread_priority_change(m_thread, kStorePriority, &m_old) != TX_SUCCESS) m_thread = nullptr;
    }
    ~CBackgroundStore() {
        UINT ignored;
        if (m_thread) tx_thread_priority_change(m_thread, m_old, &ignored);
    }
    CBackgroundStore(const CBackgroundStore&) = delete;
    CBackgroundStore& operator=(const CBackgroundStore&) = delete;

private:
    TX_THREAD* m_thread;
    UINT m_old = 0;
};

// Compares the bare ending, case included: the tail "EXE" needs no dot before it, so the order of
// the tests in Commit and Z5CmndSendFile decides a name's treatment.
bool EndsWith(const char* s, const char* tail) {
    std::size_t n = std::strlen(s), t = std::strlen(tail);
    return n >= t && std::strcmp(s + n - t, tail) == 0;
}
bool StartsWith(const char* s, const char* head) { return std::strncmp(s, head, std::strlen(head)) == 0; }
bool IsVolatile(const char* s) { return StartsWith(s, "VOLATILE\\") || StartsWith(s, "volatile\\"); }

// A NUL-padded name field of at most max bytes inside the request.
void Name(const uint8_t* cmd, uint32_t length, uint32_t offset, char* out, uint32_t max) {
    // A request that ends before the field gives an empty name: length 10 with offset 113 makes n
    // 0. The caller's array needs max + 1 bytes, as the terminator may land at out[max].
    uint32_t n = length > offset ? length - offset : 0;
    if (n > max) n = max;
    uint32_t i = 0;
    for (; i < n && cmd[offset + i]; i++) out[i] = char(cmd[offset + i]);
    out[i] = 0;
}

// Fills the eight-byte answer used for everything but a retrieval's data; the five bytes after the
// status stay zero.
uint32_t Short(uint8_t* reply, uint8_t sub, uint8_t status) {
    std::memset(reply, 0, 8);
    reply[0] = 0x80;
    reply[1] = sub;
    reply[2] = status;
    return 8;
}

// Adds a file to flash under the host's time stamp, with its size in decimal as the info text. The
// time is handed over before the add, and a failed add sets it back to 0 so that it cannot stick
// to a later file.
int FlashAdd(CFileTransferOutlets* o, const char* name, const char* flags, const uint8_t* data, uint32_t size,
             uint32_t time) {
    char info[16];
    std::snprintf(info, sizeof info, "%u", unsigned(size));
    o->SetNextFlashTime(time);
    int st = mon_tfsadd(name, info, flags, data, int(size));
    if (st != mon::kTfsOk) o->SetNextFlashTime(0);
    return st;
}

// Every pswrd="..." attribute removed.
std::string WithoutPasswords(const char* text, std::size_t n) {
    std::string s(text, n);
    // The searched text is eight characters long, so p + 8 is the first character of the value. An
    // attribute with no closing quote takes the rest of the text with it: losing the tail is
    // preferred to serving a password.
    for (std::size_t p; (p = s.find(" pswrd=\"")) != std::string::npos;) {
        std::size_t q = s.find('"', p + 8);
        s.erase(p, q == std::string::npos ? std::string::npos : q + 1 - p);
    }
    return s;
}

// The element name of the tag holding position p, "" when none.
std::string ElementAt(const std::string& s, std::size_t p) {
    // Looks back from p to the nearest '<' and takes the characters up to a blank, '/' or '>'. In
    // <Net pswrd="x"/> the position of the attribute gives "Net".
    std::size_t lt = s.rfind('<', p);
    if (lt == std::string::npos) return "";
    std::size_t e = s.find_first_of(" \t\r\n/>", lt + 1);
    return s.substr(lt + 1, e == std::string::npos ? std::string::npos : e - lt - 1);
}

// A received CONFIG.XML without passwords takes those of the stored one,
// each into the element of the same name.
std::string KeepPasswords(const std::string& received, const std::string& stored) {
    // A single password in the received file switches the merge off: the file is then taken
    // exactly as sent.
    if (received.find(" pswrd=\"") != std::string::npos) return received;
    std::string out = received;
    for (std::size_t p = 0; (p = stored.find(" pswrd=\"", p)) != std::string::npos; p++) {
        std::size_t q = stored.find('"', p + 8);
        if (q == std::string::npos) break;
        std::string attr = stored.substr(p, q + 1 - p);
        std::string element = ElementAt(stored, p);
        std::size_t at = out.find("<" + element);
        // The name must end where the match ends, or "Net" would also be found in "<Network". Only
        // the first matching element receives the attribute; with none, that password is dropped.
        while (at != std::string::npos) {
            std::size_t after = at + 1 + element.size();
            if (after < out.size() && (out[after] == ' ' || out[after] == '/' || out[after] == '>')) break;
            at = out.find("<" + element, at + 1);
        }
        if (at == std::string::npos) continue;
        std::size_t end = out.find('>', at);
        if (end == std::string::npos) continue;
        // In a self-closing tag the attribute goes before the slash: <Net/> becomes <Net
        // pswrd="x"/>.
        if (end > at && out[end - 1] == '/') end--;
        out.insert(end, attr);
    }
    return out;
}

// The stored CONFIG.XML, "" when none.
std::string StoredConfig() {
    tfshdr* h = mon_tfsstat("CONFIG.XML");
    if (!h) return "";
    // The string is sized for the unpacked file and then cut to the count actually read. A failed
    // read looks the same as no file: "".
    std::string s(std::size_t(tfs::unpacked_size(h)), '\0');
    int n = mon_tfsopen("CONFIG.XML", long(s.size()), reinterpret_cast<unsigned char*>(s.data()));
    if (n < 0) return "";
    s.resize(std::size_t(n));
    return s;
}

}  // namespace

// Images without the global objects keep the stand-alone outlets.
__attribute__((weak)) CFileTransferOutlets* BoardFileTransferOutlets() { return nullptr; }

void CFileTransferOutlets::EnableWatchdog(int value) { mon_enawatchdog(value); }

void CFileTransferOutlets::Restart() {
    // Sleeps 50 ticks before the restart, so other threads can still run in between.
    tx_thread_sleep(50);
    mon_restart(1);
}

CFileTransfer::CFileTransfer(CFileTransferOutlets* outlets) { SetOutlets(outlets); }

// An unfinished transfer may still hold a buffer, the inflate state or the playlist lock; they are
// given back here.
CFileTransfer::~CFileTransfer() { FileRxTimeoutHandler(); }

// Takes the caller's outlets, else the board's, else a static stand-alone object, so m_outlets is
// never null and is used unchecked throughout.
void CFileTransfer::SetOutlets(CFileTransferOutlets* outlets) {
    static CFileTransferOutlets standalone;
    if (!outlets) outlets = BoardFileTransferOutlets();
    m_outlets = outlets ? outlets : &standalone;
}

// Each command, even a malformed one, restarts the idle clock. The reply buffer must hold the
// largest answer, a retrieved block with its eight leading bytes. *restart comes back true only
// after new firmware was stored.
uint32_t CFileTransfer::Handle(const uint8_t* cmd, uint32_t length, uint8_t* reply, bool* restart) {
    *restart = false;
    m_lastActivity = tx_time_get();
    // A request too short to carry a code becomes 0, which no case takes, so it ends as
    // kMalformed. The handlers can therefore read cmd[1] without a check.
    uint8_t sub = length >= 2 ? cmd[1] : 0;
    switch (sub) {
        case kSendFile:
        case kSendCompressed: return Z5CmndSendFile(cmd, length, reply);
        case kSendBlock: return Z5CmndSendFileBlock(cmd, length, reply, restart);
        case kRetrieveFile: return Z5CmndRetrieveFile(cmd, length, reply);
        case kRetrieveFileBlock: return Z5CmndRetrieveFileBlock(cmd, length, reply);
        case kRenameFile: return Z5CmndRenameFile(cmd, length, reply);
        case kDeleteFile: return DeleteFile(cmd, length, reply);
        default: return Short(reply, sub, kMalformed);
    }
}

void CFileTransfer::CheckIdle(ULONG now) {
    // The unsigned difference stays right when the tick counter wraps past zero between the two
    // readings.
    if ((m_receiving || m_retrieving) && now - m_lastActivity > m_idleTicks) FileRxTimeoutHandler();
}

// Ends a receive at any stage, finished or not. Each resource has its own flag or pointer, cleared
// as it is released, so calling this twice, or with nothing open, releases nothing twice.
void CFileTransfer::AbandonReceive() {
    // Only the transfer that named its file to the display clears it: another
    // stack's may be under way.
    if (m_displayTold) m_outlets->ReceivingFile("");
    m_displayTold = false;
    if (m_inflating) inflateEnd(&m_inflate);
    m_inflating = false;
    if (m_rxBuffer) PutBuffer1();
    m_rxBuffer = nullptr;
    m_receiving = false;
}

// Releases the playlist lock and the buffer, each only if held, so the failure paths of
// Z5CmndRetrieveFile can call it at any point. m_retrieveData points into that buffer and must go
// with it.
void CFileTransfer::CloseRetrieval() {
    if (m_playlistLocked) m_outlets->UnlockPlaylist();
    m_playlistLocked = false;
    if (m_txBuffer) PutBuffer2();
    m_txBuffer = nullptr;
    m_retrieveData = nullptr;
    m_retrieving = false;
}

void CFileTransfer::FileRxTimeoutHandler() {
    // Everything received so far is in memory only: nothing stored changes.
    AbandonReceive();
    CloseRetrieval();
}

// Opens a receive: checks the request, chooses the route, holds the buffer and readies the
// counters. Any earlier transfer is dropped first, even when this request is then refused.
uint32_t CFileTransfer::Z5CmndSendFile(const uint8_t* cmd, uint32_t length, uint8_t* reply) {
    FileRxTimeoutHandler();
    uint8_t sub = cmd[1];
    if (m_outlets->Busy()) return Short(reply, sub, kBusy);
    bool compressed = sub == kSendCompressed;
    // The length is tested before cmd[2] and the fixed offsets below are read.
    if (length < (compressed ? kSendHeader + 4 : kSendHeader) || cmd[2] != 0) return Short(reply, sub, kMalformed);
    Name(cmd, length, 3, m_rxName, kNameBytes);
    if (!FileNameAllowed(m_rxName)) return Short(reply, sub, kNotFound);
    m_timeStamp = bo::get_le32(cmd + 113);
    m_totalBlocks = bo::get_le16(cmd + 117);
    // The block count's upper half is an optional field near the end of longer requests. A low
    // half of 2 and a high half of 1 make 65538 blocks.
    if (length >= 131) m_totalBlocks |= uint32_t(bo::get_le16(cmd + 129)) << 16;
    m_blockSize = bo::get_le16(cmd + 119);
    m_transferSize = bo::get_le32(cmd + 121);
    // For a compressed file the transfer size counts packed bytes and this one the unpacked bytes.
    // It is the unpacked size that is held against the free room and the buffer.
    m_storedSize = compressed ? bo::get_le32(cmd + 125) : m_transferSize;
    // The blocks must be able to carry the transfer exactly.
    if (m_totalBlocks == 0 || m_blockSize == 0 || uint64_t(m_totalBlocks) * m_blockSize < m_transferSize ||
        uint64_t(m_totalBlocks - 1) * m_blockSize > m_transferSize)
        return Short(reply, sub, kMalformed);

    const char* n = m_rxName;
    uint64_t limit = kBuffer1Size;
    auto flashFree = [] {
        long f = mon_tfsctrl(mon::kCtrlFree, 0, 0);
        return f > 0 ? uint64_t(f) : 0;
    };
    m_route = kMemory;
    // The empty branch is deliberate: these names keep the memory route and are limited by the
    // buffer alone, not by the free flash space.
    if (EndsWith(n, "EXE") || std::strcmp(n, "TRANSLATIONTABLE.HEX") == 0 || std::strcmp(n, "CONFIG.XML") == 0) {
    } else if (EndsWith(n, "RBF") || StartsWith(n, "QB20094.BIN") || EndsWith(n, "SCR") || StartsWith(n, "monrc")) {
        limit = flashFree();
    } else if (StartsWith(n, "VOLATILE\\")) {
        // Refused before a buffer is held: the volatile store is full.
        if (mon_tfsctrl(mon::kCtrlVolCount, 0, 0) >= long(kMaxVolatileFiles)) return Short(reply, sub, kTooMany);
        long f = mon_tfsctrl(mon::kCtrlVolFree, 0, 0);
        limit = f > 0 ? uint64_t(f) : 0;
    } else if (m_outlets->CardReady()) {
        m_route = kCard;
        limit = m_outlets->CardFree();
    } else {
        limit = flashFree();
    }
    // Whatever the route, the file collects in memory and is stored whole.
    if (limit > kBuffer1Size) limit = kBuffer1Size;
    // This check is what lets Append write up to m_storedSize bytes into the buffer without
    // looking at the buffer's own size.
    if (m_storedSize > limit) return Short(reply, sub, kNoRoom);

    m_rxBuffer = GetBuffer1();
    if (!m_rxBuffer) return Short(reply, sub, kNoRoom);
    m_compressed = compressed;
    if (compressed) {
        m_inflate = z_stream{};
        // m_inflating is still false if this fails, so AbandonReceive returns the buffer without
        // ending a stream that never began.
        if (inflateInit(&m_inflate) != Z_OK) {
            AbandonReceive();
            return Short(reply, sub, kNoRoom);
        }
        m_inflating = true;
    }
    // Blocks are numbered from 1, so a last block of 0 means none taken yet.
    m_received = m_taken = m_lastBlock = 0;
    m_receiving = true;
    m_outlets->ReceivingFile(m_rxName);
    m_displayTold = true;
    m_lastActivity = tx_time_get();
    return Short(reply, sub, kOk);
}

// Adds one block's bytes to the buffer, unpacking them if needed. m_received counts unpacked bytes
// and never exceeds m_storedSize; any status but kOk makes the caller drop the transfer.
uint8_t CFileTransfer::Append(const uint8_t* data, uint32_t n) {
    if (!m_compressed) {
        // Written as a subtraction because m_received + n could wrap; the difference cannot, as
        // m_received stays within m_storedSize.
        if (n > m_storedSize - m_received) return kNoRoom;
        std::memcpy(m_rxBuffer + m_received, data, n);
        m_received += n;
        return kOk;
    }
    // All of the block's input is inflated; output beyond the declared size
    // is an error, never silently dropped.
    m_inflate.next_in = const_cast<Bytef*>(data);
    m_inflate.avail_in = n;
    while (m_inflate.avail_in > 0) {
        m_inflate.next_out = m_rxBuffer + m_received;
        // The output window is only what is left of the declared size, so a stream that unpacks to
        // more cannot run past it.
        m_inflate.avail_out = m_storedSize - m_received;
        int st = inflate(&m_inflate, Z_NO_FLUSH);
        m_received = m_storedSize - m_inflate.avail_out;
        // Input left over after the end of the stream is refused along with the whole transfer.
        if (st == Z_STREAM_END) return m_inflate.avail_in == 0 ? kOk : kNoRoom;
        if (st == Z_BUF_ERROR && m_inflate.avail_out == 0) return kNoRoom;
        if (st != Z_OK) return kNoRoom;
    }
    return kOk;
}

uint32_t CFileTransfer::Z5CmndSendFileBlock(const uint8_t* cmd, uint32_t length, uint8_t* reply, bool* restart) {
    if (m_outlets->Busy()) return Short(reply, kSendBlock, kBusy);
    if (length < kBlockHeader || cmd[2] != 0) return Short(reply, kSendBlock, kMalformed);
    if (!m_receiving) return Short(reply, kSendBlock, kNoTransfer);
    uint32_t block = bo::get_le32(cmd + 3);
    // A repeat of the block just taken (its answer was lost) changes nothing.
    if (block != 0 && block == m_lastBlock) return Short(reply, kSendBlock, kOk);
    // Only the next number is accepted: after block 4, a 4 is answered as a repeat, 5 is taken and
    // 6 gets kRange. A wrong number leaves the transfer open, so the host can still send the right
    // one.
    if (block != m_lastBlock + 1 || block > m_totalBlocks) return Short(reply, kSendBlock, kRange);
    bool last = block == m_totalBlocks;
    // The last block carries the remainder: 2500 bytes in 3 blocks of 1000 leave 500. The product
    // cannot exceed the transfer size, since the opening request was refused otherwise.
    uint32_t want = last ? m_transferSize - (m_totalBlocks - 1) * m_blockSize : m_blockSize;
    // Bytes beyond the block's share are ignored. An uncompressed block that arrives short is
    // taken as it is, but the total then misses m_storedSize and the file is not committed.
    uint32_t take = length - kBlockHeader < want ? length - kBlockHeader : want;
    uint8_t st = take > m_transferSize - m_taken ? uint8_t(kNoRoom) : Append(cmd + kBlockHeader, take);
    if (st != kOk) {
        AbandonReceive();
        return Short(reply, kSendBlock, st);
    }
    m_taken += take;
    m_lastBlock = block;
    if (!last) return Short(reply, kSendBlock, kOk);
    // With the flag down, CheckIdle does not take the buffer away for this receive while a long
    // store is reading it.
    m_receiving = false;
    // Only a complete file is committed.
    st = m_received == m_storedSize && (!m_compressed || m_inflate.avail_in == 0) ? Commit(restart) : uint8_t(kNoRoom);
    // Must follow Commit, which reads the name and the buffer; it releases them whether the store
    // succeeded or not.
    AbandonReceive();
    if (st != kOk) *restart = false;
    return Short(reply, kSendBlock, st);
}

// Stores the complete file by the kind its name shows, firmware first. A failed store returns at
// once or leaves st set, so the schedule and playlist steps at the end run only for a file that is
// in place.
uint8_t CFileTransfer::Commit(bool* restart) {
    const char* n = m_rxName;
    const uint8_t* data = m_rxBuffer;
    uint32_t size = m_storedSize;
    uint8_t st = kOk;
    if (EndsWith(n, "EXE")) {
        st = CommitFirmware();
        if (st == kOk) *restart = true;
    } else if (EndsWith(n, "TNS")) {
        if (FlashAdd(m_outlets, n, "", data, size, m_timeStamp) != mon::kTfsOk) return kNoRoom;
        // The flash copy is now the current one, so a copy of the same name on the card is
        // removed.
        if (m_outlets->CardReady()) m_outlets->CardDelete(n);
    } else if (EndsWith(n, "SCR")) {
        if (FlashAdd(m_outlets, n, "be", data, size, m_timeStamp) != mon::kTfsOk) return kNoRoom;
    } else if (StartsWith(n, "monrc")) {
        if (FlashAdd(m_outlets, n, "e", data, size, m_timeStamp) != mon::kTfsOk) return kNoRoom;
    } else if (std::strcmp(n, "CONFIG.XML") == 0) {
        st = CommitConfig();
    } else if (m_route == kCard) {
        // A message on display is replaced once the display moves on: it
        // lands beside it under the temporary extension.
        std::string name = n;
        // With HELLO.Z5M on display, the new file is written as HELLO.TMP and the one being shown
        // stays untouched.
        if (EndsWith(n, "Z5M") && std::strcmp(m_outlets->ShownMessageName(), n) == 0) {
            std::size_t dot = name.find('.');
            name = name.substr(0, dot) + ".TMP";
        }
        CBackgroundStore background;
        if (!m_outlets->CardWrite(name.c_str(), data, size, m_timeStamp)) return kNoRoom;
    } else {
        if (FlashAdd(m_outlets, n, IsVolatile(n) ? "v" : "", data, size, m_timeStamp) != mon::kTfsOk) return kNoRoom;
    }
    // A new version of the schedule now running is started again at once; the first test skips
    // this when no schedule runs.
    if (st == kOk && *m_outlets->RunningSchedule() && std::strcmp(m_outlets->RunningSchedule(), n) == 0)
        m_outlets->RunSchedule(n);
    // The new playlist plays at once, as the file now says (the card's names
    // match whatever their case, flash's exactly).
    const char* playlist = "PLAYLIST.XML";
    if (st == kOk && (m_route == kCard ? strcasecmp(n, playlist) : std::strcmp(n, playlist)) == 0)
        m_outlets->PlaylistReceived();
    return st;
}

// Checks the image before anything is written, then stores it. The configuration is read into
// memory beforehand because the add may leave flash without it.
uint8_t CFileTransfer::CommitFirmware() {
    if (!CheckEXE(m_rxBuffer, m_storedSize)) return kRefused;
    // The configuration survives the firmware's add.
    std::string config;
    uint32_t configTime = 0;
    bool keep = false;
    if (tfshdr* h = mon_tfsstat("CONFIG.XML")) {
        configTime = tfs::mod_time(h);
        config = StoredConfig();
        keep = true;
    }
    if (FlashAdd(m_outlets, m_rxName, "bEp", m_rxBuffer, m_storedSize, m_timeStamp) != mon::kTfsOk) return kNoRoom;
    // The configuration is put back only if the add removed it, and with its old time stamp rather
    // than the firmware's.
    if (keep && !mon_tfsstat("CONFIG.XML") &&
        FlashAdd(m_outlets, "CONFIG.XML", "p", reinterpret_cast<const uint8_t*>(config.data()), uint32_t(config.size()),
                 configTime) != mon::kTfsOk)
        return kNoRoom;
    if (m_outlets->CardReady()) m_outlets->CardDelete(m_rxName);
    return kOk;
}

// Merges the stored passwords into the received text, builds the start script from it and has the
// layout checked. Both checks come before the first write, so a refused file leaves flash as it
// was.
uint8_t CFileTransfer::CommitConfig() {
    std::string text =
        KeepPasswords(std::string(reinterpret_cast<const char*>(m_rxBuffer), m_storedSize), StoredConfig());
    std::unique_ptr<char[]> monrc(new char[kMonrcBytes]);
    // A malformed address or init string leaves the old script and
    // configuration; the host sees only status 2, the log says why.
    std::string refusal;
    if (!BuildMonrc(
            text.data(), text.size(), [](const char* name) -> const char* { return mon_getenv(name); }, monrc.get(),
            kMonrcBytes, &refusal)) {
        Log(kLogNetworkValue, ("CONFIG.XML REFUSED: " + refusal).c_str());
        return kNoRoom;
    }
    // A layout the diagnostics database cannot hold: the next start would
    // build none, so the file and the layout in use stay.
    char why[96] = {};
    if (m_outlets->ConfigRefused(text.data(), text.size(), why, sizeof why)) {
        Log(kLogLayout, (std::string("CONFIG.XML REFUSED: ") + why).c_str());
        return kNoRoom;
    }
    if (FlashAdd(m_outlets, "monrc", "e", reinterpret_cast<const uint8_t*>(monrc.get()),
                 uint32_t(std::strlen(monrc.get())), m_timeStamp) != mon::kTfsOk ||
        FlashAdd(m_outlets, "CONFIG.XML", "p", reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()),
                 m_timeStamp) != mon::kTfsOk) {
        Log(kLogFlashAdd, "TFS ADD ERROR");
        return kNoRoom;
    }
    if (m_outlets->CardReady()) m_outlets->CardDelete("CONFIG.XML");
    return kOk;
}

// Copies a flash file into the second buffer and reports its size and time. On failure the buffer
// may still be held; the caller's CloseRetrieval returns it.
uint8_t CFileTransfer::ServeFlash(const char* name, uint32_t* size, uint32_t* time) {
    tfshdr* h = mon_tfsstat(name);
    if (!h) return kNotFound;
    *time = tfs::mod_time(h);
    // Always a copy: the file may be replaced, deleted or moved by a clean-up
    // while the host reads it block by block.
    m_txBuffer = GetBuffer2();
    if (!m_txBuffer) return kNoRoom;
    int n = mon_tfsopen(name, long(kBuffer2Size), m_txBuffer);
    if (n < 0) return kNoRoom;
    m_retrieveData = m_txBuffer;
    *size = uint32_t(n);
    return kOk;
}

// Prepares a file for block-wise reading. Every outcome, errors included, falls through to the
// same fixed-length reply, which echoes the name and carries the size, the block count and the
// status.
uint32_t CFileTransfer::Z5CmndRetrieveFile(const uint8_t* cmd, uint32_t length, uint8_t* reply) {
    FileRxTimeoutHandler();
    std::memset(reply, 0, kRetrieveReply);
    reply[0] = 0x80;
    reply[1] = kRetrieveFile;
    uint8_t st = kOk;
    uint32_t size = 0, time = 0;
    if (m_outlets->Busy()) {
        st = kBusy;
    } else if (length < 4 || cmd[2] != 0) {
        st = kMalformed;
    }
    Name(cmd, length, 3, m_retrieveName, kNameBytes);
    // The terminator is not copied; the zeroed reply supplies it.
    std::memcpy(reply + 2, m_retrieveName, std::strlen(m_retrieveName));
    const char* n = m_retrieveName;
    bool card = m_outlets->CardReady();
    // Turns a fill count into a status: negative means not found, otherwise the buffer becomes the
    // data to serve.
    auto fromMemory = [&](long filled) {
        if (filled < 0) return uint8_t(kNotFound);
        m_retrieveData = m_txBuffer;
        size = uint32_t(filled);
        return uint8_t(kOk);
    };
    if (st != kOk) {
    } else if (!*n || std::strcmp(n, "KEY.XML") == 0) {
        st = kNotFound;  // the signing key never leaves the sign
    } else if (std::strcmp(n, "RTD.BIN") == 0 || std::strcmp(n, "DIAGDB.BIN") == 0 ||
               std::strcmp(n, "CONFIG.XML") == 0 || (std::strcmp(n, "LOG.XML") == 0 && !card)) {
        // The four names handled here begin with R, D, C and L, so the first letter is enough to
        // tell them apart below. Another name sharing a letter would need a fuller test.
        m_txBuffer = GetBuffer2();
        if (!m_txBuffer) {
            st = kNoRoom;
        } else if (n[0] == 'R') {
            st = fromMemory(m_outlets->RealTimeData(m_txBuffer) ? long(kRealTimeDataBytes) : -1);
        } else if (n[0] == 'D') {
            st = fromMemory(m_outlets->DiagnosticsImage(m_txBuffer, kBuffer2Size));
        } else {
            tfshdr* h = mon_tfsstat(n);
            // Eight bytes of the buffer are kept back so that the six of the closing </LOG> tag
            // fit behind a full log.
            int got = h ? mon_tfsopen(n, long(kBuffer2Size) - 8, m_txBuffer) : -1;
            if (!h) {
                st = kNotFound;
            } else if (got < 0) {
                st = kNoRoom;
            } else if (n[0] == 'C') {
                // Passwords are never served.
                std::string plain = WithoutPasswords(reinterpret_cast<const char*>(m_txBuffer), std::size_t(got));
                // Removing attributes only shortens the text, so it fits back where it came from.
                std::memcpy(m_txBuffer, plain.data(), plain.size());
                st = fromMemory(long(plain.size()));
                time = tfs::mod_time(h);
            } else {
                // The log's unwritten tail reads 0xFF; the document is closed here.
                const void* ff = std::memchr(m_txBuffer, 0xFF, std::size_t(got));
                long used = ff ? static_cast<const uint8_t*>(ff) - m_txBuffer : got;
                std::memcpy(m_txBuffer + used, "</LOG>", 6);
                st = fromMemory(used + 6);
                time = tfs::mod_time(h);
            }
        }
    } else {
        // A generated document is written anew to flash and served from there,
        // card or no card.
        bool generated = false;
        for (const char* g : kGenerated)
            if (std::strcmp(n, g) == 0) {
                m_outlets->WriteDocument(n);
                generated = true;
            }
        if (std::strcmp(n, "PLAYLIST.XML") == 0) {
            // Locked before the file is read and held until CloseRetrieval, which runs after the
            // last block, on an error, on idling or when another transfer opens.
            m_outlets->LockPlaylist();
            m_playlistLocked = true;
        }
        // The translation table is received into flash and loaded from
        // there; the card holds only the copy made at start-up.
        if (!card || generated || IsVolatile(n) || std::strcmp(n, "TRANSLATIONTABLE.HEX") == 0) {
            st = ServeFlash(n, &size, &time);
        } else {
            m_txBuffer = GetBuffer2();
            // -2 stands for no buffer, so that it ends as kNoRoom, while -1 from the card means
            // the file is not there.
            long got = m_txBuffer ? m_outlets->CardRead(n, m_txBuffer, kBuffer2Size) : -2;
            st = got == -1 ? uint8_t(kNotFound) : got < 0 ? uint8_t(kNoRoom) : fromMemory(got);
        }
    }
    // A zero size on error makes the block count zero, which leads to CloseRetrieval below and
    // frees whatever was taken on the way.
    if (st != kOk) size = 0;
    m_retrieveSize = size;
    // Rounds up: one byte more than a full block makes two blocks, and an empty file makes none.
    m_retrieveBlocks = (size + kRetrieveBlock - 1) / kRetrieveBlock;
    bo::put_be32(reply + 112, time);
    bo::put_le16(reply + 116, uint16_t(m_retrieveBlocks));
    bo::put_le16(reply + 118, uint16_t(kRetrieveBlock));
    bo::put_le32(reply + 120, size);
    reply[124] = st;
    // The upper half of the block count has its own field: 65538 blocks go out as 2 at offset 116
    // and 1 here.
    bo::put_le16(reply + 129, uint16_t(m_retrieveBlocks >> 16));
    // An empty file is answered with kOk and no blocks, and no retrieval stays open for it.
    if (st == kOk && m_retrieveBlocks > 0) {
        m_retrieving = true;
    } else {
        CloseRetrieval();
    }
    return kRetrieveReply;
}

// Serves one block of the prepared copy. Blocks may be asked for in any order and repeatedly,
// except that the last one ends the retrieval, so it has to be read last.
uint32_t CFileTransfer::Z5CmndRetrieveFileBlock(const uint8_t* cmd, uint32_t length, uint8_t* reply) {
    uint32_t r = Short(reply, kRetrieveFileBlock, kOk);
    if (m_outlets->Busy()) return Short(reply, kRetrieveFileBlock, kBusy);
    if (length < 7 || cmd[2] != 0) return Short(reply, kRetrieveFileBlock, kMalformed);
    if (!m_retrieving) return Short(reply, kRetrieveFileBlock, kNoTransfer);
    uint32_t block = bo::get_le32(cmd + 3);
    if (block == 0 || block > m_retrieveBlocks) return Short(reply, kRetrieveFileBlock, kRange);
    // The data area is cleared first because the reply is always full length; a short last block
    // is padded with zeros.
    std::memset(reply + 8, 0, kRetrieveBlock);
    uint32_t from = (block - 1) * kRetrieveBlock;
    // With 10 bytes left after the earlier blocks, only 10 are copied, which keeps the read inside
    // the file's data.
    uint32_t n = m_retrieveSize - from < kRetrieveBlock ? m_retrieveSize - from : kRetrieveBlock;
    std::memcpy(reply + 8, m_retrieveData + from, n);
    if (block == m_retrieveBlocks) CloseRetrieval();
    return r + kRetrieveBlock;
}

// On the card the file is renamed in place; in flash it is stored again under the new name and the
// old one is then unlinked.
uint32_t CFileTransfer::Z5CmndRenameFile(const uint8_t* cmd, uint32_t length, uint8_t* reply) {
    if (length < 4 || cmd[2] != 0) return Short(reply, kRenameFile, kMalformed);
    if (m_outlets->Busy()) return Short(reply, kRenameFile, kBusy);
    char from[kNameBytes + 1], to[kNameBytes + 1];
    Name(cmd, length, 3, from, kNameBytes);
    Name(cmd, length, 113, to, kNameBytes);
    if (!FileNameAllowed(from) || !FileNameAllowed(to)) return Short(reply, kRenameFile, kNotFound);
    // Equal names must stop here: the flash path would store the file under its own name and then
    // unlink it.
    if (std::strcmp(from, to) == 0) return Short(reply, kRenameFile, kOk);
    if (m_outlets->CardReady() && !IsVolatile(from)) {
        if (!m_outlets->CardRename(from, to)) {
            mon_printf("status = %d\n\r", 1);
            return Short(reply, kRenameFile, kNotFound);
        }
        return Short(reply, kRenameFile, kOk);
    }
    tfshdr* h = mon_tfsstat(from);
    if (!h) return Short(reply, kRenameFile, kNotFound);
    uint32_t flags = tfs::flags(h), time = tfs::mod_time(h);
    // Read back whole (unpacked): the copy is stored before the old one goes.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[tfs::unpacked_size(h) + 1]);
    int n = mon_tfsopen(from, long(tfs::unpacked_size(h)), copy.get());
    if (n < 0) return Short(reply, kRenameFile, kNoRoom);
    // Of the old flags only the volatile one is carried over; the others follow from the new
    // name's ending.
    std::string letters = (flags & tfs::kFlagVolatile) ? "v" : "";
    if (EndsWith(to, "EXE")) letters += "bE";
    if (EndsWith(to, "SCR")) letters += "be";
    m_outlets->EnableWatchdog(0);
    int st = FlashAdd(m_outlets, to, letters.c_str(), copy.get(), uint32_t(n), time);
    // Switched back on before the status is looked at, so a failed add does not leave the watchdog
    // off.
    m_outlets->EnableWatchdog(1);
    if (st != mon::kTfsOk) return Short(reply, kRenameFile, kNoRoom);
    // The old file goes only once the new one is stored, so a failed add costs nothing.
    mon_tfsunlink(from);
    return Short(reply, kRenameFile, kOk);
}

// Takes the file out of use first, stopping its schedule or dropping it from the playlist, and
// then deletes it from the card or from flash.
uint32_t CFileTransfer::DeleteFile(const uint8_t* cmd, uint32_t length, uint8_t* reply) {
    if (length < 4 || cmd[2] != 0) return Short(reply, kDeleteFile, kMalformed);
    if (m_outlets->Busy()) return Short(reply, kDeleteFile, kBusy);
    char n[kNameBytes + 1];
    Name(cmd, length, 3, n, kNameBytes);
    if (!FileNameAllowed(n)) return Short(reply, kDeleteFile, kNotFound);
    if (EndsWith(n, ".Z5S") && std::strcmp(m_outlets->RunningSchedule(), n) == 0) m_outlets->StopSchedule();
    if (StartsWith(n, "QB20041.EXE")) m_outlets->Log(kLogDeleteFirmware, "App Z5CmndDeleteFile: QB20041.EXE");
    if (EndsWith(n, "Z5M")) m_outlets->RemoveFromPlaylist(n);
    if (std::strcmp(m_outlets->ShownMessageName(), n) == 0) {
        // The display deletes it when it moves on.
        m_outlets->PlaylistChange(true);
        return Short(reply, kDeleteFile, kOk);
    }
    if (m_outlets->CardReady() && !IsVolatile(n)) {
        // 0 means deleted. 1 goes on to try flash, where a file can live even with a card present;
        // any other result is reported as kNotFound.
        int st = m_outlets->CardDelete(n);
        if (st == 0) return Short(reply, kDeleteFile, kOk);
        if (st != 1) return Short(reply, kDeleteFile, kNotFound);
    }
    if (mon_tfsunlink(n) != mon::kTfsOk) return Short(reply, kDeleteFile, kNotFound);
    return Short(reply, kDeleteFile, kOk);
}
