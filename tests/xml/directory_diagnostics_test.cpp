// DIRECTORY.XML and DIAGNOSTICS.XML.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "diagnostics/records/notifications.h"
#include "display/z5display.h"
#include "fx_api.h"
#include "fx_card.h"
#include "hw/byteorder.h"
#include "hw/display_logic.h"
#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "sim_bus.h"
#include "support/clock_monitor_double.h"
#include "support/doc_fixture.h"
#include "xml/config_layout.h"
#include "xml/diagnostics_file.h"
#include "xml/directory_file.h"

namespace {

std::string Shell(const std::string& cmd, int* status = nullptr) {
    // The assignments apply to the command that follows. UTC keeps touch and mtools agreeing on
    // wall time, /usr/sbin is added for the file system tools, and stderr is merged so a failed
    // assertion can print the tool's message.
    std::string full = "MTOOLS_SKIP_CHECK=1 TZ=UTC PATH=$PATH:/usr/sbin " + cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The raw wait status is zero only after a normal exit with code 0, so callers just compare
    // with 0; a pipe that failed to open gives -1.
    int st = p ? pclose(p) : -1;
    if (status) *status = st;
    return out;
}

// Looks on the caller's PATH first and then in /usr/sbin, the same extra directory that Shell
// adds, so a tool found here can also be run there.
bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1 || test -x /usr/sbin/" + tool).c_str()) ==
           0;
}

void AddFlash(const char* name, const char* flags, const std::string& data, uint32_t modified) {
    docstore::FlashAdd(name, flags, data.data(), data.size());
    // The stamp is written straight into the stored entry after the add, giving the listing a
    // fixed sec value to compare.
    docstore::mem::flash()[name].modified = modified;
}

// The card's directories read from a FAT image through the file system.
class FatSource : public docstore::mem::CardDirectorySource {
public:
    explicit FatSource(FX_MEDIA* media) : m_media(media) {}
    bool space(std::uint64_t* total, std::uint64_t* free) override {
        ULONG avail = 0;
        // FileX reports free space in bytes but the media total in sectors, hence the
        // multiplication by 512 for the total alone.
        if (fx_media_space_available(m_media, &avail) != FX_SUCCESS) return false;
        *total = std::uint64_t(m_media->fx_media_total_sectors) * 512;
        *free = avail;
        return true;
    }
    // Returns the index-th usable entry of a directory, or false once the index is past the end.
    // Each call walks the directory again from its first entry, so no position is kept between
    // calls. An empty directory name skips setting a local path.
    bool entry(const char* directory, int index, docstore::CardEntry* out) override {
        FX_LOCAL_PATH lp{};
        // FileX keeps a pointer to this stack object while the path is set, so it has to be
        // cleared before the function returns.
        if (directory[0] && fx_directory_local_path_set(m_media, &lp, directory) != FX_SUCCESS) return false;
        CHAR name[FX_MAX_LONG_NAME_LEN];
        UINT attr, y, mo, d, h, mi, s;
        ULONG size;
        bool found = false;
        int n = 0;
        for (UINT r = fx_directory_first_full_entry_find(m_media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
             r == FX_SUCCESS;
             r = fx_directory_next_full_entry_find(m_media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s)) {
            // Dot entries and the volume label are dropped before counting, so indexes stay
            // contiguous: in a subdirectory, index 0 is the first entry after "." and "..".
            if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || (attr & FX_VOLUME)) continue;
            if (n++ != index) continue;
            *out = docstore::CardEntry{};
            std::snprintf(out->name, sizeof out->name, "%s", name);
            out->directory = (attr & FX_DIRECTORY) != 0;
            out->size = uint32_t(size);
            out->year = int(y);
            out->month = int(mo);
            out->day = int(d);
            out->hour = int(h);
            out->minute = int(mi);
            out->second = int(s);
            found = true;
            break;
        }
        fx_directory_local_path_clear(m_media);
        return found;
    }

private:
    FX_MEDIA* m_media;
};

