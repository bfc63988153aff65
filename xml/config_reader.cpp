// The CONFIG.XML reader: the root's attributes fill the record, the child
// elements hand their values to the objects that own them.
#include <cstdlib>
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
using xmltext::NameIs;
using xmltext::NameIsFileLen;
using xmltext::NameIsN;


namespace {

// Log types of refused values.
constexpr unsigned char kLogStartUp = 11;
constexpr unsigned char kLogDns = 14;
constexpr unsigned char kLogNetwork = 17;

// Scratch records of the reader; a root or PORT attribute that a file leaves
// out keeps what the last such element gave it.
CConfig& ScratchConfig() {
    static CConfig c;
    return c;
}
CCommEntry& ScratchPort() {
    static CCommEntry e;
    return e;
}

bool IsOff(const char* v) { return NameIs(v, "OFF"); }
bool IsOn(const char* v) { return NameIs(v, "ON"); }
uint32_t U32(const char* v) { return uint32_t(std::strtoll(v, nullptr, 10)); }
uint16_t U16(const char* v) { return uint16_t(U32(v)); }
uint8_t U8(const char* v) { return uint8_t(U32(v)); }
bool HasLineBreak(const char* v) { return std::strpbrk(v, "\r\n") != nullptr; }

// Copies a text into a field of `size` bytes, cut to fit.
void Copy(char* field, std::size_t size, const char* text) { CZ5Enet::CopyText(field, size, text); }

void Refused(unsigned char type, const char* what) {
    g_Log.AddEntry(type, const_cast<char*>(what));
}

// Sets a monitor variable from a dotted quad; an empty value leaves it.
void SetAddressVariable(const char* var, const char* value, const char* refusal) {
    if (!value[0]) return;
    if (CZ5Enet::Address_to_long(value, nullptr) != 0) {
        Refused(kLogNetwork, refusal);
        return;
    }
    docstore::SetEnv(var, value);
}

// Text into a name field that goes into protocol headers later.
void SetHeaderText(char* field, std::size_t size, const char* value, const char* refusal) {
    if (HasLineBreak(value)) {
        Refused(kLogNetwork, refusal);
        return;
    }
    Copy(field, size, value);
}

void ReadMatrix(unsigned char* m, const char* name, const char* value) {
    static const char* const names[9] = {"ccrr", "ccrg", "ccrb", "ccgr", "ccgg", "ccgb", "ccbr", "ccbg", "ccbb"};
    int i = xmltext::NameIndex(name, names, 9);
    if (i >= 0) bo::put_be16(m + 2 * i, U16(value));
}
bool IsMatrixName(const char* name) { return NameIs(name, "cc") && std::strlen(name) >= 4; }

// "0x" and hex digits, at most `max` of them taken.
uint32_t HexDigits(const char* s, std::size_t max, std::size_t* used) {
    uint32_t v = 0;
    std::size_t n = 0;
    for (; n < max && s[n]; n++) {
        char c = s[n];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = unsigned(c - 'A' + 10);
        else
            break;
        v = v * 16 + d;
    }
    if (used) *used = n;
    return v;
}

void ReadStype(const char** atts) {
    CStype s;
    for (int i = 0; atts[i]; i += 2) {
        const char *n = atts[i], *v = atts[i + 1];
        if (NameIs(n, "ct")) {
            std::size_t len = 0;
            if (NameIs(v, "RGB16M") || !configparse::ColourKeyword(v, &s.colourClass, &s.bits, &len))
                s.colourClass = 7, s.bits = 15;
        } else if (NameIs(n, "w"))
            s.w = U32(v);
        else if (NameIs(n, "h"))
            s.h = U32(v);
        else if (NameIs(n, "x"))
            s.x = U32(v);
        else if (NameIs(n, "y"))
            s.y = U32(v);
        else if (NameIs(n, "pp"))
            s.pp = U32(v);
    }
    g_Display.Sections().AddEntry(&s);
}

void ReadNtf(const char** atts) {
    CNotifications::Limits l = g_DiagDB.GetLimits();
    for (int i = 0; atts[i]; i += 2) {
        const char *n = atts[i], *v = atts[i + 1];
        if (NameIs(n, "ctrl"))
            g_DiagDB.SetEvaluationEnabled(!IsOff(v));
        else if (NameIs(n, "diag"))
            l.diagnosticData = std::atoi(v);
        else if (NameIs(n, "data"))
            l.displayData = std::atoi(v);
        else if (NameIs(n, "reset"))
            l.resets = std::atoi(v);
        else if (NameIs(n, "otemp"))
            l.overTemperature = std::atoi(v);
        else if (NameIs(n, "comm"))
            l.ddComm = std::atoi(v);
    }
    g_DiagDB.SetLimits(l);
}

void ReadPort(const char** atts) {
    CCommEntry& e = ScratchPort();
    for (int i = 0; atts[i]; i += 2) {
        const char *n = atts[i], *v = atts[i + 1];
        if (NameIs(n, "type")) {
            e.type = NameIs(v, "TCPIP") ? 2 : NameIs(v, "UDPIP") ? 4 : NameIs(v, "DIRECT") ? 1 : NameIs(v, "MODEM") ? 3 : 0;
        } else if (NameIs(n, "num")) {
            e.num = U16(v);
        } else if (NameIs(n, "protocol")) {
            e.protocol = NameIs(v, "Plr") ? 1 : NameIs(v, "RTD") ? 2 : NameIsN(v, "LVM", 2) ? 3 : NameIsN(v, "DQ", 2) ? 4
                       : NameIsN(v, "DEBUG", 2) ? 5 : NameIs(v, "DD") ? 6 : 0;
        } else if (NameIs(n, "baud")) {
            e.baud = U32(v);
        } else if (NameIs(n, "initstr")) {
            if (v[0]) g_Comm.SetModemInitString(v);
        }
    }
    if (!g_Comm.AddEntry(&e)) Refused(kLogStartUp, "PORT ENTRY REFUSED");
}

void ReadTime(const char** atts) {
    CClock& clock = g_Peripheral.Clock();
    for (int i = 0; atts[i]; i += 2) {
        const char *n = atts[i], *v = atts[i + 1];
        if (NameIs(n, "dst"))
            clock.EnableDaylightSavings(std::atoi(v) != 0);
        else if (NameIs(n, "zn"))
            clock.SetTimeZoneOffset(short(std::atoi(v)));
        else if (NameIs(n, "std"))
            Copy(clock.StandardTimeName(), CClock::kStandardTimeNameSize, v);
        else if (NameIs(n, "clk"))
            clock.SetClockSource(U8(v));
    }
}

void ReadNtp(const char** atts) {
    CClock& clock = g_Peripheral.Clock();
    for (int i = 0; atts[i]; i += 2) {
        const char *n = atts[i], *v = atts[i + 1];
        if (NameIs(n, "pri")) {
            SetHeaderText(clock.SntpPrimary(), CClock::kSntpNameSize, v, "Invalid NTP pri");
        } else if (NameIs(n, "sec")) {
            SetHeaderText(clock.SntpSecondary(), CClock::kSntpNameSize, v, "Invalid NTP sec");
        } else if (NameIs(n, "freq")) {
            uint32_t minutes = U32(v);
            clock.Sntp().SetPollReload(minutes == 0 ? 120 : minutes > 44000 ? 5280000 : minutes * 120);
        } else if (NameIs(n, "client")) {
            clock.SetSntpClientOn(IsOn(v));
        }
    }
}

}  // namespace

