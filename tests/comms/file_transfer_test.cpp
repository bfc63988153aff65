// File transfer over the monitor's flash file system in simulated time: the
// routes, the bounds on every host length, all-or-nothing commits and
// abandoned transfers, the special files, through the engine and through
// the application layer's dispatch.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "comms/file_transfer.h"
#include "comms/plr_application_layer.h"
#include "comms/plr_data_link_layer.h"
#include "display/z5display.h"
#include "hw/tfs_header.h"
#include "net/z5enet.h"
#include "platform/buffers.h"
#include "sim_kernel.h"
#include "support/board_threads.h"
#include "support/elf_image.h"
#include "support/monitor_fixture.h"
#include "tx_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The flash file time the monitor takes next, as the board's time source hands it out.
uint32_t g_nextTime = 0;
// A time of 0 is handed out as 1, so the monitor is given a nonzero time even before a transfer
// has set one through SetNextFlashTime.
unsigned long NextTime() { return g_nextTime ? g_nextTime : 1; }

// The layers above, with an in-memory card.
class Outlets : public CFileTransferOutlets {
public:
    // Both switches are read by the transfer through Busy and CardReady. With busy set, the tests
    // expect status 5 for each kind of request; with card set, ordinary files go to cardFiles
    // instead of the flash.
    bool busy = false, card = false;
    // These are handed out as bare c_str() pointers, so a test has to set them before the request
    // that reads them and must not change them while it is running.
    std::string shown, schedule;
    // Calls are recorded in order, and tests compare the whole list, so a call too many or out of
    // turn fails as surely as a missing one.
    std::vector<std::string> calls;
    std::map<std::string, Bytes> cardFiles;
    std::map<std::string, uint32_t> cardTimes;
    std::vector<std::string> receiving;  // what the display was told, in order

    bool Busy() override { return busy; }
    void ReceivingFile(const char* n) override { receiving.push_back(n); }
    void SetNextFlashTime(uint32_t t) override { g_nextTime = t; }
    void EnableWatchdog(int v) override { calls.push_back("Watchdog " + std::to_string(v)); }
    bool CardReady() override { return card; }
    const char* ShownMessageName() override { return shown.c_str(); }
    void PlaylistChange(bool d) override { calls.push_back(std::string("PlaylistChange ") + (d ? "1" : "0")); }
    void RemoveFromPlaylist(const char* n) override { calls.push_back(std::string("Remove ") + n); }
    void LockPlaylist() override { calls.push_back("Lock"); }
    void UnlockPlaylist() override { calls.push_back("Unlock"); }
    const char* RunningSchedule() override { return schedule.c_str(); }
    void RunSchedule(const char* n) override { calls.push_back(std::string("Run ") + n); }
    void PlaylistReceived() override { calls.push_back("PlaylistReceived"); }
    // Byte i is i * 7 + 1 cut to eight bits, so a test can work out what any offset must hold:
    // byte 984 gives 6889, which is 233 after the cut. The pattern repeats after 256 bytes, not
    // after the 246 of a block, so a block served from the wrong offset shows up.
    bool RealTimeData(uint8_t* b) override {
        for (uint32_t i = 0; i < CFileTransfer::kRealTimeDataBytes; i++) b[i] = uint8_t(i * 7 + 1);
        return true;
    }
    void Restart() override { calls.push_back("Restart"); }
    std::vector<std::string> logged;  // "type text"
    void Log(uint8_t type, const char* text) override { logged.push_back(std::to_string(type) + " " + text); }
    uint64_t CardFree() override { return 100'000'000; }
    bool CardWrite(const char* n, const uint8_t* d, size_t s, uint32_t t) override {
        cardFiles[n] = Bytes(d, d + s);
        cardTimes[n] = t;
        return true;
    }
    // The two failures stay apart: -1 for a name the card does not hold, -2 for a file larger than
    // the caller's buffer. In both cases the buffer is left untouched.
    long CardRead(const char* n, uint8_t* b, size_t max) override {
        auto it = cardFiles.find(n);
        if (it == cardFiles.end()) return -1;
        if (it->second.size() > max) return -2;
        std::copy(it->second.begin(), it->second.end(), b);
        return long(it->second.size());
    }
    // erase returns the number of entries removed, so 0 is the answer for a deleted file and 1 for
    // one that was not there.
    int CardDelete(const char* n) override { return cardFiles.erase(n) ? 0 : 1; }
    std::string refusal;              // ConfigRefused's reason; empty: taken
    std::vector<std::string> judged;  // the CONFIG.XML texts it was asked about
    // The text is copied by its length, since it need not end in a zero. The reason is cut to max
    // bytes with its terminator, and an empty refusal means the configuration is accepted.
    bool ConfigRefused(const char* text, size_t n, char* why, size_t max) override {
        judged.emplace_back(text, n);
        std::snprintf(why, max, "%s", refusal.c_str());
        return !refusal.empty();
    }
};

// The name field has a fixed 110 bytes, filled up with zeros. A longer name would be copied past
// the end of the vector, so callers keep within 110; a name of exactly 110 would leave no
// terminator.
Bytes Name110(const std::string& name) {
    Bytes b(110, 0);
    std::copy(name.begin(), name.end(), b.begin());
    return b;
}

// Builds the 131 bytes that open a send: the name from byte 3, the time at 113, the low half of
// the block count at 117, the block size at 119, the bytes to be transferred at 121, the inflated
// size at 125 and the high half of the block count at 129. Numbers are little-endian.
Bytes SendReq(const std::string& name, uint32_t blocks, uint16_t blockSize, uint32_t transfer, int64_t stored = -1,
              uint32_t time = 1'700'000'000) {
    // A negative stored size asks for a plain send, subcommand 1. Zero or more asks for a
    // compressed one, subcommand 20, with that number as the size after inflating.
    Bytes c{0x80, uint8_t(stored < 0 ? 1 : 20), 0};
    Bytes n = Name110(name);
    c.insert(c.end(), n.begin(), n.end());
    c.resize(131, 0);
    bo::put_le32(&c[113], time);
    bo::put_le16(&c[117], uint16_t(blocks));
    bo::put_le16(&c[119], blockSize);
    bo::put_le32(&c[121], transfer);
    bo::put_le32(&c[125], stored < 0 ? 0 : uint32_t(stored));
    // The count is split because its two halves are not adjacent in the request: 70000 blocks
    // (0x11170) put 0x1170 at byte 117 and 1 here.
    bo::put_le16(&c[129], uint16_t(blocks >> 16));
    return c;
}

// A block request has a 9-byte header with the number, counted from 1, at byte 3. No length field
// is filled in: the data is whatever follows the header, so the size of the request tells how much
// there is.
Bytes BlockReq(uint32_t n, const uint8_t* data, size_t size) {
    Bytes c{0x80, 5, 0, 0, 0, 0, 0, 0, 0};
    bo::put_le32(&c[3], n);
    c.resize(9 + size);
    // The empty file sends one block without data, and the pointer of an empty vector may be null,
    // which memcpy must not be given even for zero bytes.
    if (size) std::memcpy(c.data() + 9, data, size);
    return c;
}