// Both suites are aliases of this one fixture, so they share its setup yet are reported under
// separate names. Daylight saving is switched on because the card test expects a July time an hour
// later than its plain reading.
class Docs : public DocStore {
protected:
    void SetUp() override {
        DocStore::SetUp();
        clock_double::reset();
        clock_double::set_running(false);
        g_Peripheral.Clock().EnableDaylightSavings(true);
        CPlrApplicationLayer::m_nFileSystemAvailableMemory = 0;
        CPlrApplicationLayer::m_nFileSystemDeadMemory = 0;
        docstore::mem::setFlashSpace(500000, 1000, 2000000);
    }
};
using Directory = Docs;
using Diagnostics = Docs;

}  // namespace

TEST_F(Directory, FlashOnlyListsEveryFlashFileAndTheProducedOnes) {
    AddFlash("A&B.Z5M", "", "12345", 1600000000);
    AddFlash("CONFIG.XML", "", std::string(300, 'x'), 1600000100);
    AddFlash("V.Z5M", "v", "vv", 7);
    ASSERT_EQ(g_DirectoryFile.ToFile(nullptr, 0), 1);
    // Free memory counts the dead space too: 500000 + 1000 = 501000. The ampersand must come out
    // escaped, while size still counts data bytes, 5 for "12345". The two produced files come
    // last, without size or time.
    const std::string golden =
        "<DIR mem=\"13631487\" fmem=\"501000\" dmem=\"1000\" vmem=\"3892508\" vfmem=\"2000000\">\r\n"
        "<ENT name=\"A&amp;B.Z5M\" size=\"5\" sec=\"1600000000\"/>\r\n"
        "<ENT name=\"CONFIG.XML\" size=\"300\" sec=\"1600000100\"/>\r\n"
        "<ENT name=\"V.Z5M\" size=\"2\" sec=\"7\"/>\r\n"
        "<ENT name=\"RTD.BIN\"/>\r\n"
        "<ENT name=\"DIAGDB.BIN\"/>\r\n"
        "</DIR>";
    EXPECT_EQ(flashText("DIRECTORY.XML"), golden);
    EXPECT_EQ(docstore::mem::flash()["DIRECTORY.XML"].flags, "v");
    EXPECT_WELL_FORMED(golden);
}

TEST_F(Directory, FullListingIsRefusedAndTheOldFileKept) {
    AddFlash("DIRECTORY.XML", "v", "<DIR></DIR>", 0);
    // Long names: some 300 characters a line, past the listing's million.
    for (int i = 0; i < 4000; i++) {
        char name[256];
        // Five digits, 240 letters and the extension make 249 characters, which fit the buffer;
        // 4000 lines of about 300 characters give some 1.2 million.
        std::snprintf(name, sizeof name, "%05d%s.Z5M", i, std::string(240, 'M').c_str());
        AddFlash(name, "", "x", uint32_t(i));
    }
    EXPECT_EQ(g_DirectoryFile.WriteDirectory(const_cast<char*>("DIRECTORY.XML")), 0);
    EXPECT_EQ(flashText("DIRECTORY.XML"), "<DIR></DIR>");
    // The refusal must also leave a trace in the log that names the file.
    EXPECT_NE(flashText("LOG.XML").find("DIRECTORY.XML"), std::string::npos);
}

