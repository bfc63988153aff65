// STATUS.XML and SYSTEM.XML.
#include "display/z5display.h"
#include "net/tcp_timeout.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "support/clock_monitor_double.h"
#include "support/doc_fixture.h"
#include "xml/config_file.h"
#include "xml/status_file.h"
#include "xml/system_file.h"

namespace {

// Puts the global sign, clock, light and network objects into one known state before every test,
// because they outlive a test and the golden texts print them.
class Documents : public DocStore {
protected:
    void SetUp() override {
        // The base fixture goes first, as the lines below set up the stores and managers on top of
        // it.
        DocStore::SetUp();
        clock_double::reset();
        clock_double::set_running(false);
        struct tm t = {};
        // Noon on 10 January 2026 is local time. At -300 minutes from UTC it is 17:00 UTC, which
        // is the sec="1768064400" of the golden status text.
        t.tm_year = 126;
        t.tm_mon = 0;  // January: no daylight saving
        t.tm_mday = 10;
        t.tm_hour = 12;
        clock_double::set_time(t);
        CClock& c = g_Peripheral.Clock();
        c.SetTimeZoneOffset(-300);
        c.EnableDaylightSavings(true);

        g_Display.ResetSettings();
        g_Display.SetSignSize(64, 192);
        g_Display.SetCurrentMessage("NEWS.Z5M", 42);
        g_Display.SetFrameCounter(3);
        g_ConfigFile.Config().colourClass = 7;
        g_ConfigFile.Config().bitsPerPixel = 24;
        g_StatusFile.Config() = CConfig();
        std::snprintf(g_StatusFile.Config().signName, sizeof g_StatusFile.Config().signName, "%s", "Main & Side");
        // Automatic at 80 % (a bus level of 320) in a range from 21 %: 75 % of it.
        g_Peripheral.Light() = CLight();
        // (80 - 21) / (100 - 21) is 59 / 79, or 74.7 %, which rounds to the dim="75" of the status
        // file, while adim keeps the 80.
        g_Peripheral.Light().SetMinBrightness(21);
        // Bytes 2 and 3 hold the level with the high byte first: 0x01 and 0x40 make 320, and four
        // steps are one percent.
        uint8_t level[5] = {0, 0, 0x01, 0x40, 0};
        g_Peripheral.Light().Set(level);
        g_Peripheral.Light().SetMode(true, 0, false);
        g_Peripheral.Temperature().SetCelsiusTemp(33);  // 31 with the offset
        g_Peripheral.Temperature().SetTemperatureOffset(-2);
        g_Enet.SetAuthentication(false);
        // These figures are static and are kept between writes. Zeroing them makes the first
        // status of a test show the space set below and not that of the test before.
        CPlrApplicationLayer::m_nFileSystemAvailableMemory = 0;
        CPlrApplicationLayer::m_nFileSystemDeadMemory = 0;
        // The first two figures are added up in the status: 1000000 and 20000 give fmem="1020000",
        // and the 20000 appears again as dmem. The third is vfmem.
        docstore::mem::setFlashSpace(1000000, 20000, 3000000);
        g_ScheduleManager.StopSchedule();
        CSystemFile::StoredForm(0);
    }
};

using Status = Documents;
using System = Documents;

}  // namespace