// Serves the requests that carry a name: 2 retrieves, 3 renames, 4 deletes.
Bytes NameReq(uint8_t sub, const std::string& name, const std::string& second = "") {
    Bytes c{0x80, sub, 0};
    Bytes n = Name110(name);
    c.insert(c.end(), n.begin(), n.end());
    // A rename alone carries a second name, placed right after the first one's 110 bytes and ended
    // by a zero instead of being padded. For other subcommands the second argument is ignored.
    if (sub == 3) {
        c.insert(c.end(), second.begin(), second.end());
        c.push_back(0);
    }
    return c;
}

Bytes RBlockReq(uint32_t n) {
    Bytes c{0x80, 6, 0, 0, 0, 0, 0};
    bo::put_le32(&c[3], n);
    return c;
}

// The generator is seeded by the caller, so a failing test sees the same bytes on its next run.
// Random data also hardly compresses, which the million-byte test relies on to fill many blocks.
Bytes Random(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(g());
    return b;
}

Bytes Deflate(const Bytes& in) {
    // compressBound gives the worst-case size, so the output cannot run out of room. compress then
    // puts the real length into n, and the vector is cut to it.
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    EXPECT_EQ(Z_OK, compress(out.data(), &n, in.data(), uLong(in.size())));
    out.resize(n);
    return out;
}

// Runs requests against a CFileTransfer over the monitor's flash file system. The helpers build on
// each other: Do passes one request to Handle, Send and Retrieve carry out whole transfers through
// Do, while Flash, Flags and Store go to the monitor directly, so a result can be checked without
// trusting the transfer's own answers.
class FileTransfer : public montest::Monitor {
protected:
    void SetUp() override {
        montest::Monitor::SetUp();
        // From here on the monitor stamps files with the time from NextTime, which the transfer
        // sets from the request. Without this a test could not expect the sent time back from
        // Retrieve.
        mon_tfsctrl(mon::kCtrlTime, reinterpret_cast<long>(&NextTime), 0);
        ft.SetOutlets(&out);
    }
    void TearDown() override {
        // A kernel that is still running is shut down before the base fixture takes away the
        // monitor its threads use.
        if (sim::kernel_running()) sim::kernel_shutdown();
        montest::Monitor::TearDown();
    }
    // Runs first, then (optionally) second on another thread of lower priority.
    void on_board(std::function<void()> first, std::function<void()> second = nullptr) {
        support::RunOnBoardThreads(std::move(first), std::move(second));
    }
    // Passes one request to Handle and returns the reply cut to its length. Without t it goes to
    // the fixture's own ft; tests with a second transfer or an application layer pass theirs.
    Bytes Do(const Bytes& cmd, CFileTransfer* t = nullptr) {
        uint8_t r[CFileTransfer::kMaxReply];
        bool restart = false;
        uint32_t n = (t ? t : &ft)->Handle(cmd.data(), uint32_t(cmd.size()), r, &restart);
        // Once set, the flag stays set for the rest of the test, so a check after several sends
        // covers them all.
        restarted = restarted || restart;
        return Bytes(r, r + n);
    }
    // The status is at byte 124 in the 152-byte answer to a retrieve request and at byte 2 in the
    // shorter replies. The length alone tells them apart, so a reply has to have at least 3 bytes.
    static uint8_t St(const Bytes& r) { return r.size() == 152 ? r[124] : r[2]; }
    // The whole file in blocks of blockSize; each block's status.
    std::vector<uint8_t> Send(const std::string& name, const Bytes& data, uint16_t blockSize = 246, int64_t stored = -1,
                              CFileTransfer* t = nullptr) {
        // Rounds up: 1000 bytes in blocks of 246 make 1245 / 246 = 5 blocks, the last with 16
        // bytes.
        uint32_t blocks = uint32_t((data.size() + blockSize - 1) / blockSize);
        // An empty file still needs one block, without data, because the commit happens on the
        // last block and a send of 0 blocks is refused with 6.
        if (blocks == 0) blocks = 1;
        std::vector<uint8_t> st{St(Do(SendReq(name, blocks, blockSize, uint32_t(data.size()), stored), t))};
        // After a refused opening the result holds that one status, so front() and back() are the
        // same. Otherwise front() is the answer to the opening and back() the one to the last
        // block, where the file is stored or refused.
        if (st[0] != 0) return st;
        for (uint32_t b = 1; b <= blocks; b++) {
            size_t from = size_t(b - 1) * blockSize;
            size_t n = std::min<size_t>(blockSize, data.size() - from);
            st.push_back(St(Do(BlockReq(b, data.data() + from, n), t)));
        }
        return st;
    }
    // Size, status and the bytes of every block.
    struct Got {
        uint8_t status;
        uint32_t size, blocks, time;
        Bytes data;
    };
    Got Retrieve(const std::string& name) {
        Bytes r = Do(NameReq(2, name));
        // The time is big-endian in this answer, unlike the size and block count beside it and
        // unlike the time in a send request. The block count is again split, with its high half at
        // byte 129.
        Got g{r[124],
              bo::get_le32(&r[120]),
              uint32_t(bo::get_le16(&r[116])) | uint32_t(bo::get_le16(&r[129])) << 16,
              bo::get_be32(&r[112]),
              {}};
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[2])), name.substr(0, 110));
        for (uint32_t b = 1; b <= g.blocks; b++) {
            Bytes br = Do(RBlockReq(b));
            // Block replies keep their full length, 8 bytes of header and 246 of data, even when
            // the file ends inside the block.
            EXPECT_EQ(br.size(), 254u);
            EXPECT_EQ(br[2], 0) << "block " << b;
            g.data.insert(g.data.end(), br.begin() + 8, br.end());
        }
        // Cuts off the filling of the last block: 1000 bytes arrive as 5 * 246 = 1230, of which
        // 230 go. Data shorter than the announced size is left as it is, so the comparison in the
        // test fails.
        if (g.data.size() > g.size) g.data.resize(g.size);
        return g;
    }
    // A missing file and one that cannot be opened both come back empty. Where a test has to tell
    // a missing file from an empty one, it asks mon_tfsstat.
    Bytes Flash(const std::string& name) {
        tfshdr* h = mon_tfsstat(name.c_str());
        if (!h) return {};
        // The buffer is sized by the unpacked length, as the file may be stored compressed.
        Bytes b(tfs::unpacked_size(h));
        int n = mon_tfsopen(name.c_str(), long(b.size()), b.data());
        b.resize(n < 0 ? 0 : size_t(n));
        return b;
    }
    uint32_t Flags(const std::string& name) {
        tfshdr* h = mon_tfsstat(name.c_str());
        return h ? tfs::flags(h) : 0;
    }
    // Writes straight to the monitor, past the name checks and the outlets, so a test can put
    // files in place that a host may not send, such as KEY.XML. A failed ASSERT leaves this helper
    // but not the calling test.
    void Store(const std::string& name, const std::string& text, const char* flags = "") {
        ASSERT_EQ(0,
                  mon_tfsadd(name.c_str(), "", flags, reinterpret_cast<const uint8_t*>(text.data()), int(text.size())));
    }
    static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

    // Declared before ft, which holds a pointer to it: members are destroyed in reverse order, so
    // the outlets outlive the transfer.
    Outlets out;
    CFileTransfer ft;
    bool restarted = false;
};

