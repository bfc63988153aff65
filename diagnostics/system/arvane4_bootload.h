// The display-link node boot loader: sends a node firmware image, an
// Intel-HEX file in flash, to every node at once through the display
// logic's boot-load FIFO (ten passes of a fixed word count), then lets the
// polling application ask every node of one type for its boot-load status.
// Held for the display output driver by CSystemDiagnostics.
//
// The image is checked whole before the first frame: a bad record sends
// nothing, since a node must never get its code with holes.
#pragma once

#include <atomic>
#include <cstdint>

#include "diagnostics/bootload/intel_hex_parser.h"
#include "diagnostics/system/display_link_polling.h"

class CDisplayDriver;
class CArvaneTranslation;

class CArvane4Bootload {
public:
    // Node types.
    enum : unsigned short {
        kLogicCards = 0,
        kPanelControllers = 1,
        kMlcs = 2,
        kPixelDrivers = 3,
        kRepeaterCards = 4,
        kMlcModules = 5,
    };
    static constexpr unsigned short kBootloadFrameType = 256;
    static constexpr unsigned char kBootloadState = 2;
    using Printer = CIntelHexParser::Printer;

    CArvane4Bootload() { m_parser.SetRecordByteSize(1); }
    virtual ~CArvane4Bootload() = default;

    // The driver whose link is loaded, the table whose ports are asked
    // and whose output configuration is restored, the polling application
    // and the console's printer.
    void Attach(CDisplayDriver* driver, CArvaneTranslation* table, CDisplayLinkPolling* polling, Printer print);

    void Send_Bootloader_Frames(const char* file, unsigned char verbosity);
    void Set_Diag_Node_Type(unsigned short type) { m_nodeType = type; }
    // 1 a request was queued, 0 none this time, 2 every port done (the
    // position starts again).
    int Bootload_Node_Status_Request();
    void Bootload_Complete();

    // Between a sent image and Bootload_Complete.
    bool Loading() const { return m_loading.load(); }

private:
    void Print(unsigned char verbosity, unsigned char level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Every record of the file is good.
    bool ImageGood(tfshdr* file);
    void SendPass(tfshdr* file);

    unsigned short m_nodeType = kLogicCards;
    CIntelHexParser m_parser;
    uint8_t m_savedDimming = 0;
    int m_port = 0;
    unsigned m_index = 0;
    std::atomic<bool> m_loading{false};

    CDisplayDriver* m_driver = nullptr;
    CArvaneTranslation* m_table = nullptr;
    CDisplayLinkPolling m_noPolling;
    CDisplayLinkPolling* m_polling = &m_noPolling;
    Printer m_print = nullptr;
};
