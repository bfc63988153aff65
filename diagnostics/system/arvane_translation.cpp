/*
 * Loads the display link's translation table from a hex file. SendTranslationTable takes the two
 * checksum sums, then runs Walk twice: the first pass only checks the records, the second repeats
 * them and writes to the link. In both passes ProcessTranslationHeader sorts header records into
 * m_image, and the checksum, output and node steps then read their settings from that image. The
 * output registers are set before the first data word goes out, and the polling is started only
 * after the last. Display_Config prints the loaded image, while Display_Results prints a single
 * record.
 */
#include "diagnostics/system/arvane_translation.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "display/display_driver.h"
#include "hw/display_link.h"
#include "hw/regs.h"
#include "platform/monitor.h"

namespace dk = hw::display_link;

namespace {

// Table values are three bytes wide, so checksums are compared modulo 2^24 and carries above bit
// 23 are dropped.
constexpr uint32_t kMask24 = 0xFFFFFF;
// One leading value and 25 words of text, which leaves room for 100 characters.
constexpr int kTextWords = 26;
// Strides of the per-port blocks in the image: sign configurations start at words 94 and 108, node
// configurations at 150 and 376. They must agree with the Image structure.
constexpr int kSignWords = 14, kNodeWords = 226;
constexpr int kMaxPortShown = 8;  // MLC entries of a node configuration
// Header sections by the record address that selects them.
enum : uint32_t {
    // Title, creation and contract must stay consecutive: the section number indexes kTextWord,
    // and adding 1 moves from one text to the next.
    kSecGeneral = 0,
    kSecTitle = 1,
    kSecCreation = 2,
    kSecContract = 3,
    kSecSensors = 4,
    kSecSign = 5,
    kSecNodes = 6,
    kSecIgnore = 7
};

// Indexed by section number. Entry 0 only fills the place of the general section, which is stored
// without this table.
const int kTextWord[] = {0, CArvaneTranslation::kTitleWord, CArvaneTranslation::kCreationWord,
                         CArvaneTranslation::kContractWord};

}  // namespace

// All-ones fill marks words that were not loaded. It also reads as "off" for a port, since
// outputEnable has to be exactly 1.
CArvaneTranslation::CArvaneTranslation() {
    std::memset(&m_image, 0xFF, sizeof m_image);
    m_parser.SetRecordByteSize(3);
}

void CArvaneTranslation::Attach(CDisplayDriver* driver, CDisplayLinkPolling* polling, Printer print) {
    m_driver = driver;
    // Falling back to the do-nothing object keeps m_polling non-null, so its callers need no
    // check.
    m_polling = polling ? polling : &m_noPolling;
    m_print = print;
}

void CArvaneTranslation::Print(unsigned char verbosity, unsigned char level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    PrintAtLevel(m_print, verbosity, level, format, ap);
    va_end(ap);
}

// Most significant byte first: 01 02 03 gives 0x010203. The top byte of the result is always zero,
// so a loaded value can't be mistaken for the 0xFFFFFFFF fill.
uint32_t CArvaneTranslation::ConvThreeBytes_Long(const Three_Byte* value) {
    return uint32_t(value->b[0]) << 16 | uint32_t(value->b[1]) << 8 | value->b[2];
}

// Reads the image as 1054 consecutive words, whatever structure member they belong to. An index
// outside that range gives the same 0xFFFFFFFF as a word that was not loaded.
uint32_t CArvaneTranslation::Word(int index) const {
    uint32_t v = 0xFFFFFFFF;
    if (index >= 0 && index < kImageWords)
        std::memcpy(&v, reinterpret_cast<const unsigned char*>(&m_image) + std::size_t(index) * 4, 4);
    return v;
}

// An index outside the image is dropped silently, so a bad position can't write past m_image.
void CArvaneTranslation::PutWord(int index, uint32_t value) {
    if (index >= 0 && index < kImageWords)
        std::memcpy(reinterpret_cast<unsigned char*>(&m_image) + std::size_t(index) * 4, &value, 4);
}

const CONFIG_PORT* CArvaneTranslation::SignConfig(int port) const {
    return port >= 0 && port < kPorts ? &m_image.sign[port] : nullptr;
}