// The sizes cover the edges of the block arithmetic: 1000 ends in a partial block, 492 is exactly
// two blocks, 0 is none. The last two names show that flags follow from the name: the VOLATILE
// directory gives the volatile flag, .SCR the brief and start-up script flags.
TEST_F(FileTransfer, SentFilesReadBackByteExactWithTheirTimeAndFlags) {
    struct Case {
        std::string name;
        size_t size;
        uint16_t blockSize;
        uint32_t flags;
    } cases[] = {
        {"A.Z5M", 1000, 246, 0},
        {"EMPTY.TXT", 0, 246, 0},
        {"EXACT.BIN", 492, 246, 0},
        {"VOLATILE\\V.Z5M", 300, 100, tfs::kFlagVolatile},
        {"X.SCR", 50, 246, tfs::kFlagBrief | tfs::kFlagMonrc},
    };
    on_board([&] {
        for (const Case& c : cases) {
            Bytes data = Random(c.size, unsigned(c.size));
            for (uint8_t s : Send(c.name, data, c.blockSize)) EXPECT_EQ(s, 0) << c.name;
            EXPECT_EQ(Flash(c.name), data) << c.name;
            // The in-place flag is masked out, so the comparison covers just the flags the case
            // lists.
            EXPECT_EQ(Flags(c.name) & ~tfs::kFlagInPlace, c.flags) << c.name;
            Got g = Retrieve(c.name);
            EXPECT_EQ(g.status, 0);
            EXPECT_EQ(g.size, c.size);
            // Retrieval uses blocks of 246 whatever the size used for sending: V.Z5M is sent as
            // three blocks of 100 and comes back as two. The empty file announces 0 blocks,
            // although sending it took one.
            EXPECT_EQ(g.blocks, (c.size + 245) / 246);
            EXPECT_EQ(g.time, 1'700'000'000u) << c.name;
            EXPECT_EQ(g.data, data) << c.name;
            // Fetching the last block closes the retrieval by itself, and an empty file leaves
            // none open.
            EXPECT_FALSE(ft.Retrieving());
        }
        EXPECT_EQ(Retrieve("MISSING.Z5M").status, 1);
    });
}

TEST_F(FileTransfer, CompressedMillionBytesInflateAcrossBlocksAndReadBack) {
    // A long run of one byte makes one 4 KiB block inflate past 300,000 bytes.
    Bytes data = Random(1'000'000, 7);
    // The random bytes on both sides of the run hardly shrink, so the compressed stream still
    // spans many 4096-byte blocks and the inflate state has to carry over from one to the next.
    std::fill(data.begin() + 200'000, data.begin() + 800'000, uint8_t('x'));
    Bytes packed = Deflate(data);
    std::vector<uint8_t> st;
    Got g{};
    on_board([&] {
        st = Send("BIG.BIN", packed, 4096, int64_t(data.size()));
        g = Retrieve("BIG.BIN");
    });
    for (uint8_t s : st) EXPECT_EQ(s, 0);
    EXPECT_EQ(g.size, data.size());
    // 4065 blocks hold 999,990 bytes, so the last 10 need one more.
    EXPECT_EQ(g.blocks, 4066u);
    EXPECT_TRUE(g.data == data);
}

TEST_F(FileTransfer, HostLengthsAreBoundedAndBlocksComeInOrder) {
    on_board([&] {
        // The block count does fit the size, 16261 * 246 = 4,000,206, so this 2 is not the answer
        // to a count that cannot carry the file, which is 6 as shown below.
        EXPECT_EQ(St(Do(SendReq("X.EXE", 16261, 246, 4'000'000))), 2);
        EXPECT_EQ(St(Do(SendReq("C.Z5M", 0, 246, 10))), 6);         // no blocks
        EXPECT_EQ(St(Do(SendReq("C.Z5M", 1, 246, 1000))), 6);       // cannot carry it
        EXPECT_EQ(St(Do(Bytes{0x80, 1, 0, 'A'})), 6);               // short request
        EXPECT_EQ(St(Do(Bytes{0x80, 5, 0, 1, 0, 0, 0, 0, 0})), 4);  // nothing open
        // The helpers leave byte 2 of a request at zero; any other value there makes the request
        // malformed.
        Bytes reserved = SendReq("C.Z5M", 1, 246, 10);
        reserved[2] = 1;
        EXPECT_EQ(St(Do(reserved)), 6);

        // Repeats answer 0 and add nothing; anything but the next is 3.
        Bytes d = Random(600, 1);
        // 600 bytes are blocks of 246, 246 and 108. The refused numbers in between must not end
        // the transfer, and the repeated block 1 must not be appended twice, or the comparison
        // with d at the end would fail.
        ASSERT_EQ(St(Do(SendReq("ORDER.BIN", 3, 246, 600))), 0);
        EXPECT_EQ(St(Do(BlockReq(0, d.data(), 246))), 3);
        EXPECT_EQ(St(Do(BlockReq(2, d.data(), 246))), 3);
        EXPECT_EQ(St(Do(BlockReq(1, d.data(), 246))), 0);
        EXPECT_EQ(St(Do(BlockReq(1, d.data(), 246))), 0);
        EXPECT_EQ(St(Do(BlockReq(2, d.data() + 246, 246))), 0);
        EXPECT_EQ(St(Do(BlockReq(4, d.data(), 10))), 3);
        EXPECT_EQ(St(Do(BlockReq(3, d.data() + 492, 108))), 0);
        EXPECT_EQ(Flash("ORDER.BIN"), d);

        // A short last block leaves the file incomplete: nothing stored.
        ASSERT_EQ(St(Do(SendReq("SHORT.BIN", 1, 246, 100))), 0);
        EXPECT_EQ(St(Do(BlockReq(1, d.data(), 60))), 2);
        EXPECT_FALSE(mon_tfsstat("SHORT.BIN"));

        // Compressed output beyond the declared size: 2, the transfer ends.
        Bytes packed = Deflate(Bytes(5000, 'z'));
        ASSERT_EQ(St(Do(SendReq("Z.BIN", 1, 4096, uint32_t(packed.size()), 4000))), 0);
        EXPECT_EQ(St(Do(BlockReq(1, packed.data(), packed.size()))), 2);
        EXPECT_FALSE(ft.Receiving());
        EXPECT_FALSE(mon_tfsstat("Z.BIN"));
        // Garbage that is not a zlib stream.
        ASSERT_EQ(St(Do(SendReq("Z.BIN", 1, 100, 100, 4000))), 0);
        EXPECT_EQ(St(Do(BlockReq(1, d.data(), 100))), 2);
    });
}

TEST_F(FileTransfer, NamesThatEscapeOrCarryADriveAreRefused) {
    on_board([&] {
        Store("OK.Z5M", "x");
        // Parent steps at the start and in the middle, a drive, a root with either slash, and no
        // name at all. Each is tried as the target of a send, of a delete and of a rename, since a
        // check missing from one of these would let the name through.
        for (const char* n : {"..\\A", "A\\..\\B", "C:A", "\\A", "/A", ""}) {
            EXPECT_EQ(St(Do(SendReq(n, 1, 246, 1))), 1) << n;
            EXPECT_EQ(St(Do(NameReq(4, n))), 1) << n;
            EXPECT_EQ(St(Do(NameReq(3, "OK.Z5M", n))), 1) << n;
        }
        EXPECT_EQ(Flash("OK.Z5M"), Text("x"));
    });
}

TEST_F(FileTransfer, TheSigningKeyIsNeitherReplacedMovedNorRemoved) {
    on_board([&] {
        Store("KEY.XML", "<RSAKeyValue>kept</RSAKeyValue>");
        Store("OTHER.XML", "<RSAKeyValue>a host's</RSAKeyValue>");
        // front() is the answer to the opening, so the refusal comes before any data is taken.
        EXPECT_EQ(Send("KEY.XML", Text("<RSAKeyValue/>")).front(), 1);
        EXPECT_EQ(St(Do(SendReq("KEY.XML", 1, 246, 1, 1))), 1);  // compressed
        // Renaming is tried in both directions: onto the key, which would replace it, and away
        // from it, which would remove it. The checks at the end show that the source stayed and no
        // new name appeared.
        EXPECT_EQ(St(Do(NameReq(3, "OTHER.XML", "KEY.XML"))), 1);
        EXPECT_EQ(St(Do(NameReq(3, "KEY.XML", "MINE.XML"))), 1);
        EXPECT_EQ(St(Do(NameReq(4, "KEY.XML"))), 1);
        // The key cannot be read back by a host either; the answer is the same as for a missing
        // file.
        EXPECT_EQ(Retrieve("KEY.XML").status, 1);
        EXPECT_EQ(Flash("KEY.XML"), Text("<RSAKeyValue>kept</RSAKeyValue>"));
        EXPECT_TRUE(mon_tfsstat("OTHER.XML"));
        EXPECT_FALSE(mon_tfsstat("MINE.XML"));
    });
}

TEST_F(FileTransfer, AnAbandonedTransferLeavesTheStoredFileAndFreesTheBuffers) {
    Bytes d = Random(700, 3);
    std::string config = "<CONFIG>\r\n<ADDR ip=\"10.0.0.2\"/>\r\n</CONFIG>\r\n";
    std::vector<std::string> ways = {"new send", "retrieve", "connection ended", "idle"};
    // Each way runs on a board started anew, and second is set by the lower-priority thread, so it
    // is checked after both threads have ended.
    for (const std::string& way : ways) {
        bool second = false;
        on_board(
            [&] {
                mon_tfsunlink("A.Z5M");
                Store("A.Z5M", "old");
                Store("CONFIG.XML", config);
                // CONFIG.XML is tried beside an ordinary message because storing it also writes
                // the start-up script, and neither kind may touch the stored file before the last
                // block.
                for (const char* name : {"A.Z5M", "CONFIG.XML"}) {
                    // 700 bytes need three blocks (246, 246 and 208). Two are sent, so the
                    // transfer is abandoned one step before its commit.
                    ASSERT_EQ(St(Do(SendReq(name, 3, 246, 700))), 0);
                    ASSERT_EQ(St(Do(BlockReq(1, d.data(), 246))), 0);
                    ASSERT_EQ(St(Do(BlockReq(2, d.data() + 246, 246))), 0);
                    if (way == "new send") Do(SendReq("B.Z5M", 5, 246, 1200));
                    if (way == "retrieve") Do(NameReq(2, "A.Z5M"));
                    if (way == "connection ended") ft.FileRxTimeoutHandler();
                    if (way == "idle") {
                        // 10 ticks before the limit the transfer must still be open; 20 more take
                        // it 10 past the limit, and the next check must end it. Nothing else calls
                        // CheckIdle here, so the test does so by hand.
                        tx_thread_sleep(CFileTransfer::kSerialIdleTicks - 10);
                        ft.CheckIdle(tx_time_get());
                        EXPECT_TRUE(ft.Receiving());
                        tx_thread_sleep(20);
                        ft.CheckIdle(tx_time_get());
                    }
                    // The new send is left out because its own transfer, for B.Z5M, is now the one
                    // being received.
                    if (way != "new send") {
                        EXPECT_FALSE(ft.Receiving()) << way;
                    }
                    // After a new send, block 3 is out of the new transfer's order.
                    EXPECT_EQ(St(Do(BlockReq(3, d.data() + 492, 208))), way == "new send" ? 3 : 4) << way;
                }
                EXPECT_EQ(Flash("A.Z5M"), Text("old")) << way;
                EXPECT_EQ(Flash("CONFIG.XML"), Text(config)) << way;
                // Those two leave their new transfer open.
                if (way == "new send" || way == "retrieve") ft.FileRxTimeoutHandler();
            },
            [&] {
                // Another host's transfer gets the buffer at once.
                CFileTransfer other(&out);
                // The four zeros are the opening and the three blocks of 700 bytes. A buffer still
                // held by the abandoned transfer would show up here as another status.
                second = Send("C.Z5M", d, 246, -1, &other) == std::vector<uint8_t>{0, 0, 0, 0};
            });
        EXPECT_TRUE(second) << way;
    }
}

// The display knows the name of the file on its way in until it is stored or
// given up, from the transfer that opened it alone.
TEST_F(FileTransfer, TheDisplayKnowsTheFileOnItsWayInUntilItIsStoredOrGivenUp) {
    using Names = std::vector<std::string>;
    Bytes d = Random(600, 11);
    on_board([&] {
        ASSERT_EQ(St(Do(SendReq("A.Z5M", 3, 246, 600))), 0);
        EXPECT_EQ(out.receiving, Names{"A.Z5M"});
        ASSERT_EQ(St(Do(BlockReq(1, d.data(), 246))), 0);
        ASSERT_EQ(St(Do(BlockReq(2, d.data() + 246, 246))), 0);
        EXPECT_EQ(out.receiving, Names{"A.Z5M"}) << "still on its way";
        ASSERT_EQ(St(Do(BlockReq(3, d.data() + 492, 108))), 0);
        // An empty name tells the display that no file is on its way any more.
        EXPECT_EQ(out.receiving, (Names{"A.Z5M", ""})) << "stored";
        EXPECT_EQ(Flash("A.Z5M"), d);

        out.receiving.clear();
        ASSERT_EQ(St(Do(SendReq("B.Z5M", 3, 246, 600))), 0);
        ASSERT_EQ(St(Do(SendReq("C.Z5M", 3, 246, 600))), 0);
        // The empty name for the abandoned file has to come before the new one; the other way
        // round, it would wipe out C.Z5M.
        EXPECT_EQ(out.receiving, (Names{"B.Z5M", "", "C.Z5M"})) << "a new send gives the old one up";
        {
            CFileTransfer other(&out);
            // This transfer opened nothing, so ending it must not report an empty name: that would
            // clear the name ft still has on its way.
            other.FileRxTimeoutHandler();
        }
        EXPECT_EQ(out.receiving.back(), "C.Z5M") << "another stack's end leaves it";
        ft.FileRxTimeoutHandler();
        EXPECT_EQ(out.receiving.back(), "") << "the connection ended";

        out.receiving.clear();
        ASSERT_EQ(St(Do(SendReq("D.Z5M", 3, 246, 600))), 0);
        ASSERT_NE(St(Do(BlockReq(2, d.data(), 246))), 0) << "out of order: the transfer stays";
        out.busy = true;
        // The refused send must also leave the open one alone: D.Z5M stays announced until the
        // handler below gives it up, and E.Z5M does not appear in the list.
        EXPECT_EQ(St(Do(SendReq("E.Z5M", 3, 246, 600))), 5);
        out.busy = false;
        ft.FileRxTimeoutHandler();
        EXPECT_EQ(out.receiving, (Names{"D.Z5M", ""})) << "a refused send names nothing";
    });
}

// On the board the transfer tells g_Display: with no card, a message of the
// name on its way in is not shown until it is in.
TEST_F(FileTransfer, OnTheBoardTheDisplaySkipsTheMessageOnItsWayIn) {
    // Offers the same message at each call, so when that one is skipped LoadNextMessage has
    // nothing else to load and returns 0.
    struct Next : CDisplayOutlets {
        int GetNext(char* name, uint32_t* id) override {
            std::strcpy(name, "UP.Z5M");
            *id = 1;
            return 1;
        }
    } next;
    Store("UP.Z5M", "<MS><FR><WD>a</WD></FR></MS>");
    const Bytes now = Text("<MS><FR><WD>b</WD></FR></MS>");
    std::vector<int> loaded;
    on_board([&] {
        g_Display.SetOutlets(&next);
        CFileTransfer board;  // the board's outlets
        loaded.push_back(g_Display.LoadNextMessage());
        ASSERT_EQ(St(Do(SendReq("UP.Z5M", 1, 246, uint32_t(now.size())), &board)), 0);
        loaded.push_back(g_Display.LoadNextMessage());
        ASSERT_EQ(St(Do(BlockReq(1, now.data(), now.size()), &board)), 0);
        loaded.push_back(g_Display.LoadNextMessage());
        // next is local to this test while g_Display is global, so the pointer is taken back
        // before next goes out of scope.
        g_Display.SetOutlets(nullptr);
    });
    // Loaded before the send, skipped while the file is on its way in, loaded again once it is
    // stored.
    EXPECT_EQ(loaded, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(Flash("UP.Z5M"), now);
}

TEST_F(FileTransfer, FirmwareIsCheckedStoredKeepingTheConfigurationAndRestarts) {
    const std::string rev = "Z5 SIGN FIRMWARE REV ";
    Bytes old = testimg::elf(2, ".z5_rev_id", rev + "3.07");
    Bytes good = testimg::elf(2, ".z5_rev_id", rev + "3.08");
    // The extra bytes lie beyond what the sections describe and make the image several blocks
    // long. They have to be stored as well, which the comparison with good checks.
    good.resize(good.size() + 3000, 0x5A);  // code after the sections
    Bytes cut(good.begin(), good.begin() + 100);
    on_board([&] {
        Store("CONFIG.XML", "<CONFIG/>", "p");
        // Three ways to be refused with 8: an older revision, an image cut off after 100 bytes,
        // and text that contains a revision but is not an ELF file. The last status is the one
        // compared, as the image is judged when it is complete.
        for (const Bytes& bad : {old, cut, Text("REV 3.08 not an ELF")}) {
            std::vector<uint8_t> st = Send("QB20041.EXE", bad);
            EXPECT_EQ(st.back(), 8);
            EXPECT_FALSE(mon_tfsstat("QB20041.EXE"));
        }
        EXPECT_FALSE(restarted);
        std::vector<uint8_t> st = Send("QB20041.EXE", good);
        EXPECT_EQ(st.back(), 0);
        EXPECT_TRUE(restarted);
        EXPECT_EQ(Flash("QB20041.EXE"), good);
        // The .EXE name alone brings these flags; the request carries none.
        EXPECT_EQ(Flags("QB20041.EXE"), tfs::kFlagBrief | tfs::kFlagExec | tfs::kFlagProtect);
        EXPECT_EQ(Flash("CONFIG.XML"), Text("<CONFIG/>"));
    });
}

TEST_F(FileTransfer, ApplicationLayerRestartsTheBoardAfterTheFirmwareReply) {
    // Without the extra 3000 bytes of the test above the image goes out as a single 246-byte
    // block, which together with its header also has to fit in req.
    Bytes good = testimg::elf(2, ".z5_rev_id", "Z5 SIGN FIRMWARE REV 3.08");
    CPlrApplicationLayer app;
    app.SetFileOutlets(&out);
    // Switched off so that the application layer takes the requests without a login. g_Enet is
    // global, so it is replaced by a fresh one at the end for the tests that follow.
    g_Enet.SetAuthentication(false);
    on_board([&] {
        uint8_t req[300];
        Bytes s = SendReq("QB20041.EXE", 1, 246, uint32_t(good.size()));
        std::copy(s.begin(), s.end(), req);
        app.ProcessData(req, uint32_t(s.size() + 1));
        Bytes b = BlockReq(1, good.data(), good.size());
        std::copy(b.begin(), b.end(), req);
        app.ProcessData(req, uint32_t(b.size() + 1));
    });
    EXPECT_EQ(out.calls, std::vector<std::string>{"Restart"});
    EXPECT_EQ(Flash("QB20041.EXE"), good);
    g_Enet = CZ5Enet();
}

TEST_F(FileTransfer, ConfigurationWritesTheStartUpScriptFromValidatedValues) {
    const std::string first =
        "<CONFIG>\r\n<ADDR ip=\"10.1.1.5\" msk=\"255.0.0.0\"/>\r\n"
        "<PORT num=\"1\" initstr=\"ATZ\"/>\r\n</CONFIG>\r\n";
    on_board([&] {
        // The configuration holds no Ethernet address, so the first line of the script is carried
        // over from this variable.
        mon_setenv("ETHERADD", "00:50:c2:00:00:01");
        EXPECT_EQ(Send("CONFIG.XML", Text(first)).back(), 0);
        const Bytes monrc = Text(
            "set ETHERADD 00:50:c2:00:00:01\r\nset IPADD 10.1.1.5\r\n"
            "set NETMASK 255.0.0.0\r\nset MODEMINIT ATZ\r\n");
        EXPECT_EQ(Flash("monrc"), monrc);
        EXPECT_TRUE(Flags("monrc") & tfs::kFlagMonrc);
        EXPECT_TRUE(Flags("CONFIG.XML") & tfs::kFlagProtect);
        EXPECT_EQ(Flash("CONFIG.XML"), Text(first));
        // Values go into the script as lines of their own, so a line end inside one would start
        // another command there, as with "set X" here. The others are an octet above 255 and an
        // init string of 49 characters, one more than the 48 allowed.
        for (const char* bad :
             {"<ADDR ip=\"10.1.1.6\nset X\"/>", "<ADDR gtw=\"10.1.1.256\"/>", "<PORT initstr=\"AT\rZ\"/>",
              "<PORT initstr=\"0123456789012345678901234567890123456789012345678\"/>"}) {
            EXPECT_EQ(Send("CONFIG.XML", Text(bad)).back(), 2) << bad;
            // The configuration and the script change together or not at all: after a refusal both
            // must still be those of the first send.
            EXPECT_EQ(Flash("CONFIG.XML"), Text(first)) << bad;
            EXPECT_EQ(Flash("monrc"), monrc) << bad;
        }
    });
}

// A CONFIG.XML the next start could not use whole (the outlets judge it, as
// it would be stored) is refused like a bad value: status 2, the stored file
// and the start-up script stay, the log names the reason.
TEST_F(FileTransfer, ConfigurationTheOutletsRefuseIsNotStoredAndItsReasonLogged) {
    const std::string first = "<CONFIG>\r\n<ADDR ip=\"10.1.1.5\" msk=\"255.0.0.0\"/>\r\n</CONFIG>\r\n";
    const std::string second = "<CONFIG>\r\n<ADDR ip=\"10.1.1.6\"/>\r\n<KVOR><SIGN/></KVOR>\r\n</CONFIG>\r\n";
    on_board([&] {
        mon_setenv("ETHERADD", "00:50:c2:00:00:01");
        ASSERT_EQ(Send("CONFIG.XML", Text(first)).back(), 0);
        const Bytes monrc = Flash("monrc");
        // The first send was judged as well, so both lists are emptied to leave just the traces of
        // the second.
        out.logged.clear();
        out.judged.clear();
        out.refusal = "diagnostics database needs 9 bytes (at most 8)";
        EXPECT_EQ(Send("CONFIG.XML", Text(second)).back(), 2);
        // The outlets are asked once, with the text as it would be stored. It equals what was
        // sent, as there are no passwords to fill in.
        EXPECT_EQ(out.judged, std::vector<std::string>{second});
        EXPECT_EQ(Flash("CONFIG.XML"), Text(first));
        EXPECT_EQ(Flash("monrc"), monrc);
        EXPECT_EQ(out.logged,
                  std::vector<std::string>{"11 CONFIG.XML REFUSED: diagnostics database needs 9 bytes (at most 8)"});
    });
}

// The factory file's ADDR holds empty addresses: the sign takes them as its
// start-up does (the variable stays), and a refusal is logged by its value.
TEST_F(FileTransfer, ConfigurationWithEmptyAddressesIsTakenAndARefusalNamesItsValue) {
    const std::string factory = "<CFG>\r\n<ADDR sw=\"1\" ip=\"\" msk=\"\" gtw=\"\"/>\r\n</CFG>\r\n";
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;  // the monitor's variables before the send
        std::string config;
        uint8_t status;
        std::string monrc;  // after the ETHERADD line
        std::string logged;
    };
    const std::string ether = "set ETHERADD 00:50:c2:00:00:01\r\n";
    // An empty address takes the monitor's current variable into the script, but only if that is a
    // whole address: 10.1.1 with its three parts is dropped, and no IPADD line is written. In the
    // log, a value's unprintable characters become ? and a long value is cut and ends in dots.
    // These refusals have log type 17, while one by the outlets has 11.
    const Case cases[] = {
        {"empty, variables set: carried on",
         {{"IPADD", "10.1.1.5"}, {"NETMASK", "255.0.0.0"}, {"GIPADD", "10.0.0.1"}},
         factory,
         0,
         "set IPADD 10.1.1.5\r\nset NETMASK 255.0.0.0\r\nset GIPADD 10.0.0.1\r\n",
         ""},
        {"empty, variables unset: no lines", {}, factory, 0, "", ""},
        {"empty, a variable malformed: not carried",
         {{"IPADD", "10.1.1"}, {"NETMASK", "255.0.0.0"}},
         factory,
         0,
         "set NETMASK 255.0.0.0\r\n",
         ""},
        {"empty next to a given one",
         {{"IPADD", "10.1.1.5"}},
         "<CFG><ADDR ip=\"\" msk=\"255.255.0.0\"/></CFG>",
         0,
         "set IPADD 10.1.1.5\r\nset NETMASK 255.255.0.0\r\n",
         ""},
        {"bad address named, before empty ones",
         {},
         "<CFG><ADDR ip=\"10.1.1.256\" msk=\"\" gtw=\"\"/></CFG>",
         2,
         "",
         "17 CONFIG.XML REFUSED: ADDR ip \"10.1.1.256\" NOT AN ADDRESS"},
        {"line end shown as ?",
         {},
         "<CFG><ADDR gtw=\"10.1.1.6\nset X\"/></CFG>",
         2,
         "",
         "17 CONFIG.XML REFUSED: ADDR gtw \"10.1.1.6?set X\" NOT AN ADDRESS"},
        {"long init string",
         {},
         "<CFG><PORT initstr=\"" + std::string(49, 'A') + "\"/></CFG>",
         2,
         "",
         "17 CONFIG.XML REFUSED: PORT initstr \"AAAAAAAAAAAAAAAAAAAAAAAA...\" LONGER THAN 48 CHARACTERS"},
        {"unprintable init string",
         {},
         "<CFG><PORT initstr=\"AT\tZ\"/></CFG>",
         2,
         "",
         "17 CONFIG.XML REFUSED: PORT initstr \"AT?Z\" NOT PRINTABLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        on_board([&] {
            // The cases share one flash and one set of variables, so what an earlier case stored
            // or set is removed first. Otherwise a refused case could find the file of the one
            // before it.
            mon_tfsunlink("CONFIG.XML");
            mon_tfsunlink("monrc");
            for (const char* v : {"IPADD", "NETMASK", "GIPADD"}) mon_setenv(v, nullptr);
            mon_setenv("ETHERADD", "00:50:c2:00:00:01");
            for (const auto& [k, v] : c.env) mon_setenv(k.c_str(), v.c_str());
            out.logged.clear();
            EXPECT_EQ(Send("CONFIG.XML", Text(c.config)).back(), c.status);
            if (c.status == 0) {
                EXPECT_EQ(Flash("monrc"), Text(ether + c.monrc));
                EXPECT_EQ(Flash("CONFIG.XML"), Text(c.config));
                EXPECT_TRUE(out.logged.empty());
            } else {
                EXPECT_EQ(mon_tfsstat("CONFIG.XML"), nullptr);
                EXPECT_EQ(out.logged, std::vector<std::string>{c.logged});
            }
        });
    }
}

