// The DD database: records and geometry from the layout block, positions and
// values, the communication status words, the collector's writes and
// DIAGDB.BIN against images a python3 script builds from the file format.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/records/diag_database.h"
#include "diagnostics/records/diag_schedule_entry.h"
#include "diagnostics/records/diag_value_outlets.h"
#include "diagnostics/records/handles_diagnostic_data.h"
#include "hw/byteorder.h"
#include "support/diag_layout.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Expected(const char* fixture) {
    // A file that can't be opened raises no error here: the stream yields nothing and the result
    // is empty. The caller's size check turns that into a failure.
    std::ifstream f(std::string(DIAGDB_EXPECTED_DIR) + "/" + fixture + ".bin", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes File(const CDiagDatabase& db) {
    // Sixteen bytes more than needed, so a wrong length shows up in n instead of being hidden by
    // an exact fit. If GetFileData refuses, n stays 0 and the result is empty.
    Bytes out(db.GetFileSize() + 16, 0xAA);
    unsigned long n = 0;
    EXPECT_EQ(db.GetFileData(out.data(), &n, out.size()), 1);
    out.resize(n);
    return out;
}

CDiagDatabase Made(const DiagLayout& l, unsigned short mw = 16, unsigned short mh = 16) {
    CDiagDatabase db;
    // A result of 0 doesn't show that the layout was taken: the refusal test below gets 0 for
    // refused layouts too. Tests that depend on the records check the counts themselves.
    EXPECT_EQ(db.CreateDatabase(l.b, mw, mh), 0);
    return db;
}

}  // namespace

TEST(DiagDatabase, FileImagesMatchTheFormatByteForByte) {
    // The sizes add up from the record lengths: 2 bytes of DD count, 55 + 238 per DD, 140 per MLC
    // and 150 per module. Two modules give 2 + 293 + 140 + 300 = 735; the factory's 8 MLCs and 429
    // modules give 2 + 293 + 1120 + 64350 = 65765.
    struct Case {
        const char* fixture;
        DiagLayout layout;
        std::size_t size;
    } cases[] = {
        {"empty", DiagLayout(), 2},
        {"one", DiagLayout::OneMlcTwoModules(), 735},
        {"factory", DiagLayout::Factory(), 65765},
    };
    for (const Case& c : cases) {
        CDiagDatabase db = Made(c.layout);
        Bytes want = Expected(c.fixture);
        ASSERT_EQ(want.size(), c.size) << c.fixture << ": expected image missing";
        EXPECT_EQ(db.GetFileSize(), c.size) << c.fixture;
        EXPECT_EQ(File(db), want) << c.fixture;
    }
    Bytes one = File(Made(DiagLayout::OneMlcTwoModules()));
    // Skips the two-byte DD count, then looks at bytes 19 to 22 of what follows. Spelling them out
    // pins their order in the source as well as in the image.
    EXPECT_EQ(Bytes(one.begin() + 2 + 19, one.begin() + 2 + 23), (Bytes{0x39, 0, 0, 0}));
    // Never constructed from a layout: no DDs.
    CDiagDatabase none;
    EXPECT_EQ(File(none), (Bytes{0, 0}));
}

// The buffer is one byte short of the 735 needed. A refusal must leave both the length and the
// buffer as they were, so a caller never sees part of an image. A null buffer is refused whatever
// capacity is claimed for it.
TEST(DiagDatabase, AnImageThatDoesNotFitIsRefused) {
    CDiagDatabase db = Made(DiagLayout::OneMlcTwoModules());
    Bytes out(734, 0x55);
    unsigned long n = 99;
    EXPECT_EQ(db.GetFileData(out.data(), &n, out.size()), 0);
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(out, Bytes(734, 0x55));
    EXPECT_EQ(db.GetFileData(nullptr, &n, 100000), 0);
}

