/*
 * Runs the XML text helpers, the document parser and the attribute escaping against an in-memory
 * card and flash. Three small parser subclasses stand in for real documents: they record the
 * elements handed to them and count or carry out the writes asked of them. The document tests put
 * text into one or both stores, call FromFile, ToFile or WriteDefaultConfig, then check the
 * result, the recorded callbacks, the log and what is left in each store. A document object keeps
 * its records from one read to the next, so tests that reuse one clear them or allow for the sum.
 */
#include <cstring>
#include <string>
#include <vector>

#include "support/xml_fixture.h"
#include "xml/doc_writer.h"
#include "xml/document_check.h"
#include "xml/scratch_records.h"
#include "xml/xml_text.h"
#include "xml/z5xml_parser.h"

namespace {

// A playlist-kind document whose entries are names; its writer stores the
// same way the playlist writer does (card when ready, else flash).
class NamesDoc : public CZ5XMLParser {
public:
    std::vector<std::string> names;
    std::vector<std::string> defaults{"default"};
    int writes = 0;
    unsigned char GetFileType() override { return kFilePlaylist; }
    // atts alternates name and value and ends with a null name, hence the step of two. Names match
    // by prefix and the first listed wins, so "name" gives 0 and is kept, while "n" or "nm" fall
    // to the second row and are dropped.
    void ReadPlaylistEntry(const char** atts) override {
        static const char* const kAtts[] = {"name", "n"};
        for (int i = 0; atts[i]; i += 2)
            if (xmltext::NameIndex(atts[i], kAtts, 2) == 0) names.push_back(atts[i + 1]);
    }
    // Returns 1 on success and 0 on failure for both stores. FlashAdd reports success as 0, so its
    // result is compared, not passed on.
    int WritePlaylist(char* name) override {
        writes++;
        std::string t = "<PL>\r\n";
        for (auto& n : defaults) {
            char esc[256];
            xmltext::Escape(esc, sizeof esc, n.c_str());
            t += std::string("<ENT name=\"") + esc + "\"/>\r\n";
        }
        t += "</PL>\r\n";
        if (docstore::IsCardReady()) {
            docstore::CardDelete(name);
            return docstore::CardWrite(name, 0, t.data(), t.size()) ? 1 : 0;
        }
        return docstore::FlashAdd(name, "", t.data(), t.size()) == 0 ? 1 : 0;
    }
};

// Counts callbacks instead of keeping content, so a test can tell which copy was read by its
// number of entries.
class SchedDoc : public CZ5XMLParser {
public:
    int entries = 0, writes = 0;
    unsigned char GetFileType() override { return kFileSchedule; }
    void ReadScheduleEntryStart(const char**) override { entries++; }
    // Accepts only children whose name begins with DAY; the result is false for others such as X.
    bool ReadScheduleChild(const char* name, const char**) override { return xmltext::NameIs(name, "DAY"); }
    // Counts the call and reports success without storing anything, so a store that changes after
    // a schedule failure was changed by the parser and not by this writer.
    int WriteSchedule(char*) override { return ++writes, 1; }
};

// Keeps element names in document order. The "L:" prefix marks those that arrived through the
// layout callback, which lets one list show where the parser switched between the two.
class ConfigDoc : public CZ5XMLParser {
public:
    std::vector<std::string> seen;
    unsigned char GetFileType() override { return kFileConfig; }
    void ReadConfigElement(const char* name, const char**) override { seen.push_back(name); }
    void ReadLayoutElement(const char* name, const char**) override { seen.push_back(std::string("L:") + name); }
};

void putFlash(const char* name, const std::string& text) { docstore::FlashAdd(name, "", text.data(), text.size()); }
// Sets the card's contents directly, so a file can be placed there even while the card is not
// ready.
void putCard(const char* name, const std::string& text) { docstore::mem::card()[name] = text; }
// FromFile and the writers take a char*, so literals need the cast; nothing may write through the
// result.
char* N(const char* s) { return const_cast<char*>(s); }

class Documents : public XmlStore {};

}  // namespace

// Only a lowercase "0x" prefix is accepted, so "1F" and "0X1F" give 0. Reading ends at the first
// character that is no hex digit: "0x10g" gives 16.
TEST(XmlText, Ahextoi) {
    struct {
        const char* s;
        unsigned v;
    } cases[] = {{"0x1F", 31}, {"1F", 0}, {"0X1F", 0},   {"0xff", 255},
                 {"0x", 0},    {"", 0},   {"0x10g", 16}, {"0xFFFFFFFF", 0xFFFFFFFFu}};
    for (auto& c : cases) EXPECT_EQ(CZ5XMLParser::ahextoi(c.s), c.v) << c.s;
}