int CConfigFile::AddEntry(unsigned char* record) {
    m_config = *reinterpret_cast<CConfig*>(record);
    return 1;
}
unsigned char* CConfigFile::GetEntry(int) { return reinterpret_cast<unsigned char*>(&m_config); }
int CCurrentConfigFile::AddEntry(unsigned char* record) {
    m_config = *reinterpret_cast<CConfig*>(record);
    return 1;
}
unsigned char* CCurrentConfigFile::GetEntry(int) { return reinterpret_cast<unsigned char*>(&m_config); }

void CConfigFile::ReadConfigRoot(const char** atts) {
    CConfig& c = ScratchConfig();
    m_currentDd = 0;
    m_idFromAddr = false;
    for (int i = 0; atts[i]; i += 2) {
        const char *n = atts[i], *v = atts[i + 1];
        if (NameIs(n, "type")) {
            configparse::TypeResult t = configparse::ParseType(v);
            c.rows = t.rows;
            c.columns = t.columns;
            c.colourClass = t.colourClass;
            c.bitsPerPixel = t.bits;
            if (t.family >= 0) g_Display.SetFamily(uint8_t(t.family));
            if (t.logicName) g_Display.Driver().SetModuleID(t.logicName);
        } else if (NameIsFileLen(n, "mod")) {
            configparse::TypeResult t = configparse::ParseType(v);
            c.moduleRows = t.rows;
            c.moduleColumns = t.columns;
        } else if (NameIsFileLen(n, "arvnk")) {
            if (NameIsN("NTSC", v, std::strlen(v))) g_Display.SetVideoStandard(0);
        } else if (NameIsFileLen(n, "ds")) {
            Copy(c.signName, sizeof c.signName, v);
        } else if (NameIsFileLen(n, "datakey")) {
            c.dataKey = IsOff(v) ? 0 : 1;
        } else if (NameIs(n, "to")) {
            g_Peripheral.Temperature().SetTemperatureOffset(std::atoi(v));
        } else if (NameIs(n, "rfr")) {
            g_Display.SetFrameRate(configparse::FrameRate(v));
        } else if (NameIs(n, "logmax")) {
            g_Log.SetMaxLogSize(U32(v));
        } else if (NameIs(n, "loglevel")) {
            g_Log.SetLogLevel((unsigned char)(ahextoi(v) & 0xFF));
        } else if (NameIs(n, "mode")) {
            if (!v[0])
                CPlrApplicationLayer::m_bUseFlashFileSystem = 0;
            else if (std::atoi(v) == 1)
                CPlrApplicationLayer::m_bUseFlashFileSystem = 1;
        } else if (NameIs(n, "mid")) {
            g_Display.Driver().SetModuleID(v);
        } else if (NameIs(n, "gamma")) {
            c.gamma = configparse::Gamma100(v);
        } else if (NameIs(n, "tph")) {
            g_Peripheral.Light().SetHighTemperature(U16(v));
        } else if (NameIs(n, "tpl")) {
            g_Peripheral.Light().SetLowTemperature(U16(v));
        } else if (NameIs(n, "ldl")) {
            g_Peripheral.Light().SetMinBrightness(U8(v));
        } else if (NameIs(n, "hdl")) {
            g_Peripheral.Light().SetMaxBrightness(U8(v));
        } else if (NameIs(n, "autodimstart")) {
            g_Peripheral.Light().SetAutoDimStart(U16(v));
        } else if (NameIs(n, "autodimstop")) {
            g_Peripheral.Light().SetAutoDimStop(U16(v));
        } else if (NameIs(n, "bseq")) {
            if (IsOff(v)) g_Display.SetBootScreens(false);
        } else if (NameIs(n, "pp")) {
            c.pp = U16(v);
        } else if (NameIs(n, "dsn")) {
            c.dsn = U32(v);
        } else if (NameIs(n, "csn")) {
            c.csn = U32(v);
        } else if (NameIs(n, "acsn")) {
            c.acsn = U32(v);
        } else if (NameIs(n, "acman")) {
            Copy(c.acman, sizeof c.acman, v);
        } else if (NameIs(n, "sync")) {
            if (v[0]) g_SystemManager.SetSyncMode(uint8_t(U32(v) % 256));
        }
    }
    AddEntry(reinterpret_cast<unsigned char*>(&c));
}

