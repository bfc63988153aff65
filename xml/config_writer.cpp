// The CONFIG.XML writer and the boot monitor's start-up script "monrc".
// Everything the reader accepts is written, so that a rewrite keeps every
// setting across the next start.
#include <cstring>

#include "comms/comm.h"
#include "diagnostics/records/notifications.h"
#include "display/z5display.h"
#include "hw/byteorder.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "xml/config_file.h"
#include "xml/config_tables.h"
#include "xml/doc_store.h"
#include "xml/doc_writer.h"
#include "xml/log_manager.h"

using namespace layout;
using namespace cfgxml;
using xmltext::Builder;
using xmltext::WriteLine;

namespace {

// Turns the live settings into the flash CONFIG.XML, then builds the monitor's script from its
// network variables, then refreshes the card's copy. WriteConfigDocument runs these steps in that
// order, and both WriteCurrentConfig methods end in it. Each step takes the write buffer for
// itself and gives it back before the next one starts. Text is added without checking each call;
// the builder's ok() is asked once before storing, so a text that failed to build never replaces a
// stored file.
constexpr unsigned char kLogFlashAdd = 18;
constexpr unsigned char kLogNetwork = 17;
// The monitor runs files flagged "e" at its start.
constexpr const char* kScriptFlags = "e";
constexpr const char* kScriptName = "monrc";
constexpr const char* kEol = "\r\n";

// Emits the KVOR section when either block differs from its defaults. One changed register byte
// therefore brings out the sign block, the faces and the DDs as well.
void Layout(Builder& o, CConfig& c) {
    unsigned char defRegs[kRegisterBlockSize], defSign[kSignBlockSize];
    CConfig::DefaultRegisterBlock(defRegs);
    CConfig::DefaultSignBlock(defSign);
    unsigned char* r = c.RegisterBlock();
    unsigned char* s = c.SignBlock();
    // The factory layout needs no element: reading starts from it.
    if (std::memcmp(r, defRegs, kRegisterBlockSize) == 0 && std::memcmp(s, defSign, kSignBlockSize) == 0) return;

    o.Add("<KVOR>\r\n");
    WriteLine(o, kSign, Block{s}, kEol);
    WriteLine(o, kLreg, Block{r}, kEol);
    // The count is a big-endian field inside the block itself, so it is clamped before it is used
    // as an index: a stored 0xFFFF still visits only kMaxFaces gamma bytes.
    unsigned faces = bo::get_be16(s + kSignFaceCount);
    if (faces > unsigned(kMaxFaces)) faces = kMaxFaces;
    for (unsigned f = 0; f < faces; f++) WriteLine(o, kFace, Face{f, s[kSignFaceGamma + f]}, kEol);
    unsigned dds = bo::get_be16(s + kSignDdCount);
    if (dds > unsigned(kMaxDds)) dds = kMaxDds;
    for (unsigned d = 0; d < dds; d++) {
        const unsigned char* e = s + kSignDdEntries + kSignDdEntrySize * d;
        WriteLine(o, kDd,
                  Dd{d, bo::get_be16(e + kDdX), bo::get_be16(e + kDdY), bo::get_be16(e + kDdHeight),
                     bo::get_be16(e + kDdWidth), false},
                  kEol);
        // A zero height is skipped, and each ROW carries its own index, so gaps survive: heights
        // 8, 0, 8 give rows 0 and 2.
        for (uint32_t i = 0; i < uint32_t(kMaxMlcRows); i++)
            if (e[kDdRowHeights + i]) WriteLine(o, kRow, Cell{i, e[kDdRowHeights + i]}, kEol);
        // Widths are two bytes each where heights are one, so column 3 is read at kDdColWidths +
        // 6.
        for (uint32_t i = 0; i < uint32_t(kMaxMlcCols); i++)
            if (uint32_t w = bo::get_be16(e + kDdColWidths + 2 * i)) WriteLine(o, kCol, Cell{i, w}, kEol);
    }
    o.Add("</KVOR>\r\n");
}

void Document(Builder& o) {
    CConfig& c = g_ConfigFile.Config();
    CZ5Enet& net = g_Enet;
    const Live live;
    const IdentityGiven identity = false;  // only the reader looks at it

    WriteLine(o, kCfg, c, kEol);
    WriteLine(o, kAddr, identity, kEol);
    // Any one of the three strings, or routerCheck alone, is enough to write the element.
    if (net.updateHost[0] || net.updateUser[0] || net.updatePassword[0] || net.routerCheck)
        WriteLine(o, kDyndns, live, kEol);
    uint8_t dns = 0;
    net.GetDnsAddress(&dns, 0);
    if (dns) WriteLine(o, kDns, live, kEol);
    WriteLine(o, kDsc, identity, kEol);
    WriteLine(o, kNtf, g_DiagDB.GetLimits(), kEol);
    // GetEntry returning null ends the loop, so no separate count is needed; the kStype and kOut
    // loops below work the same way.
    for (int i = 0; const CCommEntry* e = g_Comm.GetEntry(i); i++) WriteLine(o, kPort, *e, kEol);
    WriteLine(o, kTime, live, kEol);
    if (g_Peripheral.Clock().SntpPrimary()[0]) WriteLine(o, kNtp, live, kEol);
    WriteLine(o, kEnet, live, kEol);
    WriteLine(o, kDvi, Dvi{g_Display.GetDviX(), g_Display.GetDviY()}, kEol);
    WriteLine(o, kScrty, live, kEol);
    for (uint32_t i = 0; const CStype* s = g_Display.Sections().GetEntry(i); i++) WriteLine(o, kStype, *s, kEol);
    for (int i = 0; const CIOPort* p = g_Peripheral.IOManager().GetEntry(i); i++) WriteLine(o, kOut, *p, kEol);
    Layout(o, c);
    WriteLine(o, kQjro, Block{c.LinkBlock()}, kEol);
    WriteLine(o, kAv4, Block{c.LinkBlock()}, kEol);
    // Closes the two elements left open above: QJRO, which encloses the kAv4 line, and the root
    // CFG from the first line.
    o.Add("</QJRO>\r\n</CFG>");
}

// Accepts exactly six two-digit hex groups in either case. In the 17 characters, indexes 2, 5, 8,
// 11 and 14 must be colons and all others hex digits. Null is refused, which covers an unset
// variable.
bool IsMac(const char* s) {
    if (!s || std::strlen(s) != 17) return false;
    for (int i = 0; i < 17; i++) {
        char c = s[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (i % 3 == 2 ? c != ':' : !hex) return false;
    }
    return true;
}
bool IsQuad(const char* s) { return s && CZ5Enet::Address_to_long(s, nullptr) == 0; }

// Builds "monrc" from the monitor's network variables; false when one of
// them is not a valid address (the previous script then stays).
bool Script(Builder& o) {
    const char* ether = docstore::GetEnv("ETHERADD");
    const char* ip = docstore::GetEnv("IPADD");
    const char* mask = docstore::GetEnv("NETMASK");
    const char* gw = docstore::GetEnv("GIPADD");
    // The gateway is optional: unset is accepted and leaves its line out, but a malformed one
    // rejects the whole script. The check comes before the first Add, so a refusal leaves the
    // builder empty.
    if (!IsMac(ether) || !IsQuad(ip) || !IsQuad(mask) || (gw && !IsQuad(gw))) return false;
    o.Add("set ETHERADD %s\r\n", ether);
    o.Add("set IPADD %s\r\n", ip);
    o.Add("set NETMASK %s\r\n", mask);
    if (gw) o.Add("set GIPADD %s\r\n", gw);
    return o.ok();
}

// Holds the write buffer for one scope. The destructor returns it only if it was obtained, so
// early returns need no cleanup.
struct WriteBuffer {
    unsigned char* p = docstore::GetWriteBuffer();
    ~WriteBuffer() {
        if (p) docstore::PutWriteBuffer();
    }
};

// The card keeps a copy of the flash CONFIG.XML.
void CopyToCard() {
    if (!docstore::IsCardReady()) return;
    WriteBuffer buf;
    if (!buf.p) return;
    const char* name = DefaultFileName(kFileConfig);
    long len = docstore::FlashRead(name, buf.p, docstore::kWriteBufferSize);
    if (len < 0) return;
    // Replaced whole: a cut in place would leave a partial copy, which the
    // next start refuses and keeps beside flash's for good.
    docstore::CardReplace(name, buf.p, std::size_t(len));
}

}  // namespace

// Returns 1 only when both the document and the script were stored. An invalid network variable
// gives 0 although the new CONFIG.XML is already in flash and the card is still updated.
int WriteConfigDocument(const char* name) {
    if (!name) name = DefaultFileName(kFileConfig);
    {
        WriteBuffer buf;
        if (!buf.p) return 0;
        Builder o(reinterpret_cast<char*>(buf.p), docstore::kWriteBufferSize);
        Document(o);
        if (!o.ok() || docstore::FlashAdd(name, "", buf.p, o.size()) != 0) {
            g_Log.AddEntry(kLogFlashAdd, const_cast<char*>("TFS ADD ERROR"));
            return 0;
        }
    }
    int stored = 0;
    {
        WriteBuffer buf;
        if (!buf.p) return 0;
        Builder o(reinterpret_cast<char*>(buf.p), docstore::kWriteBufferSize);
        if (!Script(o)) {
            g_Log.AddEntry(kLogNetwork, const_cast<char*>("monrc kept: invalid network variable"));
        } else if (docstore::FlashAdd(kScriptName, kScriptFlags, buf.p, o.size()) != 0) {
            g_Log.AddEntry(kLogFlashAdd, const_cast<char*>("TFS ADD ERROR"));
            return 0;
        } else {
            stored = 1;
        }
    }
    // Must run after the scopes above have ended, because it takes the write buffer itself. It
    // reads the document back from flash, since the buffer was last used for the script.
    CopyToCard();
    return stored;
}

int CConfigFile::WriteCurrentConfig(char* name) { return WriteConfigDocument(name); }
int CCurrentConfigFile::WriteCurrentConfig(char* name) { return WriteConfigDocument(name); }