TEST_F(FileTransfer, ConfigurationIsServedWithoutPasswordsAndKeepsThemWhenSentBack) {
    const std::string stored =
        "<CONFIG>\r\n<DDNS host=\"h\" pswrd=\"upd\"/>\r\n<AUTH user=\"u\" pswrd=\"key\" auth=\"on\"/>\r\n</CONFIG>\r\n";
    on_board([&] {
        Store("CONFIG.XML", stored, "p");
        Got g = Retrieve("CONFIG.XML");
        std::string served(g.data.begin(), g.data.end());
        // Just the password attributes are taken out; line ends and the other attributes stay as
        // they were, so the host gets a file it can edit and send back.
        EXPECT_EQ(served, "<CONFIG>\r\n<DDNS host=\"h\"/>\r\n<AUTH user=\"u\" auth=\"on\"/>\r\n</CONFIG>\r\n");
        EXPECT_EQ(Retrieve("KEY.XML").status, 1);
        EXPECT_EQ(Send("CONFIG.XML", g.data).back(), 0);
        // A password missing from an element that is sent back is filled in from the stored file
        // and added as the last attribute. That is why AUTH now has it after auth, while DDNS
        // looks as before.
        EXPECT_EQ(Flash("CONFIG.XML"),
                  Text("<CONFIG>\r\n<DDNS host=\"h\" pswrd=\"upd\"/>\r\n<AUTH user=\"u\" auth=\"on\" pswrd=\"key\"/>"
                       "\r\n</CONFIG>\r\n"));
        // A new password sent on purpose replaces the old.
        std::string changed = "<CONFIG>\r\n<AUTH user=\"u\" pswrd=\"new\"/>\r\n</CONFIG>\r\n";
        EXPECT_EQ(Send("CONFIG.XML", Text(changed)).back(), 0);
        // The DDNS element was not sent, so it is gone together with its password. Passwords are
        // kept for elements that are present, not brought back with elements the host left out.
        EXPECT_EQ(Flash("CONFIG.XML"), Text(changed));
    });
}