TEST_F(Directory, CardImageMadeWithMkfsAndMcopy) {
    if (!Have("mkfs.fat") || !Have("mcopy") || !Have("mmd") || !Have("mdir") || !Have("fsck.fat"))
        GTEST_SKIP() << "mtools/dosfstools not installed";
    // mkdtemp rewrites the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/signfw_dirXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, image = dir + "/card.img";
    const unsigned long total = 65536;
    {
        std::vector<uint8_t> mbr(512);
        sim::write_mbr(mbr.data(), 63, total - 63, false);
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(mbr.data()), 512);
        // Writing one byte at the last position extends the image to its full 65536 * 512 bytes
        // without writing the gap.
        out.seekp(std::streamoff(total) * 512 - 1);
        out.put('\0');
    }
    int st = -1;
    // The size argument counts 1024-byte blocks: (65536 - 63) / 2 = 32736, leaving the odd last
    // sector unused. The offset is in sectors and matches the partition start in the boot record.
    std::string out = Shell("mkfs.fat --offset=63 -F 16 -s 2 " + image + " " + std::to_string((total - 63) / 2), &st);
    ASSERT_EQ(st, 0) << out;
    // mtools takes the partition offset in bytes, 63 * 512 = 32256.
    std::string at = "-i " + image + "@@" + std::to_string(63 * 512) + " ";
    // Creates a local file of the given size, sets its modification time and copies it in; -m
    // makes mcopy keep that time instead of stamping the current one.
    auto put = [&](const std::string& local, std::size_t size, const char* when, const std::string& target) {
        std::ofstream(dir + "/" + local, std::ios::binary) << std::string(size, 'a');
        Shell("touch -d '" + std::string(when) + "' " + dir + "/" + local);
        std::string o = Shell("mcopy -m " + at + dir + "/" + local + " \"" + target + "\"", &st);
        ASSERT_EQ(st, 0) << o;
    };
    Shell("mmd " + at + "::/MSG");
    Shell("mmd " + at + "::/MSG/DEEP");
    put("root.txt", 1234, "2021-01-15 08:00:00", "::/ROOT.TXT");
    put("a.z5m", 777, "2021-07-04 10:20:30", "::/MSG/A.Z5M");
    put("deep.z5m", 55, "2021-03-01 00:00:00", "::/MSG/DEEP/DEEP.Z5M");

    sim::ImageDisk disk;
    disk.path = image;
    FX_MEDIA media{};
    std::vector<UCHAR> cache(8192);
    ASSERT_EQ(fx_media_open(&media, "SD CARD", sim::image_disk_driver, &disk, cache.data(), cache.size()), FX_SUCCESS);
    FatSource source(&media);
    docstore::mem::setCardDirectorySource(&source);
    docstore::mem::setCardReady(true);
    AddFlash("V.Z5M", "v", "vv", 9);
    AddFlash("NV.Z5M", "", "nn", 10);

    ASSERT_EQ(g_DirectoryFile.WriteDirectory(const_cast<char*>("DIRECTORY.XML")), 1);
    std::uint64_t cardTotal = 0, cardFree = 0;
    ASSERT_TRUE(source.space(&cardTotal, &cardFree));
    // Times as seconds; July is in daylight saving.
    struct tm jan = {}, jul = {};
    // tm_year counts from 1900 and tm_mon from 0, so 121 and 6 mean July 2021.
    jan.tm_year = 121, jan.tm_mon = 0, jan.tm_mday = 15, jan.tm_hour = 8;
    jul.tm_year = 121, jul.tm_mon = 6, jul.tm_mday = 4, jul.tm_hour = 10, jul.tm_min = 20, jul.tm_sec = 30;
    // With a card ready, its totals replace the flash figures and dead memory is 0. Files one
    // directory down come before those in the root; DEEP.Z5M, two levels down, is absent, and so
    // is NV.Z5M, since of the two flash files only the one flagged "v" is listed.
    std::string expect = "<DIR mem=\"" + std::to_string(cardTotal) + "\" fmem=\"" + std::to_string(cardFree) +
                         "\" dmem=\"0\" vmem=\"3892508\" vfmem=\"2000000\">\r\n"
                         "<ENT name=\"MSG\\A.Z5M\" size=\"777\" sec=\"" +
                         std::to_string(utc_seconds(jul) + 3600) +
                         "\"/>\r\n"
                         "<ENT name=\"ROOT.TXT\" size=\"1234\" sec=\"" +
                         std::to_string(utc_seconds(jan)) +
                         "\"/>\r\n"
                         "<ENT name=\"V.Z5M\" size=\"2\" sec=\"9\"/>\r\n"
                         "<ENT name=\"RTD.BIN\"/>\r\n"
                         "<ENT name=\"DIAGDB.BIN\"/>\r\n"
                         "</DIR>";
    std::string text = flashText("DIRECTORY.XML");
    EXPECT_EQ(text, expect);
    EXPECT_EQ(cardTotal, (total - 63) / 2 * 1024);  // the size mkfs.fat was given
    EXPECT_WELL_FORMED(text);

    // mtools sees the same sizes and times.
    std::string listing = Shell("mdir " + at + "::/MSG");
    EXPECT_NE(listing.find("777 2021-07-04  10:20"), std::string::npos) << listing;
    listing = Shell("mdir " + at + "::/");
    EXPECT_NE(listing.find("1234 2021-01-15   8:00"), std::string::npos) << listing;

    // A card that cannot report its space leaves the last listing alone.
    docstore::mem::failCardSpace(true);
    EXPECT_EQ(g_DirectoryFile.WriteDirectory(const_cast<char*>("DIRECTORY.XML")), 0);
    EXPECT_EQ(flashText("DIRECTORY.XML"), text);

    // The source points at the local media, so it is detached before the media is closed and both
    // go out of scope.
    docstore::mem::setCardDirectorySource(nullptr);
    ASSERT_EQ(fx_media_close(&media), FX_SUCCESS);
    // fsck.fat expects the file system at the start of its file, so the partition is copied out
    // from sector 63, after the close has flushed it.
    Shell("dd if=" + image + " of=" + dir + "/part.img bs=512 skip=63 status=none");
    out = Shell("fsck.fat -n " + dir + "/part.img", &st);
    EXPECT_EQ(st, 0) << out;
    Shell("rm -rf " + dir);
}