TEST_F(Status, GoldenTextWithoutTheCard) {
    CStype s;
    // Class 1 with 4 bits gives the word MONO16 in STYPE. The main sign keeps class 7 with 24 bits
    // and so prints RGB16M.
    s.colourClass = 1;
    s.bits = 4;
    s.h = 64;
    s.w = 96;
    s.x = 96;
    s.pp = 6;
    g_Display.Sections().AddEntry(&s);
    ASSERT_EQ(g_StatusFile.ToFile(nullptr, 0), 1);
    const std::string golden =
        "<STATUS mem=\"13631487\" fmem=\"1020000\" dmem=\"20000\" vmem=\"3892508\" vfmem=\"3000000\" "
        "vr=\"QB20139-3.2.6\" temp=\"31\" to=\"-2\" dim=\"75\" adim=\"80\" dm=\"1\" type=\"64X192RGB16M.UZ.Z5\" "
        "ms=\"NEWS.Z5M\" id=\"42\" fr=\"3\" sch=\"\" ds=\"Main &amp; Side\" logsz=\"0\" auth=\"OFF\">\r\n"
        "<STYPE ct=\"MONO16\" h=\"64\" w=\"96\" x=\"96\" y=\"0\" pp=\"6\"/>\r\n"
        "<TIME sec=\"1768064400\" zn=\"-300\" dst=\"1\" dsta=\"0\" clk=\"1\" dclk=\"1\"/>\r\n"
        "</STATUS>\r\n";
    EXPECT_EQ(flashText("STATUS.XML"), golden);
    // The flag "v" marks the status as volatile, unlike SYSTEM.XML, which is added without flags.
    EXPECT_EQ(docstore::mem::flash()["STATUS.XML"].flags, "v");
    EXPECT_WELL_FORMED(golden);

    // The flash figures are refreshed only when flash changed.
    docstore::mem::flash().erase("STATUS.XML");
    ASSERT_EQ(g_StatusFile.WriteStatus(const_cast<char*>("STATUS.XML")), 1);
    EXPECT_NE(flashText("STATUS.XML").find(" fmem=\"1020000\" dmem=\"20000\""), std::string::npos);
    docstore::mem::failAddOf("STATUS.XML");
    // With the add failing, the error has to reach the caller as 0.
    EXPECT_EQ(g_StatusFile.WriteStatus(const_cast<char*>("STATUS.XML")), 0);
}

// Without a reading (never had one, or the sensor went away) temp is the
// sensor's no-reading value whatever the offset; a reading comes back with it.
TEST_F(Status, TemperatureWithoutAReadingIsTheNoReadingValue) {
    // A reference, so the cases change the peripheral's own sensor, even where one assigns a fresh
    // object to it.
    CTemperature& t = g_Peripheral.Temperature();
    struct Case {
        const char* what;
        std::function<void()> set;
        const char* attributes;
    } cases[] = {
        {"never read", [&] { t = CTemperature(); }, " temp=\"-127\" to=\"0\" "},
        {"never read, offset", [&] { t.SetTemperatureOffset(-2); }, " temp=\"-127\" to=\"-2\" "},
        {"a reading", [&] { t.SetCelsiusTemp(20); }, " temp=\"18\" to=\"-2\" "},
        {"the sensor gone",  // a poll period without its frames
         [&] {
             t.UpdateConnectionStatus();
             t.UpdateConnectionStatus();
         },
         " temp=\"-127\" to=\"-2\" "},
    };
    // The cases build on each other and must keep their order: the offset of -2 set in the second
    // still applies in the third, where 20 gives 18, and in the fourth.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        ASSERT_EQ(g_StatusFile.ToFile(nullptr, 0), 1);
        std::string text = flashText("STATUS.XML");
        EXPECT_NE(text.find(c.attributes), std::string::npos) << text;
    }
}