TEST_F(FileTransfer, RealTimeDataBlocksAndTheirRange) {
    on_board([&] {
        EXPECT_EQ(St(Do(RBlockReq(1))), 4);
        Bytes r = Do(NameReq(2, "RTD.BIN"));
        ASSERT_EQ(r.size(), 152u);
        EXPECT_EQ(r[124], 0);
        EXPECT_EQ(bo::get_le32(&r[120]), 20000u);
        // 81 blocks hold 19,926 bytes, so the remaining 74 of the 20,000 need an 82nd.
        EXPECT_EQ(bo::get_le16(&r[116]), 82);
        EXPECT_EQ(bo::get_le16(&r[118]), 246);
        // Numbers outside 1 to 82 are answered with 3 and leave the retrieval open, as the
        // following blocks show.
        EXPECT_EQ(St(Do(RBlockReq(0))), 3);
        EXPECT_EQ(St(Do(RBlockReq(83))), 3);
        Bytes b5 = Do(RBlockReq(5));
        EXPECT_EQ(Do(RBlockReq(5)), b5) << "a repeated block returns the same data";
        // Block 5 starts at byte 4 * 246 = 984, so its first data byte, after the 8 of the header,
        // is the pattern's 233.
        EXPECT_EQ(b5[8], uint8_t(4 * 246 * 7 + 1));
        Bytes last = Do(RBlockReq(82));
        // The last block starts at 19,926, so offset 73 in it is byte 19,999, the final one. The
        // other 172 bytes of the block must be zeros and not leftovers of an earlier block.
        EXPECT_EQ(last[8 + 73], uint8_t(19999 * 7 + 1));
        EXPECT_EQ(Bytes(last.begin() + 8 + 74, last.end()), Bytes(172, 0));
        EXPECT_EQ(St(Do(RBlockReq(1))), 4) << "closed after the last block";
    });
}

