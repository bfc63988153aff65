// The CONFIG.XML writer and the boot monitor's start-up script "monrc".
// Everything the reader accepts is written, so that a rewrite keeps every
// setting across the next start.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comms/comm.h"
#include "comms/plr_application_layer.h"
#include "diagnostics/notifications.h"
#include "display/display.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "hw/byteorder.h"
#include "platform/system_manager.h"
#include "xml/config_file.h"
#include "xml/doc_store.h"
#include "xml/log_manager.h"
#include "xml/xml_text.h"

using namespace layout;

namespace {

constexpr unsigned char kLogFlashAdd = 18;
constexpr unsigned char kLogNetwork = 17;
// The monitor runs files flagged "e" at its start.
constexpr const char* kScriptFlags = "e";
constexpr const char* kScriptName = "monrc";

class Out {
public:
    Out(char* buf, std::size_t cap) : m_buf(buf), m_cap(cap) {}
    __attribute__((format(printf, 2, 3))) void Add(const char* fmt, ...) {
        if (!m_ok) return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(m_buf + m_len, m_cap - m_len, fmt, ap);
        va_end(ap);
        if (n < 0 || std::size_t(n) >= m_cap - m_len)
            m_ok = false;
        else
            m_len += std::size_t(n);
    }
    // A text attribute value, escaped.
    void Text(const char* attr, const char* value) {
        char esc[xmltext::EscapedMax(256) + 1];
        // Every field is shorter than this; cut rather than overrun.
        char cut[257];
        std::size_t n = value ? strnlen(value, sizeof cut - 1) : 0;
        if (n) std::memcpy(cut, value, n);
        cut[n] = '\0';
        xmltext::Escape(esc, sizeof esc, cut);
        Add(" %s=\"%s\"", attr, esc);
    }
    bool ok() const { return m_ok; }
    std::size_t size() const { return m_len; }

private:
    char* m_buf;
    std::size_t m_cap;
    std::size_t m_len = 0;
    bool m_ok = true;
};

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }
const char* Env(const char* name) {
    const char* v = docstore::GetEnv(name);
    return v ? v : "";
}

const char* PortType(uint8_t t) {
    switch (t) {
        case 1: return "DIRECT";
        case 2: return "TCPIP";
        case 3: return "MODEM";
        case 4: return "UDPIP";
        default: return "NONE";
    }
}
const char* PortProtocol(uint8_t p) {
    switch (p) {
        case 1: return "Plr";
        case 2: return "RTD";
        case 3: return "LVM";
        case 4: return "DQ";
        case 5: return "DEBUG";
        case 6: return "DD";
        default: return "NONE";
    }
}
const char* SpeedText(uint32_t code) {
    return code == 100 ? "AUTO" : code == 101 ? "100" : code == 102 ? "10" : "";
}
const char* DuplexText(uint32_t code) {
    return code == 10 ? "HALF" : code == 20 ? "FULL" : code == 100 ? "AUTO" : "";
}

void Matrix(Out& o, const unsigned char* m) {
    static const char* const names[9] = {"ccrr", "ccrg", "ccrb", "ccgr", "ccgg", "ccgb", "ccbr", "ccbg", "ccbb"};
    for (int i = 0; i < 9; i++) o.Add(" %s=\"%i\"", names[i], int(bo::get_be16(m + 2 * i)));
}

