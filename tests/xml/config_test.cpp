// CONFIG.XML: reading, the layout byte images, writing and "monrc".
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "comms/comm.h"
#include "comms/plr_application_layer.h"
#include "diagnostics/http/http_diag_app_layer.h"
#include "diagnostics/records/notifications.h"
#include "display/z5display.h"
#include "hw/board.h"
#include "hw/byteorder.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/system_manager.h"
#include "sim_board.h"
#include "sim_bus.h"
#include "support/configured_objects.h"
#include "support/xml_fixture.h"
#include "xml/config_file.h"
#include "xml/config_layout.h"
#include "xml/config_layout_probe.h"
#include "xml/config_tables.h"
#include "xml/scratch_records.h"

using namespace layout;

namespace {

class Config : public XmlStore {
protected:
    void SetUp() override {
        XmlStore::SetUp();
        ResetObjects();
    }
    void TearDown() override {
        sim::bus_reset();
        XmlStore::TearDown();
    }
    static void ResetObjects() { support::ResetConfiguredObjects(); }
    static int Read(const std::string& xml) {
        docstore::FlashAdd("CONFIG.XML", "", xml.data(), xml.size());
        return g_ConfigFile.FromFile(nullptr);
    }
    static int Write() { return g_ConfigFile.ToFile(nullptr, 0); }
    static CConfig& Cfg() { return g_ConfigFile.Config(); }
    static std::string Log() { return flashText("LOG.XML"); }
};

TEST_F(Config, AbsentFileGivesFactoryDefaultsAndIsWritten) {
    EXPECT_EQ(g_ConfigFile.FromFile(nullptr), 0);
    EXPECT_EQ(Cfg().rows, 128u);
    EXPECT_EQ(Cfg().columns, 384u);
    EXPECT_EQ(Cfg().colourClass, 7);
    EXPECT_EQ(Cfg().bitsPerPixel, 24);
    EXPECT_STREQ(Cfg().signName, "Z6 Display");
    EXPECT_EQ(Cfg().gamma, 220);
    EXPECT_EQ(Cfg().pp, 6);
    std::string text = flashText("CONFIG.XML");
    EXPECT_EQ(
        text.rfind("<CFG type=\"128X384RGB16M.YVK.Z5\" mid=\"QB20110.RBF-000\" ds=\"Z6 Display\" gamma=\"2.20\"", 0),
        0u)
        << text;
    EXPECT_WELL_FORMED(text);
    // The file reads back cleanly.
    EXPECT_EQ(g_ConfigFile.FromFile(nullptr), 1);
}

TEST_F(Config, TypeKeywordsAndAuto) {
    sim::ByteRegisters board(hw::board::kIdentity, 4);
    sim::bus_map(hw::board::kIdentity, 4, &board);
    board.bytes()[0] = 0x05;
    const char* kDefaultLogic = "QB20110.RBF";
    struct Case {
        const char* type;
        uint32_t rows, cols;
        uint8_t cls, bits;
        int family;         // expected flag after starting from 2
        const char* logic;  // the driver's default unless the type names one
    } cases[] = {
        {"96x208TRI3.YVK.Z5", 96, 208, 3, 2, 0, kDefaultLogic},
        {"16X96RGB16M.QJ.Z5", 16, 96, 7, 24, 1, kDefaultLogic},
        {"128X384XYZ.LVM.Z5", 128, 384, 7, 15, 2, kDefaultLogic},
        {"128X384AUTO", 128, 384, 3, 8, 2, "QB20057.RBF"},
        {"128X384AUTO.YVK.Z5", 128, 384, 7, 15, 2, kDefaultLogic},
        {"16X96MONO16.YVK.Z5", 16, 96, 1, 4, 0, kDefaultLogic},
        {"16X96MONO1.YVK.Z5", 16, 96, 1, 1, 0, kDefaultLogic},
        {"8X12345RGB256.QJ.Z5", 8, 12345, 7, 8, 1, kDefaultLogic},
    };
    for (const Case& c : cases) {
        ResetObjects();
        g_Display.SetFamily(2);
        ASSERT_EQ(Read(std::string("<CFG type=\"") + c.type + "\"></CFG>"), 1) << c.type;
        EXPECT_EQ(Cfg().rows, c.rows) << c.type;
        EXPECT_EQ(Cfg().columns, c.cols) << c.type;
        EXPECT_EQ(Cfg().colourClass, c.cls) << c.type;
        EXPECT_EQ(Cfg().bitsPerPixel, c.bits) << c.type;
        EXPECT_EQ(g_Display.GetFamily(), c.family) << c.type;
        EXPECT_STREQ(g_Display.Driver().GetDisplayDriverVersion(), c.logic) << c.type;
    }
}

TEST_F(Config, FrameRateAndGammaTables) {
    struct {
        const char* text;
        int rate;
    } rfr[] = {{"50", 40}, {"60", 60}, {"100", 60}, {"200", 120}, {"", 120}, {"256", 120}, {"300", 40}};
    for (auto& c : rfr) EXPECT_EQ(configparse::FrameRate(c.text), c.rate) << c.text;
    struct {
        const char* text;
        int g;
    } gamma[] = {{"2.20", 220}, {"2.2", 220}, {"1.8", 180}, {"1.80", 180}, {"3", 300}, {"", 0}};
    for (auto& c : gamma) EXPECT_EQ(configparse::Gamma100(c.text), c.g) << c.text;
}

// The writers print the number before the point as it is; the readers
// take it whole, however many digits it has.
TEST_F(Config, NumbersBeforeThePointOfAnyLengthSurviveARewrite) {
    struct Case {
        const char* element;
        const char* attr;
        const char* value;
    } cases[] = {
        {"CFG", "gamma", "2.20"},   {"CFG", "gamma", "9.99"},   {"CFG", "gamma", "10.00"}, {"CFG", "gamma", "12.34"},
        {"CFG", "gamma", "100.50"}, {"CFG", "gamma", "655.35"}, {"FACE", "gamma", "2.8"},  {"FACE", "gamma", "9.9"},
        {"FACE", "gamma", "10.0"},  {"FACE", "gamma", "12.3"},  {"FACE", "gamma", "25.5"}, {"LREG", "prev", "2.0"},
        {"LREG", "prev", "9.9"},    {"LREG", "prev", "10.0"},   {"LREG", "prev", "12.34"}, {"LREG", "prev", "255.255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + c.attr + "=" + c.value);
        ResetObjects();
        docstore::mem::reset();
        std::string pair = std::string(" ") + c.attr + "=\"" + c.value + "\"";
        std::string xml = std::strcmp(c.element, "CFG") == 0
                              ? "<CFG" + pair + "></CFG>"
                              // The layout is written only when it is not the default.
                              : std::string("<CFG><KVOR><SIGN xrows=\"7\"/><") + c.element + pair + "/></KVOR></CFG>";
        ASSERT_EQ(Read(xml), 1);
        Write();  // 1 only once "monrc" is written too
        std::string written = flashText("CONFIG.XML");
        std::vector<std::string> got;
        ASSERT_TRUE(AttrValues(written, c.element, c.attr, &got)) << written;
        ASSERT_FALSE(got.empty()) << written;
        EXPECT_EQ(got[0], c.value);
        ResetObjects();
        docstore::mem::reset();
        ASSERT_EQ(Read(written), 1);
        Write();  // 1 only once "monrc" is written too
        EXPECT_EQ(flashText("CONFIG.XML"), written);
    }
    // The third character stays the start of the second number when one
    // digit or none comes first.
    struct {
        const char* text;
        int g100, g10;
    } lead[] = {{"2x20", 220, 22}, {"2", 200, 20}, {"x.5", 50, 5}, {"12", 1200, 120}, {"12.", 1200, 120}};
    for (auto& c : lead) {
        EXPECT_EQ(configparse::Gamma100(c.text), c.g100) << c.text;
        EXPECT_EQ(configparse::Gamma10(c.text), c.g10) << c.text;
    }
}

// The reader finds the X of a type within its first five characters, so a
// dimension is written in four digits at most: a display's own type comes
// back as it was, and one too large (or negative) for any display is written
// as 9999 and then reads back and rewrites unchanged.
TEST_F(Config, TypeDimensionsAreWrittenSoTheyReadBack) {
    struct {
        const char* element;
        const char* value;
        const char* written;  // null: as read
    } cases[] = {
        {"CFG", "type=\"16X80TRI64.YVK.Z5\"", nullptr},
        {"CFG", "type=\"9999X9999RGB256.QJ.Z5\"", nullptr},
        {"CFG", "type=\"-5X80TRI64.YVK.Z5\"", "9999X80TRI64.YVK.Z5"},
        {"CFG", "type=\"16X-2132125469TRI64.YVK.Z5\"", nullptr},
        {"CFG", "mod=\"16X80\"", nullptr},
        {"CFG", "mod=\"-1780336413X16\"", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        ResetObjects();
        docstore::mem::reset();
        ASSERT_EQ(Read(std::string("<CFG ") + c.value + "></CFG>"), 1);
        Write();
        std::string written = flashText("CONFIG.XML");
        std::string attr(c.value, std::strchr(c.value, '=') - c.value);
        std::vector<std::string> got;
        ASSERT_TRUE(AttrValues(written, c.element, attr.c_str(), &got)) << written;
        ASSERT_FALSE(got.empty()) << written;
        std::string value(std::strchr(c.value, '"') + 1);
        value.pop_back();
        if (c.written) {
            EXPECT_EQ(got[0], c.written);
        } else if (value.find('-') == std::string::npos) {
            EXPECT_EQ(got[0], value);
        }
        EXPECT_EQ(got[0].find('-'), std::string::npos) << got[0];
        ResetObjects();
        docstore::mem::reset();
        ASSERT_EQ(Read(written), 1);
        Write();
        EXPECT_EQ(flashText("CONFIG.XML"), written);
    }
}

// The module type after the dash of `mid` is read as an unsigned number; it
// is written back the same way, so a rewrite reads back unchanged.
TEST_F(Config, ModuleTypeIsWrittenAsItIsRead) {
    for (const char* mid : {"QB20062.RBF-003", "QB20094.RBF--11"}) {
        SCOPED_TRACE(mid);
        ResetObjects();
        docstore::mem::reset();
        ASSERT_EQ(Read(std::string("<CFG mid=\"") + mid + "\"></CFG>"), 1);
        Write();
        std::string written = flashText("CONFIG.XML");
        ResetObjects();
        docstore::mem::reset();
        ASSERT_EQ(Read(written), 1);
        Write();
        EXPECT_EQ(flashText("CONFIG.XML"), written);
    }
}

TEST_F(Config, DefaultByteImagesAtTheirOffsets) {
    CConfig c;
    const unsigned char* r = c.RegisterBlock();
    // The layout block follows the register block directly.
    EXPECT_EQ(c.SignBlock(), r + kRegisterBlockSize);
    struct {
        std::size_t off;
        std::vector<uint8_t> bytes;
    } regs[] = {{0, {0, 13}},       {2, {0x56, 0x4B, 0x72, 0x6F}},
                {6, {0, 1}},        {8, {0x06, 0x72}},
                {10, {0x02, 0xEE}}, {12, {0xD5, 0x50, 0x04, 0x6B}},
                {16, {0x02, 0xD0}}, {18, {0x05, 0x00}},
                {20, {2, 0}},       {22, {0, 26}},
                {24, {0, 60}},      {26, {0, 0}},
                {2047, {0}}};
    for (auto& f : regs)
        for (std::size_t i = 0; i < f.bytes.size(); i++) EXPECT_EQ(r[f.off + i], f.bytes[i]) << "reg " << f.off + i;
    const unsigned char* s = c.SignBlock();
    struct {
        std::size_t off;
        std::vector<uint8_t> bytes;
    } sign[] = {{0, {0x03, 0xFF}},
                {2, {0x01, 0xE0}},
                {4, {0x02, 0x80}},
                {6, {11, 0}},
                {8, {0, 26}},
                {10, {0, 1}},
                {12, {0, 1}},
                {14, {0, 1}},
                {16, {0x0F, 2, 0, 2}},
                {20, {0, 24}},
                {22, {0, 1}},
                {24, {3, 3, 3, 3}},
                {28, {0}},
                {42, {28, 28, 28, 28, 10}},
                {57, {10}},
                {58, {0x01, 0xE0, 0x02, 0x80}},
                {62, {0x7F, 0xFF, 0, 0}},
                {70, {0x7F, 0xFF}},
                {78, {0x7F, 0xFF}},
                {112, {0, 1}},
                {114, {0, 176, 0x02, 0x70, 0, 0, 0, 0}},
                {138, {64, 16, 64, 32, 0}},
                {154, {0x01, 0x40, 0x01, 0x30, 0, 0}},
                {218, {0, 0}},
                {2047, {0}}};
    for (auto& f : sign)
        for (std::size_t i = 0; i < f.bytes.size(); i++) EXPECT_EQ(s[f.off + i], f.bytes[i]) << "sign " << f.off + i;
    const unsigned char* l = c.LinkBlock();
    EXPECT_EQ(bo::get_be16(l + 0), 32767);
    EXPECT_EQ(bo::get_be16(l + 8), 32767);
    EXPECT_EQ(bo::get_be16(l + 16), 32767);
    EXPECT_EQ(bo::get_be16(l + 2), 0);
    for (std::size_t i = 18; i < kLinkBlockSize; i++) EXPECT_EQ(l[i], 0) << "link " << i;
}

TEST_F(Config, LayoutElementsGiveTheirBytes) {
    ASSERT_EQ(
        Read("<CFG><KVOR><SIGN xrows=\"64\" ycols=\"96\"/><FACE gamma=\"1.8\"/><FACE gamma=\"2.4\"/>"
             "<ROW id=\"1\" h=\"9\"/><DD id=\"0\" x=\"1\" y=\"2\" h=\"64\" w=\"96\"/>"
             "<ROW id=\"0\" h=\"32\"/><COL id=\"31\" w=\"500\"/><ROW id=\"16\" h=\"7\"/>"
             "<FACE id=\"16\"/><DD id=\"18\" h=\"5\"/><LREG kvorid=\"0x01020304\" wfreq=\"1234567\" prev=\"3.7\"/>"
             "</KVOR><QJRO ilmsk=\"0x0000000100000002\" ilctrl=\"0x1F\" gtable=\"G.BIN\"/>"
             "<AV4 ttable=\"T.HEX\"/></CFG>"),
        1);
    const unsigned char* s = Cfg().SignBlock();
    EXPECT_EQ(bo::get_be16(s + kSignRows), 64);
    EXPECT_EQ(bo::get_be16(s + kSignCols), 96);
    EXPECT_EQ(bo::get_be16(s + kSignFaceCount), 2);
    EXPECT_EQ(s[kSignFaceBitsLow], 0x03);
    EXPECT_EQ(s[kSignFaceBitsHigh], 0);
    EXPECT_EQ(s[kSignFaceGamma], 24);  // the second FACE without id
    EXPECT_EQ(bo::get_be16(s + kSignDdCount), 1);
    const unsigned char* e = s + kSignDdEntries;
    EXPECT_EQ(bo::get_be16(e + kDdX), 1);
    EXPECT_EQ(bo::get_be16(e + kDdY), 2);
    EXPECT_EQ(bo::get_be16(e + kDdHeight), 64);
    EXPECT_EQ(e[kDdRowHeights], 32);
    EXPECT_EQ(e[kDdRowHeights + 1], 0);  // cleared by the DD that followed
    EXPECT_EQ(bo::get_be16(e + kDdColWidths + 62), 500);
    // Indexes past the block are ignored.
    EXPECT_EQ(e[kDdRowHeights + 16], 0);
    EXPECT_EQ(bo::get_be16(s + kSignDdEntries + kSignDdEntrySize * 17), 0);
    const unsigned char* r = Cfg().RegisterBlock();
    EXPECT_EQ(bo::get_be32(r + kRegKvorId), 0x01020304u);
    EXPECT_EQ(bo::get_be32(r + kRegWordFreq), 1234567u);
    EXPECT_EQ(r[kRegRevision], 3);
    EXPECT_EQ(r[kRegRevision + 1], 7);
    const unsigned char* l = Cfg().LinkBlock();
    EXPECT_EQ(bo::get_be32(l + kLinkIlMask1), 1u);
    EXPECT_EQ(bo::get_be32(l + kLinkIlMask2), 2u);
    EXPECT_EQ(l[kLinkIlCtrl], 0x1F);
    EXPECT_STREQ(reinterpret_cast<const char*>(l + kLinkGammaTable), "G.BIN");
    EXPECT_STREQ(reinterpret_cast<const char*>(l + kLinkTransTable), "T.HEX");

    // A later read starts from the factory blocks; KVOR without SIGN keeps
    // the counts it had and adds to them.
    ASSERT_EQ(Read("<CFG><KVOR><FACE id=\"3\"/></KVOR><QJRO ilmsk=\"0x12\"/></CFG>"), 1);
    EXPECT_EQ(bo::get_be16(s + kSignFaceCount), 2);
    EXPECT_EQ(s[kSignFaceBitsLow], 0x0F | 0x02);
    EXPECT_EQ(s[kSignFaceGamma + 3], kFaceGammaAbsent);
    EXPECT_EQ(bo::get_be32(l + kLinkIlMask1), 0x12u);  // a short mask reads within its length
    EXPECT_EQ(bo::get_be32(l + kLinkIlMask2), 0u);
}

TEST_F(Config, AttributesReachTheirOwners) {
    ASSERT_EQ(
        Read("<CFG to=\"-4\" logmax=\"50000\" loglevel=\"0x0C\" mode=\"1\" tph=\"70\" tpl=\"60\" ldl=\"5\""
             " hdl=\"90\" autodimstart=\"1\" bseq=\"OFF\" d=\"short\" datakey=\"OFF\" arvnk=\"\" sync=\"257\""
             " mod=\"8X32\" mid=\"QB20043.RBF-011\">"
             "<PORT type=\"DIRECT\" num=\"1\" protocol=\"DEBUG\" baud=\"9600\" initstr=\"ATZ\"/>"
             "<PORT type=\"TCPIP\" num=\"3001\" protocol=\"DQ\"/>"
             "<TIME dst=\"0\" zn=\"-300\" std=\"EST\" clk=\"3\"/><NTP pri=\"a.b\" freq=\"0\" client=\"ON\"/>"
             "<ADDR sw=\"7\" ertd=\"9\" ping=\"OFF\" dsw=\"OFF\" id=\"G1\"/><DSC id=\"G2\" url=\"u\" client=\"ON\"/>"
             "<ENET spd=\"1000\" dplx=\"FULL\"/><DVI x=\"-3\" y=\"4\"/><SCRTY user=\"u\" pswrd=\"p\" auth=\"ON\"/>"
             "<NTF ctrl=\"OFF\" diag=\"1\" data=\"2\" reset=\"3\" otemp=\"4\" comm=\"5\"/><DNS pri=\"1.2.3.4\"/>"
             "<OUT port=\"2\" id=\"0x4222F\" mask=\"0x0102\"/><STYPE ct=\"TRI64\" w=\"10\" h=\"20\"/></CFG>"),
        1);
    EXPECT_EQ(g_Peripheral.Temperature().GetTemperatureOffset(), -4);
    EXPECT_EQ(g_Log.MaxLogSize(), 50000u);
    EXPECT_EQ(g_Log.LogLevel(), 0x0C);
    g_Log.SetLogLevel(0xFF);
    EXPECT_EQ(CPlrApplicationLayer::m_bUseFlashFileSystem, 1);
    EXPECT_EQ(g_Peripheral.Light().GetHighTemperature(), 70);
    EXPECT_EQ(g_Peripheral.Light().GetMaxBrightness(), 90);
    EXPECT_EQ(g_Peripheral.Light().GetAutoDimStart(), 400);
    EXPECT_FALSE(g_Display.BootScreensOn());
    EXPECT_STREQ(Cfg().signName, "short");
    EXPECT_EQ(Cfg().dataKey, 0);
    EXPECT_EQ(g_Display.GetVideoStandard(), 0u);
    EXPECT_EQ(g_SystemManager.GetSyncMode(), 1);
    EXPECT_EQ(Cfg().moduleRows, 8u);
    EXPECT_EQ(Cfg().moduleColumns, 32u);
    EXPECT_STREQ(g_Display.Driver().GetDisplayDriverVersion(), "QB20043.RBF");
    EXPECT_EQ(g_Display.Driver().GetType(), 11u);
    // Serial port 1 and TCP port 3001 overwrite their default entries, 0 and 2.
    ASSERT_NE(g_Comm.GetEntry(2), nullptr);
    EXPECT_EQ(g_Comm.GetEntry(0)->protocol, 5);
    EXPECT_EQ(g_Comm.GetEntry(2)->protocol, 4);
    EXPECT_EQ(g_Comm.GetEntry(2)->baud, 9600u);  // left out: the earlier PORT's value
    EXPECT_STREQ(g_Comm.GetModemInitString(), "ATZ\r");
    EXPECT_FALSE(g_Peripheral.Clock().DaylightSavingsEnabled());
    EXPECT_EQ(g_Peripheral.Clock().GetTimeZoneOffset(), -300);
    EXPECT_STREQ(g_Peripheral.Clock().StandardTimeName(), "EST");
    EXPECT_EQ(g_Peripheral.Clock().Sntp().GetPollReload(), 120u);
    EXPECT_TRUE(g_Peripheral.Clock().SntpClientOn());
    EXPECT_EQ(g_Peripheral.Address().GetConfiguredAddress(), 7);
    EXPECT_EQ(g_Peripheral.Address().GetRTDAddress(), 9);
    EXPECT_EQ(g_Enet.icmpEnabled, 0);
    EXPECT_FALSE(g_Peripheral.IOBoard().DisplaySwitchEnabled());
    EXPECT_STREQ(HttpDiagClient().GetGUID(), "G1");  // ADDR's id wins over DSC's
    EXPECT_TRUE(HttpDiagClient().IsEnabled());
    EXPECT_EQ(g_Enet.speed, 102u);  // "1000" is not "100"
    EXPECT_EQ(g_Enet.duplex, 20u);
    EXPECT_EQ(g_Display.GetDviX(), -3);
    EXPECT_TRUE(g_Enet.GetAuthentication());
    EXPECT_FALSE(g_DiagDB.EvaluationEnabled());
    EXPECT_EQ(g_DiagDB.GetLimits().ddComm, 5);
    EXPECT_STREQ(g_Enet.GetDnsAddress(nullptr, 0), "1.2.3.4");
    ASSERT_NE(g_Peripheral.IOManager().GetEntry(0), nullptr);
    EXPECT_EQ(g_Peripheral.IOManager().GetEntry(0)->nodeId, 0x4222Fu);
    EXPECT_EQ(g_Peripheral.IOManager().GetEntry(0)->outputs[1], 2);
    EXPECT_EQ(g_Peripheral.IOManager().GetEntry(0)->outputs[2], 0);
    ASSERT_NE(g_Display.Sections().GetEntry(0), nullptr);
    EXPECT_EQ(g_Display.Sections().GetEntry(0)->bits, 4);
}

TEST_F(Config, UnsafeValuesAreCutOrRefused) {
    docstore::SetEnv("IPADD", "10.0.0.2");
    std::string longName(300, 'n');
    std::string xml = "<CFG ds=\"" + longName +
                      "\"><ADDR ip=\"1.2.3.4&#10;set X 1\" msk=\"255.0.0.0\" dhcp=\"a&#13;b\"/>"
                      "<DYNDNS host=\"h&#10;X: y\"/>";
    // Three default entries and two appended fill the table.
    for (int i = 0; i < 6; i++) xml += "<PORT type=\"UDPIP\" num=\"" + std::to_string(5000 + i) + "\"/>";
    xml += "</CFG>";
    ASSERT_EQ(Read(xml), 1);
    EXPECT_EQ(std::strlen(Cfg().signName), 110u);
    EXPECT_STREQ(docstore::GetEnv("IPADD"), "10.0.0.2");
    EXPECT_STREQ(docstore::GetEnv("NETMASK"), "255.0.0.0");
    EXPECT_STREQ(g_Enet.hostName, "");
    EXPECT_STREQ(g_Enet.updateHost, "");
    EXPECT_EQ(g_Comm.GetEntry(5), nullptr);
    std::string log = Log();
    EXPECT_NE(log.find("Invalid ADDR ip"), std::string::npos);
    EXPECT_NE(log.find("Invalid ADDR dhcp"), std::string::npos);
    EXPECT_NE(log.find("PORT ENTRY REFUSED"), std::string::npos);
}

// A port entry whose protocol is missing, misspelled or unknown is refused
// by name: the port keeps what it had (here serial 2's real-time data at
// 19200, after an entry that gave serial 1 the debug console).
TEST_F(Config, PortEntryWithoutAKnownProtocolIsRefusedAndThePortKeepsItsDefault) {
    const std::string first = "<PORT type=\"DIRECT\" num=\"1\" protocol=\"DEBUG\" baud=\"9600\"/>";
    struct Case {
        const char* name;
        std::string port;  // the second entry, for serial port 2
        uint8_t protocol;  // serial 2's protocol after reading
        uint32_t baud;
        const char* logged;  // "" when nothing is refused
    };
    const Case cases[] = {
        {"misspelled attribute", "<PORT type=\"DIRECT\" num=\"2\" protcol=\"DEBUG\" baud=\"1200\"/>", 2, 19200,
         "PORT ENTRY REFUSED: NO PROTOCOL (PORT 2 UNCHANGED)"},
        {"left out", "<PORT type=\"DIRECT\" num=\"2\" baud=\"1200\"/>", 2, 19200,
         "PORT ENTRY REFUSED: NO PROTOCOL (PORT 2 UNCHANGED)"},
        {"unknown value", "<PORT type=\"DIRECT\" num=\"2\" protocol=\"RDT\" baud=\"1200\"/>", 2, 19200,
         "PORT ENTRY REFUSED: UNKNOWN PROTOCOL \"RDT\" (PORT 2 UNCHANGED)"},
        {"empty value", "<PORT type=\"DIRECT\" num=\"2\" protocol=\"\" baud=\"1200\"/>", 2, 19200,
         "PORT ENTRY REFUSED: UNKNOWN PROTOCOL \"\" (PORT 2 UNCHANGED)"},
        {"long value cut, line end shown",
         "<PORT type=\"DIRECT\" num=\"2\" protocol=\"X&#10;" + std::string(40, 'Y') + "\"/>", 2, 19200,
         "PORT ENTRY REFUSED: UNKNOWN PROTOCOL \"X?YYYYYYYYYYYYYYYYYY\" (PORT 2 UNCHANGED)"},
        {"known value taken", "<PORT type=\"DIRECT\" num=\"2\" protocol=\"DD\" baud=\"1200\"/>", 6, 1200, ""},
        {"two letters compared", "<PORT type=\"DIRECT\" num=\"2\" protocol=\"DEBG\"/>", 5, 9600, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetObjects();
        docstore::FlashDelete("LOG.XML");
        ASSERT_EQ(Read("<CFG>" + first + c.port + "</CFG>"), 1);
        EXPECT_EQ(g_Comm.GetEntry(0)->protocol, 5);
        ASSERT_NE(g_Comm.GetEntry(1), nullptr);
        EXPECT_EQ(g_Comm.GetEntry(1)->protocol, c.protocol);
        EXPECT_EQ(g_Comm.GetEntry(1)->baud, c.baud);
        EXPECT_EQ(g_Comm.GetEntry(3), nullptr) << "nothing appended";
        std::string log = Log();
        std::string logged = c.logged;
        for (std::size_t q; (q = logged.find('"')) != std::string::npos;) logged.replace(q, 1, "&quot;");
        if (*c.logged)
            EXPECT_NE(log.find("code=\"11\" ds=\"" + logged + "\""), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("PORT ENTRY REFUSED"), std::string::npos) << log;
    }
}

// A text cut to its field, or holding tabs and line ends, is written back
// as the field holds it, in a file the next start reads.
TEST_F(Config, TextValuesAreWrittenBackAsTheFieldHoldsThem) {
    struct Field {
        const char* element;
        const char* attr;
        std::size_t max;  // bytes the field keeps
    } fields[] = {
        {"CFG", "ds", sizeof Cfg().signName - 1},
        {"CFG", "acman", sizeof Cfg().acman - 1},
        {"QJRO", "gtable", kLinkNameSize - 1},
        {"DYNDNS", "pswrd", sizeof g_Enet.updatePassword - 1},
    };
    for (const Field& f : fields) {
        auto cases = CutCases(f.max);
        cases.push_back({"a&#9;b&#10;c&#13;d&#13;&#10;", "a\tb\nc\rd\r\n"});
        for (const auto& [value, kept] : cases) {
            SCOPED_TRACE(std::string(f.element) + " " + f.attr + "=" + value);
            ResetObjects();
            docstore::mem::reset();
            std::string pair = std::string(" ") + f.attr + "=\"" + value + "\"";
            std::string xml = std::strcmp(f.element, "CFG") == 0
                                  ? "<CFG" + pair + "></CFG>"
                                  : std::string("<CFG><") + f.element + pair + "/></CFG>";
            ASSERT_EQ(Read(xml), 1);
            Write();  // 1 only once "monrc" is written too
            std::string written = flashText("CONFIG.XML");
            std::vector<std::string> got;
            ASSERT_TRUE(AttrValues(written, f.element, f.attr, &got)) << written;
            ASSERT_FALSE(got.empty()) << written;
            EXPECT_EQ(got[0], kept);
            EXPECT_EQ(Read(written), 1);
        }
    }
    // The display logic version, cut to the driver's field, with the module type after it.
    for (const auto& [value, kept] : CutCases(CDisplayDriver::kNameMax)) {
        SCOPED_TRACE(value);
        ResetObjects();
        docstore::mem::reset();
        ASSERT_EQ(Read("<CFG mid=\"" + value + "-011\"></CFG>"), 1);
        Write();
        std::string written = flashText("CONFIG.XML");
        std::vector<std::string> got;
        ASSERT_TRUE(AttrValues(written, "CFG", "mid", &got)) << written;
        EXPECT_EQ(got, std::vector<std::string>{kept + "-011"});
    }
}

TEST_F(Config, MonrcAndEscapedModemString) {
    docstore::SetEnv("ETHERADD", "00:10:20:0a:0b:0c");
    docstore::SetEnv("IPADD", "172.16.192.25");
    docstore::SetEnv("NETMASK", "255.255.0.0");
    g_Comm.SetModemInitString("AT&F");
    CCommEntry e;
    e.type = 3;
    e.num = 1;
    g_Comm.AddEntry(&e);
    EXPECT_EQ(Write(), 1);
    EXPECT_EQ(flashText("monrc"),
              "set ETHERADD 00:10:20:0a:0b:0c\r\nset IPADD 172.16.192.25\r\nset NETMASK 255.255.0.0\r\n");
    EXPECT_EQ(docstore::mem::flash()["monrc"].flags, "e");
    std::string text = flashText("CONFIG.XML");
    EXPECT_NE(text.find("initstr=\"AT&amp;F\""), std::string::npos);
    EXPECT_NE(text.find("gtw=\"\""), std::string::npos);
    EXPECT_WELL_FORMED(text);

    // A bad variable keeps the previous script.
    docstore::SetEnv("NETMASK", "255.255.0.0\nset X 1");
    EXPECT_EQ(Write(), 0);
    EXPECT_EQ(flashText("monrc"),
              "set ETHERADD 00:10:20:0a:0b:0c\r\nset IPADD 172.16.192.25\r\nset NETMASK 255.255.0.0\r\n");
    docstore::SetEnv("NETMASK", "255.255.0.0");
    docstore::SetEnv("GIPADD", "172.16.0.1");
    EXPECT_EQ(Write(), 1);
    EXPECT_NE(flashText("monrc").find("set GIPADD 172.16.0.1\r\n"), std::string::npos);
}

TEST_F(Config, FailedFlashAddSkipsScriptAndCard) {
    docstore::mem::setCardReady(true);
    docstore::mem::failAddOf("CONFIG.XML");
    EXPECT_EQ(Write(), 0);
    EXPECT_EQ(docstore::mem::flash().count("monrc"), 0u);
    EXPECT_EQ(docstore::mem::card().count("CONFIG.XML"), 0u);
    // With a card ready the log is on the card.
    EXPECT_NE(docstore::mem::card()["LOG.XML"].find("TFS ADD ERROR"), std::string::npos);
}

TEST_F(Config, CardCopyEqualsFlash) {
    docstore::SetEnv("ETHERADD", "00:10:20:0a:0b:0c");
    docstore::SetEnv("IPADD", "172.16.192.25");
    docstore::SetEnv("NETMASK", "255.255.0.0");
    docstore::mem::setCardReady(true);
    docstore::mem::card()["CONFIG.XML"] = std::string(100000, 'x');
    EXPECT_EQ(Write(), 1);
    EXPECT_EQ(docstore::mem::card()["CONFIG.XML"], docstore::mem::flash()["CONFIG.XML"].data);
}

// Random settings, written and read into fresh objects, compare equal.
TEST_F(Config, RoundTripKeepsEverySetting) {
    std::mt19937 rng(1234);
    auto num = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto word = [&](int len) {
        std::string s;
        const char set[] = "abcXYZ09&<>\" .-";
        for (int i = 0; i < len; i++) {
            char c = set[num(sizeof set - 1)];
            s += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
        }
        return s;
    };
    for (int round = 0; round < 20; round++) {
        ResetObjects();
        docstore::mem::reset();
        docstore::SetEnv("ETHERADD", "00:10:20:0a:0b:0c");
        docstore::SetEnv("IPADD", "10.1.2.3");
        docstore::SetEnv("NETMASK", "255.0.0.0");
        // Settings through the reader, so that every one is a state it makes.
        std::string xml = "<CFG type=\"" + std::to_string(1 + num(500)) + "X" + std::to_string(1 + num(9000)) +
                          (num(2)   ? "TRI64"
                           : num(2) ? "RGB256"
                                    : "MONO16") +
                          (num(2) ? ".QJ" : ".YVK") + ".Z5\"";
        xml += " ds=\"" + word(40) + "\" gamma=\"" + std::to_string(num(4)) + "." + std::to_string(10 + num(90)) + "\"";
        xml += " to=\"" + std::to_string(int(num(40)) - 20) + "\" rfr=\"" + std::to_string(1 + num(200)) + "\"";
        xml += " logmax=\"" + std::to_string(1000 + num(9000)) + "\" tph=\"" + std::to_string(num(99)) + "\"";
        xml += " mode=\"1\" bseq=\"OFF\" pp=\"" + std::to_string(num(60000)) + "\" dsn=\"" + std::to_string(rng()) +
               "\" mod=\"" + std::to_string(num(64)) + "X" + std::to_string(num(64)) + "\" datakey=\"OFF\"";
        xml += " autodimstart=\"" + std::to_string(500 + num(100)) + "\" autodimstop=\"" + std::to_string(num(400)) +
               "\" acman=\"" + word(30) + "\" sync=\"" + std::to_string(num(3)) + "\" arvnk=\"NTSC\"";
        xml += " mid=\"QB" + std::to_string(num(99999)) + ".RBF-0" + std::to_string(10 + num(20)) + "\">";
        xml += "<ADDR sw=\"" + std::to_string(num(256)) + "\" ertd=\"" + std::to_string(num(256)) +
               "\" ping=\"OFF\" http=\"OFF\" dhcp=\"" + word(20) + "\" dsw=\"OFF\" id=\"" + word(50) + "\"/>";
        xml += "<DYNDNS host=\"" + word(10) + "\" user=\"" + word(10) + "\" pswrd=\"" + word(10) + "\" router=\"ON\"/>";
        xml += "<DNS pri=\"8.8.8." + std::to_string(1 + num(254)) + "\" sec=\"1.1.1.1\"/>";
        xml += "<DSC url=\"" + word(30) + "\" client=\"ON\"/><NTF ctrl=\"OFF\" diag=\"" + std::to_string(num(9)) +
               "\" comm=\"" + std::to_string(num(9)) + "\"/>";
        xml += "<PORT type=\"MODEM\" num=\"1\" protocol=\"LVM\" baud=\"38400\" initstr=\"AT&amp;F" + word(5) + "\"/>";
        xml += "<PORT type=\"X\" num=\"2\" protocol=\"Q\" baud=\"1200\"/>";
        xml +=
            "<TIME dst=\"0\" zn=\"" + std::to_string(int(num(1400)) - 700) + "\" std=\"" + word(8) + "\" clk=\"2\"/>";
        xml += "<NTP pri=\"" + word(12) + "\" sec=\"" + word(12) + "\" freq=\"" + std::to_string(1 + num(999)) +
               "\" client=\"ON\"/>";
        xml += "<ENET spd=\"100\" dplx=\"FULL\"/><DVI x=\"" + std::to_string(int(num(100)) - 50) + "\" y=\"7\"/>";
        xml += "<SCRTY user=\"" + word(10) + "\" pswrd=\"" + word(10) + "\" auth=\"ON\"/>";
        xml += "<STYPE ct=\"RGB64K\" w=\"" + std::to_string(num(500)) + "\" h=\"9\" x=\"1\" y=\"2\" pp=\"3\"/>";
        xml += "<OUT port=\"" + std::to_string(num(9)) + "\" id=\"0x" + std::to_string(num(99999)) +
               "\" mask=\"0x0102030405\"/>";
        xml += "<KVOR><SIGN ccgg=\"" + std::to_string(num(65535)) + "\" xrows=\"" + std::to_string(num(999)) +
               "\" ctech=\"3\"/><LREG kvorid=\"0xDEADBEEF\" wfreq=\"" + std::to_string(rng()) + "\" prev=\"4.12\"/>";
        int faces = 1 + int(num(16));
        for (int f = 0; f < faces; f++)
            xml += "<FACE id=\"" + std::to_string(f) + "\" gamma=\"" + std::to_string(num(9)) + "." +
                   std::to_string(num(10)) + "\"/>";
        int dds = 1 + int(num(18));
        for (int d = 0; d < dds; d++) {
            xml += "<DD id=\"" + std::to_string(d) + "\" x=\"" + std::to_string(num(999)) + "\" h=\"" +
                   std::to_string(num(999)) + "\" w=\"5\"/>";
            xml += "<ROW id=\"" + std::to_string(num(16)) + "\" h=\"" + std::to_string(1 + num(255)) + "\"/>";
            xml += "<COL id=\"" + std::to_string(num(32)) + "\" w=\"" + std::to_string(1 + num(999)) + "\"/>";
        }
        xml += "</KVOR><QJRO ccbb=\"" + std::to_string(num(65535)) + "\" ilctrl=\"0x" + std::to_string(num(99)) +
               "\" ilmsk=\"0x1234567890ABCDEF\" gtable=\"" + word(20) + "\"><AV4 ttable=\"" + word(20) +
               "\"/></QJRO></CFG>";
        ASSERT_EQ(Read(xml), 1) << xml;

        CConfig before = Cfg();
        CDisplaySetup display = g_Display.Setup();
        CCommPorts comm = g_Comm.Ports();
        CZ5Enet net = g_Enet;
        CHttpDiagAppLayer http = HttpDiagClient();
        CNotifications diag = g_DiagDB;
        CLight light = g_Peripheral.Light();
        CIOManager io = g_Peripheral.IOManager();
        std::string stdName = g_Peripheral.Clock().StandardTimeName();
        std::string ntpSec = g_Peripheral.Clock().SntpSecondary();
        uint32_t reload = g_Peripheral.Clock().Sntp().GetPollReload();
        int zone = g_Peripheral.Clock().GetTimeZoneOffset();
        uint8_t sync = g_SystemManager.GetSyncMode();
        ASSERT_EQ(Write(), 1);
        std::string written = flashText("CONFIG.XML");
        EXPECT_WELL_FORMED(written);

        ResetObjects();
        ASSERT_EQ(g_ConfigFile.FromFile(nullptr), 1) << written;
        const CConfig& after = Cfg();
        EXPECT_EQ(after.rows, before.rows);
        EXPECT_EQ(after.columns, before.columns);
        EXPECT_EQ(after.colourClass, before.colourClass) << written;
        EXPECT_EQ(after.bitsPerPixel, before.bitsPerPixel);
        EXPECT_STREQ(after.signName, before.signName);
        EXPECT_EQ(after.gamma, before.gamma);
        EXPECT_EQ(after.moduleRows, before.moduleRows);
        EXPECT_EQ(after.moduleColumns, before.moduleColumns);
        EXPECT_EQ(after.dataKey, before.dataKey);
        EXPECT_EQ(after.pp, before.pp);
        EXPECT_EQ(after.dsn, before.dsn);
        EXPECT_STREQ(after.acman, before.acman);
        EXPECT_EQ(0, std::memcmp(after.RegisterBlock(), before.RegisterBlock(), kRegisterBlockSize));
        EXPECT_EQ(0, std::memcmp(after.SignBlock(), before.SignBlock(), kSignBlockSize)) << written;
        EXPECT_EQ(0, std::memcmp(after.LinkBlock(), before.LinkBlock(), kLinkBlockSize));
        EXPECT_EQ(g_Display.GetFrameRate(), display.GetFrameRate());
        EXPECT_EQ(g_Display.GetFamily(), display.GetFamily());
        EXPECT_EQ(g_Display.GetVideoStandard(), display.GetVideoStandard());
        EXPECT_EQ(g_Display.BootScreensOn(), display.BootScreensOn());
        EXPECT_EQ(g_Display.GetDviX(), display.GetDviX());
        EXPECT_STREQ(g_Display.Driver().GetDisplayDriverVersion(), display.Driver().GetDisplayDriverVersion());
        EXPECT_EQ(g_Display.Driver().GetType(), display.Driver().GetType());
        EXPECT_EQ(g_Display.Sections().GetCount(), display.Sections().GetCount());
        EXPECT_EQ(g_Display.Sections().GetEntry(0)->w, display.Sections().GetEntry(0)->w);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(g_Comm.GetEntry(i)->type, comm.GetEntry(i)->type);
            EXPECT_EQ(g_Comm.GetEntry(i)->protocol, comm.GetEntry(i)->protocol);
            EXPECT_EQ(g_Comm.GetEntry(i)->baud, comm.GetEntry(i)->baud);
        }
        EXPECT_STREQ(g_Comm.GetModemInitString(), comm.GetModemInitString());
        EXPECT_STREQ(g_Enet.hostName, net.hostName);
        EXPECT_STREQ(g_Enet.authUser, net.authUser);
        EXPECT_STREQ(g_Enet.authPassword, net.authPassword);
        EXPECT_STREQ(g_Enet.updatePassword, net.updatePassword);
        EXPECT_EQ(g_Enet.routerCheck, net.routerCheck);
        EXPECT_EQ(g_Enet.icmpEnabled, net.icmpEnabled);
        EXPECT_EQ(g_Enet.httpFlag, net.httpFlag);
        EXPECT_EQ(g_Enet.speed, net.speed);
        EXPECT_EQ(g_Enet.duplex, net.duplex);
        EXPECT_STREQ(g_Enet.GetDnsAddress(nullptr, 1), net.GetDnsAddress(nullptr, 1));
        EXPECT_STREQ(HttpDiagClient().GetGUID(), http.GetGUID());
        EXPECT_STREQ(HttpDiagClient().GetServerURL(), http.GetServerURL());
        EXPECT_EQ(g_DiagDB.GetLimits().ddComm, diag.GetLimits().ddComm);
        EXPECT_EQ(g_DiagDB.EvaluationEnabled(), diag.EvaluationEnabled());
        EXPECT_EQ(g_Peripheral.Light().GetAutoDimStart(), light.GetAutoDimStart());
        EXPECT_EQ(g_Peripheral.Light().GetAutoDimStop(), light.GetAutoDimStop());
        EXPECT_EQ(g_Peripheral.Light().GetHighTemperature(), light.GetHighTemperature());
        EXPECT_EQ(g_Peripheral.IOManager().GetEntry(0)->nodeId, io.GetEntry(0)->nodeId);
        EXPECT_EQ(g_Peripheral.IOManager().GetEntry(0)->outputs[4], io.GetEntry(0)->outputs[4]);
        EXPECT_EQ(stdName, g_Peripheral.Clock().StandardTimeName());
        EXPECT_EQ(ntpSec, g_Peripheral.Clock().SntpSecondary());
        EXPECT_EQ(reload, g_Peripheral.Clock().Sntp().GetPollReload());
        EXPECT_EQ(zone, g_Peripheral.Clock().GetTimeZoneOffset());
        EXPECT_EQ(sync, g_SystemManager.GetSyncMode());
        EXPECT_EQ(g_Log.MaxLogSize() > 0, true);
        // Passwords stay out of the log.
        EXPECT_EQ(Log().find(net.authPassword), std::string::npos);
    }
}

// The written lines of an element (line ends dropped).
std::vector<std::string> LinesOf(const std::string& text, const std::string& element) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        std::string open = "<" + element;
        if (line.rfind(open, 0) == 0 && line.size() > open.size() && std::strchr(" />", line[open.size()]))
            lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

// For every attribute of every element table: a value unlike the factory
// one, in the form the writer prints it (escaped as in the file).
const std::map<std::string, std::map<std::string, std::string>> kSamples = {
    {"CFG",
     {{"type", "16X96TRI64.QJ.Z5"},
      {"mid", "QB20043.RBF-011"},
      {"ds", "Front &amp; &quot;back&quot;"},
      {"gamma", "1.80"},
      {"logmax", "50000"},
      {"tph", "70"},
      {"tpl", "60"},
      {"ldl", "5"},
      {"hdl", "90"},
      {"mode", "1"},
      {"rfr", "40"},
      {"bseq", "OFF"},
      {"pp", "7"},
      {"dsn", "5"},
      {"csn", "6"},
      {"acsn", "8"},
      {"mod", "8X32"},
      {"loglevel", "0x0C"},
      {"arvnk", "NTSC"},
      {"datakey", "OFF"},
      {"to", "-4"},
      {"autodimstart", "500"},
      {"autodimstop", "300"},
      {"acman", "AC &lt;1&gt;"},
      {"sync", "2"}}},
    {"ADDR",
     {{"sw", "7"},
      {"ertd", "9"},
      {"ip", "10.0.0.2"},
      {"msk", "255.0.0.0"},
      {"gtw", "10.0.0.1"},
      {"ping", "OFF"},
      {"http", "OFF"},
      {"dhcp", "sign-1"},
      {"id", "G7"},
      {"dsw", "OFF"}}},
    {"DYNDNS", {{"host", "dyn.example"}, {"user", "u1"}, {"pswrd", "p&amp;1"}, {"router", "ON"}}},
    {"DNS", {{"pri", "1.2.3.4"}, {"sec", "5.6.7.8"}}},
    {"DSC", {{"id", "G7"}, {"url", "http://127.0.0.1/d"}, {"client", "ON"}}},
    {"NTF", {{"ctrl", "OFF"}, {"data", "2"}, {"diag", "1"}, {"reset", "3"}, {"otemp", "4"}, {"comm", "5"}}},
    {"PORT", {{"type", "MODEM"}, {"num", "1"}, {"protocol", "DEBUG"}, {"baud", "9600"}, {"initstr", "AT&amp;F"}}},
    {"TIME", {{"dst", "0"}, {"zn", "-300"}, {"clk", "3"}, {"std", "EST"}}},
    {"NTP", {{"pri", "ntp1"}, {"sec", "ntp2"}, {"freq", "5"}, {"client", "ON"}}},
    {"ENET", {{"spd", "AUTO"}, {"dplx", "FULL"}}},
    {"DVI", {{"x", "-3"}, {"y", "4"}}},
    {"SCRTY", {{"user", "op"}, {"pswrd", "pw"}, {"auth", "ON"}}},
    {"STYPE", {{"ct", "TRI64"}, {"w", "10"}, {"h", "20"}, {"x", "1"}, {"y", "2"}, {"pp", "3"}}},
    {"OUT", {{"port", "2"}, {"id", "0x0004222F"}, {"mask", "0x0102030405"}}},
    {"SIGN",
     {{"ccrr", "101"},
      {"ccrg", "102"},
      {"ccrb", "103"},
      {"ccgr", "104"},
      {"ccgg", "105"},
      {"ccgb", "106"},
      {"ccbr", "107"},
      {"ccbg", "108"},
      {"ccbb", "109"},
      {"pktsize", "100"},
      {"ctech", "3"},
      {"xstart", "2"},
      {"ystart", "3"},
      {"xrows", "64"},
      {"ycols", "96"},
      {"lmult", "2"}}},
    {"LREG",
     {{"pktsize", "14"},
      {"kvorid", "0x01020304"},
      {"signmask", "0x0003"},
      {"wperline", "1600"},
      {"lperframe", "700"},
      {"wfreq", "1234567"},
      {"ah", "600"},
      {"aw", "800"},
      {"prev", "3.7"},
      {"fal", "27"}}},
    {"FACE", {{"id", "1"}, {"gamma", "1.8"}}},
    {"DD", {{"id", "1"}, {"x", "5"}, {"y", "6"}, {"h", "64"}, {"w", "96"}}},
    {"ROW", {{"id", "5"}, {"h", "9"}}},
    {"COL", {{"id", "5"}, {"w", "500"}}},
    {"QJRO",
     {{"ccrr", "201"},
      {"ccrg", "202"},
      {"ccrb", "203"},
      {"ccgr", "204"},
      {"ccgg", "205"},
      {"ccgb", "206"},
      {"ccbr", "207"},
      {"ccbg", "208"},
      {"ccbb", "209"},
      {"ilctrl", "0x1F"},
      {"ilmsk", "0x0000000100000002"},
      {"gtable", "G&amp;.BIN"}}},
    {"AV4", {{"ttable", "T.HEX"}}},
};

// Each element's table, every attribute set to its sample: the value is
// read, written back as it was given, and the written file reads back to
// the same file. An attribute added to a table needs a sample here.
TEST_F(Config, EveryTableAttributeIsWrittenAsReadAndReadsBack) {
    Write();
    const std::string factory = flashText("CONFIG.XML");
    for (const cfgxml::ElementNames& el : cfgxml::kAllElements) {
        SCOPED_TRACE(el.name);
        auto samples = kSamples.find(el.name);
        ASSERT_NE(samples, kSamples.end()) << "no samples for " << el.name;
        std::string attrs;
        for (std::size_t i = 0; i < el.count; i++) {
            auto v = samples->second.find(el.attr(i));
            ASSERT_NE(v, samples->second.end()) << "no sample for " << el.name << " " << el.attr(i);
            attrs += std::string(" ") + el.attr(i) + "=\"" + v->second + "\"";
        }
        std::string element = std::string("<") + el.name + attrs;
        std::string xml;
        if (!el.parent)
            xml = element + "></CFG>";
        else if (std::strcmp(el.parent, "CFG") == 0)
            xml = "<CFG>" + element + "/></CFG>";
        else
            xml = std::string("<CFG><") + el.parent + ">" + element + "/></" + el.parent + "></CFG>";

        ResetObjects();
        docstore::mem::reset();
        ScratchRecord<CConfig>() = CConfig();
        ScratchRecord<CCommEntry>() = CCommEntry();
        ASSERT_EQ(Read(xml), 1) << xml;
        Write();
        const std::string written = flashText("CONFIG.XML");
        std::vector<std::string> lines = LinesOf(written, el.name);
        bool found = false;
        for (const std::string& line : lines) {
            bool all = true;
            for (std::size_t i = 0; i < el.count; i++)
                all = all && line.find(std::string(" ") + el.attr(i) + "=\"" + samples->second.at(el.attr(i)) + "\"") !=
                                 std::string::npos;
            found = found || all;
        }
        EXPECT_TRUE(found) << xml << "\n" << written;
        for (std::size_t i = 0; i < el.count; i++) {
            // The modem string rides on serial port 1's entry, which the
            // factory table always holds: that port number is the sample's too.
            if (std::strcmp(el.name, "PORT") == 0 && std::strcmp(el.attr(i), "num") == 0) continue;
            std::string pair = std::string(" ") + el.attr(i) + "=\"" + samples->second.at(el.attr(i)) + "\"";
            for (const std::string& line : LinesOf(factory, el.name))
                EXPECT_EQ(line.find(pair), std::string::npos) << "the factory value:" << pair;
        }

        ResetObjects();
        docstore::mem::reset();
        ASSERT_EQ(Read(written), 1) << written;
        Write();
        EXPECT_EQ(flashText("CONFIG.XML"), written);
    }
}

}  // namespace

// A configured driver's version carries the logic revision after a dash;
// the written `mid` stops at the dash, so reading it back keeps the type.
TEST_F(Config, ModuleIdOfAConfiguredDriverReadsBackTheSameType) {
    sim::Board board;
    board.display_logic().set_revision(4);
    CDisplayDriver& drv = g_Display.Driver();
    drv.SetHooks({[](const char*) { return 1; }, nullptr});
    ASSERT_EQ(Read("<CFG mid=\"QB20145.RBF-002\"></CFG>"), 1);
    // The configuration's own record: its register block lies before the layout.
    ASSERT_TRUE(drv.Configure(nullptr, 8, 8, 24, 220, 0, 0, Cfg().SignBlock(), 0, 0));
    ASSERT_STREQ(drv.GetDisplayDriverVersion(), "QB20145.RBF-3.04");
    Write();
    std::string written = flashText("CONFIG.XML");
    EXPECT_NE(written.find("mid=\"QB20145.RBF-002\""), std::string::npos) << written;
    ResetObjects();
    ASSERT_EQ(Read(written), 1);
    EXPECT_EQ(g_Display.Driver().GetType(), 2u);
}

namespace {

// The layout a received CONFIG.XML is judged by is the one a start reads
// from it: the same module size and blocks as the reader gives, for files
// with and without their own layout and module size; the live objects and
// the record in use are not touched. A text that is not a whole CONFIG.XML
// does not read.
TEST_F(Config, LayoutProbeReadsTheLayoutAStartReadsAndLeavesTheRestAlone) {
    const std::string texts[] = {
        "<CFG/>",
        "<CFG mod=\"8X32\" logmax=\"5000\"><PORT type=\"DIRECT\" num=\"1\" protocol=\"RTD\"/></CFG>",
        "<CFG mode=\"1\" mod=\"1X1\"><KVOR><SIGN/><FACE id=\"0\"/><FACE id=\"1\"/>"
        "<DD id=\"0\" h=\"257\" w=\"255\"/><ROW id=\"0\" h=\"16\"/><COL id=\"0\" w=\"16\"/>"
        "<DD id=\"3\" h=\"2\" w=\"3\"/></KVOR><DVI x=\"5\"/></CFG>",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ResetObjects();
        const uint8_t protocol = g_Comm.GetEntry(0)->protocol;
        CConfigLayoutProbe probe;
        ASSERT_TRUE(probe.Read(text.data(), text.size()));
        EXPECT_EQ(g_Log.MaxLogSize(), kDefaultLogMax) << "live objects untouched";
        EXPECT_EQ(g_Comm.GetEntry(0)->protocol, protocol);
        EXPECT_EQ(g_Display.GetDviX(), 0);
        EXPECT_EQ(CPlrApplicationLayer::m_bUseFlashFileSystem, 0);
        ScratchRecord<CConfig>() = CConfig();  // as at start-up
        ASSERT_EQ(Read(text), 1);
        EXPECT_EQ(probe.Config().moduleRows, Cfg().moduleRows);
        EXPECT_EQ(probe.Config().moduleColumns, Cfg().moduleColumns);
        EXPECT_EQ(std::memcmp(probe.Config().SignBlock(), Cfg().SignBlock(), kSignBlockSize), 0);
    }
    CConfigLayoutProbe probe;
    for (const std::string& bad : {std::string("<CFG>"), std::string("<PL/>"), std::string("<CFG><KVOR></CFG>")})
        EXPECT_FALSE(probe.Read(bad.data(), bad.size())) << bad;
}

}  // namespace
