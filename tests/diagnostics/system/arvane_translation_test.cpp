// The display link's translation table with tables made by ttable.py: a
// good table's words, registers and polling state; every kind of fault
// checked before anything reaches the link; reversed ports; the section
// selection by record address; the console dump.
#include "diagnostics/system/arvane_translation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_link_load_fixture.h"
#include "hw/display_link.h"
#include "hw/regs.h"

namespace dk = hw::display_link;
using linktest::Printed;
using linktest::Watchdog;

namespace {

// Both Load and the packed store use this one name, so a later store in a test replaces the
// earlier file.
constexpr char kName[] = "TRANSLATIONTABLE.HEX";
// One enabled port, one MLC with one output, five data values.
const std::string kOnePort =
    R"({"ports": [{"port": 0, "start": 256, "end": 4351, "logic_cards": 2, "mlcs": 1, "modules": 3,
                   "mlc": [{"address": 0, "outputs": [{"dat0": 16, "dat1": 8, "modules": 2}]}]}],
        "data": [1, 2, 3, 11259375, 5]})";

// Load drives the whole path a test looks at: the text goes into the file store, the loader reads
// it back by name, and the results show in the simulated link, the polling recorder and the
// collected console lines.
class Translation : public linktest::Link {
protected:
    void SetUp() override {
        linktest::Link::SetUp();
        // Without this call a load ends in status 5, as the detached table further down shows.
        // Print is handed over as the console, which is why Printed() holds the loader's messages.
        table_.Attach(&driver_, &polling_, &linktest::Print);
    }
    // Returns the loader's status: 0 for a loaded table, 2 for a faulty one, 3 for a missing end
    // record. The default verbosity of 2 makes faults print, while 0 keeps the loader silent.
    unsigned char Load(const std::string& text, unsigned char verbosity = 2) {
        Store(kName, text);
        return table_.SendTranslationTable(kName, verbosity);
    }
    CArvaneTranslation table_;
};