void CConfigFile::ReadConfigElement(const char* name, const char** atts) {
    CZ5Enet& net = g_Enet;
    if (NameIs(name, "STYPE")) {
        ReadStype(atts);
    } else if (NameIs(name, "NTF")) {
        ReadNtf(atts);
    } else if (NameIs(name, "PORT")) {
        ReadPort(atts);
    } else if (NameIs(name, "TIME")) {
        ReadTime(atts);
    } else if (NameIs(name, "NTP")) {
        ReadNtp(atts);
    } else if (NameIs(name, "LVM") || NameIs(name, "DQW")) {
        // Carried by older files; nothing uses them.
    } else if (NameIs(name, "ADDR")) {
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (NameIs(n, "sw"))
                g_Peripheral.Address().SetConfiguredAddress(U8(v));
            else if (NameIs(n, "ip"))
                SetAddressVariable("IPADD", v, "Invalid ADDR ip");
            else if (NameIs(n, "msk"))
                SetAddressVariable("NETMASK", v, "Invalid ADDR msk");
            else if (NameIs(n, "gtw"))
                SetAddressVariable("GIPADD", v, "Invalid ADDR gtw");
            else if (NameIs(n, "ping"))
                net.icmpEnabled = IsOff(v) ? 0 : 1;
            else if (NameIs(n, "http"))
                net.httpFlag = IsOff(v) ? 0 : 1;
            else if (NameIs(n, "ertd"))
                g_Peripheral.Address().SetRTDAddress(U8(v));
            else if (NameIs(n, "dhcp"))
                SetHeaderText(net.hostName, sizeof net.hostName, v, "Invalid ADDR dhcp");
            else if (NameIs(n, "dsw"))
                g_Peripheral.IOBoard().SetDisplaySwitchEnabled(!IsOff(v));
            else if (NameIs(n, "id")) {
                net.HttpDiag().SetGUID(v);
                m_idFromAddr = true;
            }
        }
    } else if (NameIs(name, "ENET")) {
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (NameIs(n, "spd")) {
                if (std::strcmp(v, "10") == 0)
                    net.speed = 102;
                else if (std::strcmp(v, "100") == 0)
                    net.speed = 101;
                else if (NameIs(v, "AUTO"))
                    net.speed = 100;
            } else if (NameIs(n, "dplx")) {
                if (NameIs(v, "HALF"))
                    net.duplex = 10;
                else if (NameIs(v, "FULL"))
                    net.duplex = 20;
            }
        }
    } else if (NameIs(name, "DVI")) {
        int32_t x = g_Display.GetDviX(), y = g_Display.GetDviY();
        for (int i = 0; atts[i]; i += 2) {
            if (NameIs(atts[i], "x")) x = int32_t(U32(atts[i + 1]));
            else if (NameIs(atts[i], "y")) y = int32_t(U32(atts[i + 1]));
        }
        g_Display.SetDviOffsets(x, y);
    } else if (NameIs(name, "SCRTY")) {
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (NameIs(n, "user"))
                Copy(net.authUser, sizeof net.authUser, v);
            else if (NameIs(n, "pswrd"))
                Copy(net.authPassword, sizeof net.authPassword, v);
            else if (NameIs(n, "auth"))
                net.SetAuthentication(IsOn(v));
        }
    } else if (NameIs(name, "DYNDNS")) {
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (NameIs(n, "host"))
                SetHeaderText(net.updateHost, sizeof net.updateHost, v, "Invalid DYNDNS host");
            else if (NameIs(n, "user"))
                SetHeaderText(net.updateUser, sizeof net.updateUser, v, "Invalid DYNDNS user");
            else if (NameIs(n, "pswrd"))
                Copy(net.updatePassword, sizeof net.updatePassword, v);
            else if (NameIs(n, "router"))
                net.routerCheck = IsOff(v) ? 0 : 1;
        }
    } else if (NameIs(name, "DNS")) {
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (NameIs(n, "pri") && v[0]) {
                if (net.SetDnsAddress(v, 0)) Refused(kLogDns, "Invalid DNS Server Address");
            } else if (NameIs(n, "sec") && v[0]) {
                if (net.SetDnsAddress(v, 1)) Refused(kLogDns, "Invalid Secondary DNS Server Address");
            }
        }
    } else if (NameIs(name, "OUT")) {
        CIOPort p;
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (NameIs(n, "port")) {
                p.port = U8(v);
            } else if (NameIs(n, "id")) {
                p.nodeId = ahextoi(v);
            } else if (NameIs(n, "mask") && v[0] == '0' && v[1] == 'x') {
                const char* d = v + 2;
                for (int b = 0; b < 5; b++) {
                    std::size_t used = 0;
                    uint32_t byte = HexDigits(d, 2, &used);
                    if (used < 2) break;
                    p.outputs[b] = uint8_t(byte);
                    d += 2;
                }
            }
        }
        g_Peripheral.IOManager().AddEntry(&p);
    } else if (NameIs(name, "DSC")) {
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (NameIs(n, "id")) {
                if (!m_idFromAddr) net.HttpDiag().SetGUID(v);
            } else if (NameIs(n, "url")) {
                net.HttpDiag().SetServerURL(v);
            } else if (NameIs(n, "client")) {
                net.HttpDiag().SetEnabled(IsOn(v));
            }
        }
    } else if (NameIs(name, "QJRO")) {
        unsigned char* b = m_config.LinkBlock();
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (IsMatrixName(n)) {
                ReadMatrix(b + kLinkColourMatrix, n, v);
            } else if (NameIs(n, "gtable")) {
                Copy(reinterpret_cast<char*>(b + kLinkGammaTable), kLinkNameSize, v);
            } else if (NameIs(n, "ilctrl")) {
                b[kLinkIlCtrl] = uint8_t(ahextoi(v));
            } else if (NameIs(n, "ilmsk") && v[0] == '0' && v[1] == 'x') {
                // Up to 16 digits: the first eight are the first word.
                std::size_t used = 0;
                uint32_t first = HexDigits(v + 2, 8, &used);
                uint32_t second = used == 8 ? HexDigits(v + 10, 8, nullptr) : 0;
                bo::put_be32(b + kLinkIlMask1, first);
                bo::put_be32(b + kLinkIlMask2, second);
            }
        }
    } else if (NameIs(name, "AV4")) {
        for (int i = 0; atts[i]; i += 2)
            if (NameIs(atts[i], "ttable"))
                Copy(reinterpret_cast<char*>(m_config.LinkBlock() + kLinkTransTable), kLinkNameSize, atts[i + 1]);
    }
}