TEST_F(FileTransfer, CardMessagesOnDisplayLandAsTemporaryAndDeletesWait) {
    out.card = true;
    on_board([&] {
        out.shown = "NEWS.Z5M";
        EXPECT_EQ(Send("NEWS.Z5M", Text("new")).back(), 0);
        // A message being shown is not overwritten: the new text goes to the same name with .TMP
        // and the old name stays as it is.
        EXPECT_EQ(out.cardFiles.count("NEWS.TMP"), 1u);
        EXPECT_EQ(out.cardFiles.count("NEWS.Z5M"), 0u);
        out.shown = "OTHER.Z5M";
        EXPECT_EQ(Send("NEWS.Z5M", Text("newer")).back(), 0);
        EXPECT_EQ(out.cardFiles["NEWS.Z5M"], Text("newer"));
        EXPECT_EQ(out.cardTimes["NEWS.Z5M"], 1'700'000'000u);
        Got g = Retrieve("NEWS.Z5M");
        EXPECT_EQ(g.data, Text("newer"));
        // The card was given the time when the file was written, but CardRead does not return one,
        // so the answer holds 0.
        EXPECT_EQ(g.time, 0u);

        out.shown = "NEWS.Z5M";
        // Deleting the message on display succeeds at once for the host and takes it off the
        // playlist, while its file stays on the card. After shown is cleared, the same request
        // removes the file.
        EXPECT_EQ(St(Do(NameReq(4, "NEWS.Z5M"))), 0);
        EXPECT_EQ(out.cardFiles.count("NEWS.Z5M"), 1u) << "deleted when the display moves on";
        EXPECT_EQ(out.calls, (std::vector<std::string>{"Remove NEWS.Z5M", "PlaylistChange 1"}));
        out.shown.clear();
        EXPECT_EQ(St(Do(NameReq(4, "NEWS.Z5M"))), 0);
        EXPECT_EQ(out.cardFiles.count("NEWS.Z5M"), 0u);
        // Not on the card: the flash copy goes; nowhere: 1.
        Store("F.TXT", "f");
        EXPECT_EQ(St(Do(NameReq(4, "F.TXT"))), 0);
        EXPECT_FALSE(mon_tfsstat("F.TXT"));
        EXPECT_EQ(St(Do(NameReq(4, "F.TXT"))), 1);
    });
}

TEST_F(FileTransfer, RenameKeepsTheDataUnderTheNewNameAndThePlaylistIsLockedWhileRead) {
    on_board([&] {
        Store("A.Z5M", "abc");
        // Renaming a file to its own name is accepted and must not lose it; the rename that
        // follows still finds the data.
        EXPECT_EQ(St(Do(NameReq(3, "A.Z5M", "A.Z5M"))), 0);
        EXPECT_EQ(St(Do(NameReq(3, "A.Z5M", "B.SCR"))), 0);
        EXPECT_FALSE(mon_tfsstat("A.Z5M"));
        EXPECT_EQ(Flash("B.SCR"), Text("abc"));
        // The flags come from the new name: a message renamed to .SCR becomes a start-up script.
        EXPECT_EQ(Flags("B.SCR"), tfs::kFlagBrief | tfs::kFlagMonrc);
        EXPECT_EQ(St(Do(NameReq(3, "A.Z5M", "C.Z5M"))), 1);
        // Of the three renames just one switches the watchdog off and on again; the one onto
        // itself and the one of a missing file leave no such trace.
        EXPECT_EQ(out.calls, (std::vector<std::string>{"Watchdog 0", "Watchdog 1"}));
        out.calls.clear();

        // 300 characters take two blocks, so the lock has to last from the opening to the second
        // block, over several requests.
        Store("PLAYLIST.XML", std::string(300, 'p'));
        Do(NameReq(2, "PLAYLIST.XML"));
        EXPECT_EQ(out.calls, std::vector<std::string>{"Lock"});
        Do(RBlockReq(1));
        Do(RBlockReq(2));
        EXPECT_EQ(out.calls, (std::vector<std::string>{"Lock", "Unlock"}));

        out.busy = true;
        // Busy is answered before the request is examined, so 5 and 6 can be sent in the form of a
        // name request, which is not theirs. 1 and 20 differ in the stored size given to SendReq.
        for (uint8_t sub : {1, 2, 3, 4, 5, 6, 20}) {
            Bytes r = Do(sub == 1 || sub == 20 ? SendReq("A", 1, 1, 1, sub == 20 ? 1 : -1) : NameReq(sub, "A", "B"));
            EXPECT_EQ(St(r), 5) << int(sub);
        }
    });
}

TEST_F(FileTransfer, AFileReplacedDuringItsRetrievalIsServedAsItWasAnnounced) {
    on_board([&] {
        // 500 bytes are three blocks, and none has been fetched when the file is replaced. An a at
        // the start of each block shows that the data comes from the file as it was when the
        // retrieval opened.
        Store("R.TXT", std::string(500, 'a'));
        Bytes r = Do(NameReq(2, "R.TXT"));
        ASSERT_EQ(r[124], 0);
        Store("R.TXT", std::string(500, 'b'));
        for (uint32_t b = 1; b <= 3; b++) {
            Bytes br = Do(RBlockReq(b));
            EXPECT_EQ(br[8], 'a') << b;
        }
    });
}

TEST_F(FileTransfer, CommittingTheRunningScheduleRunsItAgain) {
    out.schedule = "WEEK.Z5S";
    on_board([&] { EXPECT_EQ(Send("WEEK.Z5S", Text("<SCHEDULE/>")).back(), 0); });
    EXPECT_EQ(out.calls, std::vector<std::string>{"Run WEEK.Z5S"});
}

// A stored PLAYLIST.XML is read into the playlist; on the card whatever the
// name's case (the card's names are one file), in flash only by its own.
TEST_F(FileTransfer, AStoredPlaylistFileIsReadIntoThePlaylist) {
    struct Case {
        bool card;
        const char* name;
        bool read;
    } cases[] = {
        {false, "PLAYLIST.XML", true}, {false, "playlist.xml", false}, {true, "playlist.xml", true},
        {true, "PLAYLIST.XML", true},  {false, "PLAYLIST.XM", false},  {true, "MY PLAYLIST.XML", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.card ? " on the card" : " in flash"));
        out.card = c.card;
        out.calls.clear();
        on_board([&] { EXPECT_EQ(Send(c.name, Text("<PL>\r\n</PL>")).back(), 0); });
        // The whole list is compared, so a name that merely resembles the playlist's, or one in
        // the wrong case in flash, must cause no call at all.
        EXPECT_EQ(out.calls, c.read ? std::vector<std::string>{"PlaylistReceived"} : std::vector<std::string>{});
    }
}

