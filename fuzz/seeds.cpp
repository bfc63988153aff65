// Writes the fuzz targets' seed corpora and the XML targets' dictionaries
// from the project's own writers: fuzz_seeds DIR makes DIR/<target>/ with a
// few seeds each, and DIR/<target>.dict for the documents.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "comms/check_exe.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "diagnostics/security/rsa_security.h"
#include "display/internal_fonts.h"
#include "display/z5display.h"
#include "hw/byteorder.h"
#include "hw/monitor.h"
#include "peripherals/peripheral.h"
#include "platform/base64.h"
#include "platform/monitor.h"
#include "platform/tfs_compression.h"
#include "sim_can.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/board.h"
#include "support/card.h"
#include "support/diag_layout.h"
#include "support/doc_store_memory.h"
#include "support/elf_image.h"
#include "support/scratch.h"
#include "xml/config_file.h"
#include "xml/doc_store.h"
#include "xml/schedule_tables.h"
#include "xml/system_file.h"

namespace fs = std::filesystem;

namespace {

// Root of the whole output. main sets it before the first seed function runs, and Save and the
// dictionary writers build their paths on it.
fs::path g_out;

// Makes the target's folder on demand and replaces a file of the same name. Binary mode matters,
// as many seeds hold bare carriage returns and zero bytes. The length comes from the string, so a
// caller whose literal contains a zero must build the string with an explicit size or the s
// suffix.
void Save(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(g_out / target);
    std::ofstream(g_out / target / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

using fuzzboard::FlashText;

void Put(const char* name, const std::string& text) { docstore::FlashAdd(name, "", text.data(), text.size()); }

// Element and attribute names the documents hold, and the markup the
// reader's parser knows, as libFuzzer dictionary entries.
void SaveDictionary(const std::string& target, const std::vector<std::string>& texts) {
    // A set, so a name found in several documents is written once and the order doesn't depend on
    // the order of the texts.
    std::set<std::string> words = {"<?xml version=\"1.0\"?>",
                                   "<!DOCTYPE",
                                   "<!ENTITY",
                                   "<![CDATA[",
                                   "]]>",
                                   "<!--",
                                   "-->",
                                   "&amp;",
                                   "&lt;",
                                   "&quot;",
                                   "&#x",
                                   "&#",
                                   "/>",
                                   "\r\n",
                                   "=\""};
    for (const std::string& t : texts) {
        for (std::size_t i = 0; i < t.size(); i++) {
            // Reads the letters, digits and underscores from p on. The result is empty when p is
            // at punctuation or at the end of the text, and callers use that to skip comments and
            // declarations.
            auto name_at = [&](std::size_t p) {
                std::size_t e = p;
                while (e < t.size() && (std::isalnum(static_cast<unsigned char>(t[e])) || t[e] == '_')) e++;
                return t.substr(p, e - p);
            };
            if (t[i] == '<') {
                // An opening and a closing tag lead to the same pair of entries: PORT seen either
                // way gives the start of its opening tag, left open for attributes, and its whole
                // closing tag.
                std::string n = name_at(i + (i + 1 < t.size() && t[i + 1] == '/' ? 2 : 1));
                if (!n.empty()) words.insert("<" + n), words.insert("</" + n + ">");
            } else if (t[i] == ' ' && i + 1 < t.size()) {
                // A word after a space counts as an attribute only if an equals sign follows at
                // once. In the ds text "Main &amp; Side", the word Side is followed by a space and
                // is dropped.
                std::string n = name_at(i + 1);
                if (!n.empty() && i + 1 + n.size() < t.size() && t[i + 1 + n.size()] == '=')
                    words.insert(" " + n + "=\"");
            }
        }
    }
    // The dictionary lies beside the target's folder, not in it. This call makes no folder, so a
    // Save for the target has to come first, as it does in the callers.
    std::ofstream out(g_out / (target + ".dict"));
    for (const std::string& w : words) {
        out << '"';
        for (unsigned char c : w) {
            // libFuzzer's dictionary syntax wants quotes and backslashes escaped and other
            // unprintable bytes in hex, so a line end comes out as \x0D\x0A.
            if (c == '"' || c == '\\')
                out << '\\' << c;
            else if (c < 32 || c > 126) {
                // Room for the backslash, the x, two digits and the closing zero.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out << hex;
            } else
                out << c;
        }
        out << "\"\n";
    }
}

// A document read and written again: the writer's text, empty when the
// reader refused it.
std::string Rewritten(const char* name, const std::string& text, int (*read)(), void (*write)()) {
    // Starts from empty documents so that nothing from the sample before shows up in this one's
    // written text.
    fuzzboard::ResetDocuments();
    Put(name, text);
    // A reader reports success with 1. A refusal is told on stderr and gives an empty text, which
    // the caller still saves, so the run goes on.
    if (read() != 1) {
        std::fprintf(stderr, "fuzz_seeds: %s sample refused\n", name);
        return {};
    }
    write();
    return FlashText(name);
}

// These two wrappers give Rewritten plain function pointers without arguments. The null name
// stands for CONFIG.XML, the same name the callers pass to Rewritten for storing and fetching the
// text.
int ReadConfig() { return g_ConfigFile.FromFile(nullptr); }
void WriteConfig() { g_ConfigFile.ToFile(nullptr, 0); }

// Saves hand-written configurations and the writer's own version of each, so the corpus holds both
// the loose form a person might send and the exact form the sign stores.
void ConfigSeeds() {
    fuzzboard::ResetDocuments();
    g_ConfigFile.FromFile(nullptr);  // absent: the factory configuration is written
    std::string factory = FlashText("CONFIG.XML");
    // ROW 1 stands before ROW 0, and FACE appears both without an id and with id 16, so this
    // sample holds elements out of order and with attributes left out. The two bytes C3 A9 are one
    // UTF-8 character.
    const std::string layout =
        "<CFG ds=\"Main &amp; Side \xC3\xA9\" gamma=\"1.8\"><KVOR><SIGN xrows=\"64\" ycols=\"96\"/>"
        "<FACE gamma=\"1.8\"/><FACE gamma=\"2.4\"/><ROW id=\"1\" h=\"9\"/><DD id=\"0\" x=\"1\" y=\"2\" h=\"64\" "
        "w=\"96\"/><ROW id=\"0\" h=\"32\"/><COL id=\"31\" w=\"500\"/><FACE id=\"16\"/><DD id=\"18\" h=\"5\"/>"
        "<LREG kvorid=\"0x01020304\" wfreq=\"1234567\" prev=\"3.7\"/></KVOR><QJRO ilmsk=\"0x0000000100000002\" "
        "ilctrl=\"0x1F\" gtable=\"G.BIN\"/><AV4 ttable=\"T.HEX\"/></CFG>";
    const std::string attributes =
        "<CFG to=\"-4\" logmax=\"50000\" loglevel=\"0x0C\" mode=\"1\" tph=\"70\" tpl=\"60\" ldl=\"5\" hdl=\"90\" "
        "autodimstart=\"1\" bseq=\"OFF\" datakey=\"OFF\" sync=\"257\" mod=\"8X32\" mid=\"QB20043.RBF-011\">"
        "<PORT type=\"DIRECT\" num=\"1\" protocol=\"DEBUG\" baud=\"9600\" initstr=\"ATZ\"/>"
        "<PORT type=\"TCPIP\" num=\"3001\" protocol=\"DQ\"/>"
        "<TIME dst=\"0\" zn=\"-300\" std=\"EST\" clk=\"3\"/><NTP pri=\"a.b\" freq=\"0\" client=\"ON\"/>"
        "<ADDR sw=\"7\" ertd=\"9\" ping=\"OFF\" dsw=\"OFF\" id=\"G1\"/><DSC id=\"G2\" url=\"u\" client=\"ON\"/>"
        "<ENET spd=\"1000\" dplx=\"FULL\"/><DVI x=\"-3\" y=\"4\"/><SCRTY user=\"u\" pswrd=\"p\" auth=\"ON\"/>"
        "<NTF ctrl=\"OFF\" diag=\"1\" data=\"2\" reset=\"3\" otemp=\"4\" comm=\"5\"/><DNS pri=\"1.2.3.4\"/>"
        "<DYNDNS host=\"h\" user=\"u\" pswrd=\"p\" router=\"ON\"/>"
        "<OUT port=\"2\" id=\"0x4222F\" mask=\"0x0102\"/><STYPE ct=\"TRI64\" w=\"10\" h=\"20\"/></CFG>";
    std::string layoutWritten = Rewritten("CONFIG.XML", layout, ReadConfig, WriteConfig);
    std::string attributesWritten = Rewritten("CONFIG.XML", attributes, ReadConfig, WriteConfig);
    Save("config_fuzz", "factory.xml", factory);
    Save("config_fuzz", "layout.xml", layout);
    Save("config_fuzz", "layout-written.xml", layoutWritten);
    Save("config_fuzz", "attributes.xml", attributes);
    Save("config_fuzz", "attributes-written.xml", attributesWritten);
    Save("config_fuzz", "root.xml", "<CFG></CFG>");
    // Texts longer than a field, in characters of several bytes, and the
    // white space an attribute keeps only as a character reference.
    std::string wide = "a";
    // The result is 121 bytes in 61 characters. The single leading letter puts each two-byte
    // character at an odd offset, so cutting the text after an even number of bytes, such as 64,
    // splits a character.
    for (int i = 0; i < 60; i++) wide += "\xC3\xA9";
    Save("config_fuzz", "texts.xml",
         "<CFG ds=\"" + wide + "\" acman=\"tab&#9;lf&#10;cr&#13;\"><DYNDNS host=\"" + wide + "\"/></CFG>");
    // Only whole documents feed the dictionary. A sample refused by the reader has an empty
    // written text here, which adds no words.
    SaveDictionary("config_fuzz", {factory, layout, attributes, layoutWritten, attributesWritten});
}

void PlaylistSeeds() {
    fuzzboard::ResetDocuments();
    // The second entry leaves out most attributes, and its id of 4000000000 is above 2147483647,
    // so it fits an unsigned 32-bit number but not a signed one. Its name holds an escaped
    // ampersand.
    const std::string text =
        "<PL>\r\n"
        "<ENT name=\"A.Z5M\" pr=\"0\" nrt=\"2\" own=\"0\" ctr=\"7\" opt=\"1\" id=\"11\" rot=\"0\" exp=\"60\"/>\r\n"
        "<ENT name=\"B&amp;C.Z5M\" own=\"0\" id=\"4000000000\"/>\r\n"
        "<ENT name=\"ROT.Z5M\" pr=\"1\" nrt=\"0\" own=\"0\" ctr=\"0\" opt=\"0\" id=\"13\" rot=\"3\" exp=\"0\"/>\r\n"
        "</PL>";
    // This text is only the source: it is loaded and written once, and the writer's version is
    // what gets saved.
    Put("PLAYLIST.XML", text);
    g_PlaylistManager.FromFile(nullptr);
    g_PlaylistManager.ToFile(nullptr, 0);
    std::string written = FlashText("PLAYLIST.XML");
    Save("playlist_fuzz", "written.xml", written);
    Save("playlist_fuzz", "empty.xml", "<PL></PL>");
    std::string wide = "a";
    // Three-byte characters this time: one letter and 60 of them make 181 bytes in 61 characters.
    for (int i = 0; i < 60; i++) wide += "\xE2\x82\xAC";
    Save("playlist_fuzz", "texts.xml", "<PL><ENT name=\"" + wide + "\" own=\"0\"/><ENT name=\"t&#9;b.Z5M\"/></PL>");
    SaveDictionary("playlist_fuzz", {written});
}

// For every attribute of the schedule's elements, a value in the form the
// writer prints it.
const std::map<std::string, std::map<std::string, std::string>> kScheduleSamples = {
    {"ENT", {{"own", "1"}}},
    {"MS",
     {{"ms", "A&amp;B.Z5M"},
      {"apr", "HIGH"},
      {"mpr", "LOW"},
      {"nrt", "4"},
      {"opt", "2"},
      {"exp", "70000"},
      {"rot", "6"}}},
    {"BLR", {{"ms", "X.Z5M"}, {"apr", "APP"}, {"mpr", "LOW"}, {"nrt", "3"}, {"opt", "1"}, {"exp", "9"}, {"rot", "2"}}},
    {"DIM", {{"mod", "AUTO"}, {"val", "50"}}},
    {"CINC", {{"num", "2"}}},
    {"CSET", {{"num", "1"}, {"srt", "10"}, {"stp", "20"}, {"inc", "2"}, {"opt", "1"}, {"crtd", "300"}}},
    {"CSRT", {{"num", "1"}, {"opt", "3"}, {"srtt", "555"}}},
    {"CSTP", {{"num", "2"}, {"opt", "2"}}},
    {"OUT", {{"port", "4"}, {"on", "5"}, {"off", "6"}}},
    {"CCMP", {{"num", "1"}}},
    {"CTO", {{"val", "90"}}},
    {"FRQ", {{"val", "60"}}},
    {"TIME",
     {{"srtt", "08:30"},
      {"stpt", "17:05"},
      {"srtd", "06/15/07"},
      {"stpd", "12/31/09"},
      {"dow", "0x3e"},
      {"dom", "0xffffffff"},
      {"moy", "0xfff"}}},
    {"IN", {{"port", "1"}, {"high", "2"}, {"low", "3"}}},
    {"POLL", {{"dev", "2"}, {"add", "270594"}}},
    {"LOG", {{"var", "12"}}},
};

// A schedule with every element the reader knows, one entry each, every
// attribute at its sample; the host's entries (owner 1) are the ones written back.
std::string EverySchedule() {
    // Builds one element from the reader's own table, with its attributes in table order. An
    // attribute without an entry in kScheduleSamples gets "1", so one added to the table still
    // appears here, though perhaps with a value unlike the writer's form.
    auto element = [](const xmltext::Element<CScheduleEntry>& el) {
        std::string s = std::string("<") + el.name;
        auto samples = kScheduleSamples.find(el.name);
        for (const auto& a : el.attrs) {
            std::string v = "1";
            if (samples != kScheduleSamples.end() && samples->second.count(a.name)) v = samples->second.at(a.name);
            s += std::string(" ") + a.name + "=\"" + v + "\"";
        }
        return s + "/>";
    };
    std::string s = "<SCH>\r\n";
    // Walks the reader's table, so a new element gets its entry without a change here. The action
    // flag picks the partner put beside it: ALW when it is set, STB when it is not.
    for (const schedxml::EntryElement& e : schedxml::kEntryElements) {
        std::string other = e.action ? "<ALW/>" : "<STB/>";
        s += "<ENT own=\"1\">" + element(*e.element) + other + "</ENT>\r\n";
    }
    return s + "</SCH>";
}

// The full schedule is saved as built and again as the manager writes it after reading it. Names
// are kept in char arrays because the manager takes them as plain char pointers.
void ScheduleSeeds() {
    fuzzboard::ResetDocuments();
    std::string every = EverySchedule();
    Put("IN.Z5S", every);
    char in[] = "IN.Z5S", out[] = "OUT.Z5S";
    g_ScheduleManager.FromFile(in);
    g_ScheduleManager.WriteSchedule(out);
    std::string written = FlashText("OUT.Z5S");
    Save("schedule_fuzz", "every.z5s", every);
    Save("schedule_fuzz", "written.z5s", written);
    // This entry has own 0, while the target counts just entries of owner 1 as due to come back,
    // so the seed covers a schedule whose entry is read but not expected in the rewritten file.
    Save("schedule_fuzz", "time.z5s",
         "<SCH><ENT own=\"0\"><MS ms=\"A.Z5M\" apr=\"HIGH\"/><TIME srtt=\"08:30\" stpt=\"17:05\" srtd=\"06/15/07\" "
         "stpd=\"12/31/09\" dow=\"0x3e\" dom=\"0xffffffff\" moy=\"0xfff\"/></ENT></SCH>");
    // time.z5s is left out, since its element and attribute names already occur in the schedule
    // with every element.
    SaveDictionary("schedule_fuzz", {every, written});
}

// Light and display are set first because WriteSystem takes no values. The hand-written text adds
// a schedule name and an address lease with all its fields.
void SystemSeeds() {
    fuzzboard::ResetDocuments();
    g_Peripheral.Light().SetMode(true, 45, 0);
    g_Display.SetMode(9, 1, 2);
    char name[] = "SYSTEM.XML";
    g_SystemFile.WriteSystem(name);
    std::string written = FlashText("SYSTEM.XML");
    const std::string full =
        "<SYS>\r\n<DIM mod=\"1\" val=\"55\"/>\r\n<DSP mod=\"7\" tp=\"2\" src=\"4\"/>\r\n<SCH name=\"DAY.Z5S\"/>\r\n"
        "<ADDR dhcp=\"lease-host\" ip=\"192.168.1.20\" pri=\"192.168.1.1\" rtime=\"1234\" timeout=\"30\"/>\r\n</SYS>";
    Save("system_fuzz", "written.xml", written);
    Save("system_fuzz", "full.xml", full);
    SaveDictionary("system_fuzz", {written, full});
}

void OscSeeds() {
    // 32-byte records: kind (1 message, 2 dimming), a spare byte, start
    // month, day, hour, minute, stop month, day, hour, minute, weekdays, then
    // the message name or the dimming mode and level.
    std::string msg(32, '\0'), dim(32, '\0');
    // June 15 08:30 to July 20 17:05, with weekday bits 1 to 5 set (0x3E). These are 11 bytes, so
    // the message name begins at offset 11.
    const unsigned char m[] = {1, 0, 6, 15, 8, 30, 7, 20, 17, 5, 0x3e};
    // January 1 00:00 to December 31 23:59 with seven weekday bits set, then mode 1 and level 63
    // in bytes 11 and 12, where the other record has its name.
    const unsigned char d[] = {2, 0, 1, 1, 0, 0, 12, 31, 23, 59, 0x7f, 1, 63};
    std::memcpy(msg.data(), m, sizeof m);
    // Four letters are copied without a terminator. The record was filled with zeros, so the name
    // still ends.
    std::memcpy(msg.data() + 11, "NEWS", 4);
    std::memcpy(dim.data(), d, sizeof d);
    // Two full records make 64 bytes, and the ten zeros after them are a tail shorter than a
    // record, so the reader meets a partial one.
    Save("osc_fuzz", "two.osc", msg + dim + std::string(10, '\0'));
    Save("osc_fuzz", "one.osc", msg);
}

void FatSeeds() {
    Save("fat_fuzz", "card.bin", fuzzcard::BaseRegions());
    // Bytes the file system tests: long-name slot order and attribute, the
    // deleted and end marks, chain ends, the boot signature and type.
    std::ofstream dict(g_out / "fat_fuzz.dict");
    // These literals already hold the dictionary's quotes and hex escapes, so they are written as
    // they stand. FAT fields are fixed in width: the type text is padded to 8 characters, the dot
    // names to 11. Two-byte values are low byte first, so F8 FF is 0xFFF8.
    for (const char* w : {"\"\\x0F\"", "\"\\x40\"", "\"\\x41\"", "\"\\x01\"", "\"\\xE5\"", "\"\\x05\"",
                          "\"\\x00\\x00\"", "\"\\xFF\\xFF\"", "\"\\xF8\\xFF\"", "\"\\x55\\xAA\"", "\"FAT16   \"",
                          "\"\\x10\"", "\"\\x08\"", "\".          \"", "\"..         \""})
        dict << w << "\n";
}

void Base64Seeds() {
    const unsigned char bytes[] = "any carnal pleasure\x01\xFF";
    char text[64];
    // The size less one leaves out the literal's closing zero. That is 21 bytes, which base64
    // turns into 28 characters without padding, well inside the buffer.
    int n = encode_base64(bytes, text, int(sizeof bytes - 1), sizeof text);
    Save("base64_fuzz", "text.b64", std::string(text, std::size_t(n)));
    Save("base64_fuzz", "bytes.bin", std::string(reinterpret_cast<const char*>(bytes), sizeof bytes - 1));
}

// A time server's answer; the web answers and the log of the dynamic-DNS
// update.
void NetServiceSeeds() {
    std::string answer(48, '\0');
    // The first byte, 0x1C, is leap 0, version 3 and mode 4 (server) in NTP's bit layout. Stratum
    // 2 follows, and the last four bytes are the reference 127.0.0.1.
    const unsigned char head[] = {0x1C, 2, 6, 0xEC, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 127, 0, 0, 1};
    answer.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
    // Sets the seconds of the four timestamps at 16, 24, 32 and 40 and leaves their fractions
    // zero. The new text is measured up to its first zero byte, so it must be four bytes without
    // one, or the answer would no longer be 48 bytes long.
    for (int ts = 16; ts < 48; ts += 8) answer.replace(std::size_t(ts), 4, "\xED\x1B\x2C\x3D");
    Save("sntp_fuzz", "answer.bin", answer);
    Save("dyndns_fuzz", "good.txt", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ngood 127.0.0.5");
    Save("dyndns_fuzz", "page.txt", "HTTP/1.0 200 OK\r\n\r\n<html><body>Current IP Address: 127.0.0.7</body></html>");
    // Each log line is an address, an ampersand and a number, ended by line feed then carriage
    // return. The two FF bytes follow as a tail that is no line.
    Save("dyndns_fuzz", "log.txt", "127.0.0.9&5\n\r127.0.0.5&1772366400\n\r\xFF\xFF");
}

// CONFIG.XML texts for the start-up script: the factory ADDR (empty
// addresses), given ones, and a modem string.
void MonrcSeeds() {
    Save("monrc_fuzz", "factory.xml",
         std::string("\x15") + "<CFG>\r\n<ADDR sw=\"1\" ip=\"\" msk=\"\" gtw=\"\" ping=\"ON\"/>\r\n</CFG>");
    // 0x2A is 10 10 10, which makes the same three variables read "10.1.1", an address with a part
    // missing. The file gives its own address and mask but leaves the gateway empty.
    Save("monrc_fuzz", "given.xml",
         std::string("\x2A") +
             "<CFG><ADDR ip=\"10.1.1.5\" msk=\"255.0.0.0\" gtw=\"\"/>"
             "<PORT type=\"MODEM\" num=\"1\" protocol=\"Plr\" initstr=\"ATZ\"/></CFG>");
}

// The headers hold zero bytes, so their length of 11, the target's own header size, is passed
// explicitly. In the styled seed depth byte 7 picks 15 bits and the small font, and the last byte
// 0x21 sets both shadow offsets to 1. Its text ends in an entity without a semicolon.
void RenderTextSeeds() {
    // Header: style, depth and font, line x and y, window x y w h, colour and
    // flags, effect colour, shadow offsets; then the text.
    Save("render_text_fuzz", "styled.bin",
         std::string("\x0D\x07\x02\x0A\x00\x00\x28\x18\x02\x04\x21", 11) + "AB&amp;\xC3\xA9x&lt");
    // 0x89 has the top bit set, which picks the tall font, and 137 modulo 10 is 7, again 15 bits.
    // The text ends after two bytes of a four-byte UTF-8 character.
    Save("render_text_fuzz", "plain.bin",
         std::string("\x00\x89\x00\x11\x00\x00\x28\x18\x00\x00\x00", 11) + "Hi\xF0\x9F");
}

void CheckExeSeeds() {
    auto save = [](const char* name, const std::vector<unsigned char>& v) {
        Save("check_exe_fuzz", name, std::string(v.begin(), v.end()));
    };
    auto good = testimg::elf(2, ".z5_rev_id", "QB20139 FIRMWARE REV 3.08");
    // The good image is meant to pass CheckEXE, so that changes to it start from an accepted file.
    // If the check ever refuses it, this only warns and the seed is saved all the same.
    if (!CheckEXE(good.data(), good.size())) std::fprintf(stderr, "fuzz_seeds: the sample image is refused\n");
    save("good.elf", good);
    save("other.elf", testimg::elf(1, ".text", "x"));
}

// Files as the monitor writes them: the image after a few adds (compressed
// and in place among them), read back from the data folder. Runs before the
// documents' monitor is powered on over its own folder.
void TfsSeeds() {
    // The monitor gets a scratch folder of its own, so its flash image is apart from the one the
    // documents use later.
    fs::path dir = fuzzsupport::ScratchFolder("seeds");
    {
        std::string text(2000, 'a');
        // Each seventh character is changed and the rest stay 'a', so the text packs well without
        // being one single run. Position 7 becomes 'h', and position 28 becomes 'c'.
        for (std::size_t i = 0; i < text.size(); i += 7) text[i] = char('a' + i % 26);
        sim::monitor::Settings s;
        s.console = "none";
        s.flash_bytes = 64 * 1024;
        sim::set_data_dir(dir.string());
        sim::monitor::power_on(s);
        monConnect();
        // The packing routines have to be registered before the add with the "c" flag below, which
        // is the one that stores a compressed file.
        mon_tfsctrl(mon::kCtrlPack, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));
        const auto* b = reinterpret_cast<const unsigned char*>(text.data());
        mon_tfsadd("CONFIG.XML", "", "", b, 300);
        mon_tfsadd("PLAYLIST.XML", "info", "c", b, int(text.size()));
        // Added with a size of 1024 but no data, then changed in place by the call below, which
        // brings the six characters of the entry without their closing zero.
        mon_tfsadd("LOG.XML", "", "i", nullptr, 1024);
        const unsigned char ent[] = "<LOG/>";
        mon_tfsipmod("LOG.XML", ent, -1, 6);
        mon_tfsadd("CONFIG.XML", "", "", b, 200);  // the first copy is dead now
        sim::monitor::power_off();
        // The image is read after the monitor is off. The stream lives in the inner block, so it
        // is closed before the folder is removed.
        std::ifstream in(dir / "tfs.img", std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The erased tail is what the target pads with.
        image.erase(image.find_last_not_of('\xFF') + 1);
        // The cut above keeps all up to the last byte that isn't FF. FF bytes at the end of real
        // data go too, which does no harm as the target pads with the same value.
        Save("tfs_fuzz", "store.img", image);
    }
    // With an error code, a folder that can't be removed doesn't throw and end the run. The result
    // is ignored, since the seed is already saved.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A reading from each node, as the bus model writes frames.
void CanSeeds() {
    const std::vector<sim::CanFrame> frames = {
        {0x42181, false, {0x40, 1, 1, 25, 0, 0, 0, 0}},       {0x42082, false, {0x40, 1, 1, 0, 0, 0x01, 0x90, 0}},
        {0x42881, false, {0x40, 1, 1, 0x41, 12, 34, 56, 0}},  {0x42881, false, {0x40, 1, 1, 0x42, 3, 15, 24, 6}},
        {0x42981, false, {0x40, 1, 1, 0, 0, 48, 5, 0}},       {0x422AF, false, {0x40, 1, 1, 1, 0, 0, 0, 0}},
        {0x000000C3, false, {0x40, 1, 1, 1, 50, 50, 50, 50}}, {0x42181, false, {0x02, 1, 1, 0, 0, 0, 0, 0}},
        {0x42181, false, {0x42, 1, 1, 0x12, 0x34, 0, 2, 0}},  {0x42181, true, {}},
    };
    // One text line for each frame, in the bus model's format, so the seed stays in step with that
    // format. The last frame has its flag set and carries no data.
    std::string all;
    for (const sim::CanFrame& f : frames) all += sim::format_can_line(f) + "\n";
    Save("can_fuzz", "nodes.txt", all);
}

// Messages with every tag and an image of each kind; a font of the firmware.
void DisplaySeeds() {
    // Puts the pixel bytes straight behind the image tag, unescaped. They may look like markup, so
    // len, taken from the real size, is what tells a reader where they end.
    auto image = [](const char* id, int h, int w, int bc, int opt, const std::string& px) {
        return "<IM h=\"" + std::to_string(h) + "\" w=\"" + std::to_string(w) + "\" bc=\"" + std::to_string(bc) +
               "\" opt=\"" + std::to_string(opt) + "\" id=\"" + id + "\" len=\"" + std::to_string(px.size()) + "\"/>" +
               px;
    };
    // Twelve bytes serve two images: 2 rows of 6 as they are for image a, and 3 rows of 4, packed,
    // for image c.
    std::string deep(12, '\x07');
    // compressBound gives room for the worst case. compress then puts the real length in n, and
    // the string is cut to it, or len would count unused bytes.
    uLongf n = compressBound(deep.size());
    std::string packed(n, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(deep.data()), deep.size());
    packed.resize(n);
    // The frame names image a, its first window b and its last window c, so each image placed
    // behind the markup is referred to. The middle window has width 0, and the second frame is
    // empty.
    std::string markup =
        "<MS type=\"64x160RGB32K\"><FR ht=\"2.5\" en=\"SLT\" hd=\"HF1\" fg=\"RDM\" bg=\"HGRAD\" im=\"a\">"
        "<WD x=\"1\" y=\"2\" w=\"40\" h=\"20\" bc=\"8\" fg=\"5\" im=\"b\"><!-- c -->\r\n<FO fc=\"07X04_1.FNT\" "
        "sz=\"7\" clr=\"3\"/>Hel\r\nlo<BR><B><I><U><S x=\"1\" clr=\"2\"/><O w=\"1\"/><FL on=\"0.3\">x</FL>"
        "</O></S></U></I></B><JS h=\"C\" v=\"M\"/><TB w=\"3\"/><TIME fmt=\"%H\"/><CNTR num=\"1\"/><TMR/>"
        "<TEMP/><HMDTY/><RTD buf=\"1\" item=\"2\" ctrl=\"XTD\" js=\"R\"/><HRN/><OUT port=\"1\"/></WD>"
        "<WD w=\"0\">skipped</WD><WD im=\"c\"/></FR><FR/></MS>";
    Save("message_fuzz", "all.z5m",
         markup + image("a", 2, 6, 8, 0, deep) + image("b", 2, 8, 1, 0, "\xA5\x0F") + image("c", 3, 4, 3, 1, packed));
    Save("message_fuzz", "plain.z5m", "<MS><FR><WD>abc</WD></FR></MS>");
    // The two leading bytes are a literal of their own because A and B are hex digits: written
    // together, the second escape would swallow them.
    Save("text_layout_fuzz", "fields.bin",
         "\x03\x01"
         "AB<MS><FR><WD w=\"40\" h=\"16\" ww=\"1\"><JS h=\"R\"/>HELLO WORLD<CNTR fmt=\"%05d\"/>"
         "<TMR num=\"3\" fmt=\"%H:%M\"/><RTD item=\"8\" len=\"6\" ctrl=\"XTD\" js=\"C\"/><BR>x</WD></FR></MS>");
    std::ofstream dict(g_out / "message_fuzz.dict");
    // Names come without their angle bracket, unlike those from SaveDictionary. Just one word
    // contains a quote, so it alone is escaped by hand.
    for (const char* w :
         {"MS",    "/MS>", "FR",  "/FR", "WD",  "/WD",  "!--", "-->", "FO",  "TIME", "CNTR", "TMR", "TEMP",
          "HMDTY", "RTD",  "HRN", "FL",  "/FL", "JS",   "TB",  "BR",  "OUT", "/>",   "IM",   "=\"", "type",
          "ht",    "im",   "fg",  "bg",  "bc",  "ignt", "RDM", "len", "opt", "id",   "h",    "w"})
        dict << "\"" << (std::string(w) == "=\"" ? "=\\\"" : w) << "\"\n";
    const uint8_t* font = internal_fonts::kImages[0];
    // The image carries no total size here, so it is added up: the 432-byte head with its length
    // table at offset 176, plus the 256 glyph lengths listed there.
    uint32_t size = 432;
    for (int c = 0; c < 256; ++c) size += font[176 + c];
    Save("font_fuzz", "07X04_1.FNT", std::string(reinterpret_cast<const char*>(font), size));
}

}  // namespace

// Frames as a host sends them: the first byte also sets the link's address.
void DataLinkSeeds() {
    // Builds a frame: 55 AA, address, data length, control and a check byte, then, if asked, the
    // data and its own check byte. The length is one byte, so data must stay under 256 bytes.
    auto frame = [](uint8_t address, uint8_t control, std::string data, bool withData) {
        std::string f = {'\x55', '\xAA', char(address), char(data.size()), char(control)};
        // The check byte brings the header's sum to zero modulo 256. For the status frame, 55 + AA
        // + 01 + 00 + 13 leaves 0x13, so the check byte is 0xED.
        uint8_t sum = 0;
        for (char c : f) sum = uint8_t(sum + uint8_t(c));
        f += char(-sum);
        if (!withData) return f;
        // The data is summed afresh, without the header. For 80 07 "name" the sum leaves 0x28, so
        // 0xD8 follows.
        sum = 0;
        for (char c : data) sum = uint8_t(sum + uint8_t(c));
        return f + data + char(-sum);
    };
    Save("data_link_fuzz", "status", frame(1, 0x13, "", false));
    Save("data_link_fuzz", "data_twice", frame(1, 0x20, "\x80\x07name", true) + frame(1, 0x20, "\x80\x07name", true));
    // The first frame carries the byte F2 as its data and the second is sent to address F2, so
    // their order matters. The last two go to address 1 again.
    Save("data_link_fuzz", "groups",
         frame(1, 0x38, "\xF2", true) + frame(0xF2, 0x40, "g", true) + frame(1, 0x5A, "", false) +
             frame(1, 0x6B, "", false));
    // The data starts with a zero byte, so its length is given. Read low byte first, 00 4B 00 00
    // is 19200.
    Save("data_link_fuzz", "baud", frame(1, 0x7C, std::string("\x00\x4B\x00\x00", 4), true));
}

// The real-time-data protocol: a frame per command and a streaming record,
// cut into pieces of 64 bytes behind their length bytes.
void ErtdSeeds() {
    // Wraps a payload as 16, a fixed "10000000", the payload, 04, two hex digits and 17. The
    // digits are the low byte of the sum of everything between the 16 and the digits: for the
    // blank command the sum is 0x277, so "77" is written.
    auto frame = [](const std::string& payload) {
        std::string body = "10000000" + payload + "\x04";
        uint8_t sum = 0;
        for (char c : body) sum = uint8_t(sum + uint8_t(c));
        static const char hex[] = "0123456789ABCDEF";
        return "\x16" + body + hex[sum >> 4] + hex[sum & 15] + "\x17";
    };
    // Starts with one byte 01, then puts 3F before each piece, which is one less than 64. A short
    // last piece gets 3F too: a stream of 100 bytes becomes 1 + 65 + 37 = 103.
    auto pieces = [](const std::string& stream) {
        std::string out(1, '\x01');
        for (size_t at = 0; at < stream.size(); at += 64) out += '\x3F' + stream.substr(at, 64);
        return out;
    };
    // The 01 is split from the digits after it, since a hex escape would take them in as its own.
    // The seeds below do the same.
    Save("ertd_fuzz", "blank",
         pieces(frame(std::string("\x01"
                                  "00001"))));
    // Three commands in one stream. Fields have fixed widths and are padded with spaces: "F" and
    // "NEWS" to 8 characters, "CARD" to 32. Changing a text means changing its padding.
    Save("ertd_fuzz", "start_select",
         pieces(frame("\x01"
                      "002"
                      "012"
                      "00000"
                      " "
                      "F       "
                      "NEWS    ") +
                frame("\x01"
                      "003"
                      "010002") +
                frame("\x01"
                      "009"
                      "011"
                      "00003"
                      " " +
                      std::string(32, ' ') + "CARD" + std::string(28, ' '))));
    // The 17 counts the whole first payload: 1 + 3 + 2 + 5 + 1 + 5. A longer text than HELLO needs
    // a larger number, or its end is cut off.
    Save("ertd_fuzz", "write_blank",
         pieces(frame(std::string("\x01"
                                  "004"
                                  "x1"
                                  "00100"
                                  "\x02"
                                  "HELLO",
                                  17)) +
                frame("\x01"
                      "008"
                      "x1"
                      "00100"
                      "00003"
                      "00200"
                      "00001")));
    // Streaming records begin with a carriage return and skip frame(), so they have no check
    // digits. Both fit in a single piece.
    Save("ertd_fuzz", "stream",
         pieces("\r1"
                "12x0"
                "zz"
                "TEXT"
                "\r2"
                "05x1"
                "zz"
                "MORE"));
}

// The console: lines for the monitor (first byte even) and the debug
// command's words (odd).
void MonitorSeeds() {
    using namespace std::string_literals;
    // The s suffix keeps the leading zero byte, which sends the seed to the monitor. Without it
    // the string would be empty. The last line mixes letters with a backspace and the up-arrow
    // key.
    Save("monitor_fuzz", "lines", "\0z6\rz6 -d sd nope\rab\b\x1b[A\r"s);
    Save("monitor_fuzz", "tunnel", "\0DD\rxQuIt\rnx_arp\r"s);
    Save("monitor_fuzz", "av4", "\x01-d av4 MLCstatic 1 5 2"s);
    // The last word is 4294967295, the largest unsigned 32-bit number.
    Save("monitor_fuzz", "sd", "\x01-d sd fill 7 4294967295"s);
    // The line l2 is entered twice before three presses of up-arrow, so recall runs over a
    // repeated line.
    Save("monitor_fuzz", "recall", "\0l1\rl2\rl2\r\x1b[A\x1b[A\x1b[A\r"s);
    // Terminal key codes inside a line: left, right, control-left, delete and home, then an escape
    // sequence broken off by a backspace.
    Save("monitor_fuzz", "keys", "\0z\x1b[D\x1b[C\x1b[1;5D\x1b[3~\x1bOH6\x1b[\b\r"s);
}

// A key file as the sign writes it (sealed with this run's device secret,
// so its private fields read as another device's), one in the clear, and a
// collector's key; numbers for the arithmetic's identities.
void KeySeeds() {
    using namespace std::string_literals;
    fuzzboard::ResetDocuments();
    CRSASecurity rsa;
    // Has to run before the rest: the first seed is the KEY.XML it leaves in flash, and the
    // collector's text further down is taken from the same object.
    rsa.DefinePrivateKey();
    Save("keyxml_fuzz", "sealed.xml", fuzzboard::FlashText("KEY.XML"));
    Save("keyxml_fuzz", "clear.xml",
         "<RSAKeyValue>\r\n<Modulus>3Xq9d1w6rE1lYQ==</Modulus>\r\n<Exponent>AQAB</Exponent>\r\n"
         "<P>+w==</P>\r\n<Q>4w==</Q>\r\n<DP>AQ==</DP><DQ>AQ==</DQ><InverseQ>AQ==</InverseQ>"
         "<D>AQAB</D>\r\n</RSAKeyValue>\r\n"s);
    // Padding alone once made the reader copy a negative size.
    Save("keyxml_fuzz", "padding.xml", "<RSAKeyValue><Modulus>A=======</Modulus><D>A=======</D></RSAKeyValue>"s);
    // The modulus, exponent and D are the same text as in the clear file, but broken by line ends
    // and spaces, so a reader has to skip white space inside a value.
    Save("keyxml_fuzz", "wrapped.xml",
         "<RSAKeyValue>\r\n<Modulus>\r\n3Xq9d1w6\r\nrE1lYQ==\r\n</Modulus>\r\n<Exponent>AQAB\r\n</Exponent>\r\n"
         "<D>\r\n  AQ\r\n  AB\r\n</D>\r\n</RSAKeyValue>\r\n"s);
    char pub[400];
    int length = 0;
    // The call sets length, and only that many characters of the buffer are saved.
    rsa.GetPrivateKey(pub, length);
    Save("keyxml_fuzz", "collector.xml", std::string(pub, std::size_t(length)));
    // After the first byte, each number follows a byte with its length: 02 before 01 07, then 01
    // before 03.
    Save("vlong_fuzz", "small", "\x05\x02\x01\x07\x01\x03\x02\x01\x0b\x05"s);
    // The same form with larger numbers: 0x30, 0x20 and 0x10 stand before 48, 32 and 16 bytes. A
    // length byte must be changed along with its number.
    Save("vlong_fuzz", "wide",
         "\x03\x30" + std::string(48, '\xA5') + "\x20" + std::string(32, '\x5A') + "\x10" + std::string(16, '\x33') +
             "\x41"s);
}

// Intel HEX records for the reader, a translation table and gamma files.
void HexSeeds() {
    using namespace std::string_literals;
    // A record is count, address, type, data and a check byte that makes the sum zero modulo 256.
    // In the first, 0x10 plus the data's 0x78 is 0x88, so the check byte is 78. The second is in
    // lower case and ends with a bare carriage return.
    Save("intel_hex_fuzz", "image.hex",
         ":10000000000102030405060708090A0B0C0D0E0F78\r\n:04000005deadbeefbf\r:00000001FF\r\n"s);
    // In type 07 records the count is in units of three bytes: 02 is followed by six, 123456 and
    // ABCDEF. The check byte is still over single bytes, here F4. The type 04 record gives the
    // upper half of the address, 0x1000.
    Save("intel_hex_fuzz", "table.hex", ":02000007123456ABCDEFF4\r\n:020000041000EA\r\n:00000001FF\r\n"s);
    // A one-port table with five data values, as tools/ttable.py makes it.
    Save("ttable_fuzz", "table.hex",
         ":0D00000700002700000100000000000000000000000F00003F000050000100000040ABB7BC5432060000003B\r\n"
         ":02001007000001000000E6\r\n"
         ":02002007000002000000D5\r\n"
         ":02003007000003000000C4\r\n"
         ":03004007000009000000000000AD\r\n"
         ":0E00500700002A0000000001000010FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000001000000000000FFFFFFFFFFFF75\r\n"
         ":E20100070002A600000000001C000000000000FFFFFF00000F00000F000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC2\r\n"
         ":05000000000001000002000003ABCDEF00000589\r\n"
         ":00000001FF\r\n"
         ""s);
    // The second file ends right after its last record, with no line end.
    Save("gamma_fuzz", "values.hex", ":0500000547414D4D41AD\r\n:020000000000FE\r\n:020002000101FA\r\n:00000001FF\r\n"s);
    Save("gamma_fuzz", "wide.hex", ":200000001111000000002222000098\r\n:00000001FF"s);
}

// A colour calibration bitmap.
void CalibrationSeeds() {
    // A 2x2 24-bit bitmap (rows padded to 8 bytes) into 48 bytes of data.
    std::string bmp =
        "\x04"
        "BM" +
        std::string(8, '\0') + "\x36" + std::string(7, '\0') + "\x02" + std::string(3, '\0') + "\x02" +
        std::string(3, '\0') + "\x01" + std::string(1, '\0') + "\x18" + std::string(25, '\0') + std::string(16, '\x7F');
    // The first byte is the target's and stands before the bitmap. In the header, 0x36 puts the
    // pixels at offset 54, then come width 2, height 2, one plane and 24 bits. Two pixels take 6
    // bytes, padded to 8, so two rows make the 16 bytes of 7F. The runs of zeros keep these fields
    // at their offsets.
    Save("calibration_bmp_fuzz", "two_by_two.bmp", bmp);
}

// Value requests over the factory layout (16 x 16 modules): a module's
// counter, an MLC block, a DD block, value IDs 21 and 56, and one past the end.
void DiagValuesSeeds() {
    using namespace std::string_literals;
    // Two 16-bit sizes, high byte first, 16 and 16, then the number of requests, 5. Adding a
    // request below means raising that last byte.
    std::string head = "\x00\x10\x00\x10\x05"s;
    std::string requests =
        "\x00\x00\x01\xAC\x02\x02\x00\x0A\x0C\x08"s   // module 428, block 2, word 10, 32 bits
        "\x00\x00\x00\x07\x01\x01\x00\x04\x0C\x04"s   // MLC 7, block 1, word 4
        "\x00\x00\x00\x00\x00\x00\x00\x40\x08\x08"s   // DD block 0, its last word, 8 bytes
        "\x00\x00\x00\x00\x10\x00\x00\x15\x00\x20"s   // value ID 21 as text
        "\x00\x00\x00\x00\x10\x00\x00\x38\x09\x01"s;  // value ID 56, one byte
    // Each request is ten bytes, so the layout's raw bytes start after 5 + 50 bytes. A request of
    // another length would shift all that follows.
    Save("diag_values_fuzz", "factory",
         head + requests +
             std::string(reinterpret_cast<const char*>(DiagLayout::Factory().b), sizeof DiagLayout::Factory().b));
    // The head still announces five requests, though none follow.
    Save("diag_values_fuzz", "empty", head);
}

// The display link's nodes file and reply words as the nodes answer.
void DisplayLinkSeeds() {
    using namespace std::string_literals;
    Save("display_nodes_fuzz", "display.txt",
         "# a display\n0 logic 0 static=1,2,3 dynamic=ffff\n0 mlc 1 fault=crc micro=2f bl-status=201\n"
         "1 module 4 created=5 fault=write-locked\n0 lamp 2\n1 pixel 3 colour=red\n");
    // Writes each word high byte first, whatever the byte order of the machine that makes the
    // seeds.
    auto words = [](std::vector<uint16_t> w) {
        std::string b;
        for (uint16_t x : w) b += char(x >> 8), b += char(x & 0xFF);
        return b;
    };
    Save("dd_reply_fuzz", "words", "\x05R{0012 0000 7F7F}|0B2A\r>");
    Save("dd_reply_fuzz", "double words", "\x0AR{00010002 A0B0C0D0}|0000\r");
    // A second opening comes before the first reply is closed, so the reader has to deal with a
    // start inside a value.
    Save("dd_reply_fuzz", "restart", "\x01R{00R{0001}|0287\r");
    Save("diag_reply_fuzz", "good", "\x00\x04"s + words({0xFB01, 0, 0, 0, 3, 1, 8, 9, 10, 11}));
    // Here and in the next seed the second word is 2, where the good reply has 0. This one then
    // sets the third word to 1, the next one the fourth to 0x30.
    Save("diag_reply_fuzz", "crc", "\x02\x05"s + words({0xFB01, 2, 1, 0, 4, 3}));
    Save("diag_reply_fuzz", "locked", "\x00\x06"s + words({0xFB01, 2, 0, 0x30, 4, 3}));
    // Forty zero words, 80 bytes, without the 0xFB01 the other replies begin with.
    Save("diag_reply_fuzz", "config", "\x00\x0A"s + words(std::vector<uint16_t>(40, 0)));
    // One port of one MLC with two modules; module 1 reports 70 degrees and
    // the MLC its static record. The header ends after the first output.
    auto longs = [](std::vector<uint32_t> w) {
        std::string b;
        for (uint32_t x : w) b += char(x >> 24), b += char(x >> 16), b += char(x >> 8), b += char(x);
        return b;
    };
    // The target reads 13 general words first, then the sign configurations. The second port is
    // all FFFFFFFF, the same value the target supplies once the input ends, so it looks like an
    // unused one.
    std::vector<uint32_t> general(13, 0), port0(14, 0), port1(14, 0xFFFFFFFF);
    port0[9] = 1;  // output enabled
    // The leading 2 is the number of replies. Each has port 0, no time-out and a word count, 0x0B
    // and 0x0A, that must equal the words listed, or the header after them is read from the wrong
    // place. The nine last words begin the node configuration, and the target fills in the rest.
    Save("node_database_fuzz", "one port",
         "\x02"s + "\x00\x00\x0B"s + words({0, 5, 1, 0, 0, 2, 0, 0, 14, 0, 70}) + "\x00\x00\x0A"s +
             words({0, 2, 0, 0, 0, 1, 0, 0, 48, 1}) + longs(general) + longs(port0) + longs(port1) +
             longs({0, 0, 0, 2, 0, 0, 15, 15, 1}));
}

void HttpResponseSeeds() {
    const std::string commands =
        "<CMDS><RCMDS CLID=\"5\" HT=\"16\" CMDID=\"61\" RT=\"12\" PT=\"2\"/>"
        "<WCMDS WCID=\"7\" HT=\"16\" GT=\"4\" CMDID=\"61\" PRMS=\"7\"/></CMDS>";
    // Content-Length is taken from the body itself, so the commands can be edited without making
    // the response disagree with its header.
    Save("http_response_fuzz", "poll",
         "\x02HTTP/1.0 200 OK\r\nChangeFlag: 1\r\nPollInterval: 10\r\nContent-Length: " +
             std::to_string(commands.size()) + "\r\n\r\n" + commands);
    Save("http_response_fuzz", "signed",
         "\xFFHTTP/1.0 200 OK\r\nCallAuthorization: AAECAwQFBgcICQoLDA0ODxAREhM=\r\nSignature: QUJD\r\n\r\n");
}

namespace {

// Frames for the frame data path's instance (10.0.0.1, listening on TCP 80,
// UDP on 5000), whole and with good checksums, from a peer at 10.0.0.2: the
// first byte picks the entry (1: ARP).
uint16_t InternetSum(const std::string& bytes, uint32_t sum = 0) {
    // The Internet checksum: 16-bit words, high byte first, are added, carries above 16 bits are
    // folded back in, and the result is inverted. FF FF 00 02 adds up to 0x10001, folds to 2 and
    // gives 0xFFFD.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += uint32_t(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1]));
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (bytes.size() & 1) sum += uint32_t(uint8_t(bytes.back()) << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Puts a 14-byte Ethernet header before the payload: destination, source (the peer), type. The
// target's entry byte goes in front of that and is not part of the frame.
std::string FrameTo(uint16_t type, const std::string& payload) {
    std::string f(14, '\0');
    const unsigned char dst[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x0A}, src[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x0B};
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    bo::put_be16(f.data(), 12, type);
    return std::string(1, type == 0x0806 ? '\1' : '\0') + f + payload;
}

// Fills in the body's checksum, adds an IPv4 header and wraps both in a frame. The body is a copy,
// so the caller's string stays as it was. Its checksum field must come in as zero, because the
// field is summed along with the rest.
std::string Ipv4(uint8_t proto, std::string body) {
    constexpr uint32_t kFrom = 0x0A000002, kTo = 0x0A000001;
    if (proto == 6 || proto == 17) {  // the pseudo header's share
        // Where the checksum lies in the body: offset 16 in a TCP header, 6 in a UDP one. ICMP, in
        // the other branch, has it at 2.
        const std::size_t at = proto == 6 ? 16 : 6;
        // TCP and UDP also sum the two addresses, the protocol and the length. These 12 bytes are
        // used for the sum only and aren't sent.
        std::string pseudo(12, '\0');
        bo::put_be32(pseudo.data(), 0, kFrom);
        bo::put_be32(pseudo.data(), 4, kTo);
        pseudo[9] = char(proto);
        bo::put_be16(pseudo.data(), 10, uint16_t(body.size()));
        bo::put_be16(body.data(), unsigned(at), InternetSum(pseudo + body));
    } else {
        // ICMP sums its own bytes and nothing else. The echo request below adds up to 0xE6D0, so
        // 0x192F is stored.
        bo::put_be16(body.data(), 2, InternetSum(body));
    }
    std::string h(20, '\0');
    // Version 4 and a header of five 32-bit words, the 20 bytes reserved above, so there are no
    // options.
    h[0] = 0x45;
    bo::put_be16(h.data(), 2, uint16_t(20 + body.size()));
    h[8] = 64;
    h[9] = char(proto);
    bo::put_be32(h.data(), 12, kFrom);
    bo::put_be32(h.data(), 16, kTo);
    // Comes last, as it covers the other header fields, with its own still zero. For the echo
    // request, 32 bytes in total, the words add up to 0x9924 and 0x66DB is stored.
    bo::put_be16(h.data(), 10, InternetSum(h));
    return FrameTo(0x0800, h + body);
}

void FrameStackSeeds() {
    // An ARP request for Ethernet and IPv4: hardware type 1, address lengths 6 and 4, operation 1.
    // The hardware address being asked for, at offset 18, stays zero.
    std::string arp(28, '\0');
    bo::put_be16(arp.data(), 0, 1);
    bo::put_be16(arp.data(), 2, 0x0800);
    arp[4] = 6;
    arp[5] = 4;
    bo::put_be16(arp.data(), 6, 1);
    const unsigned char peer[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x0B};
    std::memcpy(arp.data() + 8, peer, 6);
    bo::put_be32(arp.data(), 14, 0x0A000002);
    bo::put_be32(arp.data(), 24, 0x0A000001);
    Save("frame_stack_fuzz", "arp_request", FrameTo(0x0806, arp));
    std::string syn(20, '\0');
    bo::put_be16(syn.data(), 0, 40000);
    bo::put_be16(syn.data(), 2, 80);
    bo::put_be32(syn.data(), 4, 1000);
    // The header length is five words, with no options, and the flag byte below is SYN alone: the
    // first step of opening a connection to port 80.
    syn[12] = 0x50;
    syn[13] = 0x02;
    bo::put_be16(syn.data(), 14, 8192);
    Save("frame_stack_fuzz", "tcp_syn", Ipv4(6, syn));
    std::string udp(8, '\0');
    udp += "datagram";
    bo::put_be16(udp.data(), 0, 6000);
    bo::put_be16(udp.data(), 2, 5000);
    // The length counts the 8-byte header too, 16 in all, so it is set once the text has been
    // added.
    bo::put_be16(udp.data(), 4, uint16_t(udp.size()));
    Save("frame_stack_fuzz", "udp", Ipv4(17, udp));
    std::string echo(8, '\0');
    // Type 8 is an echo request. Code, identifier and sequence number stay zero.
    echo[0] = 8;
    echo += "ping";
    Save("frame_stack_fuzz", "echo_request", Ipv4(1, echo));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    // Set before any seed function, since each of them writes below this folder.
    g_out = argv[1];
    TfsSeeds();
    // The functions from here on that reset or fill the documents need this board running.
    // TfsSeeds has switched its own monitor off by now.
    fuzzboard::PowerOn();
    ConfigSeeds();
    PlaylistSeeds();
    ScheduleSeeds();
    SystemSeeds();
    OscSeeds();
    FatSeeds();
    Base64Seeds();
    NetServiceSeeds();
    CheckExeSeeds();
    MonrcSeeds();
    RenderTextSeeds();
    CanSeeds();
    DisplaySeeds();
    DataLinkSeeds();
    ErtdSeeds();
    MonitorSeeds();
    KeySeeds();
    HexSeeds();
    CalibrationSeeds();
    DiagValuesSeeds();
    DisplayLinkSeeds();
    HttpResponseSeeds();
    FrameStackSeeds();
    // The result is 0 even when a sample was refused on the way. Such refusals are seen only as
    // messages on stderr.
    return 0;
}