const MLC_PORT* CArvaneTranslation::NodeConfig(int port) const {
    return port >= 0 && port < kPorts ? &m_image.nodes[port] : nullptr;
}

void CArvaneTranslation::ProcessTranslationHeader(const CIntelHexParser& record, unsigned char /*verbosity*/) {
    const int n = record.Length();
    // A record of one value is passed over and leaves both the section and its successor as they
    // were.
    if (n == 1) return;
    uint32_t values[255] = {};
    const auto* three = reinterpret_cast<const Three_Byte*>(record.Data());
    for (int i = 0; i < n; i++) values[i] = ConvThreeBytes_Long(three + i);

    const uint16_t address = record.Address();
    // Address 0 selects the general section; the other start addresses come from the general
    // words, so that record has to be read first. Only their low 16 bits count: a stored 0x000200
    // matches record address 0x0200. A record that matches nothing continues with m_nextSection,
    // which is how the three texts follow the general words without addresses of their own.
    if (address == 0)
        m_section = kSecGeneral;
    else if (address == uint16_t(m_image.general[kSensorStart]))
        m_section = kSecSensors;
    else if (address == uint16_t(m_image.general[kPortStart]))
        m_section = kSecSign;
    else if (address == uint16_t(m_image.general[kNodeStart]))
        m_section = kSecNodes;
    else
        m_section = m_nextSection;

    // Each section takes at most its own words: a long record never
    // reaches into the next one.
    auto store = [&](int first, int words) {
        // A record shorter than its section leaves the remaining words at their fill.
        for (int i = 0; i < n && i < words; i++) PutWord(first + i, values[i]);
    };
    switch (m_section) {
        case kSecGeneral:
            store(kGeneralWord, kGeneralWords);
            m_nextSection = kSecTitle;
            break;
        case kSecTitle:
        case kSecCreation:
        case kSecContract: {
            const int word = kTextWord[m_section];
            if (n > 0) PutWord(word, values[0]);
            // The first value is stored as a number, but the text behind it is copied as raw bytes
            // so the characters keep their file order. Text beyond 100 bytes is cut off.
            int bytes = record.DataCount() - 3;
            if (bytes > (kTextWords - 1) * 4) bytes = (kTextWords - 1) * 4;
            if (bytes > 0)
                std::memcpy(reinterpret_cast<unsigned char*>(&m_image) + std::size_t(word + 1) * 4, record.Data() + 3,
                            std::size_t(bytes));
            // The contract is the last text, so the sequence stops there instead of running on
            // into the sensor section.
            m_nextSection = m_section == kSecContract ? kSecContract : m_section + 1;
            break;
        }
        case kSecSensors: store(kSensorsWord, 3); break;
        case kSecSign:
        case kSecNodes: {
            // The low byte of the second value names the port. A record too short to hold it gets
            // 0xFF, which fails the range check below.
            const uint32_t port = n >= 2 ? (values[1] & 0xFF) : 0xFF;
            m_nextSection = m_section;
            if (port >= uint32_t(kPorts)) {
                // Following records without a matching address belong to the same unknown port, so
                // they are ignored too.
                m_nextSection = kSecIgnore;
            } else if (m_section == kSecSign) {
                store(kSignConfigWord + int(port) * kSignWords, kSignWords);
            } else {
                store(kNodeConfigWord + int(port) * kNodeWords, kNodeWords);
            }
            break;
        }
        default: break;  // ignored until an address selects a section
    }
}

// Must run after the header records, as it reads the stored checksum from the image. The stored
// word is added back to the sum before comparing, so the check passes exactly when the low 24 bits
// of m_headerSum are zero: with 0x000123 stored, a sum of 0x01000000 gives 0x000123 again.
bool CArvaneTranslation::HeaderChecksumGood(bool print) {
    const uint32_t stored = m_image.general[kHeaderChecksum] & kMask24;
    const uint32_t computed = (m_headerSum + m_image.general[kHeaderChecksum]) & kMask24;
    if (computed == stored) return true;
    if (print) {
        Print(1, 1, "Header Checksum Error\n\r");
        Print(1, 1, "Expected: %08x Received: %08x\n\r", unsigned(computed), unsigned(stored));
        Print(1, 1, "Difference: %08x \n\r", unsigned(computed - stored));
    }
    return false;
}