TEST_F(FileTransfer, VolatileFilesBeyondTheThousandthAreRefusedWithoutABuffer) {
    on_board([&] {
        // The files are stored through the monitor directly, which saves a thousand transfers. The
        // send after them would be number 1001, and it is refused at the opening, before any data.
        for (int i = 0; i < 1000; i++) {
            std::string n = "VOLATILE\\" + std::to_string(i);
            ASSERT_EQ(0, mon_tfsadd(n.c_str(), "", "v", reinterpret_cast<const uint8_t*>("v"), 1)) << i;
        }
        EXPECT_EQ(St(Do(SendReq("VOLATILE\\X", 1, 246, 1))), 7);
        EXPECT_FALSE(ft.Receiving());
    });
}

}  // namespace

// A host connection that ends abandons its open transfer: the next client
// cannot add blocks to it.
TEST_F(FileTransfer, AnEndedConnectionLeavesNoTransferOpen) {
    on_board([&] {
        CPlrApplicationLayer app;
        Bytes block = Random(246, 3);
        // 400 bytes are blocks of 246 and 154, so after the first one the transfer is waiting for
        // its last.
        ASSERT_EQ(St(Do(SendReq("C.Z5M", 2, 246, 400), &app.Files())), 0);
        ASSERT_EQ(St(Do(BlockReq(1, block.data(), block.size()), &app.Files())), 0);
        app.EndSession();
        // Block 2 would have completed the file. Status 4 rather than 3 shows that no transfer is
        // open, not that the block came out of order.
        EXPECT_EQ(St(Do(BlockReq(2, block.data(), 154), &app.Files())), 4) << "nothing open";
        EXPECT_EQ(Flash("C.Z5M").size(), 0u) << "nothing stored";
    });
}