TEST_F(Status, CardFiguresAboveTwoGigabytesAndFamilies) {
    docstore::mem::setCardReady(true);
    // Both sizes are above 2147483647, so a signed 32-bit number anywhere on the way would print
    // them wrongly.
    docstore::mem::setCardSpace(2500000000ull, 2400000000ull);
    g_Display.SetFamily(1);
    g_ConfigFile.Config().bitsPerPixel = 8;
    ASSERT_EQ(g_StatusFile.ToFile(nullptr, 0), 1);
    std::string text = flashText("STATUS.XML");
    EXPECT_NE(text.find("<STATUS mem=\"2500000000\" fmem=\"2400000000\" dmem=\"0\" "), std::string::npos) << text;
    // The colour class is still 7 from the setup, yet 8 bits give TRI256: at this depth the class
    // does not choose the word.
    EXPECT_NE(text.find(" type=\"64X192TRI256.QJ.Z5\""), std::string::npos);
    EXPECT_EQ(CPlrApplicationLayer::m_nFileSystemAvailableMemory, 2400000000ull);

    // A card that cannot report its space: no mem, the figures kept.
    docstore::mem::failCardSpace(true);
    g_Display.SetFamily(0);
    ASSERT_EQ(g_StatusFile.ToFile(nullptr, 0), 1);
    text = flashText("STATUS.XML");
    // rfind with position 0 tests the start of the text. fmem follows STATUS directly, so mem is
    // missing and not written as 0.
    EXPECT_EQ(text.rfind("<STATUS fmem=\"2400000000\" dmem=\"0\" ", 0), 0u) << text;
    EXPECT_NE(text.find(".YVK.Z5\""), std::string::npos);
}

TEST(StatusKeywords, ColourTable) {
    struct {
        uint8_t cls, bits;
        const char* word;
    } cases[] = {{1, 1, "MONO1"},   {3, 2, "TRI3"},    {7, 3, "RGB8"},   {1, 4, "MONO16"},
                 {3, 4, "TRI64"},   {1, 6, "MONO64"},  {3, 8, "TRI256"}, {7, 16, "RGB64K"},
                 {7, 24, "RGB16M"}, {7, 15, "RGB32K"}, {7, 0, "RGB32K"}};
    // At 4 bits the class decides between MONO16 and TRI64, and a depth of 0 falls back to RGB32K.
    // The cast makes the message print the depth as a number, not as a character.
    for (auto& c : cases) EXPECT_STREQ(StatusColourKeyword(c.cls, c.bits), c.word) << int(c.bits);
}

TEST_F(System, GoldenTextAndTheStoredDisplayModes) {
    g_Peripheral.Light().SetMode(false, 60, true);
    g_Display.SetMode(2, 7, 3);
    // The configured DHCP host name is written, not the last lease's.
    std::snprintf(g_Enet.hostName, sizeof g_Enet.hostName, "%s", "sign<1>");
    std::snprintf(g_Enet.leaseHostName, sizeof g_Enet.leaseHostName, "%s", "lease");
    uint8_t ip[4] = {10, 0, 0, 5};
    g_Enet.SetIPAddress(ip);
    g_Enet.SetDnsAddress("10.0.0.1", 0);
    g_Enet.SetRenewTimeStamp(-5);
    // The schedule's file must exist before RunSchedule, or no name would be running for the SCH
    // line.
    PutFlash("RUN.Z5S", "<SCH></SCH>");
    g_ScheduleManager.RunSchedule("RUN.Z5S");
    ASSERT_EQ(g_SystemFile.WriteSystem(const_cast<char*>("SYSTEM.XML")), 1);
    const std::string golden =
        "<SYS>\r\n"
        "<DIM mod=\"0\" val=\"60\"/>\r\n"
        "<DSP mod=\"2\" tp=\"7\" src=\"3\"/>\r\n"
        "<SCH name=\"RUN.Z5S\"/>\r\n"
        "<ADDR dhcp=\"sign&lt;1&gt;\" ip=\"10.0.0.5\" pri=\"10.0.0.1\" rtime=\"-5\"/>\r\n"
        "</SYS>";
    EXPECT_EQ(flashText("SYSTEM.XML"), golden);
    EXPECT_EQ(docstore::mem::flash()["SYSTEM.XML"].flags, "");
    // The network object is global, so the names are cleared to keep them out of later tests.
    g_Enet.hostName[0] = g_Enet.leaseHostName[0] = 0;
    EXPECT_WELL_FORMED(golden);

    // Mode 9 is stored as 4, and 3, 5 and 10 as 0, while 1 and 4 are stored unchanged. Storing 4
    // again gives 4, so repeated restarts do not move it.
    struct {
        uint8_t mode, stored;
    } cases[] = {{9, 4}, {3, 0}, {5, 0}, {10, 0}, {4, 4}, {1, 1}};
    for (auto& c : cases) {
        g_Display.SetMode(c.mode, 0, 0);
        ASSERT_EQ(g_SystemFile.ToFile(nullptr, 0), 1);
        std::string expect = "<DSP mod=\"" + std::to_string(c.stored) + "\" ";
        EXPECT_NE(flashText("SYSTEM.XML").find(expect), std::string::npos) << int(c.mode);
    }

    // The address test leaves the file byte for byte as it was.
    std::string before = flashText("SYSTEM.XML");
    g_Display.SetMode(6, 1, 0);
    // The light is changed as well, so that a write made in spite of the address test would show
    // in the text.
    g_Peripheral.Light().SetMode(true, 10, 0);
    EXPECT_EQ(g_SystemFile.WriteSystem(const_cast<char*>("SYSTEM.XML")), 1);
    EXPECT_EQ(flashText("SYSTEM.XML"), before);

    // With the card the file is replaced there.
    g_Display.SetMode(0, 0, 0);
    docstore::mem::setCardReady(true);
    ASSERT_EQ(g_SystemFile.WriteSystem(const_cast<char*>("SYSTEM.XML")), 1);
    // Automatic mode stores the brightness the light gives.
    EXPECT_EQ(docstore::mem::card()["SYSTEM.XML"].rfind("<SYS>\r\n<DIM mod=\"1\" val=\"80\"/>", 0), 0u);
}