TEST(DiagDatabase, FactoryGeometry) {
    CDiagDatabase db = Made(DiagLayout::Factory());
    ASSERT_EQ(db.GetDDCount(), 1);
    EXPECT_EQ(db.GetNumMLCs(0), 8);
    EXPECT_EQ(db.GetNumMods(0), 429);
    EXPECT_EQ(db.GetMLCsWide(0), 2);
    EXPECT_EQ(db.GetMLCsHigh(0), 4);
    EXPECT_EQ(db.GetModsWide(0), 39);
    EXPECT_EQ(db.GetModsHigh(0), 11);
    // MLCs are numbered row by row, two to a row, so MLC 5 is row 2, column 1.
    EXPECT_EQ(db.GetMLCRow(0, 5), 80);
    EXPECT_EQ(db.GetMLCCol(0, 5), 320);
    EXPECT_EQ(db.GetNumSCOutputs(0, 0), 4);
    EXPECT_EQ(db.GetNumSCMods(0, 1), 19);
    // The address is module row * 39 + module column. MLC row 1 starts below the four module rows
    // of MLC 0, and the right-hand MLC column starts at pixel 320, module 20: 4 * 39 + 20 = 176.
    EXPECT_EQ(db.GetModDevAddrFromArvnk(0, 1, 1, 0, 0), 176);
    EXPECT_EQ(db.GetModDevAddrFromArvnk(0, 3, 1, 1, 18), 10 * 39 + 20 + 18);
    // Only DD 0 exists; an index past the end answers 0 and doesn't fail.
    EXPECT_EQ(db.GetNumMLCs(1), 0);
}

TEST(DiagDatabase, FacesShareTheEntriesOfTheirPositions) {
    DiagLayout l;
    // One entry for position 0 serves both faces, so two DDs come out of it with the same
    // geometry. Only the middle address byte tells them apart.
    l.Faces(2).DDs(1).Entry(0, 16, 100, {16}, {50, 50});
    CDiagDatabase db = Made(l);
    ASSERT_EQ(db.GetDDCount(), 2);
    for (unsigned short dd = 0; dd < 2; dd++) {
        unsigned char a = 9, b = 9, c = 9;
        ASSERT_EQ(db.GetDDAddress(dd, &a, &b, &c), 1);
        EXPECT_EQ((std::vector<int>{a, b, c}), (std::vector<int>{0, dd, 0}));
        EXPECT_EQ(db.GetModsWide(dd), 7) << "the ceiling of 100 / 16";
        EXPECT_EQ(db.GetNumMLCs(dd), 2);
    }
    unsigned char a = 9;
    // An index past the last DD returns 0 and leaves the outputs alone, so a keeps its 9.
    EXPECT_EQ(db.GetDDAddress(2, &a, &a, &a), 0);
    EXPECT_EQ(a, 9);
}

