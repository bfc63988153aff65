// The diagnostic values by ID and the table dispatch of value lookups.
#include "diagnostics/records/handles_diagnostic_data.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/records/diag_value_outlets.h"
#include "hw/byteorder.h"

// Answers lookups of diagnostic values. GetDataBaseValue is the common way in: tables 16 to 19
// lead to the numbered values, the others to whichever database the display-link flag selects. A
// numbered value is fetched from the outlets or from this object's own records, held as text or
// number, and only then written in the form the caller asked for. The function here is weak, so an
// ordinary definition linked into the image replaces it; without one it returns null and the
// stand-alone outlets serve.
__attribute__((weak)) CDiagValueOutlets* BoardDiagValueOutlets() { return nullptr; }

// Outlets set on the object win over the board's, and the board's over the default. The choice is
// made anew at each call, so SetValueOutlets takes effect at once.
CDiagValueOutlets& CHandlesDiagnosticData::Outlets() {
    static CDiagValueOutlets standAlone;
    if (m_outlets) return *m_outlets;
    CDiagValueOutlets* board = BoardDiagValueOutlets();
    return board ? *board : standAlone;
}

void CHandlesDiagnosticData::LogEntry(uint8_t type, const char* text) { Outlets().Log(type, text); }

namespace {

// The colour keyword of the sign type by colour depth.
const char* DepthKeyword(uint32_t depth, uint32_t colourClass) {
    switch (depth) {
        case 1: return "MONO1";
        case 2: return "TRI3";
        case 3: return "RGB8";
        // Depth 4 is the one depth that needs the colour class: its lowest bit tells the two
        // keywords apart.
        case 4: return (colourClass & 1) ? "MONO16" : "TRI64";
        case 6: return "MONO64";
        case 8: return "TRI256";
        case 16: return "RGB64K";
        case 24: return "RGB16M";
        default: return "RGB32K";
    }
}

// Carries one result from the switch to the code that writes it out. A kind still at kNone
// afterwards means the ID has no value.
struct Value {
    enum Kind { kNone, kText, kNumber } kind = kNone;
    char text[64] = {};
    const char* str = nullptr;  // a text held elsewhere
    uint32_t number = 0;

    // Keeps the pointer, not a copy, so the text must stay valid until it is written out. Null
    // becomes an empty text because strlen follows.
    void Text(const char* s) {
        kind = kText;
        str = s ? s : "";
    }
    // Text beyond 63 characters is cut. str then points into this same object, so a copied Value
    // would still refer to the original's buffer.
    template <typename... A>
    void Format(const char* fmt, A... a) {
        kind = kText;
        std::snprintf(text, sizeof text, fmt, a...);
        str = text;
    }
    void Number(uint32_t v) {
        kind = kNumber;
        number = v;
    }
};

}  // namespace

