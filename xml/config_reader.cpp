// The CONFIG.XML reader: the root's attributes fill the record, the child
// elements hand their values to the objects that own them. The attributes
// of each element are read by its table.
#include <array>
#include <cstdio>
#include <cstring>

#include "comms/comm.h"
#include "diagnostics/records/notifications.h"
#include "display/z5display.h"
#include "hw/byteorder.h"
#include "peripherals/peripheral.h"
#include "xml/config_file.h"
#include "xml/config_tables.h"
#include "xml/log_manager.h"
#include "xml/scratch_records.h"
#include "xml/xml_text.h"

using namespace layout;
using xmltext::NameIs;
using xmltext::ReadAttrs;

namespace {

// Log type of a refused port entry.
constexpr unsigned char kLogStartUp = 11;

// Names a PORT entry refused for its protocol: the text given, or that there
// was none.
std::array<char, kLogTextMax + 1> RefusedProtocolText(const char** atts, uint16_t num) {
    const char* given = nullptr;
    // atts holds names and values in turn and ends with a null name, hence the step of two.
    for (int i = 0; atts && atts[i] && !given; i += 2)
        if (xmltext::Matches(atts[i], "protocol", xmltext::Match::Begins)) given = atts[i + 1];
    std::array<char, kLogTextMax + 1> text{};
    if (!given) {
        std::snprintf(text.data(), text.size(), "PORT ENTRY REFUSED: NO PROTOCOL (PORT %u UNCHANGED)", unsigned(num));
        return text;
    }
    constexpr std::size_t kShownMax = 20;
    char shown[kShownMax + 1] = {};
    // Keeps 20 characters at most and turns anything outside printable ASCII into a question mark,
    // so a damaged value still gives one readable log line.
    for (std::size_t i = 0; i < kShownMax && given[i]; i++)
        shown[i] = given[i] >= 0x20 && given[i] <= 0x7E ? given[i] : '?';
    std::snprintf(text.data(), text.size(), "PORT ENTRY REFUSED: UNKNOWN PROTOCOL \"%s\" (PORT %u UNCHANGED)", shown,
                  unsigned(num));
    return text;
}

}  // namespace

// record must point to a CConfig, since the cast checks nothing.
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

// Reads into the scratch record and copies it whole into m_config. The copy brings the scratch
// record's layout blocks too, so the layout elements, which write to m_config directly, must come
// after the root.
void CConfigFile::ReadConfigRoot(const char** atts) {
    // A root attribute that a file leaves out keeps what the last root gave it.
    CConfig& c = ScratchRecord<CConfig>();
    m_currentDd = 0;
    // An ADDR id from an earlier document must not make this one skip its DSC id.
    m_idFromAddr = false;
    ReadAttrs(atts, cfgxml::kCfg, c);
    AddEntry(reinterpret_cast<unsigned char*>(&c));
}

void CConfigFile::ReadConfigElement(const char* name, const char** atts) {
    using namespace cfgxml;
    Live live;
    if (NameIs(name, kStype.name)) {
        CStype s;
        ReadAttrs(atts, kStype, s);
        g_Display.Sections().AddEntry(&s);
    } else if (NameIs(name, kNtf.name)) {
        // Starts from the limits in force, so an attribute left out keeps its value. DVI below
        // does the same with the current offsets.
        CNotifications::Limits l = g_DiagDB.GetLimits();
        ReadAttrs(atts, kNtf, l);
        g_DiagDB.SetLimits(l);
    } else if (NameIs(name, kPort.name)) {
        // A PORT attribute left out keeps what the last PORT gave it, but
        // the protocol: a misspelled one must not quietly give the port the
        // protocol of the entry before.
        CCommEntry& e = ScratchRecord<CCommEntry>();
        // An unknown protocol also reads as 0, so a missing and a misspelled one both end in the
        // refusal below.
        e.protocol = 0;
        ReadAttrs(atts, kPort, e);
        if (e.protocol == 0) {
            // The port keeps its default (or stays closed).
            g_Log.AddEntry(kLogStartUp, RefusedProtocolText(atts, e.num).data());
        } else if (!g_Comm.AddEntry(&e)) {
            // Which entry it was: the port simply never opens.
            char text[96];
            std::snprintf(text, sizeof text, "PORT ENTRY REFUSED: TABLE FULL (%d ENTRIES), PORT %u DROPPED",
                          CCommPorts::kMaxEntries, unsigned(e.num));
            g_Log.AddEntry(kLogStartUp, text);
        }
    } else if (NameIs(name, kTime.name)) {
        ReadAttrs(atts, kTime, live);
    } else if (NameIs(name, kNtp.name)) {
        ReadAttrs(atts, kNtp, live);
    } else if (NameIs(name, "LVM") || NameIs(name, "DQW")) {
        // Carried by older files; nothing uses them.
    } else if (NameIs(name, kAddr.name)) {
        // The ADDR id wins in either order: a DSC that follows skips its own id, and one that came
        // before is overwritten here.
        ReadAttrs(atts, kAddr, m_idFromAddr);
    } else if (NameIs(name, kEnet.name)) {
        ReadAttrs(atts, kEnet, live);
    } else if (NameIs(name, kDvi.name)) {
        Dvi d{g_Display.GetDviX(), g_Display.GetDviY()};
        ReadAttrs(atts, kDvi, d);
        g_Display.SetDviOffsets(d.x, d.y);
    } else if (NameIs(name, kScrty.name)) {
        ReadAttrs(atts, kScrty, live);
    } else if (NameIs(name, kDyndns.name)) {
        ReadAttrs(atts, kDyndns, live);
    } else if (NameIs(name, kDns.name)) {
        ReadAttrs(atts, kDns, live);
    } else if (NameIs(name, kOut.name)) {
        // Unlike PORT, an OUT starts from a new object, so nothing carries over from the OUT
        // before it.
        CIOPort p;
        ReadAttrs(atts, kOut, p);
        g_Peripheral.IOManager().AddEntry(&p);
    } else if (NameIs(name, kDsc.name)) {
        ReadAttrs(atts, kDsc, m_idFromAddr);
    } else if (NameIs(name, kQjro.name)) {
        // QJRO and AV4 fill separate bytes of the link block: matrix 0 to 17, gamma table name 18
        // to 127, and the interlace fields from 238 for QJRO; 128 to 237 for AV4.
        Block b{m_config.LinkBlock()};
        ReadAttrs(atts, kQjro, b);
    } else if (NameIs(name, kAv4.name)) {
        Block b{m_config.LinkBlock()};
        ReadAttrs(atts, kAv4, b);
    }
}

