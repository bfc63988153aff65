// SYSTEM.XML: root SYS with the DIM, DSP, SCH and ADDR elements.
#include "xml/system_file.h"

#include <cstdint>

#include "content/schedule_entry.h"
#include "content/schedule_manager.h"
#include "display/display_modes.h"
#include "display/z5display.h"
#include "net/tcp_timeout.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "xml/doc_store.h"
#include "xml/doc_writer.h"
#include "xml/scratch_records.h"
#include "xml/xml_text.h"

using namespace xmltext;

namespace {
// The error mode is kept as the mode that plays messages like the normal one.
constexpr unsigned char kModeErrorStored = 4;
// Receive waits below this many seconds are not taken.
constexpr uint32_t kMinTcpTimeoutSeconds = 20;
constexpr uint32_t kTicksPerSecond = 100;
}  // namespace

unsigned char CSystemFile::s_storedDisplayMode = 0;

unsigned char CSystemFile::StoredForm(unsigned char mode) {
    switch (mode) {
        case DISPLAY_MODE_ERROR: return kModeErrorStored;
        case DISPLAY_MODE_DEFRAG:
        case DISPLAY_MODE_EXIT:
        case DISPLAY_MODE_RESTART: return DISPLAY_MODE_NORMAL;
        default: return mode;
    }
}

unsigned char CSystemFile::ReadForm(unsigned char mode) {
    return mode == DISPLAY_MODE_DEFRAG || mode == DISPLAY_MODE_EXIT || mode == DISPLAY_MODE_RESTART
               ? uint8_t(DISPLAY_MODE_NORMAL)
               : mode;
}

void CSystemFile::ReadSystemElement(const char* name, const char** atts) {
    if (NameIs(name, "SCH")) {
        static const char* const kAttrs[] = {"name"};
        ForAttrs(atts, kAttrs, [&](int, const char* v) { CopyField(sScheduleName, kNameMax + 1, v); });
    } else if (NameIs(name, "DIM")) {
        // Mode and value live in the shared scratch schedule entry, so the
        // mode of an earlier element stays in force when mod is left out.
        static const char* const kAttrs[] = {"mod", "val"};
        CScheduleEntry& e = ScratchRecord<CScheduleEntry>();
        ForAttrs(atts, kAttrs, [&](int k, const char* v) {
            if (k == 0) {
                e.dimMode = DecU32(v) != 0 ? 1 : 0;
            } else {
                e.dimValue = DecU8(v);
                // The stored value is the brightness itself, not a share of the range.
                g_Peripheral.Light().SetMode(e.dimMode != 0, e.dimValue, true);
            }
        });
    } else if (NameIs(name, "DSP")) {
        static const char* const kAttrs[] = {"mod", "tp", "src"};
        uint8_t tp = 0, src = 0;
        ForAttrs(atts, kAttrs, [&](int k, const char* v) {
            if (k == 0)
                s_storedDisplayMode = ReadForm(DecU8(v));
            else if (k == 1)
                tp = DecU8(v);
            else
                src = DecU8(v);
        });
        g_Display.SetMode(s_storedDisplayMode, tp, 0);
        g_Display.SetModeSource(src);
    } else if (NameIs(name, "ADDR")) {
        static const char* const kAttrs[] = {"ip", "pri", "rtime", "dhcp", "timeout"};
        ForAttrs(atts, kAttrs, [&](int k, const char* v) {
            switch (k) {
                case 0: CZ5Enet::Address_to_long(v, g_Enet.lastLeasedAddress); break;
                case 1: g_Enet.SetDnsAddress(v, 0); break;
                case 2: g_Enet.SetRenewTimeStamp(int32_t(DecU32(v))); break;
                case 3: CopyField(g_Enet.leaseHostName, sizeof g_Enet.leaseHostName, v); break;
                case 4: {
                    if (!v[0]) break;
                    uint32_t s = DecU32(v);
                    if (s <= kMinTcpTimeoutSeconds) break;
                    // Kept within the tick count's range.
                    if (s > UINT32_MAX / kTicksPerSecond) s = UINT32_MAX / kTicksPerSecond;
                    server_thread_set_tcp_timeout(s * kTicksPerSecond);
                    break;
                }
            }
        });
    }
}

void CSystemFile::RunSystemSchedule() {
    if (!sScheduleName[0]) return;
    if (IsOldScheduleName(sScheduleName))
        g_ScheduleManager.RunOLDPlrSchedule(sScheduleName);
    else
        g_ScheduleManager.RunSchedule(sScheduleName);
}

int CSystemFile::FromFile(char* name) {
    m_reading = true;
    int read = CZ5XMLParser::FromFile(name);
    m_reading = false;
    return read;
}

int CSystemFile::WriteSystem(char* name) {
    // The address test shows module addresses; it is no state to keep, so
    // the file is left as it is, and a repair stores the display mode as 0.
    bool addressTest = g_Display.GetMode() == DISPLAY_MODE_ADDRESS_TEST;
    if (addressTest && !m_reading) return 1;
    docstore::WriteBufferHold hold;
    char* buf = hold.chars();
    if (!buf) return 0;

    CLight& light = g_Peripheral.Light();
    Builder out(buf, docstore::kWriteBufferSize);
    out.Add("<SYS>\r\n");
    out.Add("<DIM mod=\"%i\" val=\"%i\"/>\r\n", light.GetMode(), light.GetSignBrightness());
    out.Add("<DSP mod=\"%i\" tp=\"%i\" src=\"%i\"/>\r\n", addressTest ? 0 : StoredForm(g_Display.GetMode()),
            g_Display.GetModeParameter(), g_Display.GetModeSource());
    out.Add("<SCH");
    out.Text("name", g_ScheduleManager.GetRunningSchedule(), kNameMax);
    out.Add("/>\r\n<ADDR");
    // The host name CONFIG.XML configures for DHCP requests (ADDR dhcp).
    out.Text("dhcp", g_Enet.hostName, CZ5Enet::kHostNameSize - 1);
    out.Text("ip", g_Enet.GetIPAddress());
    out.Text("pri", g_Enet.GetDnsAddress(nullptr, 0));
    out.Add(" rtime=\"%d\"/>\r\n", int(g_Enet.GetRenewTimeStamp()));
    out.Add("</SYS>");
    if (!out.ok()) return 0;

    if (docstore::IsCardReady()) return docstore::CardReplace(name, buf, out.size()) ? 1 : 0;
    return docstore::FlashAdd(name, "", buf, out.size()) == 0 ? 1 : 0;
}