TEST_F(Diagnostics, WithoutAndWithDisplayDrivers) {
    // The strobe and data words; the data word's low byte is byte 3.
    sim::ByteRegisters logic(hw::display_logic::kStrobe, 4);
    sim::bus_map(hw::display_logic::kStrobe, 4, &logic);
    docstore::mem::setBoardTemperature(38);
    docstore::mem::setMonitorVersion("MON 1.9");
    docstore::mem::env()["ETHERADD"] = "00:11:22:33:44:55";
    docstore::mem::env()["IPADD"] = "10.0.0.5";
    docstore::mem::env()["NETMASK"] = "255.255.255.0";
    g_Display.ResetSettings();
    // The identifier is split at the dash: LOGIC7 is reported as the driver version and 3 as the
    // module type.
    g_Display.Driver().SetModuleID("LOGIC7-3");
    g_Display.Driver().SetMemoryMap(2);
    CLight& light = g_Peripheral.Light();
    // The number in the report comes from the node id: 0x42002 is shown as LIGHT 2, and 0x42101
    // below as TEMP 1.
    light.nodeId = 0x42002;
    light.SetLightLevel(812);
    light.version = 4;
    light.type = 1;
    CTemperature& temp = g_Peripheral.Temperature();
    temp.nodeId = 0x42101;
    temp.SetCelsiusTemp(-3);
    // With a zero offset the reported temperature is the value just set, and -3 checks that the
    // sign survives.
    temp.SetTemperatureOffset(0);
    temp.version = 5;
    temp.type = 2;
    // A null layout gives a database without DDs, so the status element has no DD children.
    g_DiagDB.CreateDatabase(nullptr, 0, 0);

    ASSERT_EQ(g_DiagnosticsFile.WriteDiagnostics(const_cast<char*>("DIAGNOSTICS.XML")), 1);
    // The expected text is split after the net mask because the gateway line belongs there, and it
    // appears only once GIPADD is set.
    const std::string head =
        "<DIAGNOSTICS>\r\n"
        "<ENT ds=\"INTERNAL TEMPERATURE\" val=\"38\"/>\r\n"
        "<ENT ds=\"DISPLAY DRIVER VERSION\" val=\"LOGIC7\"/>\r\n"
        "<ENT ds=\"BOOTLOADER VERSION\" val=\"MON 1.9\"/>\r\n"
        "<ENT ds=\"MAC ADDRESS\" val=\"00:11:22:33:44:55\"/>\r\n"
        "<ENT ds=\"LIGHT 2\" val=\"812\"/>\r\n"
        "<ENT ds=\"TEMP 1\" val=\"-3\"/>\r\n"
        "<ENT ds=\"LIGHT VERSION 2\" val=\"4\"/>\r\n"
        "<ENT ds=\"TEMP VERSION 1\" val=\"5\"/>\r\n"
        "<ENT ds=\"LIGHT TYPE 2\" val=\"1\"/>\r\n"
        "<ENT ds=\"TEMP TYPE 1\" val=\"2\"/>\r\n"
        "<ENT ds=\"MODULE TYPE\" val=\"3\"/>\r\n"
        "<ENT ds=\"IP ADDRESS\" val=\"10.0.0.5\"/>\r\n"
        "<ENT ds=\"NET MASK\" val=\"255.255.255.0\"/>\r\n";
    const std::string tail =
        "<ENT ds=\"REFRESH RATE\" val=\"120\"/>\r\n"
        "<ENT ds=\"DETECTED CLK\" val=\"1\"/>\r\n"
        "<ENT ds=\"MEMORY MAP\" val=\"2\"/>\r\n";
    std::string none = head + tail +
                       "<ENT ds=\"DVI SIGNAL\" val=\"NOT PRESENT\"/>\r\n"
                       "<ENT ds=\"ENCLOSURE\" val=\"CLOSED\"/>\r\n"
                       "<ENT ds=\"DD COMM STATUS\" val=\"0\">\r\n"
                       "</ENT>\r\n"
                       "</DIAGNOSTICS>";
    EXPECT_EQ(flashText("DIAGNOSTICS.XML"), none);
    EXPECT_EQ(docstore::mem::flash()["DIAGNOSTICS.XML"].flags, "v");
    EXPECT_WELL_FORMED(none);

    docstore::mem::env()["GIPADD"] = "10.0.0.1";
    // This bit in the data word's low byte turns the DVI line from NOT PRESENT to PRESENT.
    logic.bytes()[3] = 0x10;
    g_Peripheral.IOBoard().SetEnclosureOpen(true);
    // Two faces of one DD each; the first answered its last pass in full.
    unsigned char layout[layout::kSignBlockSize] = {};
    // Layout fields are stored big-endian, so they are written through the byte-order helper.
    bo::put_be16(layout, layout::kSignFaceCount, 2);
    bo::put_be16(layout, layout::kSignDdCount, 1);
    g_DiagDB.CreateDatabase(layout, 16, 16);
    // The index runs on across faces: with one DD per face, 0 is face 0 and 1 is face 1. The flags
    // become comstat and sendstat.
    g_DiagDB.SetCommErr(0, true, true);
    g_DiagDB.SetCommErr(1, false, false);
    ASSERT_EQ(g_DiagnosticsFile.WriteDiagnostics(const_cast<char*>("DIAGNOSTICS.XML")), 1);
    std::string two = head + "<ENT ds=\"GATEWAY ADDRESS\" val=\"10.0.0.1\"/>\r\n" + tail +
                      "<ENT ds=\"DVI SIGNAL\" val=\"PRESENT\"/>\r\n"
                      "<ENT ds=\"ENCLOSURE\" val=\"OPEN\"/>\r\n"
                      "<ENT ds=\"DD COMM STATUS\" val=\"1\">\r\n"
                      "<DD face=\"0\" sign=\"0\" addr=\"0\" comstat=\"1\" sendstat=\"1\"/>\r\n"
                      "<DD face=\"1\" sign=\"0\" addr=\"0\" comstat=\"0\" sendstat=\"0\"/>\r\n"
                      "</ENT>\r\n"
                      "</DIAGNOSTICS>";
    EXPECT_EQ(flashText("DIAGNOSTICS.XML"), two);
    EXPECT_WELL_FORMED(two);

    // When the store refuses the new file, the writer has to return 0.
    docstore::mem::failAddOf("DIAGNOSTICS.XML");
    EXPECT_EQ(g_DiagnosticsFile.WriteDiagnostics(const_cast<char*>("DIAGNOSTICS.XML")), 0);
    // The database and the enclosure state live in globals, so they are put back for later tests.
    // The bus reset drops the mapping to the local register block before that block is destroyed.
    g_DiagDB.CreateDatabase(nullptr, 0, 0);
    g_Peripheral.IOBoard().SetEnclosureOpen(false);
    sim::bus_reset();
}