// NameIs also accepts a longer name that begins with the keyword, so FACES, DDS, ROWS and COLS
// have to be tested before FACE, DD, ROW and COL.
void CConfigFile::ReadLayoutElement(const char* name, const char** atts) {
    using namespace cfgxml;
    unsigned char* sign = m_config.SignBlock();
    if (NameIs(name, kSign.name)) {
        // FACE and DD add to these counts and bits, so SIGN must come before them and start them
        // at zero.
        bo::put_be16(sign + kSignDdCount, 0);
        bo::put_be16(sign + kSignFaceCount, 0);
        sign[kSignFaceBitsLow] = 0;
        sign[kSignFaceBitsHigh] = 0;
        Block b{sign};
        ReadAttrs(atts, kSign, b);
    } else if (NameIs(name, kLreg.name)) {
        Block b{m_config.RegisterBlock()};
        ReadAttrs(atts, kLreg, b);
    } else if (NameIs(name, "FACES") || NameIs(name, "DDS") || NameIs(name, "ROWS") || NameIs(name, "COLS")) {
        // Grouping elements only.
    } else if (NameIs(name, kFace.name)) {
        Face f{0, kFaceGammaAbsent};
        ReadAttrs(atts, kFace, f);
        if (f.id >= uint32_t(kMaxFaces)) return;
        // The gamma goes to the slot of the id, while the bit and the count below follow the order
        // of arrival.
        sign[kSignFaceGamma + f.id] = f.gamma;
        uint16_t count = bo::get_be16(sign + kSignFaceCount);
        if (count >= kMaxFaces) return;
        // The face number n, counted from 0, sets bit n across two bytes: the third face sets bit
        // 2 of the low byte, the ninth bit 0 of the high one.
        if (count < 8)
            sign[kSignFaceBitsLow] = uint8_t(sign[kSignFaceBitsLow] | (1u << count));
        else
            sign[kSignFaceBitsHigh] = uint8_t(sign[kSignFaceBitsHigh] | (1u << (count % 8)));
        bo::put_be16(sign + kSignFaceCount, uint16_t(count + 1));
    } else if (NameIs(name, kDd.name)) {
        // Begins with the current position, so a DD without an id fills that one.
        Dd d{uint32_t(m_currentDd), 0, 0, 0, 0, false};
        ReadAttrs(atts, kDd, d);
        if (d.refused) return;
        m_currentDd = int(d.id);
        // DD 2 starts at 114 + 2 x 104 = 322. The last, 17, ends at byte 1986, inside the 2048 of
        // the block.
        unsigned char* e = sign + kSignDdEntries + kSignDdEntrySize * d.id;
        bo::put_be16(e + kDdHeight, d.h);
        bo::put_be16(e + kDdWidth, d.w);
        bo::put_be16(e + kDdY, d.y);
        bo::put_be16(e + kDdX, d.x);
        // Clears the row heights and column widths left from an earlier layout; the ROW and COL
        // elements that follow fill them again.
        std::memset(e + kDdRowHeights, 0, kSignDdEntrySize - kDdRowHeights);
        uint16_t count = bo::get_be16(sign + kSignDdCount);
        if (count < kMaxDds) bo::put_be16(sign + kSignDdCount, uint16_t(count + 1));
    } else if (NameIs(name, kRow.name) || NameIs(name, kCol.name)) {
        bool row = NameIs(name, kRow.name);
        Cell cell{0, 0};
        ReadAttrs(atts, row ? kRow : kCol, cell);
        // These limits keep the write inside the DD entry: column 31 takes bytes 102 and 103 of
        // its 104.
        if (cell.id >= uint32_t(row ? kMaxMlcRows : kMaxMlcCols)) return;
        unsigned char* e = sign + kSignDdEntries + kSignDdEntrySize * std::size_t(m_currentDd);
        if (row)
            e[kDdRowHeights + cell.id] = uint8_t(cell.value);
        else
            bo::put_be16(e + kDdColWidths + 2 * cell.id, uint16_t(cell.value));
    }
}