void Layout(Out& o, const CConfig& c) {
    unsigned char defRegs[kRegisterBlockSize], defSign[kSignBlockSize];
    CConfig::DefaultRegisterBlock(defRegs);
    CConfig::DefaultSignBlock(defSign);
    const unsigned char* r = c.RegisterBlock();
    const unsigned char* s = c.SignBlock();
    // The factory layout needs no element: reading starts from it.
    if (std::memcmp(r, defRegs, kRegisterBlockSize) == 0 && std::memcmp(s, defSign, kSignBlockSize) == 0) return;

    o.Add("<KVOR>\r\n<SIGN");
    Matrix(o, s + kSignColourMatrix);
    o.Add(" pktsize=\"%u\" ctech=\"%u\" xstart=\"%u\" ystart=\"%u\" xrows=\"%u\" ycols=\"%u\" lmult=\"%u\"/>\r\n",
          bo::get_be16(s + kSignPktSize), s[kSignColourTech], bo::get_be16(s + kSignXStart),
          bo::get_be16(s + kSignYStart), bo::get_be16(s + kSignRows), bo::get_be16(s + kSignCols),
          bo::get_be16(s + kSignLineMult));
    o.Add("<LREG pktsize=\"%u\" kvorid=\"0x%08X\" signmask=\"0x%04X\" wperline=\"%u\" lperframe=\"%u\" wfreq=\"%u\""
          " ah=\"%u\" aw=\"%u\" prev=\"%u.%u\" fal=\"%u\"/>\r\n",
          bo::get_be16(r + kRegPktSize), bo::get_be32(r + kRegKvorId), bo::get_be16(r + kRegSignMask),
          bo::get_be16(r + kRegWordsPerLine), bo::get_be16(r + kRegLinesPerFrame), bo::get_be32(r + kRegWordFreq),
          bo::get_be16(r + kRegActiveHeight), bo::get_be16(r + kRegActiveWidth), r[kRegRevision],
          r[kRegRevision + 1], bo::get_be16(r + kRegFal));
    unsigned faces = bo::get_be16(s + kSignFaceCount);
    if (faces > unsigned(kMaxFaces)) faces = kMaxFaces;
    for (unsigned f = 0; f < faces; f++) {
        unsigned g = s[kSignFaceGamma + f];
        o.Add("<FACE id=\"%u\" gamma=\"%u.%u\"/>\r\n", f, g / 10, g % 10);
    }
    unsigned dds = bo::get_be16(s + kSignDdCount);
    if (dds > unsigned(kMaxDds)) dds = kMaxDds;
    for (unsigned d = 0; d < dds; d++) {
        const unsigned char* e = s + kSignDdEntries + kSignDdEntrySize * d;
        o.Add("<DD id=\"%u\" x=\"%u\" y=\"%u\" h=\"%u\" w=\"%u\"/>\r\n", d, bo::get_be16(e + kDdX),
              bo::get_be16(e + kDdY), bo::get_be16(e + kDdHeight), bo::get_be16(e + kDdWidth));
        for (int i = 0; i < kMaxMlcRows; i++)
            if (e[kDdRowHeights + i]) o.Add("<ROW id=\"%d\" h=\"%u\"/>\r\n", i, e[kDdRowHeights + i]);
        for (int i = 0; i < kMaxMlcCols; i++) {
            unsigned w = bo::get_be16(e + kDdColWidths + 2 * i);
            if (w) o.Add("<COL id=\"%d\" w=\"%u\"/>\r\n", i, w);
        }
    }
    o.Add("</KVOR>\r\n");
}