unsigned char CArvaneTranslation::Walk(tfshdr* file, unsigned char verbosity, bool send) {
    // Each pass rebuilds the image from blank, so the sending pass doesn't depend on what the
    // checking pass left behind.
    std::memset(&m_image, 0xFF, sizeof m_image);
    m_section = m_nextSection = 0;
    m_words = 0;
    const bool report = !send && verbosity >= 1;
    // Error exits go through here so that a sending pass that stops early still takes the link out
    // of loading.
    auto end = [&](unsigned char status) {
        if (send) reg_write32(dk::kLinkControl, dk::kLinkLoadEnd);
        return status;
    };
    if (send) reg_write32(dk::kLinkControl, dk::kLinkTranslationLoadStart);
    bool checked = false;
    // The header is checked before the first data record, or at the end
    // record of a table that has none.
    auto checkHeader = [&] {
        // The flag makes the check, and the output setup behind it, happen once however many data
        // records follow.
        if (checked) return true;
        if (!HeaderChecksumGood(report)) return false;
        checked = true;
        if (send) Calculate_Output_Config();
        return true;
    };
    unsigned long position = 0;
    const unsigned long size = tfs::size(file);
    while (position < size) {
        if (m_parser.ReturnHexRecord(file, position) != 0) {
            if (report) Print(verbosity, 1, "Hex File Error \n\r");
            return end(kChecksumError);
        }
        switch (m_parser.Type()) {
            case 7: ProcessTranslationHeader(m_parser, verbosity); break;
            case 0: {
                if (!checkHeader()) return end(kChecksumError);
                // The checking pass needs nothing from the data itself, because m_dataSum was
                // taken before the walk.
                if (!send) break;
                Print(verbosity, 3, "Data Record\n\r");
                const auto* three = reinterpret_cast<const Three_Byte*>(m_parser.Data());
                for (int i = 0; i < m_parser.Length(); i++) {
                    // Every word goes to the same register, so file order alone decides where it
                    // lands. m_words counts them for the end record.
                    reg_write32(dk::kTranslationData, ConvThreeBytes_Long(three + i));
                    m_words++;
                }
                break;
            }
            case 1: {
                if (!checkHeader()) return end(kChecksumError);
                if (send) {
                    // Loading is ended here, before the count is written, so the returns below
                    // don't need end().
                    reg_write32(dk::kLinkControl, dk::kLinkLoadEnd);
                    reg_write32(dk::kTranslationCount, m_words);
                }
                const uint32_t stored = m_image.general[kDataChecksum] & kMask24;
                if ((m_dataSum & kMask24) == stored) {
                    // Polling may start only now, when the whole table is in the link and its data
                    // sum has matched.
                    if (send) Configure_Nodes();
                    return kSuccess;
                }
                if (report) {
                    Print(verbosity, 1, "Data Checksum Error\n\r");
                    Print(verbosity, 1, "Expected: %08x Received: %08x\n\r", unsigned(m_dataSum & kMask24),
                          unsigned(stored));
                }
                return kChecksumError;
            }
            default: break;  // other types are skipped
        }
    }
    if (report) Print(verbosity, 1, "No EOF Found\n\r");
    return end(kNoEof);
}

unsigned char CArvaneTranslation::SendTranslationTable(const char* file, unsigned char verbosity) {
    // Pending first: the display task's polling reads the image only while
    // the status is 0.
    m_status = kPending;
    m_section = m_nextSection = 0;
    // Cleared before the early returns, so a refused file leaves a blank image and not the
    // previous table's settings.
    std::memset(&m_image, 0xFF, sizeof m_image);
    m_parser.SetRecordByteSize(3);
    if (!m_driver || !m_driver->Arvane4_ID_Enable()) {
        Print(verbosity, 2, "Arvane4 Not enabled\n\r");
        return m_status = kLinkAbsent;
    }
    tfshdr* f = file && *file ? mon_tfsstat(file) : nullptr;
    if (!f) {
        Print(verbosity, 1, "Unable To Find File\n\r");
        return m_status = kFileNotFound;
    }
    // Refused before the link is touched: its stored bytes are no records.
    if (CIntelHexParser::Compressed(f)) {
        Print(verbosity, 1, "Compressed File Refused\n\r");
        return m_status = kChecksumError;
    }
    // Held off for the two sums and both walks. There is no return before it is switched on again,
    // and none may be added.
    mon_enawatchdog(0);
    // Record errors are printed once, in the checking walk.
    m_parser.SetPrinter(nullptr);
    // Both sums cover the whole file and have to exist before Walk, which compares against them.
    m_headerSum = m_parser.CalcFileIntChecksum(f, 7);
    m_dataSum = m_parser.CalcFileIntChecksum(f, 0);
    m_parser.SetPrinter(verbosity >= 1 ? m_print : nullptr);
    unsigned char status = Walk(f, verbosity, false);
    m_parser.SetPrinter(nullptr);
    // Only a table that passed whole reaches the link.
    if (status == kSuccess) status = Walk(f, verbosity, true);
    mon_enawatchdog(1);
    // The final status is stored last, once the image no longer changes.
    return m_status = status;
}