TEST_F(Translation, AOnePortTableLoadsItsWordsAndProgramsTheOutputs) {
    // Taken before the load so that the later check counts the one burst this load adds, whatever
    // set-up left behind.
    unsigned bursts = link().bursts(0);
    ASSERT_EQ(0, Load(linktest::MakeTable(kOnePort)));
    EXPECT_EQ(0, table_.Status());
    // Decimal 11259375 in the description is 0xABCDEF, a value that fills the three bytes of a
    // table word with different digits, so swapped bytes would show.
    EXPECT_EQ(link().translation().head, (std::vector<uint32_t>{1, 2, 3, 0xABCDEF, 5}));
    EXPECT_EQ(link().translation().words, 5u);
    EXPECT_EQ(reg(dk::kTranslationCount), 5u);
    EXPECT_EQ(link().link_controls(), (std::vector<uint32_t>{17, 18}));
    // The port's enable flag sits above the address: start 256 gives 0x01000100. The same flag in
    // the end register marks a reversed port, so here the end stays a plain 4351.
    EXPECT_EQ(reg(dk::kOutputStart0), 0x01000000u + 256);
    EXPECT_EQ(reg(dk::kOutputEnd0), 4351u) << "not reversed: no flag";
    EXPECT_EQ(reg(dk::kOutputStart1), 0u) << "port 1 not in the table";
    EXPECT_EQ(link().bursts(0), bursts + 1) << "frame headers written with the outputs";
    EXPECT_EQ(polling_.states, (std::vector<int>{1})) << "MLC configuration starts";
    // The pair is the port and its path, 0 being the path of a port that is not reversed. Port 1
    // is not in the table and gets no entry.
    EXPECT_EQ(polling_.paths, (std::vector<std::pair<int, int>>{{0, 0}}));
    // The loader switches the watchdog off (0) and on again (1) once for the whole load.
    EXPECT_EQ(Watchdog(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Printed(), "");

    // The header image the diagnostics read: counts as count - 1.
    const CONFIG_PORT* c = table_.SignConfig(0);
    ASSERT_NE(c, nullptr);
    // Two logic cards are held as 1, one MLC as 0 and three modules as 2. A count of zero
    // therefore becomes 0xFFFFFF in three bytes, and PortCount has to turn that back into 0.
    EXPECT_EQ(c->logicCards, 1u);
    EXPECT_EQ(c->mlcs, 0u);
    EXPECT_EQ(c->mlcModules, 2u);
    EXPECT_EQ(c->repeaterCards, 0xFFFFFFu) << "none";
    EXPECT_EQ(PortCount(c->repeaterCards), 0);
    // All four bytes set cannot come from a three-byte table value, so a section that was not
    // loaded stays distinct from a loaded count of none, 0xFFFFFF.
    EXPECT_EQ(table_.SignConfig(1)->outputEnable, 0xFFFFFFFFu) << "nothing loaded there";
    const MLC_PORT* n = table_.NodeConfig(0);
    EXPECT_EQ(n->mlc[0].outputs[0].dat0, 15u);
    EXPECT_EQ(n->mlc[0].outputs[0].dat1, 7u);
    EXPECT_EQ(n->mlc[0].outputs[0].node, 1u);
    EXPECT_EQ(table_.Word(CArvaneTranslation::kRows), 15u);
    // Node sections exist for ports 0 and 1, so a caller must expect null for a port beyond them.
    EXPECT_EQ(table_.NodeConfig(2), nullptr);
}

TEST_F(Translation, AFaultyTableLeavesTheLinkAsItWas) {
    std::string good = linktest::MakeTable(kOnePort);
    std::string badDigit = good;
    // Overwrites the first digit of the 0xABCDEF data value and keeps the length, so the digit
    // itself is the fault and not the record's size.
    badDigit[badDigit.find("ABCDEF")] = 'X';
    std::string lfOnly = good;
    // Erasing one character at the match removes the CR and leaves the LF, so the record just
    // before the end record is the one with the short line end.
    lfOnly.erase(lfOnly.rfind("\r\n:00000001FF"), 1);
    // Status 2 covers bad checksums and malformed records, 3 a table that stops without its end
    // record. In the last case five characters are cut, enough to reach into the end record even
    // past a CR LF and its two checksum digits.
    struct Case {
        const char* what;
        std::string text;
        unsigned char status;
        const char* printed;
    } cases[] = {
        {"a header value changed", linktest::MakeTable(kOnePort, "--change-header"), 2, "Header Checksum Error\n\r"},
        {"a data value changed", linktest::MakeTable(kOnePort, "--change-data"), 2, "Data Checksum Error\n\r"},
        {"no end record", linktest::MakeTable(kOnePort, "--no-eof"), 3, "No EOF Found\n\r"},
        {"a character that is no digit", badDigit, 2, "Hex File Error \n\r"},
        {"a record ended by LF only", lfOnly, 2, "No new line at end of record\n\r"},
        {"cut inside the last record", good.substr(0, good.size() - 5), 2, "Hex File Error \n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link().reset();
        // Neither value is one that kOnePort would program (0x01000100 and 4351), and neither is
        // zero, so a register that was written or cleared is told apart from one left alone.
        reg_write32(dk::kOutputStart0, 0x0100ABCD);
        reg_write32(dk::kOutputEnd0, 0x1234);
        Printed().clear();
        Watchdog().clear();
        polling_.states.clear();
        unsigned bursts = link().bursts(0);
        EXPECT_EQ(c.status, Load(c.text));
        EXPECT_EQ(c.status, table_.Status());
        // A search and not a comparison, because a checksum fault prints further lines, such as
        // the expected value and the difference.
        EXPECT_NE(Printed().find(c.printed), std::string::npos) << Printed();
        EXPECT_EQ(link().translation().words, 0u);
        EXPECT_TRUE(link().link_controls().empty());
        EXPECT_EQ(reg(dk::kOutputStart0), 0x0100ABCDu);
        EXPECT_EQ(reg(dk::kOutputEnd0), 0x1234u);
        EXPECT_EQ(link().bursts(0), bursts);
        EXPECT_TRUE(polling_.states.empty());
        // The watchdog must come back on along the failing paths too, or the board would run on
        // without it after a bad table.
        EXPECT_EQ(Watchdog(), (std::vector<int>{0, 1}));
    }
    // The changed header prints what it found.
    Load(linktest::MakeTable(kOnePort, "--change-header"));
    EXPECT_NE(Printed().find("Expected: "), std::string::npos);
    EXPECT_NE(Printed().find("Difference: "), std::string::npos);
    // Silent at verbosity 0.
    Printed().clear();
    EXPECT_EQ(2, Load(linktest::MakeTable(kOnePort, "--change-data"), 0));
    EXPECT_EQ(Printed(), "");
}

TEST_F(Translation, ACompressedTableIsRefusedUnread) {
    // Its stored bytes are no records: the loader used to sum position 0
    // for ever with the watchdog off.
    StorePacked(kName, linktest::MakeTable(kOnePort));
    reg_write32(dk::kOutputStart0, 0x0100ABCD);
    // The reset follows the register write above, so the count of writes checked at the end holds
    // what the loader did and not the test's own write.
    link().reset();
    Watchdog().clear();
    // The refusal and its status do not depend on verbosity; just the message does.
    for (unsigned char verbosity : {0, 1}) {
        Printed().clear();
        EXPECT_EQ(2, table_.SendTranslationTable(kName, verbosity));
        EXPECT_EQ(2, table_.Status());
        EXPECT_EQ(Printed(), verbosity ? "Compressed File Refused\n\r" : "");
    }
    EXPECT_EQ(link().writes(), 0u) << "the link is left as it was";
    EXPECT_TRUE(Watchdog().empty()) << "refused before the watchdog goes off";
    EXPECT_TRUE(polling_.states.empty());
    // The same table stored plainly loads.
    EXPECT_EQ(0, Load(linktest::MakeTable(kOnePort)));
}

// With an empty data list there is no first data record at which the header's checksum could be
// compared, so the check must also happen without one.
TEST_F(Translation, AHeaderWithoutDataRecordsIsCheckedToo) {
    const std::string json = R"({"ports": [{"port": 0, "start": 16, "end": 32}], "data": []})";
    EXPECT_EQ(2, Load(linktest::MakeTable(json, "--change-header")));
    EXPECT_TRUE(link().link_controls().empty());
    EXPECT_EQ(0, Load(linktest::MakeTable(json)));
    // The same two control values as for a table with data, although the word count programmed is
    // 0.
    EXPECT_EQ(link().link_controls(), (std::vector<uint32_t>{17, 18}));
    EXPECT_EQ(reg(dk::kTranslationCount), 0u);
    EXPECT_EQ(reg(dk::kOutputStart0), 0x01000010u) << "outputs programmed from the checked header";
    EXPECT_TRUE(polling_.states.empty()) << "no MLCs";
}

TEST_F(Translation, AReversedPortGoesOnTheSecondaryPathWithItsCountsInTheHeader) {
    const std::string json =
        R"({"ports": [{"port": 0, "start": 0, "end": 100, "reverse": true, "logic_cards": 3, "repeaters": 2,
                       "pixel_drivers": 5, "panels": 4, "mlcs": 2, "modules": 7},
                      {"port": 1, "start": 200, "end": 300}],
            "data": [9]})";
    ASSERT_EQ(0, Load(linktest::MakeTable(json)));
    // A start address of 0 still carries the enable flag, which is what separates an enabled port
    // at address 0 from a disabled one, whose register is 0.
    EXPECT_EQ(reg(dk::kOutputStart0), 0x01000000u);
    EXPECT_EQ(reg(dk::kOutputEnd0), 0x01000000u + 100);
    EXPECT_EQ(reg(dk::kOutputStart1), 0x01000000u + 200);
    EXPECT_EQ(reg(dk::kOutputEnd1), 300u);
    // Port 0 is reversed and takes path 1; port 1 takes path 0.
    EXPECT_EQ(polling_.paths, (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}}));
    const std::vector<uint16_t>& h = link().header(0);
    // The size is asserted first because the checks below index up to word 20.
    ASSERT_EQ(h.size(), size_t(CDisplayDriver::kHeaderWords));
    EXPECT_EQ(h[2], 2) << "logic cards - 1";
    EXPECT_EQ(h[19], 1) << "repeaters - 1";
    EXPECT_EQ(h[15], 4) << "pixel drivers - 1";
    EXPECT_EQ(h[13], 3) << "panel controllers - 1";
    EXPECT_EQ(h[14], 1) << "MLCs - 1";
    EXPECT_EQ(h[20], 6) << "modules - 1";
    EXPECT_EQ(h[3], 0xFFFF);
    EXPECT_EQ(h[4], 0xFFFF);
    EXPECT_EQ(link().header(1)[2], 0) << "port 1 is not reversed";
}