TEST_F(System, ReaderRestoresStateAndRunsItsSchedule) {
    // A starting value unlike the expected one, so that the 3000 below must come from
    // timeout="30", which is multiplied by 100.
    server_thread_set_tcp_timeout(9000);
    PutFlash("DAY.Z5S", "<SCH><ENT own=\"0\"><ALW/><STB/></ENT></SCH>");
    PutFlash("SYSTEM.XML",
             "<SYS>\r\n"
             "<DIM mod=\"1\" val=\"55\"/>\r\n"
             "<DSP mod=\"7\" tp=\"2\" src=\"4\"/>\r\n"
             "<SCH name=\"DAY.Z5S\"/>\r\n"
             "<ADDR dhcp=\"lease-host\" ip=\"192.168.1.20\" pri=\"192.168.1.1\" rtime=\"1234\" timeout=\"30\"/>\r\n"
             "</SYS>");
    CSystemFile sys;
    ASSERT_EQ(sys.FromFile(nullptr), 1);
    // Automatic: the light gives the brightness, not the stored value.
    EXPECT_EQ(g_Peripheral.Light().GetMode(), 1);
    EXPECT_EQ(g_Peripheral.Light().GetSignBrightness(), 80);
    EXPECT_EQ(g_Display.GetMode(), 7);
    EXPECT_EQ(g_Display.GetModeParameter(), 2);
    EXPECT_EQ(g_Display.GetModeSource(), 4);
    EXPECT_EQ(CSystemFile::StoredDisplayMode(), 7);
    EXPECT_EQ(g_Enet.lastLeasedAddress[0], 192);
    EXPECT_EQ(g_Enet.lastLeasedAddress[3], 20);
    EXPECT_STREQ(g_Enet.GetDnsAddress(nullptr, 0), "192.168.1.1");
    EXPECT_EQ(g_Enet.GetRenewTimeStamp(), 1234);
    // The dhcp text is read into the lease name, although the writer takes it from the configured
    // host name.
    EXPECT_STREQ(g_Enet.leaseHostName, "lease-host");
    EXPECT_EQ(server_thread_get_tcp_timeout(), 3000u);
    EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "DAY.Z5S");
    EXPECT_EQ(g_ScheduleManager.Schedule().GetSize(), 1);

    // val before mod applies the value with the mode so far; a transient
    // display mode comes back as 0; timeout 20 changes nothing; long texts are cut.
    std::string longName(200, 'N');
    PutFlash("SYSTEM.XML", "<SYS><DIM val=\"30\" mod=\"0\"/><DSP mod=\"10\"/><ADDR timeout=\"20\" dhcp=\"" +
                               std::string(80, 'h') + "\"/><SCH name=\"" + longName + "\"/></SYS>");
    CSystemFile again;
    ASSERT_EQ(again.FromFile(nullptr), 1);
    // Mode 1 is left from the first file. val="30" is applied under it, and the mod="0" that
    // follows does not switch the light to manual.
    EXPECT_EQ(g_Peripheral.Light().GetMode(), 1);
    EXPECT_EQ(g_Peripheral.Light().GetSignBrightness(), 80);
    EXPECT_EQ(g_Display.GetMode(), 0);
    EXPECT_EQ(server_thread_get_tcp_timeout(), 3000u);
    // The 80 letters are cut to 49 and the 200 of the schedule name to 110.
    EXPECT_EQ(std::string(g_Enet.leaseHostName), std::string(49, 'h'));
    EXPECT_EQ(std::string(again.ScheduleName()), std::string(110, 'N'));

    PutFlash("SYSTEM.XML", "<SYS><ADDR timeout=\"99999999999\"/></SYS>");
    CSystemFile big;
    ASSERT_EQ(big.FromFile(nullptr), 1);
    // The value times 100 would overflow 32 bits, so it stops at the largest multiple of 100 that
    // fits, 4294967200.
    EXPECT_EQ(server_thread_get_tcp_timeout(), UINT32_MAX / 100 * 100);
}