void CConfigFile::ReadLayoutElement(const char* name, const char** atts) {
    unsigned char* sign = m_config.SignBlock();
    unsigned char* regs = m_config.RegisterBlock();
    if (NameIs(name, "SIGN")) {
        bo::put_be16(sign + kSignDdCount, 0);
        bo::put_be16(sign + kSignFaceCount, 0);
        sign[kSignFaceBitsLow] = 0;
        sign[kSignFaceBitsHigh] = 0;
        static const struct {
            const char* name;
            std::size_t offset;
            bool byte;
        } fields[] = {{"pktsize", kSignPktSize, false}, {"ctech", kSignColourTech, true},
                      {"xstart", kSignXStart, false},   {"ystart", kSignYStart, false},
                      {"xrows", kSignRows, false},      {"ycols", kSignCols, false},
                      {"lmult", kSignLineMult, false}};
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (NameIs(n, "sdimode")) continue;
            if (IsMatrixName(n)) {
                ReadMatrix(sign + kSignColourMatrix, n, v);
                continue;
            }
            for (const auto& f : fields) {
                if (!NameIs(n, f.name)) continue;
                if (f.byte)
                    sign[f.offset] = U8(v);
                else
                    bo::put_be16(sign + f.offset, U16(v));
                break;
            }
        }
    } else if (NameIs(name, "LREG")) {
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (NameIs(n, "pktsize")) bo::put_be16(regs + kRegPktSize, U16(v));
            else if (NameIs(n, "kvorid")) bo::put_be32(regs + kRegKvorId, ahextoi(v));
            else if (NameIs(n, "signmask")) bo::put_be16(regs + kRegSignMask, uint16_t(ahextoi(v)));
            else if (NameIs(n, "wperline")) bo::put_be16(regs + kRegWordsPerLine, U16(v));
            else if (NameIs(n, "lperframe")) bo::put_be16(regs + kRegLinesPerFrame, U16(v));
            else if (std::strcmp(n, "wfreq") == 0) bo::put_be32(regs + kRegWordFreq, U32(v));
            else if (NameIs(n, "ah")) bo::put_be16(regs + kRegActiveHeight, U16(v));
            else if (NameIs(n, "aw")) bo::put_be16(regs + kRegActiveWidth, U16(v));
            else if (NameIs(n, "prev")) {
                regs[kRegRevision] = U8(v);
                regs[kRegRevision + 1] = std::strlen(v) >= 3 ? U8(v + 2) : 0;
            } else if (NameIs(n, "fal")) bo::put_be16(regs + kRegFal, U16(v));
        }
    } else if (NameIs(name, "FACES") || NameIs(name, "DDS") || NameIs(name, "ROWS") || NameIs(name, "COLS")) {
        // Grouping elements only.
    } else if (NameIs(name, "FACE")) {
        unsigned char gamma = kFaceGammaAbsent;
        uint32_t id = 0;
        for (int i = 0; atts[i]; i += 2) {
            if (NameIs(atts[i], "gamma")) gamma = configparse::Gamma10(atts[i + 1]);
            else if (NameIs(atts[i], "id")) id = U32(atts[i + 1]);
        }
        if (id >= uint32_t(kMaxFaces)) return;
        sign[kSignFaceGamma + id] = gamma;
        uint16_t count = bo::get_be16(sign + kSignFaceCount);
        if (count >= kMaxFaces) return;
        if (count < 8)
            sign[kSignFaceBitsLow] = uint8_t(sign[kSignFaceBitsLow] | (1u << count));
        else
            sign[kSignFaceBitsHigh] = uint8_t(sign[kSignFaceBitsHigh] | (1u << (count % 8)));
        bo::put_be16(sign + kSignFaceCount, uint16_t(count + 1));
    } else if (NameIs(name, "DD")) {
        int dd = m_currentDd;
        uint16_t x = 0, y = 0, h = 0, w = 0;
        for (int i = 0; atts[i]; i += 2) {
            const char *n = atts[i], *v = atts[i + 1];
            if (NameIs(n, "id")) {
                uint32_t id = U32(v);
                if (id >= uint32_t(kMaxDds)) return;
                dd = int(id);
            } else if (NameIs(n, "x")) x = U16(v);
            else if (NameIs(n, "y")) y = U16(v);
            else if (NameIs(n, "h")) h = U16(v);
            else if (NameIs(n, "w")) w = U16(v);
        }
        m_currentDd = dd;
        unsigned char* e = sign + kSignDdEntries + kSignDdEntrySize * std::size_t(dd);
        bo::put_be16(e + kDdHeight, h);
        bo::put_be16(e + kDdWidth, w);
        bo::put_be16(e + kDdY, y);
        bo::put_be16(e + kDdX, x);
        std::memset(e + kDdRowHeights, 0, kSignDdEntrySize - kDdRowHeights);
        uint16_t count = bo::get_be16(sign + kSignDdCount);
        if (count < kMaxDds) bo::put_be16(sign + kSignDdCount, uint16_t(count + 1));
    } else if (NameIs(name, "ROW") || NameIs(name, "COL")) {
        bool row = NameIs(name, "ROW");
        uint32_t id = 0, value = 0;
        for (int i = 0; atts[i]; i += 2) {
            if (NameIs(atts[i], "id")) id = U32(atts[i + 1]);
            else if (NameIs(atts[i], row ? "h" : "w")) value = U32(atts[i + 1]);
        }
        if (id >= uint32_t(row ? kMaxMlcRows : kMaxMlcCols)) return;
        unsigned char* e = sign + kSignDdEntries + kSignDdEntrySize * std::size_t(m_currentDd);
        if (row)
            e[kDdRowHeights + id] = uint8_t(value);
        else
            bo::put_be16(e + kDdColWidths + 2 * id, uint16_t(value));
    }
}
