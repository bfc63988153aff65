// The display link's translation table, TRANSLATIONTABLE.HEX: its header
// records fill the header image the display-link diagnostics read (general
// words, texts, sensors, and each port's sign configuration and node
// configuration), its data records go word by word into the display logic,
// and the output registers are programmed from the header. Held for the
// display output driver by CSystemDiagnostics.
//
// A file is read whole and checked (every record, the end record, both
// 24-bit checksums) before anything reaches the link: a failure leaves the
// outputs and the link as they were.
#pragma once

#include <atomic>
#include <cstdint>

#include "diagnostics/bootload/intel_hex_parser.h"
#include "diagnostics/records/arvane4_port_config.h"
#include "diagnostics/system/display_link_polling.h"

class CDisplayDriver;

// A big-endian 24-bit value as the table stores it.
struct Three_Byte {
    unsigned char b[3];
};

class CArvaneTranslation {
public:
    static constexpr int kImageBytes = 4216;
    static constexpr int kImageWords = kImageBytes / 4;
    // Image words of the sections.
    static constexpr int kGeneralWord = 0, kTitleWord = 13, kCreationWord = 39, kContractWord = 65, kSensorsWord = 91,
                         kSignConfigWord = 94, kNodeConfigWord = 150;
    static constexpr int kGeneralWords = 13;
    // General words.
    static constexpr int kRevision = 1, kRows = 5, kColumns = 6, kPortStart = 7, kNodeStart = 8, kSensorStart = 9,
                         kHeaderChecksum = 10, kDataChecksum = 11, kOutputs = 12;
    static constexpr int kPorts = 2;
    // Status.
    enum : unsigned char {
        kSuccess = 0,
        kFileNotFound = 1,
        kChecksumError = 2,
        kNoEof = 3,
        kLinkAbsent = 5,
        kPending = 6,
    };
    // Frame-header words the port counts of a reversed port go into.
    static constexpr int kHeaderLogicCards = 2, kHeaderRepeaters = 19, kHeaderPixelDrivers = 15, kHeaderPanels = 13,
                         kHeaderMlcs = 14, kHeaderModules = 20, kHeaderFill0 = 3, kHeaderFill1 = 4;

    using Printer = CIntelHexParser::Printer;

    CArvaneTranslation();
    virtual ~CArvaneTranslation() = default;

    // The driver whose link is loaded, the polling application told about
    // the result, and the console's printer. Without a driver the link
    // counts as absent.
    void Attach(CDisplayDriver* driver, CDisplayLinkPolling* polling, Printer print);

    // The status (also kept for Status()).
    unsigned char SendTranslationTable(const char* file, unsigned char verbosity);
    void Calculate_Output_Config();
    int Configure_Nodes();
    void Display_Config();
    // The record the parser holds last.
    void ProcessTranslationHeader(const CIntelHexParser& record, unsigned char verbosity);
    // Prints a header record by the section it went into.
    void Display_Results(const CIntelHexParser& record);
    static uint32_t ConvThreeBytes_Long(const Three_Byte* value);

    unsigned char Status() const { return m_status; }
    // Words of the header image (0xFFFFFFFF where nothing was loaded).
    uint32_t Word(int index) const;
    // Port 0 or 1; null for another port.
    const CONFIG_PORT* SignConfig(int port) const;
    const MLC_PORT* NodeConfig(int port) const;

private:
    struct Image {
        uint32_t general[kGeneralWords];
        uint32_t title[26], creation[26], contract[26];
        uint32_t sensors[3];
        CONFIG_PORT sign[kPorts];
        uint32_t spare[kNodeConfigWord - kSignConfigWord - 2 * 14];
        MLC_PORT nodes[kPorts];
        uint32_t rest[kImageWords - kNodeConfigWord - 2 * 226];
    };
    static_assert(sizeof(Image) == kImageBytes, "the header image is 4,216 bytes");

    // One walk over the records as the loader reads them; sending writes
    // the link, else the file is only checked (and errors are printed).
    unsigned char Walk(tfshdr* file, unsigned char verbosity, bool send);
    bool HeaderChecksumGood(bool print);
    void PutWord(int index, uint32_t value);
    void Print(unsigned char verbosity, unsigned char level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    Image m_image;
    uint32_t m_start[4] = {}, m_end[4] = {};
    CIntelHexParser m_parser;
    std::atomic<unsigned char> m_status{kPending};  // read by the display task
    uint32_t m_section = 0, m_nextSection = 0;

    CDisplayDriver* m_driver = nullptr;
    CDisplayLinkPolling m_noPolling;
    CDisplayLinkPolling* m_polling = &m_noPolling;
    Printer m_print = nullptr;
    // The file's two checksum sums (CalcFileIntChecksum of types 7 and 0),
    // taken before the walk.
    uint32_t m_headerSum = 0, m_dataSum = 0;
    uint32_t m_words = 0;
};