TEST(XmlText, HexDigitsStopAtTheBoundOrAtANonDigit) {
    struct {
        const char* s;
        std::size_t max;
        unsigned v;
        std::size_t used;
    } cases[] = {{"0102", 2, 0x01, 2}, {"1Fz", 8, 0x1F, 2}, {"", 8, 0, 0}, {"123456789", 8, 0x12345678u, 8},
                 {"g1", 2, 0, 0},      {"ABCDEF", 0, 0, 0}};
    for (auto& c : cases) {
        // Starts at a value no case expects, so a call that leaves the count unset fails the check
        // below.
        std::size_t used = 99;
        EXPECT_EQ(CZ5XMLParser::HexDigits(c.s, c.max, &used), c.v) << c.s;
        EXPECT_EQ(used, c.used) << c.s;
    }
}

// The three comparisons differ in whose length counts. NameIs takes the listed name's, so "PLX"
// matches "PL"; NameIsFileLen takes the document name's, so "P" matches "PL"; NameIsN takes a
// given count, so two characters of "TEMPX" are enough.
TEST(XmlText, NameComparisons) {
    using namespace xmltext;
    EXPECT_TRUE(NameIs("PLX", "PL"));
    EXPECT_TRUE(NameIs("types", "type"));
    EXPECT_FALSE(NameIs("P", "PL"));
    EXPECT_FALSE(NameIs("pl", "PL"));
    EXPECT_TRUE(NameIsFileLen("P", "PL"));
    EXPECT_FALSE(NameIsFileLen("PLX", "PL"));
    EXPECT_TRUE(NameIsN("TEMPX", "TEMP", 2));
    EXPECT_FALSE(NameIsN("TEMPX", "TEMP", 10));  // more than the listed name: exact
    EXPECT_TRUE(NameIsN("TEMP", "TEMP", 10));
    const char* const list[] = {"s", "sec", "code"};
    EXPECT_EQ(NameIndex("sec", list, 3), 0);  // first match wins
    EXPECT_EQ(NameIndex("codes", list, 3), 2);
    EXPECT_EQ(NameIndex("x", list, 3), -1);
}

TEST(XmlText, EscapeAndOldScheduleNames) {
    char out[64];
    // The result is the escaped length without the terminator: five plain letters plus 5, 6, 4 and
    // 4 for the four entities make 24.
    EXPECT_EQ(xmltext::Escape(out, sizeof out, "a&b\"c<d>e"), 24);
    EXPECT_STREQ(out, "a&amp;b&quot;c&lt;d&gt;e");
    // "&amp;" takes five characters and a terminator, one more than the room given. The call then
    // returns -1 and leaves an empty string, not a cut entity.
    EXPECT_EQ(xmltext::Escape(out, 5, "&"), -1);
    EXPECT_STREQ(out, "");
    // The ending must be uppercase and have its dot, so "A.osc" and a bare "OSC" are both turned
    // down.
    EXPECT_TRUE(CZ5XMLParser::IsOldScheduleName("A.OSC"));
    EXPECT_FALSE(CZ5XMLParser::IsOldScheduleName("A.osc"));
    EXPECT_FALSE(CZ5XMLParser::IsOldScheduleName("OSC"));
    EXPECT_FALSE(CZ5XMLParser::IsOldScheduleName(""));
}

// A cut inside a multi-byte character leaves a text no XML reader takes.
TEST(XmlText, CutsEndOnACharacterBoundary) {
    // n is the length asked for and kept the length allowed. Two bytes of "a\xC3\xA9" would split
    // the second character, so only 1 is kept; four bytes of the last valid text hold three of a
    // four-byte character, so the cut also falls back to 1.
    struct {
        const char* s;
        std::size_t n, kept;
    } cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"a\xC3\xA9", 2, 1},
        {"a\xC3\xA9", 3, 3},
        {"\xE2\x82\xAC", 1, 0},
        {"\xE2\x82\xAC", 2, 0},
        {"\xE2\x82\xAC", 3, 3},
        {"x\xF0\x9F\x98\x80", 4, 1},
        {"x\xF0\x9F\x98\x80", 5, 5},
        // Not UTF-8: left as it is.
        {"\x80\x80", 2, 2},
        {"a\x80", 2, 2},
    };
    for (auto& c : cases) EXPECT_EQ(xmltext::Utf8Cut(c.s, c.n), c.kept) << '"' << c.s << "\" " << c.n;

    // Both routes have to keep the same bytes. CopyField's size includes the terminator, so a
    // field of 111 holds 110 bytes, the same limit that is passed to Escaped.
    for (const auto& [value, kept] : CutCases(110)) {
        char field[111];
        xmltext::CopyField(field, sizeof field, value.c_str());
        EXPECT_EQ(std::string(field), kept) << value;
        char buf[400];
        xmltext::Builder out(buf, sizeof buf);
        ASSERT_TRUE(out.Escaped(value.c_str(), 110));
        EXPECT_EQ(std::string(out.data(), out.size()), kept) << value;
    }
}