TEST_F(Translation, PortsDisabledLinkAbsentAndNoFileGiveTheirStatus) {
    const std::string off =
        R"({"ports": [{"port": 0, "enabled": false, "mlcs": 1}, {"port": 1, "enabled": false}], "data": [1]})";
    // A port left enabled by an earlier table: the load has to clear it, not merely skip the
    // disabled port.
    reg_write32(dk::kOutputStart0, 0x01001234);
    EXPECT_EQ(0, Load(linktest::MakeTable(off)));
    EXPECT_EQ(reg(dk::kOutputStart0), 0u);
    EXPECT_EQ(reg(dk::kOutputStart1), 0u);
    // Port 0 lists an MLC, yet being disabled it must not start the polling.
    EXPECT_TRUE(polling_.states.empty()) << "no MLC configuration";

    Printed().clear();
    EXPECT_EQ(1, table_.SendTranslationTable("NOPE.HEX", 1));
    EXPECT_EQ(Printed(), "Unable To Find File\n\r");
    EXPECT_EQ(1, table_.Status());

    Printed().clear();
    // The table stored above is still there, so status 5 comes from the absent link and not from a
    // missing file.
    link().set_present(false);
    EXPECT_EQ(5, table_.SendTranslationTable(kName, 2));
    EXPECT_EQ(Printed(), "Arvane4 Not enabled\n\r");

    CArvaneTranslation detached;
    EXPECT_EQ(6, detached.Status()) << "not run";
    EXPECT_EQ(5, detached.SendTranslationTable(kName, 0));
}