TEST_F(System, WriteThenReadKeepsTheState) {
    // A manual level comes back as it was, restart after restart.
    g_Peripheral.Light().SetMode(false, 45, true);
    g_Display.SetMode(9, 1, 2);
    ASSERT_EQ(g_SystemFile.WriteSystem(const_cast<char*>("SYSTEM.XML")), 1);
    // Light and display are changed after the write, so what is checked below can only have come
    // from the file.
    g_Peripheral.Light().SetMode(true, 0, false);
    g_Display.SetMode(0, 0, 0);
    // Reading and writing are repeated because a rounding error in the brightness would add up
    // from restart to restart.
    for (int restart = 0; restart < 3; restart++) {
        CSystemFile sys;
        ASSERT_EQ(sys.FromFile(nullptr), 1);
        ASSERT_EQ(g_SystemFile.WriteSystem(const_cast<char*>("SYSTEM.XML")), 1);
    }
    EXPECT_EQ(g_Peripheral.Light().GetMode(), 0);
    EXPECT_EQ(g_Peripheral.Light().GetSignBrightness(), 45);
    EXPECT_EQ(g_Display.GetMode(), 4);
    EXPECT_EQ(g_Display.GetModeParameter(), 1);
    EXPECT_EQ(g_Display.GetModeSource(), 2);
}

// The running schedule's name, cut to its field or holding tabs and line
// ends, is written as the manager holds it, in a file that reads again.
TEST_F(System, ScheduleNameIsWrittenBackAsTheManagerHoldsIt) {
    auto cases = CutCases(CScheduleManager::kNameMax);
    // These are bare characters, unlike in the playlist tests, because the name goes straight to
    // the manager and not through XML.
    cases.push_back({"A\tB\nC\r.Z5S", "A\tB\nC\r.Z5S"});
    for (const auto& [value, kept] : cases) {
        SCOPED_TRACE(value);
        PutFlash(value.c_str(), "<SCH></SCH>");  // a schedule runs only when its file reads
        ASSERT_EQ(g_ScheduleManager.RunSchedule(value.c_str()), 1);
        EXPECT_EQ(std::string(g_ScheduleManager.GetRunningSchedule()), kept);
        ASSERT_EQ(g_SystemFile.WriteSystem(const_cast<char*>("SYSTEM.XML")), 1);
        std::string written = flashText("SYSTEM.XML");
        std::vector<std::string> got;
        ASSERT_TRUE(AttrValues(written, "SCH", "name", &got)) << written;
        EXPECT_EQ(got, std::vector<std::string>{kept});
        CSystemFile sys;
        ASSERT_EQ(sys.FromFile(nullptr), 1);
        EXPECT_EQ(std::string(sys.ScheduleName()), kept);
    }
}