int CHandlesDiagnosticData::GetKordelDatabaseValue(unsigned short id, unsigned char type, unsigned char* status,
                                                   unsigned char* out, std::size_t capacity) {
    if (!out) return 0;
    CDiagValueOutlets& o = Outlets();
    Value v;
    switch (id) {
        case 1: v.Text(o.DisplayLogicVersion()); break;
        case 2: v.Text(o.MonitorVersion()); break;
        case 3: v.Text(o.Env("ETHERADD")); break;
        case 4: v.Number(o.LightLevel()); break;
        case 5: v.Number(uint32_t(o.CelsiusTemperature())); break;
        case 6: v.Number(o.ModuleType()); break;
        case 7: v.Text(o.Env("IPADD")); break;
        case 8: v.Text(o.Env("NETMASK")); break;
        case 9: v.Number(o.FrameRate()); break;
        case 10: v.Number(o.ClockTimingMode()); break;
        case 11: v.Number(o.MemoryMap()); break;
        // The Config returned here is gone after this statement, so signName must point to storage
        // that outlives it.
        case 12: v.Text(o.Configuration().signName); break;
        case 13: v.Text(o.Env("GIPADD")); break;
        case 14: v.Number(o.UnitAddress()); break;
        case 15: v.Text(o.CurrentMessageName()); break;
        case 16: v.Text(o.ScheduleRunning() ? o.RunningSchedule() : ""); break;
        case 17: v.Text(o.ScheduleRunning() ? "YES" : "NO"); break;
        case 18: v.Number(o.UtcSeconds()); break;
        case 19: v.Number(o.ClockStartTime()); break;
        case 20: v.Format("%s-%i.%i.%i", "QB20139", 3, 2, 6); break;
        case 21: {
            CDiagValueOutlets::Config c = o.Configuration();
            // 16 rows by 64 columns at depth 24 with the family flag set gives
            // "16X64RGB16M.QJ.Z5".
            v.Format("%iX%i%s.%s.Z5", int(c.rows), int(c.columns), DepthKeyword(c.colourDepth, c.colourClass),
                     o.FamilyFlag() ? "QJ" : "YVK");
            break;
        }
        case 22: v.Number(uint32_t(o.TemperatureOffset())); break;
        case 27:
        case 35:
        case 45: v.Number(0); break;
        case 28: v.Number(o.DaylightSavingEnabled()); break;
        case 29: v.Number(o.DaylightSavingNow() ? 1 : 0); break;
        case 30: {
            uint32_t any = 0;
            for (int dd = 0; dd < GetDDCount(); dd++) {
                unsigned char answered = 0;
                GetCommErr(uint16_t(dd), nullptr, &answered, nullptr);
                any |= answered;
            }
            v.Number(any);
            break;
        }
        case 31: v.Number(o.LightDisconnects()); break;
        case 32:
        case 43:
        case 46: v.Text("Quennix"); break;
        case 33: v.Format("%d", int(o.Configuration().csn)); break;
        // Whole hours, cut towards zero: 330 minutes give 5 and -210 give -3.
        case 34: v.Number(uint32_t(o.TimeZoneOffsetMinutes() / 60)); break;
        case 36: v.Number(o.ModuleTestBit4Set() ? 0 : 1); break;
        case 37: {
            uint32_t mode = o.DisplayMode();
            v.Number(mode == 0 && o.DisplayState() == 1 ? 0 : mode == 14 ? 2 : 1);
            break;
        }
        // Celsius to Fahrenheit, multiplying first to keep precision: 27 gives 243 / 5 = 48, plus
        // 32 is 80. Dividing first would give 77.
        case 38: v.Number(uint32_t(o.BoardTemperature() * 9 / 5 + 32)); break;
        case 39: v.Number(o.FlashFree()); break;
        case 40: v.Number(o.FlashUsed()); break;
        case 41: v.Number(o.ContactInputs()); break;
        case 42:
        case 59:
        case 62: v.Number(1); break;
        case 44: v.Format("%d", int(o.Configuration().acsn)); break;
        case 47: v.Format("%d", int(o.Configuration().dsn)); break;
        case 48: v.Number(o.AutomaticBrightness() ? 1 : 0); break;
        case 49: v.Number(o.SignBrightness()); break;
        case 50: v.Number(o.Configuration().highDimming); break;
        case 51: v.Number(o.Configuration().lowDimming); break;
        case 52: {
            uint32_t g = o.Configuration().gamma;
            // Gamma is held times 100 and shown with one decimal, cut and not rounded: 285 becomes
            // "2.8".
            v.Format("%d.%d", int(g / 100), int((g % 100) / 10));
            break;
        }
        case 53: v.Number(o.Configuration().columns); break;
        case 54: v.Number(o.Configuration().rows); break;
        case 55: v.Number(o.Configuration().pp); break;
        case 56: v.Number(m_status.critical); break;
        case 57: v.Number(uint32_t(m_displayTemperature)); break;
        case 58: v.Number(o.TemperatureConnected() ? 1 : 3); break;
        case 60: v.Number(o.LightConnected() ? 1 : 3); break;
        case 61: v.Number(m_status.level); break;
        case 63: v.Number(GetPollRounds()); break;
        case 96: v.Number(o.OverTemperatureDimming() ? 1 : 0); break;
        default:
            if (id >= 64 && id <= 95) {
                CAV4DiagSCB scb;
                // Eight IDs per port, for ports 0 to 3: ID 77 is 13 past 64, so port 1, counter 5.
                unsigned port = (id - 64) / 8u, counter = (id - 64) % 8u;
                v.Number(GetPortStatus(port, scb, false) ? scb.counter[counter] : 0);
            }
            break;
    }
    if (v.kind == Value::kNone) return 0;
    if (v.kind == Value::kText) {
        // An empty message or schedule name is no value.
        if ((id == 15 || id == 16) && !*v.str) return 0;
        // Even an empty text needs room for its terminator, and capacity - 1 below would wrap at
        // zero.
        if (capacity == 0) return 0;
        std::size_t n = std::strlen(v.str);
        if (n > capacity - 1) n = capacity - 1;
        std::memcpy(out, v.str, n);
        out[n] = 0;
    } else {
        std::size_t width = 0;
        if (type == 9 || type == 49) width = 1;
        if (type == 10 || type == 50) width = 2;
        if (type == 12 || type == 51) width = 4;
        // Text is cut to fit, but a number that does not fit is refused whole.
        if (width > capacity) return 0;
        // A narrow type keeps just the low bits: 300 asked for as a byte comes out as 44.
        if (width == 1) out[0] = uint8_t(v.number);
        if (width == 2) bo::put_be16(out, uint16_t(v.number));
        if (width == 4) bo::put_be32(out, v.number);
    }
    if (status) *status = 0;
    return 1;
}

int CHandlesDiagnosticData::GetDataBaseValue(unsigned short node, unsigned short element, unsigned char table,
                                             unsigned char block, unsigned short offset, unsigned char type,
                                             unsigned char* status, unsigned char* out, std::size_t capacity) {
    if (table >= 16 && table <= 19) return GetKordelDatabaseValue(offset, type, status, out, capacity) & 0xFF;
    // The database lookups below are not told the capacity, so the size is checked here first:
    // type 12 needs 4 bytes, type 8 needs 8.
    if (CDiagDatabase::ValueBytes(type) > capacity) return 0;
    if (m_displayLink)
        return CArvane4DiagnosticsDBS::GetDataBaseValue(node, element, table, block, offset, type, status, out);
    return CDiagDatabase::GetDataBaseValue(node, element, table, block, offset, type, status, out);
}