// A header record whose address matches a section selects it, and a record at an address that
// matches none adds nothing to the sections checked here. What is loaded for port 0 thus depends
// on the order of the ports in the table.
TEST_F(Translation, AHigherPortsRecordsAreIgnoredUntilAnAddressSelectsASection) {
    // Port 2's records sit at the sections' own addresses; port 0's follow
    // at addresses that select nothing, so they are ignored.
    ASSERT_EQ(0, Load(linktest::MakeTable(R"({"ports": [{"port": 2}, {"port": 0, "start": 64, "end": 128,
                                                        "mlc": [{"address": 5}]}], "data": [1]})")));
    // Still all ones, the mark of a section not loaded, although the load itself reports success.
    EXPECT_EQ(table_.SignConfig(0)->outputEnable, 0xFFFFFFFFu);
    EXPECT_EQ(table_.NodeConfig(0)->mlc[0].address, 0xFFFFFFFFu);
    EXPECT_EQ(reg(dk::kOutputStart0), 0u);
    // The other way round: after port 2's sign record the node section's
    // address selects again.
    ASSERT_EQ(0, Load(linktest::MakeTable(R"({"ports": [{"port": 0, "start": 64, "end": 128,
                                                        "mlc": [{"address": 5}]}, {"port": 2}], "data": [1]})")));
    EXPECT_EQ(table_.SignConfig(0)->startAddress, 64u);
    EXPECT_EQ(table_.NodeConfig(0)->mlc[0].address, 5u);
    EXPECT_EQ(reg(dk::kOutputStart0), 0x01000040u);
}