void CArvaneTranslation::Calculate_Output_Config() {
    for (int p = 0; p < kPorts; p++) {
        const CONFIG_PORT& c = m_image.sign[p];
        // Anything but 1 counts as off, including the fill of a port the file doesn't describe. A
        // start word of zero carries no enable.
        if (c.outputEnable != 1) {
            m_start[p] = 0;
            continue;
        }
        m_start[p] = dk::kOutputEnable + (c.startAddress & dk::kOutputAddressMask);
        // A reversed port has the enable in its end word as well, gets its node counts (low 16
        // bits) into the frame header, and is polled over the secondary path.
        if (c.reverseEnable == 1) {
            m_end[p] = dk::kOutputEnable + (c.endAddress & dk::kOutputAddressMask);
            if (m_driver) {
                m_driver->SetHeaderWord(p, kHeaderLogicCards, uint16_t(c.logicCards));
                m_driver->SetHeaderWord(p, kHeaderRepeaters, uint16_t(c.repeaterCards));
                m_driver->SetHeaderWord(p, kHeaderPixelDrivers, uint16_t(c.pixelDrivers));
                m_driver->SetHeaderWord(p, kHeaderPanels, uint16_t(c.panelControllers));
                m_driver->SetHeaderWord(p, kHeaderMlcs, uint16_t(c.mlcs));
                m_driver->SetHeaderWord(p, kHeaderModules, uint16_t(c.mlcModules));
                m_driver->SetHeaderWord(p, kHeaderFill0, 0xFFFF);
                m_driver->SetHeaderWord(p, kHeaderFill1, 0xFFFF);
            }
            m_polling->SetLinkPath(p, 1);
        } else {
            m_end[p] = c.endAddress & dk::kOutputAddressMask;
            m_polling->SetLinkPath(p, 0);
        }
    }
    if (m_driver) m_driver->Syncronize_Arvane4_Dual_Port();
    reg_write32(dk::kOutputStart0, m_start[0]);
    reg_write32(dk::kOutputStart1, m_start[1]);
    reg_write32(dk::kOutputEnd0, m_end[0]);
    reg_write32(dk::kOutputEnd1, m_end[1]);
}

// The MLC count is stored less one in its low byte: 0x02 means three, while 0xFF wraps to zero and
// means none. One enabled port with an MLC is enough to start the polling; otherwise its state is
// left alone.
int CArvaneTranslation::Configure_Nodes() {
    for (int p = 0; p < kPorts; p++) {
        const CONFIG_PORT& c = m_image.sign[p];
        if (c.outputEnable == 1 && uint8_t(c.mlcs + 1) != 0) {
            m_polling->Set_Polling_State(1);
            break;
        }
    }
    return 0;
}

