/*
 * Ties the attributes of the CONFIG.XML elements to the data behind them: a table row holds a
 * name, a function that reads the text and one that writes it. The reader passes a table and a
 * record to ReadAttrs. Some rows store into that record, others set live objects such as g_Display
 * or g_Enet at once, so reading a table can change the running system even if its record is
 * dropped. Small builders produce the rows for layout block fields by offset. The elements at the
 * end join the tables to their tag names, and one list gathers them all.
 */
#include "xml/config_tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comms/comm.h"
#include "comms/plr_application_layer.h"
#include "diagnostics/http/http_diag_app_layer.h"
#include "display/z5display.h"
#include "hw/byteorder.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "xml/config_file.h"
#include "xml/config_outlets.h"
#include "xml/doc_store.h"
#include "xml/log_manager.h"

// Images without the global objects keep the stand-alone outlets.
__attribute__((weak)) CConfigOutlets* BoardConfigOutlets() { return nullptr; }

namespace cfgxml {
namespace {

// The fallback reports mode 0 and drops a mode set on it. Returning a reference spares the sync
// row a null test.
CConfigOutlets& SyncOutlets() {
    static CConfigOutlets standalone;
    CConfigOutlets* board = BoardConfigOutlets();
    return board ? *board : standalone;
}

using namespace layout;
using xmltext::Attr;
using xmltext::Builder;
using xmltext::Code;
using xmltext::Decimal;
using xmltext::DecU16;
using xmltext::DecU32;
using xmltext::DecU8;
using xmltext::Match;
using xmltext::NameIs;
using xmltext::NameIsN;

// Log types of refused values.
constexpr unsigned char kLogDns = 14;
// Shared by the refusals of ADDR, DYNDNS and NTP values; the DNS servers have their own type.
constexpr unsigned char kLogNetwork = 17;

// Every text field is shorter than this; the writer cuts rather than overruns.
constexpr std::size_t kTextCut = 256;

// The codes start at 1, which leaves 0 free for text that no row takes; see CodeOr0.
constexpr Code kPortTypes[] = {{"DIRECT", 1}, {"TCPIP", 2}, {"MODEM", 3}, {"UDPIP", 4}};
constexpr Code kPortProtocols[] = {{"Plr", 1}, {"RTD", 2}, {"LVM", 3, 2}, {"DQ", 4, 2}, {"DEBUG", 5, 2}, {"DD", 6}};
// "10" and "100" only as the whole value.
constexpr Code kSpeeds[] = {{"AUTO", 100}, {"100", 101, Code::kWhole}, {"10", 102, Code::kWhole}};
// The reader does not take AUTO for the duplex.
constexpr Code kDuplexes[] = {{"HALF", 10}, {"FULL", 20}, {"AUTO", 100, Code::kNotRead}};
// Written for a code without a row, such as 0. It matches no row when read, so it comes back as 0,
// and the reader then refuses a PORT whose protocol it is.
constexpr const char* kNoCode = "NONE";

// The index is also the entry's place in the matrix: ccgb is number 5 and so lies 10 bytes in.
constexpr const char* kMatrixNames[9] = {"ccrr", "ccrg", "ccrb", "ccgr", "ccgg", "ccgb", "ccbr", "ccbg", "ccbb"};

// The two tests differ in what unknown or empty text means. A row that asks for IsOff treats it as
// on, a row that asks for IsOn treats it as off, so swapping them changes the default.
bool IsOff(const char* v) { return NameIs(v, "OFF"); }
bool IsOn(const char* v) { return NameIs(v, "ON"); }
void OnOff(Builder& o, bool on) { o.Add("%s", on ? "ON" : "OFF"); }
void Text(Builder& o, const char* text) { o.Escaped(text, kTextCut); }
// An unset variable is written as an empty value, which SetAddressVariable ignores when it is read
// back, so the variable stays unset.
const char* Env(const char* name) {
    const char* v = docstore::GetEnv(name);
    return v ? v : "";
}

// Copies a text into a field of `size` bytes, cut to fit on a character boundary.
void Copy(char* field, std::size_t size, const char* text) {
    // Keeps at most size - 1 bytes, so size must be at least 1. With a field of 111 bytes, 110
    // fit; if a two-byte character would straddle that limit, 109 are kept. A null text empties
    // the field.
    std::size_t n = text ? xmltext::Utf8Cut(text, strnlen(text, size - 1)) : 0;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}

// The log takes a non-const pointer while the callers pass literals, so the cast holds as long as
// AddEntry does not write through it.
void Refused(unsigned char type, const char* what) { g_Log.AddEntry(type, const_cast<char*>(what)); }

// Sets a monitor variable from a dotted quad; an empty value leaves it.
void SetAddressVariable(const char* var, const char* value, const char* refusal) {
    if (!value[0]) return;
    // The conversion serves as a test here, non-zero meaning failure. A refused value leaves the
    // variable as it was, and an accepted one is stored as the text given, not as the number.
    if (CZ5Enet::Address_to_long(value, nullptr) != 0) {
        Refused(kLogNetwork, refusal);
        return;
    }
    docstore::SetEnv(var, value);
}

// Text into a name field that goes into protocol headers later.
void SetHeaderText(char* field, std::size_t size, const char* value, const char* refusal) {
    // A line break inside a header value would end that header and start another, so the whole
    // text is refused and the field keeps its old content. An empty text passes and clears the
    // field.
    if (std::strpbrk(value, "\r\n")) {
        Refused(kLogNetwork, refusal);
        return;
    }
    Copy(field, size, value);
}

// Starts from 0 so that text without a row gives 0 rather than an earlier code. The codes passed
// through here are small enough for the byte.
uint8_t CodeOr0(const char* v, std::span<const Code> codes) {
    uint32_t code = 0;
    xmltext::CodeOf(v, codes, &code);
    return uint8_t(code);
}

// ---- fields of the layout blocks ----

template <std::size_t Off>
constexpr Attr<Block> Be16(const char* name) {
    // The offset is a template argument, so the two lambdas capture nothing and can sit in a
    // constexpr table. The block is big-endian whatever the processor, hence the bo calls instead
    // of a cast to uint16_t.
    return {name, [](Block& b, const char* v) { bo::put_be16(b.bytes + Off, DecU16(v)); },
            [](const Block& b, Builder& o) { o.Add("%u", unsigned(bo::get_be16(b.bytes + Off))); }};
}
template <std::size_t Off>
constexpr Attr<Block> Byte(const char* name) {
    // Touches one byte and leaves its neighbour alone, unlike Be16.
    return {name, [](Block& b, const char* v) { b.bytes[Off] = DecU8(v); },
            [](const Block& b, Builder& o) { o.Add("%u", unsigned(b.bytes[Off])); }};
}
// A file name field of kLinkNameSize bytes.
template <std::size_t Off>
constexpr Attr<Block> Name(const char* name) {
    // The terminator is part of the 110 bytes, so a name has at most 109.
    return {name, [](Block& b, const char* v) { Copy(reinterpret_cast<char*>(b.bytes + Off), kLinkNameSize, v); },
            [](const Block& b, Builder& o) {
                // One byte longer than the field and terminated by hand, because a field whose 110
                // bytes are all in use has no terminator of its own.
                char text[kLinkNameSize + 1];
                std::memcpy(text, b.bytes + Off, kLinkNameSize);
                text[kLinkNameSize] = '\0';
                Text(o, text);
            }};
}
// Entry I of a colour-correction matrix at Off.
template <std::size_t Off, int I>
constexpr Attr<Block> Cc() {
    // Entries are two bytes apart, so nine of them take 18 bytes. The value is unsigned on both
    // sides: 65535 is written as 65535, not as -1.
    return {kMatrixNames[I], [](Block& b, const char* v) { bo::put_be16(b.bytes + Off + 2 * I, DecU16(v)); },
            [](const Block& b, Builder& o) { o.Add("%i", int(bo::get_be16(b.bytes + Off + 2 * I))); }};
}
// A macro because one call cannot yield nine array elements. SIGN and QJRO use it with their own
// offsets, and it is undefined again after the last table.
#define MATRIX(off)                                                                                                 \
    Cc<off, 0>(), Cc<off, 1>(), Cc<off, 2>(), Cc<off, 3>(), Cc<off, 4>(), Cc<off, 5>(), Cc<off, 6>(), Cc<off, 7>(), \
        Cc<off, 8>()

// ---- CFG ----

// The reader finds the X of "ROWSXCOLUMNS" within the first five characters,
// so a dimension is written in at most four digits; a larger one is no
// display's, and 9999 keeps it as large and reads back as itself.
int Dimension(uint32_t v) { return v > 9999 ? 9999 : int(v); }

// The sign name, sizes, colour, gamma, data key, acman and the four numbers from pp to acsn go
// into the record. The other rows ignore it and act on live objects at once, which is why
// CConfigLayoutProbe reads just the mod row.
constexpr Attr<CConfig> kCfgAttrs[] = {
    {"type",
     [](CConfig& c, const char* v) {
         // For 128X384RGB16M.YVK.Z5 this gives 128 rows, 384 columns, class 7 with 24 bits and
         // family 0. A text without a known family or without AUTO leaves the display's family or
         // logic name untouched.
         configparse::TypeResult t = configparse::ParseType(v);
         c.rows = t.rows;
         c.columns = t.columns;
         c.colourClass = t.colourClass;
         c.bitsPerPixel = t.bits;
         if (t.family >= 0) g_Display.SetFamily(uint8_t(t.family));
         if (t.logicName) g_Display.Driver().SetModuleID(t.logicName);
     },
     [](const CConfig& c, Builder& o) {
         // Family 1 is written as QJ and any other as YVK. The parser does not look at what
         // follows the family.
         o.Add("%iX%i%s.%s.Z5", Dimension(c.rows), Dimension(c.columns),
               configparse::ColourKeywordFor(c.colourClass, c.bitsPerPixel), g_Display.GetFamily() == 1 ? "QJ" : "YVK");
     }},
    {"mid", [](CConfig&, const char* v) { g_Display.Driver().SetModuleID(v); },
     [](const CConfig&, Builder& o) {
         // Rebuilds the identity from the driver's version text and its type. With the version
         // ABC-3.07 and type 5 the result is ABC-005: the part after the dash is dropped and the
         // type takes its place.
         CDisplayDriver& drv = g_Display.Driver();
         char mid[CDisplayDriver::kNameMax + 16];
         // The driver keeps the version cut to its field; what follows it
         // must not come after half a character.
         const char* version = drv.GetDisplayDriverVersion();
         // Up to the first '-': a configured driver's version carries the
         // logic revision ("-3.NN"), which read back would OR into the type.
         const char* dash = std::strchr(version, '-');
         // A version without a dash is taken whole.
         std::size_t upto = dash ? std::size_t(dash - version) : std::strlen(version);
         int kept = int(xmltext::Utf8Cut(version, upto));
         // The type as the reader takes it back (an unsigned number after the dash).
         std::snprintf(mid, sizeof mid, "%.*s-0%02u", kept, version, unsigned(drv.GetType()));
         Text(o, mid);
     }},
    {"ds", [](CConfig& c, const char* v) { Copy(c.signName, sizeof c.signName, v); },
     [](const CConfig& c, Builder& o) { Text(o, c.signName); }, Match::FileLength},
    {"gamma", [](CConfig& c, const char* v) { c.gamma = configparse::Gamma100(v); },
     [](const CConfig& c, Builder& o) { o.Add("%d.%02d", c.gamma / 100, c.gamma % 100); }},
    {"logmax", [](CConfig&, const char* v) { g_Log.SetMaxLogSize(DecU32(v)); },
     [](const CConfig&, Builder& o) { o.Add("%i", int(g_Log.MaxLogSize())); }},
    {"tph", [](CConfig&, const char* v) { g_Peripheral.Light().SetHighTemperature(DecU16(v)); },
     [](const CConfig&, Builder& o) { o.Add("%i", g_Peripheral.Light().GetHighTemperature()); }},
    {"tpl", [](CConfig&, const char* v) { g_Peripheral.Light().SetLowTemperature(DecU16(v)); },
     [](const CConfig&, Builder& o) { o.Add("%i", g_Peripheral.Light().GetLowTemperature()); }},
    {"ldl", [](CConfig&, const char* v) { g_Peripheral.Light().SetMinBrightness(DecU8(v)); },
     [](const CConfig&, Builder& o) { o.Add("%i", g_Peripheral.Light().GetMinBrightness()); }},
    {"hdl", [](CConfig&, const char* v) { g_Peripheral.Light().SetMaxBrightness(DecU8(v)); },
     [](const CConfig&, Builder& o) { o.Add("%i", g_Peripheral.Light().GetMaxBrightness()); }},
    {"mode",
     [](CConfig&, const char* v) {
         // Empty text clears the flag and 1 sets it; any other value leaves it as it is.
         if (!v[0])
             CPlrApplicationLayer::m_bUseFlashFileSystem = 0;
         else if (std::atoi(v) == 1)
             CPlrApplicationLayer::m_bUseFlashFileSystem = 1;
     },
     [](const CConfig&, Builder& o) { o.Add("%i", CPlrApplicationLayer::m_bUseFlashFileSystem); }},
    {"rfr", [](CConfig&, const char* v) { g_Display.SetFrameRate(configparse::FrameRate(v)); },
     [](const CConfig&, Builder& o) { o.Add("%i", g_Display.GetFrameRate()); }},
    {"bseq",
     [](CConfig&, const char* v) {
         // Acts on OFF alone, so a missing or different value keeps the present setting.
         if (IsOff(v)) g_Display.SetBootScreens(false);
     },
     [](const CConfig&, Builder& o) { OnOff(o, g_Display.BootScreensOn()); }},
    Decimal<&CConfig::pp, true>("pp"),
    Decimal<&CConfig::dsn, true>("dsn"),
    Decimal<&CConfig::csn, true>("csn"),
    Decimal<&CConfig::acsn, true>("acsn"),
    {"mod",
     [](CConfig& c, const char* v) {
         // Borrows the parser of type for its ROWSXCOLUMNS part: 16X16 gives 16 and 16. The colour
         // it falls back to for want of a keyword is ignored.
         configparse::TypeResult t = configparse::ParseType(v);
         c.moduleRows = t.rows;
         c.moduleColumns = t.columns;
     },
     [](const CConfig& c, Builder& o) { o.Add("%dX%d", Dimension(c.moduleRows), Dimension(c.moduleColumns)); },
     Match::FileLength},
    {"loglevel", [](CConfig&, const char* v) { g_Log.SetLogLevel((unsigned char)(CZ5XMLParser::ahextoi(v) & 0xFF)); },
     [](const CConfig&, Builder& o) { o.Add("0x%02X", g_Log.LogLevel()); }},
    {.name = "arvnk",
     .read =
         [](CConfig&, const char* v) {
             // The value over its own length: the empty value counts as NTSC.
             if (NameIsN("NTSC", v, std::strlen(v))) g_Display.SetVideoStandard(0);
         },
     .write = [](const CConfig&, Builder& o) { o.Add("NTSC"); },
     .match = Match::FileLength,
     .present = [](const CConfig&) { return g_Display.GetVideoStandard() == 0; }},
    {"datakey", [](CConfig& c, const char* v) { c.dataKey = IsOff(v) ? 0 : 1; },
     [](const CConfig& c, Builder& o) { OnOff(o, c.dataKey != 0); }, Match::FileLength},
    {"to", [](CConfig&, const char* v) { g_Peripheral.Temperature().SetTemperatureOffset(std::atoi(v)); },
     [](const CConfig&, Builder& o) { o.Add("%d", int(g_Peripheral.Temperature().GetTemperatureOffset())); }},
    {"autodimstart", [](CConfig&, const char* v) { g_Peripheral.Light().SetAutoDimStart(DecU16(v)); },
     [](const CConfig&, Builder& o) { o.Add("%u", g_Peripheral.Light().GetAutoDimStart()); }},
    {"autodimstop", [](CConfig&, const char* v) { g_Peripheral.Light().SetAutoDimStop(DecU16(v)); },
     [](const CConfig&, Builder& o) { o.Add("%u", g_Peripheral.Light().GetAutoDimStop()); }},
    {"acman", [](CConfig& c, const char* v) { Copy(c.acman, sizeof c.acman, v); },
     [](const CConfig& c, Builder& o) { Text(o, c.acman); }},
    {"sync",
     [](CConfig&, const char* v) {
         // An empty value keeps the mode. A larger number wraps to one byte, so 257 sets mode 1.
         if (v[0]) SyncOutlets().SetSyncMode(uint8_t(DecU32(v) % 256));
     },
     [](const CConfig&, Builder& o) { o.Add("%u", SyncOutlets().SyncMode()); }},
};

// ---- network ----

constexpr Attr<IdentityGiven> kAddrAttrs[] = {
    {"sw", [](IdentityGiven&, const char* v) { g_Peripheral.Address().SetConfiguredAddress(DecU8(v)); },
     [](const IdentityGiven&, Builder& o) { o.Add("%i", g_Peripheral.Address().GetConfiguredAddress()); }},
    {"ertd", [](IdentityGiven&, const char* v) { g_Peripheral.Address().SetRTDAddress(DecU8(v)); },
     [](const IdentityGiven&, Builder& o) { o.Add("%i", g_Peripheral.Address().GetRTDAddress()); }},
    {"ip", [](IdentityGiven&, const char* v) { SetAddressVariable("IPADD", v, "Invalid ADDR ip"); },
     [](const IdentityGiven&, Builder& o) { Text(o, Env("IPADD")); }},
    {"msk", [](IdentityGiven&, const char* v) { SetAddressVariable("NETMASK", v, "Invalid ADDR msk"); },
     [](const IdentityGiven&, Builder& o) { Text(o, Env("NETMASK")); }},
    {"gtw", [](IdentityGiven&, const char* v) { SetAddressVariable("GIPADD", v, "Invalid ADDR gtw"); },
     [](const IdentityGiven&, Builder& o) { Text(o, Env("GIPADD")); }},
    {"ping", [](IdentityGiven&, const char* v) { g_Enet.icmpEnabled = IsOff(v) ? 0 : 1; },
     [](const IdentityGiven&, Builder& o) { OnOff(o, g_Enet.icmpEnabled); }},
    {"http", [](IdentityGiven&, const char* v) { g_Enet.httpFlag = IsOff(v) ? 0 : 1; },
     [](const IdentityGiven&, Builder& o) { OnOff(o, g_Enet.httpFlag); }},
    {"dhcp",
     [](IdentityGiven&, const char* v) {
         // The host name may be empty, which clears it; SetHeaderText refuses line breaks alone.
         SetHeaderText(g_Enet.hostName, sizeof g_Enet.hostName, v, "Invalid ADDR dhcp");
     },
     [](const IdentityGiven&, Builder& o) { Text(o, g_Enet.hostName); }},
    {"id",
     [](IdentityGiven& given, const char* v) {
         // Marks the identity as given even when the value is empty, and a DSC read after this
         // then leaves the GUID alone.
         HttpDiagClient().SetGUID(v);
         given = true;
     },
     [](const IdentityGiven&, Builder& o) { Text(o, HttpDiagClient().GetGUID()); }},
    {"dsw", [](IdentityGiven&, const char* v) { g_Peripheral.IOBoard().SetDisplaySwitchEnabled(!IsOff(v)); },
     [](const IdentityGiven&, Builder& o) { OnOff(o, g_Peripheral.IOBoard().DisplaySwitchEnabled()); }},
};

// Host and user keep their old text when a new one is refused. The router check is on unless the
// text is OFF.
constexpr Attr<Live> kDyndnsAttrs[] = {
    {"host",
     [](Live&, const char* v) { SetHeaderText(g_Enet.updateHost, sizeof g_Enet.updateHost, v, "Invalid DYNDNS host"); },
     [](const Live&, Builder& o) { Text(o, g_Enet.updateHost); }},
    {"user",
     [](Live&, const char* v) { SetHeaderText(g_Enet.updateUser, sizeof g_Enet.updateUser, v, "Invalid DYNDNS user"); },
     [](const Live&, Builder& o) { Text(o, g_Enet.updateUser); }},
    {"pswrd", [](Live&, const char* v) { Copy(g_Enet.updatePassword, sizeof g_Enet.updatePassword, v); },
     [](const Live&, Builder& o) { Text(o, g_Enet.updatePassword); }},
    {"router", [](Live&, const char* v) { g_Enet.routerCheck = IsOff(v) ? 0 : 1; },
     [](const Live&, Builder& o) { OnOff(o, g_Enet.routerCheck); }},
};

// The last argument of the address calls picks the server, 0 for the primary and 1 for the
// secondary.
constexpr Attr<Live> kDnsAttrs[] = {
    {"pri",
     [](Live&, const char* v) {
         // The test for empty text comes first, so a blank attribute neither changes the server
         // nor logs a refusal.
         if (v[0] && g_Enet.SetDnsAddress(v, 0)) Refused(kLogDns, "Invalid DNS Server Address");
     },
     [](const Live&, Builder& o) { o.Add("%s", g_Enet.GetDnsAddress(nullptr, 0)); }},
    {.name = "sec",
     .read =
         [](Live&, const char* v) {
             if (v[0] && g_Enet.SetDnsAddress(v, 1)) Refused(kLogDns, "Invalid Secondary DNS Server Address");
         },
     .write = [](const Live&, Builder& o) { o.Add("%s", g_Enet.GetDnsAddress(nullptr, 1)); },
     .present =
         [](const Live&) {
             // Asks for the number of servers through the first argument and ignores the returned
             // text. The secondary is written when there are exactly two, so a lone primary yields
             // no sec attribute.
             uint8_t servers = 0;
             g_Enet.GetDnsAddress(&servers, 0);
             return servers == 2;
         }},
};

// Shares its GUID with the ADDR id. This table reads the flag but does not set it, so ADDR's claim
// holds until the next root clears it.
constexpr Attr<IdentityGiven> kDscAttrs[] = {
    {"id",
     [](IdentityGiven& given, const char* v) {
         if (!given) HttpDiagClient().SetGUID(v);
     },
     [](const IdentityGiven&, Builder& o) { Text(o, HttpDiagClient().GetGUID()); }},
    {"url", [](IdentityGiven&, const char* v) { HttpDiagClient().SetServerURL(v); },
     [](const IdentityGiven&, Builder& o) { Text(o, HttpDiagClient().GetServerURL()); }},
    {"client", [](IdentityGiven&, const char* v) { HttpDiagClient().SetEnabled(IsOn(v)); },
     [](const IdentityGiven&, Builder& o) { OnOff(o, HttpDiagClient().IsEnabled()); }},
};

// Codes go straight into g_Enet, and text without a row keeps the previous setting. For the speed,
// 100 must not be taken for 10, so both need the whole value: 100 gives code 101 and 10 gives 102.
// A duplex of AUTO is written but leaves the setting unchanged when read.
constexpr Attr<Live> kEnetAttrs[] = {
    {"spd", [](Live&, const char* v) { xmltext::CodeOf(v, kSpeeds, &g_Enet.speed); },
     [](const Live&, Builder& o) { o.Add("%s", xmltext::TextOf(g_Enet.speed, kSpeeds, "")); }},
    {"dplx", [](Live&, const char* v) { xmltext::CodeOf(v, kDuplexes, &g_Enet.duplex); },
     [](const Live&, Builder& o) { o.Add("%s", xmltext::TextOf(g_Enet.duplex, kDuplexes, "")); }},
};

// Authentication needs an explicit ON; any other text turns it off.
constexpr Attr<Live> kScrtyAttrs[] = {
    {"user", [](Live&, const char* v) { Copy(g_Enet.authUser, sizeof g_Enet.authUser, v); },
     [](const Live&, Builder& o) { Text(o, g_Enet.authUser); }},
    {"pswrd", [](Live&, const char* v) { Copy(g_Enet.authPassword, sizeof g_Enet.authPassword, v); },
     [](const Live&, Builder& o) { Text(o, g_Enet.authPassword); }},
    {"auth", [](Live&, const char* v) { g_Enet.SetAuthentication(IsOn(v)); },
     [](const Live&, Builder& o) { OnOff(o, g_Enet.GetAuthentication()); }},
};

// ---- notifications, ports, time ----

template <auto M>
constexpr Attr<CNotifications::Limits> Limit(const char* name) {
    // The member is a template argument, so one builder serves all five limits. atoi turns empty
    // or non-numeric text into 0, which replaces the limit; leaving the attribute out is what
    // keeps it.
    return {name, [](CNotifications::Limits& l, const char* v) { l.*M = std::atoi(v); },
            [](const CNotifications::Limits& l, Builder& o) { o.Add("%d", int(l.*M)); }};
}
using Limits = CNotifications::Limits;
// ctrl switches the evaluation at once, while the limits change a copy that takes effect when the
// reader hands it to SetLimits.
constexpr Attr<Limits> kNtfAttrs[] = {
    {"ctrl", [](Limits&, const char* v) { g_DiagDB.SetEvaluationEnabled(!IsOff(v)); },
     [](const Limits&, Builder& o) { OnOff(o, g_DiagDB.EvaluationEnabled()); }},
    Limit<&Limits::displayData>("data"),
    Limit<&Limits::diagnosticData>("diag"),
    Limit<&Limits::resets>("reset"),
    Limit<&Limits::overTemperature>("otemp"),
    Limit<&Limits::ddComm>("comm"),
};

// The writer has to pass the manager's own entries, not copies: initstr is written for the entry
// whose address equals that of entry 0, and a copy would lose the modem string.
constexpr Attr<CCommEntry> kPortAttrs[] = {
    {"type", [](CCommEntry& e, const char* v) { e.type = CodeOr0(v, kPortTypes); },
     [](const CCommEntry& e, Builder& o) { o.Add("%s", xmltext::TextOf(e.type, kPortTypes, kNoCode)); }},
    {"num", [](CCommEntry& e, const char* v) { e.num = DecU16(v); },
     [](const CCommEntry& e, Builder& o) { o.Add("%i", e.num); }},
    {"protocol", [](CCommEntry& e, const char* v) { e.protocol = CodeOr0(v, kPortProtocols); },
     [](const CCommEntry& e, Builder& o) { o.Add("%s", xmltext::TextOf(e.protocol, kPortProtocols, kNoCode)); }},
    Decimal<&CCommEntry::baud, true>("baud"),
    // The modem string is the manager's: written once, on the first port,
    // without its carriage returns.
    {.name = "initstr",
     .read =
         [](CCommEntry&, const char* v) {
             // An empty string keeps the one the manager already has.
             if (v[0]) g_Comm.SetModemInitString(v);
         },
     .write =
         [](const CCommEntry&, Builder& o) {
             // The loop stops one short of the buffer's size, which leaves room for the
             // terminator. Dropped carriage returns do not use up space.
             char modem[CComm::kModemInitMax + 2];
             std::size_t n = 0;
             for (const char* p = g_Comm.GetModemInitString(); *p && n + 1 < sizeof modem; p++)
                 if (*p != '\r') modem[n++] = *p;
             modem[n] = '\0';
             Text(o, modem);
         },
     .present = [](const CCommEntry& e) { return &e == g_Comm.GetEntry(0); }},
};

// dst is on for any non-zero number, and zn may be negative. The standard time name is copied
// straight into the clock's own buffer, so the size constant has to match that buffer.
constexpr Attr<Live> kTimeAttrs[] = {
    {"dst", [](Live&, const char* v) { g_Peripheral.Clock().EnableDaylightSavings(std::atoi(v) != 0); },
     [](const Live&, Builder& o) { o.Add("%i", g_Peripheral.Clock().DaylightSavingsEnabled() ? 1 : 0); }},
    {"zn", [](Live&, const char* v) { g_Peripheral.Clock().SetTimeZoneOffset(short(std::atoi(v))); },
     [](const Live&, Builder& o) { o.Add("%i", g_Peripheral.Clock().GetTimeZoneOffset()); }},
    {.name = "clk",
     .read = [](Live&, const char* v) { g_Peripheral.Clock().SetClockSource(DecU8(v)); },
     .write = [](const Live&, Builder& o) { o.Add("%i", g_Peripheral.Clock().GetClockSource()); },
     .lead = "  "},
    {"std",
     [](Live&, const char* v) { Copy(g_Peripheral.Clock().StandardTimeName(), CClock::kStandardTimeNameSize, v); },
     [](const Live&, Builder& o) { Text(o, g_Peripheral.Clock().StandardTimeName()); }},
};

constexpr Attr<Live> kNtpAttrs[] = {
    {"pri",
     [](Live&, const char* v) {
         // Writes into the clock's own buffer through the pointer it returns. A name with a line
         // break is refused and the old server stays.
         SetHeaderText(g_Peripheral.Clock().SntpPrimary(), CClock::kSntpNameSize, v, "Invalid NTP pri");
     },
     [](const Live&, Builder& o) { Text(o, g_Peripheral.Clock().SntpPrimary()); }},
    {.name = "sec",
     .read =
         [](Live&, const char* v) {
             // An empty name is accepted and clears the secondary server; the writer then leaves
             // the attribute out.
             SetHeaderText(g_Peripheral.Clock().SntpSecondary(), CClock::kSntpNameSize, v, "Invalid NTP sec");
         },
     .write = [](const Live&, Builder& o) { Text(o, g_Peripheral.Clock().SntpSecondary()); },
     .present = [](const Live&) { return g_Peripheral.Clock().SntpSecondary()[0] != '\0'; },
     .trail = " "},
    {"freq",
     [](Live&, const char* v) {
         // The reload counts 120 per minute, so 15 minutes become 1800 and are written back as 15.
         // Zero is raised to one minute. The limit of 44000 minutes, 5280000 counts, is tested
         // before the multiplication, so a huge number cannot overflow it.
         uint32_t minutes = DecU32(v);
         g_Peripheral.Clock().Sntp().SetPollReload(minutes == 0 ? 120 : minutes > 44000 ? 5280000 : minutes * 120);
     },
     [](const Live&, Builder& o) { o.Add("%i", int(g_Peripheral.Clock().Sntp().GetPollReload() / 120)); }},
    {"client", [](Live&, const char* v) { g_Peripheral.Clock().SetSntpClientOn(IsOn(v)); },
     [](const Live&, Builder& o) { OnOff(o, g_Peripheral.Clock().SntpClientOn()); }},
};

// ---- display ----

constexpr Attr<Dvi> kDviAttrs[] = {Decimal<&Dvi::x, true>("x"), Decimal<&Dvi::y, true>("y")};

// A section's size, position and pp are plain decimals in the CStype that the reader then adds to
// the display.
constexpr Attr<CStype> kStypeAttrs[] = {
    {"ct",
     [](CStype& s, const char* v) {
         // Unknown text becomes class 7 with 15 bits, the pair of RGB32K. The last argument limits
         // the keywords to those for sections, so RGB16M ends here too.
         if (!configparse::ColourKeyword(v, &s.colourClass, &s.bits, nullptr, true)) s.colourClass = 7, s.bits = 15;
     },
     [](const CStype& s, Builder& o) { o.Add("%s", configparse::ColourKeywordFor(s.colourClass, s.bits)); }},
    Decimal<&CStype::w>("w"),
    Decimal<&CStype::h>("h"),
    Decimal<&CStype::x>("x"),
    Decimal<&CStype::y>("y"),
    Decimal<&CStype::pp>("pp"),
};

// The reader starts each OUT with a fresh CIOPort, so what these rows do not set keeps that
// object's initial value.
constexpr Attr<CIOPort> kOutAttrs[] = {
    Decimal<&CIOPort::port>("port"),
    {"id", [](CIOPort& p, const char* v) { p.nodeId = CZ5XMLParser::ahextoi(v); },
     [](const CIOPort& p, Builder& o) { o.Add("0x%08X", p.nodeId); }},
    // "0x" and two digits per output byte; missing digits leave the rest 0.
    {"mask",
     [](CIOPort& p, const char* v) {
         // Without a lower-case 0x in front the outputs stay as they are; the writer prints the
         // prefix in the same form.
         if (v[0] != '0' || v[1] != 'x') return;
         const char* d = v + 2;
         for (int b = 0; b < 5; b++) {
             std::size_t used = 0;
             unsigned byte = CZ5XMLParser::HexDigits(d, 2, &used);
             // A pair cut short ends the loop before anything is stored: 0x0AF sets the first
             // output to 0x0A and drops the lone F. Stopping here also keeps d from moving past
             // the end of the text.
             if (used < 2) break;
             p.outputs[b] = uint8_t(byte);
             d += 2;
         }
     },
     [](const CIOPort& p, Builder& o) {
         // Prints all five bytes, zeros included, so the text has ten digits and reads back in
         // full.
         o.Add("0x%02X%02X%02X%02X%02X", p.outputs[0], p.outputs[1], p.outputs[2], p.outputs[3], p.outputs[4]);
     }},
};

// ---- layout ----

constexpr Attr<Block> kSignAttrs[] = {
    MATRIX(kSignColourMatrix),   Be16<kSignPktSize>("pktsize"), Byte<kSignColourTech>("ctech"),
    Be16<kSignXStart>("xstart"), Be16<kSignYStart>("ystart"),   Be16<kSignRows>("xrows"),
    Be16<kSignCols>("ycols"),    Be16<kSignLineMult>("lmult"),
};

// The identity and the mask are hexadecimal, while the sizes and the word frequency are decimal.
// kvorid and wfreq take four bytes each and need the 32-bit calls.
constexpr Attr<Block> kLregAttrs[] = {
    Be16<kRegPktSize>("pktsize"),
    {"kvorid", [](Block& b, const char* v) { bo::put_be32(b.bytes + kRegKvorId, CZ5XMLParser::ahextoi(v)); },
     [](const Block& b, Builder& o) { o.Add("0x%08X", bo::get_be32(b.bytes + kRegKvorId)); }},
    {"signmask",
     [](Block& b, const char* v) { bo::put_be16(b.bytes + kRegSignMask, uint16_t(CZ5XMLParser::ahextoi(v))); },
     [](const Block& b, Builder& o) { o.Add("0x%04X", bo::get_be16(b.bytes + kRegSignMask)); }},
    Be16<kRegWordsPerLine>("wperline"),
    Be16<kRegLinesPerFrame>("lperframe"),
    {"wfreq", [](Block& b, const char* v) { bo::put_be32(b.bytes + kRegWordFreq, DecU32(v)); },
     [](const Block& b, Builder& o) { o.Add("%u", bo::get_be32(b.bytes + kRegWordFreq)); }, Match::Exact},
    Be16<kRegActiveHeight>("ah"),
    Be16<kRegActiveWidth>("aw"),
    {"prev",
     [](Block& b, const char* v) {
         // The two parts are separate whole numbers, not a decimal fraction: 3.12 stores 3 and 12,
         // so 3.1 and 3.10 differ. A value of 3 alone stores a minor part of 0, which clears an
         // older one.
         b.bytes[kRegRevision] = DecU8(v);
         const char* minor = configparse::SecondNumber(v);
         b.bytes[kRegRevision + 1] = minor ? DecU8(minor) : 0;
     },
     [](const Block& b, Builder& o) { o.Add("%u.%u", b.bytes[kRegRevision], b.bytes[kRegRevision + 1]); }},
    Be16<kRegFal>("fal"),
};

// Gamma10 keeps a single digit after the point: 2.25 is stored as 22 and written as 2.2. The range
// of the id is checked by the reader, not here.
constexpr Attr<Face> kFaceAttrs[] = {
    Decimal<&Face::id>("id"),
    {"gamma", [](Face& f, const char* v) { f.gamma = configparse::Gamma10(v); },
     [](const Face& f, Builder& o) { o.Add("%u.%u", f.gamma / 10u, f.gamma % 10u); }},
};

constexpr Attr<Dd> kDdAttrs[] = {
    {"id",
     [](Dd& d, const char* v) {
         // The reader multiplies the id by the entry size to find its place in the block, so 18
         // and above would land past the last entry. Refusing sets a flag and keeps the old id,
         // and the reader then skips the whole element.
         uint32_t id = DecU32(v);
         if (id >= uint32_t(kMaxDds))
             d.refused = true;
         else
             d.id = id;
     },
     [](const Dd& d, Builder& o) { o.Add("%u", d.id); }},
    Decimal<&Dd::x>("x"),
    Decimal<&Dd::y>("y"),
    Decimal<&Dd::h>("h"),
    Decimal<&Dd::w>("w"),
};

// Both tables fill a Cell and differ in the name of the value, h for a row and w for a column. The
// reader checks the id against the limit of its kind.
constexpr Attr<Cell> kRowAttrs[] = {Decimal<&Cell::id, true>("id"), Decimal<&Cell::value>("h")};
constexpr Attr<Cell> kColAttrs[] = {Decimal<&Cell::id, true>("id"), Decimal<&Cell::value>("w")};

// ---- display link ----

constexpr Attr<Block> kQjroAttrs[] = {
    MATRIX(kLinkColourMatrix),
    {"ilctrl", [](Block& b, const char* v) { b.bytes[kLinkIlCtrl] = uint8_t(CZ5XMLParser::ahextoi(v)); },
     [](const Block& b, Builder& o) { o.Add("0x%02X", b.bytes[kLinkIlCtrl]); }},
    // "0x" and up to 16 digits: the first eight are the first word.
    {"ilmsk",
     [](Block& b, const char* v) {
         // As with the OUT mask, a value without 0x leaves the stored words alone.
         if (v[0] != '0' || v[1] != 'x') return;
         std::size_t used = 0;
         uint32_t first = CZ5XMLParser::HexDigits(v + 2, 8, &used);
         // The second word is read only after eight full digits; with fewer, the text may end
         // before v + 10. So 0x0000000100000002 gives 1 and 2, while 0x1 gives 1 and 0.
         uint32_t second = used == 8 ? CZ5XMLParser::HexDigits(v + 10, 8, nullptr) : 0;
         bo::put_be32(b.bytes + kLinkIlMask1, first);
         bo::put_be32(b.bytes + kLinkIlMask2, second);
     },
     [](const Block& b, Builder& o) {
         // Padding the first word to eight digits is what lets the reader find where the second
         // begins.
         o.Add("0x%08X%08X", bo::get_be32(b.bytes + kLinkIlMask1), bo::get_be32(b.bytes + kLinkIlMask2));
     }},
    Name<kLinkGammaTable>("gtable"),
};

// Lies in the same link block as the QJRO fields, in bytes that no QJRO row writes.
constexpr Attr<Block> kAv4Attrs[] = {Name<kLinkTransTable>("ttable")};

#undef MATRIX

}  // namespace

// CFG and QJRO pass a closing text of their own because other elements stand inside them, as the
// parents in the list below show.
const Element<CConfig> kCfg{"CFG", kCfgAttrs, ">"};
const Element<IdentityGiven> kAddr{"ADDR", kAddrAttrs};
// Takes the same flag type as ADDR, since the reader passes one flag to both.
const Element<IdentityGiven> kDsc{"DSC", kDscAttrs};
const Element<Live> kDyndns{"DYNDNS", kDyndnsAttrs};
const Element<Live> kDns{"DNS", kDnsAttrs};
const Element<Live> kTime{"TIME", kTimeAttrs};
const Element<Live> kNtp{"NTP", kNtpAttrs};
const Element<Live> kEnet{"ENET", kEnetAttrs};
const Element<Live> kScrty{"SCRTY", kScrtyAttrs};
const Element<CNotifications::Limits> kNtf{"NTF", kNtfAttrs};
const Element<CCommEntry> kPort{"PORT", kPortAttrs};
const Element<Dvi> kDvi{"DVI", kDviAttrs};
const Element<CStype> kStype{"STYPE", kStypeAttrs};
const Element<CIOPort> kOut{"OUT", kOutAttrs};
const Element<Block> kSign{"SIGN", kSignAttrs};
const Element<Block> kLreg{"LREG", kLregAttrs};
const Element<Block> kQjro{"QJRO", kQjroAttrs, ">"};
const Element<Block> kAv4{"AV4", kAv4Attrs};
const Element<Face> kFace{"FACE", kFaceAttrs};
const Element<Dd> kDd{"DD", kDdAttrs};
const Element<Cell> kRow{"ROW", kRowAttrs};
const Element<Cell> kCol{"COL", kColAttrs};

namespace {
// Takes the element as a template argument, so the lambda can reach its table without capturing
// anything. That hides the record type, and tables of different types fit into one list.
template <const auto& El>
ElementNames NamesOf(const char* parent) {
    return {parent, El.name, El.attrs.size(), [](std::size_t i) { return El.attrs[i].name; }};
}
// A new element has to be added here by hand, with the name of its parent; CFG, the root, has
// none. KVOR and the grouping elements such as FACES have no table and therefore no entry.
const ElementNames kAll[] = {
    NamesOf<kCfg>(nullptr), NamesOf<kAddr>("CFG"), NamesOf<kDyndns>("CFG"), NamesOf<kDns>("CFG"),
    NamesOf<kDsc>("CFG"),   NamesOf<kNtf>("CFG"),  NamesOf<kPort>("CFG"),   NamesOf<kTime>("CFG"),
    NamesOf<kNtp>("CFG"),   NamesOf<kEnet>("CFG"), NamesOf<kDvi>("CFG"),    NamesOf<kScrty>("CFG"),
    NamesOf<kStype>("CFG"), NamesOf<kOut>("CFG"),  NamesOf<kSign>("KVOR"),  NamesOf<kLreg>("KVOR"),
    NamesOf<kFace>("KVOR"), NamesOf<kDd>("KVOR"),  NamesOf<kRow>("KVOR"),   NamesOf<kCol>("KVOR"),
    NamesOf<kQjro>("CFG"),  NamesOf<kAv4>("QJRO"),
};
}  // namespace

// A view of the static array, valid for as long as the program runs.
const std::span<const ElementNames> kAllElements = kAll;

}  // namespace cfgxml