// A damaged SYSTEM.XML that puts the sign into the address test before its
// error is replaced all the same; the address test is stored as mode 0.
TEST_F(System, DamagedFileIsRepairedEvenInTheAddressTest) {
    // The damage takes several forms: a tag cut off at the end, a closing tag without its opening
    // one, stray bytes, the same kind of cut on the card, and no file at all.
    struct {
        const char* text;  // null: no file
        bool card;
    } cases[] = {
        {"<SYS><DSP mod=\"6\" tp=\"1\"/><DIM mod=\"1\" val=\"40\"/><SCH", false},
        {"<SYS><DSP mod=\"6\"/></DSP></SYS>", false},
        {"<SYS><DSP mod=\"6\"/>\x01\x02\xFF</SYS>", false},
        {"<SYS><DIM mod=\"1\" val=\"40\"/><DSP mod=\"6\"/><ADDR ip=\"1.2.3.4\"", true},
        {nullptr, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // The reset comes first in each round, as the card state and the files are set up again
        // after it.
        docstore::mem::reset();
        docstore::mem::setCardReady(c.card);
        g_Display.SetMode(6, 1, 0);
        // 40 % whether a file's automatic dimming is applied or not (a bus level of 158).
        g_Peripheral.Light() = CLight();
        // 158 / 4 is 39.5, which rounds to 40, the same as the manual level set below.
        uint8_t level[5] = {0, 0, 0, 158, 0};
        g_Peripheral.Light().Set(level);
        g_Peripheral.Light().SetMode(false, 40, true);
        if (c.text && c.card) docstore::mem::card()["SYSTEM.XML"] = c.text;
        if (c.text && !c.card) PutFlash("SYSTEM.XML", c.text);
        CSystemFile sys;
        // The reading reports failure even though it has written a replacement, so a 0 does not
        // mean that the file is still damaged.
        EXPECT_EQ(sys.FromFile(nullptr), 0);
        // The sign itself stays in the address test. Just the stored mode becomes 0, so a restart
        // does not bring the test back.
        EXPECT_EQ(g_Display.GetMode(), 6);
        std::string written = c.card ? docstore::mem::card()["SYSTEM.XML"] : flashText("SYSTEM.XML");
        std::vector<std::string> mode, val;
        ASSERT_TRUE(AttrValues(written, "DSP", "mod", &mode)) << written;
        ASSERT_TRUE(AttrValues(written, "DIM", "val", &val)) << written;
        EXPECT_WELL_FORMED(written);
        EXPECT_EQ(mode, std::vector<std::string>{"0"});
        EXPECT_EQ(val, std::vector<std::string>{"40"});
        CSystemFile again;
        EXPECT_EQ(again.FromFile(nullptr), 1);
    }

    // A good file that sets the address test is read and left as it is, and
    // writing in the address test still leaves it.
    docstore::mem::reset();
    const std::string good = "<SYS><DSP mod=\"6\"/></SYS>";
    PutFlash("SYSTEM.XML", good);
    CSystemFile sys;
    EXPECT_EQ(sys.FromFile(nullptr), 1);
    EXPECT_EQ(g_Display.GetMode(), 6);
    EXPECT_EQ(sys.WriteSystem(const_cast<char*>("SYSTEM.XML")), 1);
    // The global object did not read this file, and it leaves it alone as well: the rule depends
    // on the display mode, not on which object writes.
    EXPECT_EQ(g_SystemFile.WriteSystem(const_cast<char*>("SYSTEM.XML")), 1);
    EXPECT_EQ(flashText("SYSTEM.XML"), good);
}