// Numbers are printed in hexadecimal, so 96 rows show as 000060, and a word that was not loaded
// shows as ffffffff.
void CArvaneTranslation::Display_Config() {
    mon_enawatchdog(0);
    const uint32_t* g = m_image.general;
    Print(1, 0, "\rGeneral Config\r\n");
    Print(1, 0, "Revision: %x \n\r", unsigned(g[kRevision]));
    Print(1, 0, "Rows: %06x \n\r", unsigned(g[kRows]));
    Print(1, 0, "Cols: %06x \n\r", unsigned(g[kColumns]));
    Print(1, 0, "Num Arvane Outputs: %06x \n\r", unsigned(g[kOutputs]));
    for (int p = 0; p < kPorts; p++) {
        const CONFIG_PORT& c = m_image.sign[p];
        if (c.outputEnable != 1) continue;
        Print(1, 0, "\n\rSign Config Port %d\n\r", p);
        Print(1, 0, "Start Addr: %06x\n\r", unsigned(c.startAddress));
        Print(1, 0, "End Addr: %06x\n\r", unsigned(c.endAddress));
        Print(1, 0, "# Logic Cards: %06x\n\r", unsigned(c.logicCards));
        Print(1, 0, "# Repeater Cards: %06x\n\r", unsigned(c.repeaterCards));
        Print(1, 0, "# Lumaslab Drivers: %06x\n\r", unsigned(c.pixelDrivers));
        Print(1, 0, "# Panel Controllers: %06x\n\r", unsigned(c.panelControllers));
        Print(1, 0, "# Fan Controllers: %06x\n\r", unsigned(c.fanControllers));
        Print(1, 0, "Reverse Enable: %06x\n\r", unsigned(c.reverseEnable));
        Print(1, 0, "# MLCs: %06x\n\r", unsigned(c.mlcs));
        Print(1, 0, "# Mods: %06x\n\r", unsigned(c.mlcModules));
        const MLC_PORT& nodes = m_image.nodes[p];
        const int mlcs = uint8_t(c.mlcs + 1);
        // The count can exceed the entries a port has: a stored 0x0F means 16, but only the first
        // 8 are printed.
        for (int m = 0; m < mlcs && m < kMaxPortShown; m++) {
            const MLC_ENTRY& e = nodes.mlc[m];
            Print(1, 0, "MLC %x\n\r", unsigned(e.address));
            Print(1, 0, "OMKA Cnt: %06x\n\r", unsigned(e.omkaUnits));
            Print(1, 0, "Port :");
            // The outputs are walked once per field, so each printed line holds one field for all
            // of them.
            for (const MLC_OUTPUT& o : e.outputs) Print(1, 0, " %06x ", unsigned(o.node));
            Print(1, 0, "\n\rPix0 :");
            for (const MLC_OUTPUT& o : e.outputs) Print(1, 0, " %06x ", unsigned(o.dat0));
            Print(1, 0, "\n\rPix1 :");
            for (const MLC_OUTPUT& o : e.outputs) Print(1, 0, " %06x ", unsigned(o.dat1));
            Print(1, 0, "\n\r");
        }
    }
    mon_enawatchdog(1);
}

void CArvaneTranslation::Display_Results(const CIntelHexParser& record) {
    // The section ProcessTranslationHeader took the record into.
    const uint32_t section = m_section;
    const auto* three = reinterpret_cast<const Three_Byte*>(record.Data());
    const int n = record.Length();
    // Values past the end of the record read as fill, so a sign record without a port value prints
    // port 255.
    auto value = [&](int i) { return i < n ? unsigned(ConvThreeBytes_Long(three + i)) : 0xFFFFFFFFu; };
    switch (section) {
        case kSecGeneral:
            Print(1, 0, "\rGeneral Config\r\n");
            Print(1, 0, "Revision: %x \n\r", value(kRevision));
            Print(1, 0, "Rows: %06x \n\r", value(kRows));
            Print(1, 0, "Cols: %06x \n\r", value(kColumns));
            break;
        case kSecTitle: {
            // The text runs to the first NUL or fill byte.
            const char* text = reinterpret_cast<const char*>(record.Data()) + 3;
            // The text need not be terminated, so its length is bounded by the record and passed
            // to the format.
            int len = 0;
            while (len < record.DataCount() - 3 && text[len] != '\0' && uint8_t(text[len]) != 0xFF) len++;
            Print(1, 0, "Title: %.*s\n\r", len, text);
            break;
        }
        case kSecCreation: Print(1, 0, "Creation: \n\r"); break;
        case kSecContract: Print(1, 0, "Contract/ED: \n\r"); break;
        case kSecSensors: Print(1, 0, "\rExternal Sensor Config\n\r"); break;
        case kSecSign: Print(1, 0, "\rSign Config Port %d\n\r", int(value(1) & 0xFF)); break;
        case kSecNodes: Print(1, 0, "\rPort%d Node Config\n\r", int(value(1) & 0xFF)); break;
        default: break;
    }
}