// Raw in an attribute, a reader would turn them into spaces.
TEST(XmlText, EscapeKeepsTabsAndLineEndsThroughAReader) {
    char out[128];
    EXPECT_EQ(xmltext::Escape(out, sizeof out, "a\tb\nc\rd"), 18);
    EXPECT_STREQ(out, "a&#9;b&#10;c&#13;d");
    // Each text goes out through Escape and back through an attribute reader, and must return
    // unchanged, including mixed, repeated and trailing line ends.
    for (const char* raw : {"a\tb", "one\ntwo", "cr\r", "\r\n", "\t&\"<\n>\r \t", "\n\n\n"}) {
        ASSERT_GE(xmltext::Escape(out, sizeof out, raw), 0);
        std::vector<std::string> got;
        std::string doc = std::string("<E v=\"") + out + "\"/>";
        ASSERT_TRUE(AttrValues(doc, "E", "v", &got)) << doc;
        EXPECT_EQ(got, std::vector<std::string>{raw}) << doc;
    }
}

TEST(XmlText, DefaultNamesAndScratchRecords) {
    EXPECT_STREQ(g_DefaultFileNames[5], "RTD.BIN");
    EXPECT_STREQ(g_DefaultFileNames[8], "DIAGDB.BIN");
    EXPECT_STREQ(DefaultFileName(kFileCurrentConfig), "CONFIG.XML");
    // Schedules have no default name, unlike the playlist and config kinds, which are found when
    // FromFile gets null.
    EXPECT_EQ(DefaultFileName(kFileSchedule), nullptr);
    struct Rec {
        int v = 0;
    };
    // The second call has to reach the same object as the first. A caller therefore finds the
    // previous values there and must reset what it does not want carried over.
    ScratchRecord<Rec>().v = 7;
    EXPECT_EQ(ScratchRecord<Rec>().v, 7);  // kept between elements and documents
}