namespace {

// The translation table is received into flash and served from there with a
// card ready too, so a host reads back the table the sign loads.
TEST_F(FileTransfer, TheTranslationTableIsServedFromFlashWithACard) {
    out.card = true;
    // An outdated copy on the card, different in length and content. If the table were read from
    // the card, the comparison below would fail.
    Bytes stale(100, 'o');
    out.cardFiles["TRANSLATIONTABLE.HEX"] = stale;
    Bytes table(500, 0);
    // The pattern has 19 characters: 16 hex digits, a carriage return, a line feed and a colon.
    // The remainder by 19 keeps the index off the literal's closing zero.
    for (size_t i = 0; i < table.size(); i++) table[i] = uint8_t("0123456789ABCDEF\r\n:"[i % 19]);
    on_board([&] {
        // 500 bytes go out as 246, 246 and 8, so the four zeros are the opening and three blocks.
        EXPECT_EQ(Send("TRANSLATIONTABLE.HEX", table), (std::vector<uint8_t>{0, 0, 0, 0}));
        EXPECT_EQ(Flash("TRANSLATIONTABLE.HEX"), table);
        Got g = Retrieve("TRANSLATIONTABLE.HEX");
        EXPECT_EQ(g.status, 0);
        EXPECT_EQ(g.data, table);
        EXPECT_EQ(Retrieve("OTHER.TXT").status, 1) << "other names are read from the card";
    });
}

}  // namespace