TEST(DiagDatabase, ZeroGeometryMeansNoBlocksAndNoDivision) {
    // mod="0x0", a DD without columns, and no DDs at all.
    DiagLayout l;
    l.Faces(1).DDs(2).Entry(0, 176, 624, {64, 16}, {}).Entry(1, 0, 0, {}, {});
    // A module size of 0 x 0 would be a divisor of zero if the counts were worked out without a
    // check.
    CDiagDatabase db = Made(l, 0, 0);
    ASSERT_EQ(db.GetDDCount(), 2);
    for (unsigned short dd = 0; dd < 2; dd++) {
        EXPECT_EQ(db.GetNumMLCs(dd), 0);
        EXPECT_EQ(db.GetNumMods(dd), 0);
        EXPECT_EQ(db.GetMLCRow(dd, 3), 0);
        EXPECT_EQ(db.GetMLCCol(dd, 3), 0);
        EXPECT_EQ(db.GetNumSCOutputs(dd, 0), 0);
        EXPECT_EQ(db.GetNumSCMods(dd, 0), 0);
        // With no modules per row and no MLC offsets, the row and column terms vanish and just the
        // last argument, 1, is left.
        EXPECT_EQ(db.GetModDevAddrFromArvnk(dd, 2, 2, 1, 1), 1);
        unsigned short row = 7, col = 7, count = 7, size = 7;
        // The null return comes with a count of 0 written over the seeded 7, so a caller looping
        // over the count does nothing.
        EXPECT_EQ(db.GetDataBaseMemory(dd, 0, 1, 0, 0, &row, &col, &count, &size), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(db.GetDataBaseMemory(dd, 0, 2, 0, 0, &row, &col, &count, &size), nullptr);
        EXPECT_EQ(count, 0);
        // The DD's own blocks don't depend on its geometry, which is why each DD still takes 55 +
        // 238 bytes in the file size below.
        EXPECT_NE(db.GetDataBaseMemory(dd, 0, 0, 1, 0, &row, &col, &count, &size), nullptr);
    }
    EXPECT_EQ(db.GetFileSize(), 2u + 2 * (55 + 238));
}

TEST(DiagDatabase, LayoutCountsAreCappedAndOversizedDDsGetNoModules) {
    DiagLayout l;
    l.Faces(40).DDs(300);
    // 40 faces are cut to 16 and 300 DDs per face to 18, giving 288 records.
    EXPECT_EQ(Made(l).GetDDCount(), 16 * 18);
    DiagLayout big;
    big.Faces(1).DDs(1).Entry(0, 4096, 4096, {16}, {16});
    CDiagDatabase db = Made(big, 8, 8);  // 512 x 512 modules: beyond 16 bits
    // 512 * 512 = 262144 doesn't fit the 16-bit module count. The DD gets no modules at all, not a
    // count wrapped to some smaller number, while its MLC stays.
    EXPECT_EQ(db.GetNumMods(0), 0);
    EXPECT_EQ(db.GetNumMLCs(0), 1);
    // Storage counts the blocks alone: 238 for the DD and 140 for its MLC. The 2-byte count and
    // the 55 bytes per DD belong to the file size only.
    EXPECT_EQ(CDiagDatabase::StorageNeeded(big.b, 8, 8), 238u + 140);
}

// CONFIG.XML's layout comes from any host: one whose records pass what the
// board holds (DIAGDB.BIN's buffer) is refused whole and logged, and the
// records built before stay as they were.
TEST(DiagDatabase, ALayoutPastTheBoundIsRefusedAndTheOldRecordsKept) {
    // Keeps each log line as the type number, a space and the text, so one string comparison
    // covers both.
    struct Recorded : CDiagValueOutlets {
        std::vector<std::string> lines;
        void Log(uint8_t type, const char* text) override { lines.push_back(std::to_string(type) + " " + text); }
    } log;
    DiagLayout huge;  // 16 faces of 18 DDs of 255 x 257 modules of one pixel
    huge.Faces(16).DDs(18);
    for (unsigned p = 0; p < 18; p++) huge.Entry(p, 257, 255, {16}, {16});
    // One row of one-pixel modules, so the width in pixels is the module count and the size can be
    // steered to within one module of the bound.
    auto one_dd = [](uint16_t modules) {
        DiagLayout l;
        l.Faces(1).DDs(1).Entry(0, 1, modules, {1}, {1});
        return l;
    };
    // The bound less the fixed part of a single DD with one MLC, divided by 150 and rounded down:
    // (3145728 - 435) / 150 = 20968. That needs 3145635 bytes; one module more needs 3145785 and
    // is over.
    const uint64_t largest = (CDiagDatabase::kMaxFileBytes - 2 - 55 - 238 - 140) / 150;  // modules of one DD
    struct Case {
        const char* what;
        DiagLayout layout;
        bool taken;
    } cases[] = {
        {"2.8 GB of records", huge, false},
        {"one module past the bound", one_dd(uint16_t(largest + 1)), false},
        {"the largest that fits", one_dd(uint16_t(largest)), true},
    };
    // 288 DDs of 65535 modules each come to about 2.83 thousand million bytes, past the signed
    // 32-bit range, so the sum has to be made in a wider type.
    EXPECT_GT(CDiagDatabase::FileBytesNeeded(huge.b, 1, 1), 2'800'000'000u);
    for (const Case& c : cases) {
        CHandlesDiagnosticData db;
        db.SetValueOutlets(&log);
        log.lines.clear();
        // Good records go in first, so that a refusal has something to preserve. Comparing whole
        // images afterwards would show a partial overwrite.
        db.CreateDatabase(DiagLayout::Factory().b, 16, 16);
        Bytes before = File(db);
        // Both outcomes return 0. The records and the log are what tell a refusal from a success.
        EXPECT_EQ(db.CreateDatabase(c.layout.b, 1, 1), 0) << c.what;
        uint64_t need = CDiagDatabase::FileBytesNeeded(c.layout.b, 1, 1);
        if (c.taken) {
            EXPECT_EQ(db.GetFileSize(), need) << c.what;
            EXPECT_EQ(db.GetNumMods(0), largest) << c.what;
            EXPECT_TRUE(log.lines.empty()) << c.what;
        } else {
            EXPECT_EQ(File(db), before) << c.what;
            EXPECT_EQ(db.GetNumMods(0), 39 * 11) << c.what;  // the factory DD's
            ASSERT_EQ(log.lines.size(), 1u) << c.what;
            EXPECT_EQ(log.lines[0], "11 Diagnostics database refused: layout needs " + std::to_string(need) +
                                        " bytes (at most 3145728)")
                << c.what;
        }
    }
}

TEST(DiagDatabase, PositionsOfEachLevel) {
    CDiagDatabase db = Made(DiagLayout::Factory());
    // Levels 0, 1 and 2 are DD, MLC and module; size is in 16-bit words. The sizes match the file:
    // 65 + 54 words are 238 bytes, 30 + 33 + 7 are 140, and 32 + 31 + 12 are 150. The count is
    // what remains from the index on: 8 - 5 = 3 for MLC 5, and 39 - 1 = 38 for module 40, which is
    // second in its row.
    struct Case {
        unsigned short index;
        unsigned char level, block;
        bool address;
        unsigned short row, col, count, size;
    } cases[] = {
        {0, 0, 0, true, 0, 0, 1, 65},     {0, 0, 1, true, 0, 0, 1, 54},     {0, 0, 2, false, 0, 0, 1, 7},
        {5, 1, 0, true, 80, 320, 3, 30},  {5, 1, 1, true, 80, 320, 3, 33},  {5, 1, 2, true, 80, 320, 3, 7},
        {8, 1, 0, false, 176, 0, 8, 7},   {5, 1, 3, false, 80, 320, 3, 7},  {40, 2, 0, true, 16, 16, 38, 32},
        {40, 2, 1, true, 16, 16, 38, 31}, {40, 2, 2, true, 16, 16, 38, 12}, {429, 2, 0, false, 176, 0, 39, 7},
    };
    for (const Case& c : cases) {
        // Size starts at 7 so that a lookup without an address shows it untouched. Row, column and
        // count are filled in even then.
        unsigned short row = 1, col = 1, count = 1, size = 7;
        unsigned char* p = db.GetDataBaseMemory(0, c.index, c.level, c.block, 0, &row, &col, &count, &size);
        EXPECT_EQ(p != nullptr, c.address) << c.index << "/" << int(c.level) << "/" << int(c.block);
        EXPECT_EQ((std::vector<int>{row, col, count, size}), (std::vector<int>{c.row, c.col, c.count, c.size}))
            << c.index << "/" << int(c.level) << "/" << int(c.block);
    }
    // Each module's block follows the last one's; the first word is the block's word count - 1.
    unsigned char* m0 = db.GetDataBaseMemory(0, 0, 2, 1, 0, nullptr, nullptr, nullptr, nullptr);
    unsigned char* m1 = db.GetDataBaseMemory(0, 1, 2, 1, 0, nullptr, nullptr, nullptr, nullptr);
    // 31 words are 62 bytes. The same block of all modules lies in one run; with a module's three
    // blocks side by side the step would be 150.
    EXPECT_EQ(m1 - m0, 62);
    EXPECT_EQ(bo::get_be16(m0), 30);
    EXPECT_EQ(db.GetDataBaseMemory(1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(db.GetDataBaseMemory(0, 0, 3, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(DiagDatabase, ValuesAreCopiedOnlyFromInsideTheirBlock) {
    CDiagDatabase db = Made(DiagLayout::OneMlcTwoModules());
    // The pointer leads straight into the records, so the copy below changes words 10 and 11, the
    // last two of this 12-word block. Later reads see them without any further call.
    unsigned char* w = db.GetDataBaseMemory(0, 1, 2, 2, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    const unsigned char words[] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(w, words, 4);
    // The type sets the width: 9 takes one byte, 10 one word, 12 two words. Type 8 takes three
    // words and puts two zero bytes in front, so from word 9 it ends exactly at the block's end (9
    // + 3 = 12).
    struct Case {
        unsigned short offset;
        unsigned char type;
        int result;
        Bytes out;
    } cases[] = {
        {10, 12, 1, {0x12, 0x34, 0x56, 0x78, 0xEE, 0xEE, 0xEE, 0xEE}},
        {10, 10, 1, {0x12, 0x34, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {10, 9, 1, {0x12, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {10, 8, 0, Bytes(8, 0xEE)},   // six bytes from the last two words: beyond the block
        {11, 12, 0, Bytes(8, 0xEE)},  // the block's last word: no room for two
        {9, 8, 1, {0, 0, 0x00, 0x0B, 0x12, 0x34, 0x56, 0x78}},
        {11, 10, 1, {0x56, 0x78, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {12, 9, 0, Bytes(8, 0xEE)},
        {0xFFFF, 9, 0, Bytes(8, 0xEE)},
        {0x0100, 10, 0, Bytes(8, 0xEE)},  // beyond 8 bits too
        {10, 11, 0, Bytes(8, 0xEE)},      // a type that copies nothing
    };
    for (const Case& c : cases) {
        Bytes out(8, 0xEE);
        unsigned char status = 0x77;
        EXPECT_EQ(db.GetDataBaseValue(0, 1, 2, 2, c.offset, c.type, &status, out.data()), c.result)
            << c.offset << "/" << int(c.type);
        EXPECT_EQ(out, c.out) << c.offset << "/" << int(c.type);
        // The status byte is written only on success, so a refused read leaves the 0x77.
        EXPECT_EQ(status, c.result ? 0 : 0x77);
    }
    unsigned char out[8];
    EXPECT_EQ(db.GetDataBaseValue(0, 0, 0, 0, 0, 10, nullptr, nullptr), 0);
    EXPECT_EQ(db.GetDataBaseValue(0, 0, 3, 0, 0, 10, nullptr, out), 0);
    EXPECT_EQ(db.GetDataBaseValue(1, 0, 0, 0, 0, 10, nullptr, out), 0);
    EXPECT_EQ(db.GetDataBaseValue(0, 2, 2, 0, 0, 10, nullptr, out), 0);
    // The defaults come back.
    db.LoadDefaults();
    // Words 9 and 10 together: word 10 held 0x1234 from the copy above and must be back at 0xFFFF.
    ASSERT_EQ(db.GetDataBaseValue(0, 1, 2, 2, 9, 12, nullptr, out), 1);
    EXPECT_EQ(bo::get_be32(out), 0x000BFFFFu);
}

TEST(DiagDatabase, PassesCountIntoTheStatusWord) {
    CDiagDatabase db = Made(DiagLayout::OneMlcTwoModules());
    // Reads the status word through the file image, just after the two-byte DD count, so this also
    // checks that it is written most significant byte first.
    auto word = [&] { return bo::get_be32(File(db).data() + 2); };
    for (int i = 0; i < 5; i++) db.SetCommErr(0, false, false);
    db.SetCommErr(0, true, true);
    ASSERT_EQ(word(), 0xC0000005u);
    // Bit 31 is answered, bit 30 is allRead and the low 30 bits are the count. The count grows
    // unless both are true: the second step keeps 6 while the first, answered but not all read,
    // raised 5 to 6.
    struct Step {
        bool answered, allRead;
        uint32_t word;
    } steps[] = {
        {true, false, 0x80000006u}, {true, true, 0xC0000006u}, {false, false, 0x00000007u}, {false, true, 0x40000008u}};
    for (const Step& s : steps) {
        db.SetCommErr(0, s.answered, s.allRead);
        EXPECT_EQ(word(), s.word);
        unsigned long count = 0;
        unsigned char a = 9, r = 9;
        ASSERT_EQ(db.GetCommErr(0, &count, &a, &r), 1);
        EXPECT_EQ(count, s.word & 0x3FFFFFFFu);
        EXPECT_EQ(a, s.word >> 31);
        EXPECT_EQ(r, (s.word >> 30) & 1);
    }
    EXPECT_EQ(db.GetCommErr(), 1);
    EXPECT_EQ(db.GetCommErr(1, nullptr, nullptr, nullptr), 0);
    db.SetCommErr(1, false, false);  // beyond the records: nothing
}

TEST(DiagDatabase, CollectorWritesRowByRow) {
    // A result of 0 means the entry was passed over and status kept its -1. A result of 1 means it
    // was dealt with, and status then says how: 0 is stored, any other number names the reason
    // nothing was.
    struct Case {
        bool evaluation;
        uint8_t free, read, type, table;
        uint16_t value;
        const char* parameter;
        int result, status;
        uint8_t critical;
        uint32_t level;
    } cases[] = {
        {false, 1, 0, 4, 16, 56, "1", 0, -1, 0, 1},  // a free entry
        {false, 0, 1, 4, 16, 56, "1", 0, -1, 0, 1},  // a read command
        {true, 0, 0, 4, 16, 56, "1", 1, 1, 0, 1},    // the system evaluates itself
        {false, 0, 0, 3, 16, 56, "1", 1, 3, 0, 1},  {false, 0, 0, 4, 16, 56, "", 1, 5, 0, 1},
        {false, 0, 0, 4, 0, 56, "1", 1, 2, 0, 1},   {false, 0, 0, 4, 16, 56, "1", 1, 0, 1, 1},
        {false, 0, 0, 4, 16, 56, "2", 1, 5, 0, 1},  {false, 0, 0, 4, 16, 61, "9", 1, 5, 0, 1},
        {false, 0, 0, 4, 16, 61, "8", 1, 0, 0, 8},  // the critical flag stays
        {false, 0, 0, 4, 16, 61, "x", 1, 5, 0, 1},  {false, 0, 0, 4, 16, 57, "1", 1, 4, 0, 1},
    };
    for (const Case& c : cases) {
        // A new database for each case, so the expected critical 0 and level 1 are the starting
        // values and not left over from an earlier row.
        CDiagDatabase db;
        db.SetEvaluationEnabled(c.evaluation);
        CDiagScheduleEntry e;
        e.free = c.free, e.read = c.read, e.type = c.type, e.table = c.table, e.value = c.value;
        std::strcpy(e.parameter, c.parameter);
        int status = -1;
        EXPECT_EQ(db.SetDisplayStatus(e, status), c.result) << c.value << " " << c.parameter;
        EXPECT_EQ(status, c.status) << c.value << " " << c.parameter;
        EXPECT_EQ(db.GetDisplayStatus().critical, c.critical) << c.value << " " << c.parameter;
        EXPECT_EQ(db.GetDisplayStatus().level, c.level) << c.value << " " << c.parameter;
    }
    // A parameter filling its whole field is still read within it.
    CDiagDatabase db;
    // With evaluation on, the entry would end with status 1, as in the table above, before its
    // parameter mattered.
    db.SetEvaluationEnabled(false);
    CDiagScheduleEntry e;
    e.free = 0, e.read = 0, e.type = 4, e.table = 16, e.value = 61;
    // No terminator is left in the field, so the parse has to stop at the field's size. The long
    // run of sevens is then refused with 5 like other bad parameters.
    std::memset(e.parameter, '7', sizeof e.parameter);
    int status = -1;
    EXPECT_EQ(db.SetDisplayStatus(e, status), 1);
    EXPECT_EQ(status, 5);
}