TEST_F(Documents, UnknownElementsIgnoredAndRootNamesArePrefixes) {
    // PLX passes as the root and ENTRY as an entry because listed names match as prefixes. An
    // entry inside the unknown BAR is still reported, so ignoring an element does not skip its
    // children.
    putFlash("PLAYLIST.XML",
             "<PLX>\r\n<FOO a=\"1\"/>\r\n<ENT name=\"a\"/>\r\n<ENTRY nm=\"x\" name=\"b\"/>\r\n"
             "<BAR><ENT n=\"z\" name=\"c\"/></BAR>\r\n</PLX>\r\n");
    NamesDoc d;
    EXPECT_EQ(d.FromFile(nullptr), 1);
    EXPECT_EQ(d.ParseState(), kStateDone);
    EXPECT_EQ(d.names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(d.writes, 0);

    // Parsed but the root never closed in the expected state: fails, no log.
    ConfigDoc c;
    // The text is well-formed but has no CFG, so the parser is still waiting for its root at the
    // end. X is not reported either: the list checked further down, from the same object, holds
    // only the second document's names.
    putFlash("CONFIG.XML", "<ROOT><X/></ROOT>");
    EXPECT_EQ(c.FromFile(nullptr), 0);
    EXPECT_EQ(c.ParseState(), kStateConfigRoot);
    EXPECT_EQ(docstore::mem::flash().count("LOG.XML"), 0u);

    // CFG nested in another root is the root; KVOR switches to layout and back.
    putFlash("CONFIG.XML", "<ROOT><CFG><A/><KVOR><B/></KVOR><C/></CFG></ROOT>");
    EXPECT_EQ(c.FromFile(nullptr), 1);
    EXPECT_EQ(c.seen, (std::vector<std::string>{"A", "L:B", "C"}));
}

TEST_F(Documents, ParserReusedAcrossReads) {
    NamesDoc d;
    // The text ends inside a tag, so the first read fails halfway. The second read must start from
    // a fresh state and not carry on from the broken one.
    putFlash("BAD.XML", "<PL><ENT name=\"x\"");
    EXPECT_EQ(d.FromFile(N("BAD.XML")), 0);
    d.names.clear();
    putFlash("PLAYLIST.XML", "<PL><ENT name=\"y\"/></PL>");
    EXPECT_EQ(d.FromFile(nullptr), 1);
    EXPECT_EQ(d.names, std::vector<std::string>{"y"});
}

// The two kinds choose their store differently: a playlist comes from the card when it is ready, a
// config from flash even though the card also holds one.
TEST_F(Documents, CardCopyWinsWhenReady) {
    docstore::mem::setCardReady(true);
    putCard("PLAYLIST.XML", "<PL><ENT name=\"card\"/></PL>");
    putFlash("PLAYLIST.XML", "<PL><ENT name=\"flash\"/></PL>");
    putCard("CONFIG.XML", "<CFG><CARD/></CFG>");
    putFlash("CONFIG.XML", "<CFG><FLASH/></CFG>");
    NamesDoc d;
    EXPECT_EQ(d.FromFile(nullptr), 1);
    EXPECT_EQ(d.names, std::vector<std::string>{"card"});
    ConfigDoc c;
    EXPECT_EQ(c.FromFile(nullptr), 1);
    EXPECT_EQ(c.seen, std::vector<std::string>{"FLASH"});
}

TEST_F(Documents, TruncatedCardPlaylistReplacedOnCardOnly) {
    docstore::mem::setCardReady(true);
    // Without the closing PL the text is not well-formed. The default replaces the copy that was
    // read, but the call still returns 0, because the requested content was not loaded.
    putCard("PLAYLIST.XML", "<PL><ENT name=\"a\"/>");
    putFlash("PLAYLIST.XML", "<PL><ENT name=\"flash\"/></PL>");
    std::string flashBefore = docstore::mem::flash()["PLAYLIST.XML"].data;
    NamesDoc d;
    d.defaults = {"dflt"};
    EXPECT_EQ(d.FromFile(nullptr), 0);
    EXPECT_EQ(docstore::mem::card()["PLAYLIST.XML"], "<PL>\r\n<ENT name=\"dflt\"/>\r\n</PL>\r\n");
    EXPECT_EQ(docstore::mem::flash()["PLAYLIST.XML"].data, flashBefore);
    EXPECT_NE(docstore::mem::card()["LOG.XML"].find("code=\"3\" ds=\"PLAYLIST.XML\""), std::string::npos);
}

TEST_F(Documents, MissingFiles) {
    // A document's own file: logged, replaced by the default.
    NamesDoc d;
    // Writing the default does not turn the read into a success: the result stays 0. With the card
    // not ready, both the default and the log entry go to flash.
    EXPECT_EQ(d.FromFile(nullptr), 0);
    EXPECT_EQ(d.writes, 1);
    EXPECT_EQ(docstore::mem::flash().count("PLAYLIST.XML"), 1u);
    EXPECT_NE(flashText("LOG.XML").find("code=\"6\" ds=\"PLAYLIST.XML\""), std::string::npos);

    // A schedule that does not exist: logged, nothing created or deleted.
    docstore::mem::reset();
    putFlash("OTHER.Z5S", "<SCH/>");
    putCard("OTHER.Z5S", "<SCH/>");
    docstore::mem::setCardReady(true);
    auto flashBefore = docstore::mem::flash();
    SchedDoc s;
    // Null, empty and unknown names all fail alike, and none of them leads to a default being
    // written.
    EXPECT_EQ(s.FromFile(nullptr), 0);
    EXPECT_EQ(s.FromFile(N("")), 0);
    EXPECT_EQ(s.FromFile(N("NOSUCH.Z5S")), 0);
    EXPECT_EQ(s.writes, 0);
    EXPECT_EQ(docstore::mem::flash().size(), flashBefore.size());
    std::string log = docstore::mem::card()["LOG.XML"];
    // The log is the one file the reads may add, so it is taken out before counting. What remains
    // must be the single schedule put there at the start.
    docstore::mem::card().erase("LOG.XML");
    EXPECT_EQ(docstore::mem::card().size(), 1u);
    // The entry naming the missing file has to come before the general parse error, so the log
    // reads from cause to result.
    auto six = log.find("code=\"6\" ds=\"NOSUCH.Z5S\"");
    auto zero = log.find("code=\"0\" ds=\"ParseFile Error\"");
    ASSERT_NE(six, std::string::npos);
    ASSERT_NE(zero, std::string::npos);
    EXPECT_LT(six, zero);
}

TEST_F(Documents, SchedulesReadFromFlashAndStates) {
    docstore::mem::setCardReady(true);
    putFlash("A.Z5S", "<SCH>\n<ENT own=\"1\"><DAY/><X/></ENT>\n<ENT><DAY/></ENT>\n</SCH>\n");
    SchedDoc s;
    EXPECT_EQ(s.FromFile(N("A.Z5S")), 1);
    EXPECT_EQ(s.entries, 2);

    // Root never closed as a schedule: "Error Parsing State" with the state as type.
    putFlash("B.Z5S", "<X><Y/></X>");
    EXPECT_EQ(s.FromFile(N("B.Z5S")), 0);
    EXPECT_NE(docstore::mem::card()["LOG.XML"].find("code=\"4\" ds=\"Error Parsing State\""), std::string::npos);

    // Not well-formed: a schedule name is replaced, another kind's file is not.
    putFlash("C.Z5S", "<SCH>");
    putFlash("PLAYLIST.XML", "<PL>");
    EXPECT_EQ(s.FromFile(N("C.Z5S")), 0);
    EXPECT_EQ(s.writes, 1);
    // The name decides whether a damaged file may be replaced. This document is a schedule, but it
    // was pointed at a playlist's file, so the write count stays at 1 and the file keeps its text.
    EXPECT_EQ(s.FromFile(N("PLAYLIST.XML")), 0);
    EXPECT_EQ(s.writes, 1);
    EXPECT_EQ(docstore::mem::flash()["PLAYLIST.XML"].data, "<PL>");
}

// A host's schedule sent while the card is ready lands on the card: the card's
// copy is read when there is one, else the flash copy.
TEST_F(Documents, SchedulesReadFromTheCardWhenItHoldsThem) {
    docstore::mem::setCardReady(true);
    // The copies differ in their number of entries, one on flash and three on the card, so the
    // count shows which was read.
    putFlash("A.Z5S", "<SCH><ENT><DAY/></ENT></SCH>");
    putCard("A.Z5S", "<SCH><ENT><DAY/></ENT><ENT><DAY/></ENT><ENT><DAY/></ENT></SCH>");
    SchedDoc s;
    EXPECT_EQ(s.FromFile(N("A.Z5S")), 1);
    EXPECT_EQ(s.entries, 3);

    docstore::mem::card().erase("A.Z5S");
    // The count adds up over reads, so it is cleared before each one.
    s.entries = 0;
    EXPECT_EQ(s.FromFile(N("A.Z5S")), 1);
    EXPECT_EQ(s.entries, 1);

    docstore::mem::setCardReady(false);
    putCard("A.Z5S", "<SCH><ENT><DAY/></ENT><ENT><DAY/></ENT></SCH>");
    s.entries = 0;
    EXPECT_EQ(s.FromFile(N("A.Z5S")), 1);
    EXPECT_EQ(s.entries, 1) << "a card that is not ready is not read";

    // A bad card copy goes, so the replacement written to flash is read next.
    docstore::mem::setCardReady(true);
    putCard("A.Z5S", "<SCH><ENT>");
    // The card copy must be deleted along with the replacement. If it stayed, the next read would
    // pick it again over the flash copy and fail each time.
    EXPECT_EQ(s.FromFile(N("A.Z5S")), 0);
    EXPECT_EQ(s.writes, 1);
    EXPECT_EQ(docstore::mem::card().count("A.Z5S"), 0u);
    EXPECT_NE(docstore::mem::card()["LOG.XML"].find("code=\"3\" ds=\"A.Z5S\""), std::string::npos);
}

TEST_F(Documents, DefaultConfigIsTheFixedFactoryFileAndReadsBack) {
    const std::string golden =
        "<CFG type=\"128x384RGB32K.YVK.Z5\" ds=\"\" to=\"0\" tph=\"65\" tpl=\"55\" logmax=\"100000\" gamma=\"2.2\" "
        "mid=\"QB20043.RBF-011\">\r\n"
        "<ADDR sw=\"\" ertd=\"1\" ip=\"172.16.192.25\" msk=\"255.255.0.0\"/>\r\n"
        "<PORT type=\"DIRECT\" num=\"1\" protocol=\"Plr\" baud=\"19200\"/>\r\n"
        "<PORT type=\"DIRECT\" num=\"2\" protocol=\"RTD\" baud=\"19200\"/>\r\n"
        "<PORT type=\"TCPIP\" num=\"3001\"  protocol=\"Plr\"/>\r\n"
        "<PORT type=\"UDPIP\" num=\"3002\"  protocol=\"RTD\"/>\r\n"
        "<TIME dst=\"0\" zn=\"0\"  clk=\"0\"/>\r\n"
        "<ENET spd=\"AUTO\" dplx=\"AUTO\"/>\r\n"
        "</CFG>";
    // The card's state does not matter: the file is written to and read from flash.
    for (bool card : {false, true}) {
        SCOPED_TRACE(card);
        docstore::mem::reset();
        docstore::mem::setCardReady(card);
        // A new document for each round, since seen would otherwise hold the elements of both. Its
        // list also shows that writing the default reads it back at once, with the root itself not
        // reported.
        ConfigDoc c;
        EXPECT_EQ(c.WriteDefaultConfig(nullptr), 1);
        EXPECT_EQ(flashText("CONFIG.XML"), golden);
        EXPECT_EQ(docstore::mem::flash()["CONFIG.XML"].flags, "p");
        EXPECT_EQ(c.seen, (std::vector<std::string>{"ADDR", "PORT", "PORT", "PORT", "PORT", "TIME", "ENET"}));
        EXPECT_EQ(c.ParseState(), uint32_t(kStateDone));
        EXPECT_TRUE(IsConfigDocument(golden.data(), golden.size()));
        EXPECT_EQ(docstore::mem::card().count("CONFIG.XML"), 0u);
        EXPECT_EQ(docstore::mem::writeBufferHeld(), 0);
    }

    // Under another name; a failing flash add reads nothing and says 0.
    ConfigDoc named;
    EXPECT_EQ(named.WriteDefaultConfig(N("FACTORY.XML")), 1);
    EXPECT_EQ(flashText("FACTORY.XML"), golden);
    // With the add failing, seen stays empty: the file is read back only after it has been stored.
    docstore::mem::failAddOf("CONFIG.XML");
    ConfigDoc failed;
    EXPECT_EQ(failed.WriteDefaultConfig(nullptr), 0);
    EXPECT_TRUE(failed.seen.empty());
    docstore::mem::failAddOf("");
}

TEST_F(Documents, OversizeFilesRefusedAndKept) {
    putFlash("PLAYLIST.XML", "<PL/>");
    // Only the declared size is raised, one byte over the buffer; the data stays short. The
    // refusal therefore comes from the declared size, and writes stays 0 because an oversize file
    // is not treated as a damaged one.
    docstore::mem::flash()["PLAYLIST.XML"].declaredContent = docstore::kParseBufferSize + 1;
    NamesDoc d;
    EXPECT_EQ(d.FromFile(nullptr), 0);
    EXPECT_EQ(d.writes, 0);
    EXPECT_EQ(docstore::mem::flash()["PLAYLIST.XML"].data, "<PL/>");

    docstore::mem::setCardReady(true);
    putCard("PLAYLIST.XML", "<PL>" + std::string(kMaxCardDocument, ' ') + "</PL>");
    EXPECT_EQ(d.FromFile(nullptr), 0);
    EXPECT_EQ(d.writes, 0);
    // The 9 extra characters are the tags around the padding, 4 for the opening and 5 for the
    // closing one. The full size shows the file was neither cut nor replaced.
    EXPECT_EQ(docstore::mem::card()["PLAYLIST.XML"].size(), kMaxCardDocument + 9);
    EXPECT_NE(docstore::mem::card()["LOG.XML"].find("code=\"6\" ds=\"PLAYLIST.XML\""), std::string::npos);
}

TEST_F(Documents, ToFileReturnsWriterResult) {
    NamesDoc d;
    EXPECT_EQ(d.ToFile(nullptr, 0), 1);
    EXPECT_EQ(docstore::mem::flash().count("PLAYLIST.XML"), 1u);
    SchedDoc s;
    // Without a name a schedule has nowhere to go, so the call fails before the writer is reached.
    EXPECT_EQ(s.ToFile(nullptr, 0), 0);
    EXPECT_EQ(s.writes, 0);
    ConfigDoc c;  // no writer body on this build
    EXPECT_EQ(c.ToFile(nullptr, 0), 0);
}