TEST_F(Translation, ATypeFiveRecordIsSkipped) {
    std::string text = linktest::MakeTable(kOnePort);
    // The count is in three-byte words: 01 stands for ABCDEF. The bytes 01, 05, AB, CD and EF add
    // up to 0x26D, and 0x93 brings the low byte 0x6D to zero, so the record is valid and is
    // skipped for its type alone. It goes in just before the record of five data words.
    text.insert(text.find(":05000000"), ":01000005ABCDEF93\r\n");
    ASSERT_EQ(0, Load(text));
    EXPECT_EQ(link().translation().words, 5u);
}

TEST_F(Translation, DisplayConfigDumpsTheHeader) {
    ASSERT_EQ(0, Load(linktest::MakeTable(kOnePort)));
    Printed().clear();
    table_.Display_Config();
    const std::string& p = Printed();
    // Position 0 means the dump begins with this text, which holds because the load's output was
    // cleared first.
    EXPECT_EQ(p.find("\rGeneral Config\r\nRevision: 1 \n\rRows: 00000f \n\rCols: 00003f \n\r"), 0u) << p;
    EXPECT_NE(p.find("\n\rSign Config Port 0\n\rStart Addr: 000100\n\rEnd Addr: 0010ff\n\r# Logic Cards: 000001\n\r"),
              std::string::npos);
    // Port 1 has no section loaded, so the dump leaves it out instead of printing all ones.
    EXPECT_EQ(p.find("Sign Config Port 1"), std::string::npos);
    EXPECT_NE(p.find("MLC 0\n\rOMKA Cnt: ffffff\n\rPort : 000001  ffffff "), std::string::npos) << p;
    EXPECT_NE(p.find("\n\rPix0 : 00000f "), std::string::npos);
    // The first pair belongs to the load, the second to the dump, which also switches the watchdog
    // off while it prints.
    EXPECT_EQ(Watchdog(), (std::vector<int>{0, 1, 0, 1}));
}

TEST_F(Translation, DisplayResultsNamesEachHeaderRecordsSection) {
    Store(kName, linktest::MakeTable(R"({"title": "Dock sign", "ports": [{"port": 0}], "data": [1]})"));
    tfshdr* f = mon_tfsstat(kName);
    CIntelHexParser p;
    // The table's records count in three-byte words, so the parser must be told before it reads
    // the first one.
    p.SetRecordByteSize(3);
    unsigned long pos = 0;
    // The parser moves pos on past each record it reads; the loop ends at the end of the file or
    // at the first record that does not parse.
    while (pos < tfs::size(f) && p.ReturnHexRecord(f, pos) == 0)
        if (p.Type() == 7) {
            // The record is processed before it is shown, in the order the loader's header records
            // arrive, so that the section is known when its name is printed.
            table_.ProcessTranslationHeader(p, 0);
            table_.Display_Results(p);
        }
    // Creation and contract are not in the description, and their labels are printed with nothing
    // after them.
    EXPECT_EQ(Printed(),
              "\rGeneral Config\r\nRevision: 1 \n\rRows: 00000f \n\rCols: 00003f \n\r"
              "Title: Dock sign\n\rCreation: \n\rContract/ED: \n\r\rExternal Sensor Config\n\r"
              "\rSign Config Port 0\n\r\rPort0 Node Config\n\r");
}

TEST(ThreeBytes, FirstByteIsTheMostSignificant) {
    Three_Byte t{{0x12, 0x34, 0x56}};
    EXPECT_EQ(CArvaneTranslation::ConvThreeBytes_Long(&t), 0x123456u);
}

}  // namespace