void Document(Out& o) {
    const CConfig& c = g_ConfigFile.Config();
    CDisplayDriver& drv = g_Display.Driver();
    CLight& light = g_Peripheral.Light();
    CClock& clock = g_Peripheral.Clock();
    CZ5Enet& net = g_Enet;

    o.Add("<CFG type=\"%iX%i%s.%s.Z5\"", int(c.rows), int(c.columns),
          configparse::ColourKeywordFor(c.colourClass, c.bitsPerPixel), g_Display.GetFamily() == 1 ? "QJ" : "YVK");
    char mid[CDisplayDriver::kNameMax + 16];
    std::snprintf(mid, sizeof mid, "%s-0%02i", drv.GetDisplayDriverVersion(), int(drv.GetType()));
    o.Text("mid", mid);
    o.Text("ds", c.signName);
    o.Add(" gamma=\"%d.%02d\" logmax=\"%i\" tph=\"%i\" tpl=\"%i\" ldl=\"%i\" hdl=\"%i\" mode=\"%i\" rfr=\"%i\"",
          c.gamma / 100, c.gamma % 100, int(g_Log.MaxLogSize()), light.GetHighTemperature(),
          light.GetLowTemperature(), light.GetMinBrightness(), light.GetMaxBrightness(),
          CPlrApplicationLayer::m_bUseFlashFileSystem, g_Display.GetFrameRate());
    o.Add(" bseq=\"%s\" pp=\"%i\" dsn=\"%d\" csn=\"%d\" acsn=\"%d\" mod=\"%dX%d\" loglevel=\"0x%02X\"",
          OnOff(g_Display.BootScreensOn()), c.pp, int(c.dsn), int(c.csn), int(c.acsn), int(c.moduleRows),
          int(c.moduleColumns), g_Log.LogLevel());
    if (g_Display.GetVideoStandard() == 0) o.Add(" arvnk=\"NTSC\"");
    o.Add(" datakey=\"%s\" to=\"%d\" autodimstart=\"%u\" autodimstop=\"%u\"", OnOff(c.dataKey != 0),
          int(g_Peripheral.Temperature().GetTemperatureOffset()), light.GetAutoDimStart(), light.GetAutoDimStop());
    o.Text("acman", c.acman);
    o.Add(" sync=\"%u\">\r\n", g_SystemManager.GetSyncMode());

    o.Add("<ADDR sw=\"%i\" ertd=\"%i\"", g_Peripheral.Address().GetConfiguredAddress(),
          g_Peripheral.Address().GetRTDAddress());
    o.Text("ip", Env("IPADD"));
    o.Text("msk", Env("NETMASK"));
    o.Text("gtw", Env("GIPADD"));
    o.Add(" ping=\"%s\" http=\"%s\"", OnOff(net.icmpEnabled), OnOff(net.httpFlag));
    o.Text("dhcp", net.hostName);
    o.Text("id", net.HttpDiag().GetGUID());
    o.Add(" dsw=\"%s\"/>\r\n", OnOff(g_Peripheral.IOBoard().DisplaySwitchEnabled()));

    if (net.updateHost[0] || net.updateUser[0] || net.updatePassword[0] || net.routerCheck) {
        o.Add("<DYNDNS");
        o.Text("host", net.updateHost);
        o.Text("user", net.updateUser);
        o.Text("pswrd", net.updatePassword);
        o.Add(" router=\"%s\"/>\r\n", OnOff(net.routerCheck));
    }
    uint8_t dns = 0;
    net.GetDnsAddress(&dns, 0);
    if (dns) {
        o.Add("<DNS pri=\"%s\"", net.GetDnsAddress(nullptr, 0));
        if (dns == 2) o.Add(" sec=\"%s\"", net.GetDnsAddress(nullptr, 1));
        o.Add("/>\r\n");
    }
    o.Add("<DSC");
    o.Text("id", net.HttpDiag().GetGUID());
    o.Text("url", net.HttpDiag().GetServerURL());
    o.Add(" client=\"%s\"/>\r\n", OnOff(net.HttpDiag().IsEnabled()));
    const CNotifications::Limits& l = g_DiagDB.GetLimits();
    o.Add("<NTF ctrl=\"%s\" data=\"%d\" diag=\"%d\" reset=\"%d\" otemp=\"%d\" comm=\"%d\"/>\r\n",
          OnOff(g_DiagDB.EvaluationEnabled()), int(l.displayData), int(l.diagnosticData), int(l.resets),
          int(l.overTemperature), int(l.ddComm));

    for (int i = 0; const CCommEntry* e = g_Comm.GetEntry(i); i++) {
        o.Add("<PORT type=\"%s\" num=\"%i\" protocol=\"%s\" baud=\"%i\"", PortType(e->type), e->num,
              PortProtocol(e->protocol), int(e->baud));
        if (i == 0) {
            // The modem string is the manager's, written once, without its
            // carriage returns.
            char modem[CComm::kModemInitMax + 2];
            std::size_t n = 0;
            for (const char* p = g_Comm.GetModemInitString(); *p && n + 1 < sizeof modem; p++)
                if (*p != '\r') modem[n++] = *p;
            modem[n] = '\0';
            o.Text("initstr", modem);
        }
        o.Add("/>\r\n");
    }

    o.Add("<TIME dst=\"%i\" zn=\"%i\"  clk=\"%i\"", clock.DaylightSavingsEnabled() ? 1 : 0,
          clock.GetTimeZoneOffset(), clock.GetClockSource());
    o.Text("std", clock.StandardTimeName());
    o.Add("/>\r\n");
    if (clock.SntpPrimary()[0]) {
        o.Add("<NTP");
        o.Text("pri", clock.SntpPrimary());
        if (clock.SntpSecondary()[0]) {
            o.Text("sec", clock.SntpSecondary());
            o.Add(" ");
        }
        o.Add(" freq=\"%i\" client=\"%s\"/>\r\n", int(clock.Sntp().GetPollReload() / 120),
              OnOff(clock.SntpClientOn()));
    }
    o.Add("<ENET spd=\"%s\" dplx=\"%s\"/>\r\n", SpeedText(net.speed), DuplexText(net.duplex));
    o.Add("<DVI x=\"%d\" y=\"%d\"/>\r\n", int(g_Display.GetDviX()), int(g_Display.GetDviY()));
    o.Add("<SCRTY");
    o.Text("user", net.authUser);
    o.Text("pswrd", net.authPassword);
    o.Add(" auth=\"%s\"/>\r\n", OnOff(net.GetAuthentication()));

    for (uint32_t i = 0; const CStype* s = g_Display.Sections().GetEntry(i); i++)
        o.Add("<STYPE ct=\"%s\" w=\"%u\" h=\"%u\" x=\"%u\" y=\"%u\" pp=\"%u\"/>\r\n",
              configparse::ColourKeywordFor(s->colourClass, s->bits), s->w, s->h, s->x, s->y, s->pp);
    for (int i = 0; const CIOPort* p = g_Peripheral.IOManager().GetEntry(i); i++)
        o.Add("<OUT port=\"%u\" id=\"0x%08X\" mask=\"0x%02X%02X%02X%02X%02X\"/>\r\n", p->port, p->nodeId,
              p->outputs[0], p->outputs[1], p->outputs[2], p->outputs[3], p->outputs[4]);
    Layout(o, c);

    const unsigned char* b = c.LinkBlock();
    o.Add("<QJRO");
    Matrix(o, b + kLinkColourMatrix);
    o.Add(" ilctrl=\"0x%02X\" ilmsk=\"0x%08X%08X\"", b[kLinkIlCtrl], bo::get_be32(b + kLinkIlMask1),
          bo::get_be32(b + kLinkIlMask2));
    char name[kLinkNameSize + 1];
    std::memcpy(name, b + kLinkGammaTable, kLinkNameSize);
    name[kLinkNameSize] = '\0';
    o.Text("gtable", name);
    o.Add(">\r\n<AV4");
    std::memcpy(name, b + kLinkTransTable, kLinkNameSize);
    o.Text("ttable", name);
    o.Add("/>\r\n</QJRO>\r\n</CFG>");
}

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
bool Script(Out& o) {
    const char* ether = docstore::GetEnv("ETHERADD");
    const char* ip = docstore::GetEnv("IPADD");
    const char* mask = docstore::GetEnv("NETMASK");
    const char* gw = docstore::GetEnv("GIPADD");
    if (!IsMac(ether) || !IsQuad(ip) || !IsQuad(mask) || (gw && !IsQuad(gw))) return false;
    o.Add("set ETHERADD %s\r\n", ether);
    o.Add("set IPADD %s\r\n", ip);
    o.Add("set NETMASK %s\r\n", mask);
    if (gw) o.Add("set GIPADD %s\r\n", gw);
    return o.ok();
}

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
    docstore::CardDelete(name);
    docstore::CardWrite(name, 0, buf.p, std::size_t(len));
}

}  // namespace

int WriteConfigDocument(const char* name) {
    if (!name) name = DefaultFileName(kFileConfig);
    {
        WriteBuffer buf;
        if (!buf.p) return 0;
        Out o(reinterpret_cast<char*>(buf.p), docstore::kWriteBufferSize);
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
        Out o(reinterpret_cast<char*>(buf.p), docstore::kWriteBufferSize);
        if (!Script(o)) {
            g_Log.AddEntry(kLogNetwork, const_cast<char*>("monrc kept: invalid network variable"));
        } else if (docstore::FlashAdd(kScriptName, kScriptFlags, buf.p, o.size()) != 0) {
            g_Log.AddEntry(kLogFlashAdd, const_cast<char*>("TFS ADD ERROR"));
            return 0;
        } else {
            stored = 1;
        }
    }
    CopyToCard();
    return stored;
}

int CConfigFile::WriteCurrentConfig(char* name) { return WriteConfigDocument(name); }
int CCurrentConfigFile::WriteCurrentConfig(char* name) { return WriteConfigDocument(name); }
