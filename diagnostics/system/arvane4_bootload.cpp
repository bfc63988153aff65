/*
 * Sends a hex image to the sign's nodes through the boot FIFO, then asks the nodes for their
 * bootload status. A load checks the whole file, blanks the dimming, writes the image in several
 * passes and switches polling to the bootload state. Status requests then go out one per call,
 * walking both ports. Bootload_Complete must end the sequence: the loading flag stays set after a
 * successful send, and further loads are refused until it is cleared there.
 */
#include "diagnostics/system/arvane4_bootload.h"

#include <cstdarg>
#include <cstdio>

#include "diagnostics/system/arvane_translation.h"
#include "display/display_driver.h"
#include "hw/display_link.h"
#include "hw/regs.h"
#include "platform/monitor.h"

namespace dk = hw::display_link;

void CArvane4Bootload::Attach(CDisplayDriver* driver, CArvaneTranslation* table, CDisplayLinkPolling* polling,
                              Printer print) {
    m_driver = driver;
    m_table = table;
    // Never null after this, so later calls need no test; the driver and table may be null and are
    // tested at each use.
    m_polling = polling ? polling : &m_noPolling;
    m_print = print;
}

void CArvane4Bootload::Print(unsigned char verbosity, unsigned char level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    PrintAtLevel(m_print, verbosity, level, format, ap);
    va_end(ap);
}

bool CArvane4Bootload::ImageGood(tfshdr* file) {
    unsigned long position = 0;
    const unsigned long size = tfs::size(file);
    while (position < size)
        if (m_parser.ReturnHexRecord(file, position) != 0) return false;
    return true;
}

// Load addresses are not sent: words go out in file order, and gaps between records are not
// filled.
void CArvane4Bootload::SendPass(tfshdr* file) {
    reg_write32(dk::kBootControl, dk::kBootPassStart);
    uint32_t words = 0;
    unsigned long position = 0;
    const unsigned long size = tfs::size(file);
    while (position < size) {
        // A failed record that moved the position is skipped; one that left it in place would
        // repeat this loop forever.
        const unsigned long before = position;
        if (m_parser.ReturnHexRecord(file, position) != 0) {
            if (position == before) break;  // the rest cannot be read
            continue;
        }
        if (m_parser.Type() != 0 && m_parser.Type() != 5) continue;
        // Four bytes a word, the first the most significant; a short last
        // word takes the record's 0xFF filling.
        const unsigned char* d = m_parser.Data();
        // Bytes 01 02 03 04 give 0x01020304. A record of 6 bytes gives two words, the second
        // ending in FFFF.
        for (int i = 0; i < m_parser.DataCount(); i += 4) {
            reg_write32(dk::kBootFifo,
                        uint32_t(d[i]) << 24 | uint32_t(d[i + 1]) << 16 | uint32_t(d[i + 2]) << 8 | d[i + 3]);
            words++;
        }
    }
    // Pads a short image so that each pass has at least kBootPassWords words; a longer one is not
    // cut.
    for (; words < dk::kBootPassWords; words++) reg_write32(dk::kBootFifo, dk::kBootFill);
    reg_write32(dk::kBootControl, dk::kBootPassEnd);
}

void CArvane4Bootload::Send_Bootloader_Frames(const char* file, unsigned char verbosity) {
    // A second load while the nodes are still asked would save dimming 0
    // as the one to restore.
    if (m_loading.exchange(true)) {
        Print(verbosity, 1, "Bootload In Progress.. Refused\n\r");
        return;
    }
    m_savedDimming = m_driver ? m_driver->Arvane4_Dimming() : 0;
    m_parser.SetRecordByteSize(1);
    tfshdr* f = file && *file ? mon_tfsstat(file) : nullptr;
    if (!f) {
        Print(verbosity, 1, "File Not Found\n\r");
        // Each early exit clears the flag, or every later load would be refused.
        m_loading = false;
        return;
    }
    // Its stored bytes are no records; the image is never unpacked here.
    if (CIntelHexParser::Compressed(f)) {
        Print(verbosity, 1, "Compressed File Refused\n\r");
        m_loading = false;
        return;
    }
    m_parser.SetPrinter(verbosity >= 1 ? m_print : nullptr);
    // Runs before any register is written, so a bad file leaves the display as it was.
    const bool good = ImageGood(f);
    m_parser.SetPrinter(nullptr);
    if (!good) {
        Print(verbosity, 1, "Hex File Error\n\r");
        m_loading = false;
        return;
    }
    if (m_driver) m_driver->Set_Arvane4_Dimming(0);
    reg_write32(dk::kOutputStart0, dk::kOutputEnable);
    reg_write32(dk::kOutputStart1, dk::kOutputEnable);
    reg_write32(dk::kOutputEnd0, dk::kBootPassWords);
    reg_write32(dk::kOutputEnd1, dk::kBootPassWords);
    Print(verbosity, 2, "\rBL File Opened:%s\t\tFile Size:%d\n\r", file, int(tfs::size(f)));
    if (m_driver) m_driver->Set_Arvane4_Dimming(0);
    // 2.6 million FIFO writes without a yield.
    mon_enawatchdog(0);
    for (int pass = 0; pass < dk::kBootPasses; pass++) SendPass(f);
    mon_enawatchdog(1);
    Print(verbosity, 2, "Bootload Send Complete..\n\r");

    m_polling->Set_Polling_State(kBootloadState);
    reg_write32(dk::kBootControl, dk::kBootPassStart);
    if (m_driver) {
        m_driver->Set_Arvane4_Frame_Type(kBootloadFrameType);
        m_driver->Disable_Gamma();
        m_driver->Disable_Arvane4_Psuedo_Random();
    }
}

// Returns 1 when a request was sent, 0 when this call sent none, and 2 once both ports are done,
// with the cursor back at the start.
int CArvane4Bootload::Bootload_Node_Status_Request() {
    if (m_port >= 2) {
        m_port = 0;
        m_index = 0;
        return 2;
    }
    const CONFIG_PORT* c = m_table ? m_table->SignConfig(m_port) : nullptr;
    if (!c || c->outputEnable != 1) {
        m_port++;
        return 0;
    }
    uint32_t field = 0;
    switch (m_nodeType) {
        case kLogicCards: field = c->logicCards; break;
        case kPanelControllers: field = c->panelControllers; break;
        case kMlcs: field = c->mlcs; break;
        case kPixelDrivers: field = c->pixelDrivers; break;
        case kRepeaterCards: field = c->repeaterCards; break;
        case kMlcModules: field = c->mlcModules; break;
        default: return 0;
    }
    // With a count of 3, indexes 0 to 2 are asked, and the next call only moves to the next port.
    if (m_index >= PortCount(field)) {
        m_index = 0;
        m_port++;
        return 0;
    }
    // A failed request leaves the index alone, so the next call tries the same node again.
    if (m_polling->Tx_NodeBootloadStatusRequest(m_nodeType, uint8_t(m_port), uint16_t(m_index)) != 0) return 0;
    m_index++;
    return 1;
}

void CArvane4Bootload::Bootload_Complete() {
    reg_write32(dk::kBootControl, dk::kBootDone);
    if (m_driver) {
        m_driver->Set_Arvane4_Dimming(m_savedDimming);
        m_driver->Enable_Gamma();
        m_driver->Enable_Arvane4_Psuedo_Random();
        m_driver->Set_Arvane4_Frame_Type(1);
    }
    if (m_table) m_table->Calculate_Output_Config();
    // Cleared last, so a new load saves the restored dimming and not the 0 used while sending.
    m_loading = false;
}
