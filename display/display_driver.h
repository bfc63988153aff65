// The display output driver: loads the FPGA display logic, programs the
// output geometry and the display hardware's register and layout blocks,
// sends every frame into the logic's dual-port memory by DMA (re-ordered as
// each output's memory map requires), keeps the display link's frame header
// in two banks, and sets brightness and display mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diagnostics/display_link/arvane4_diagnostics_app.h"
#include "diagnostics/system/diagnostics_outlets.h"

class CDisplayDriver {
public:
    // Longest module name SetModuleID keeps, so that "-3.NN" still fits
    // the logic name field.
    static constexpr int kNameMax = 104;
    static constexpr int kNameField = 110;
    static constexpr int kHeaderWords = 21;
    static constexpr int kFrameTypeWord = 5, kDimmingWord = 8;
    static constexpr int kMaxFaces = 16;
    static constexpr int kMaxOutputs = 2;
    // A chained frame: at most ten blocks of 65,535 words.
    static constexpr uint32_t kBlockWords = 65535;
    static constexpr int kMaxBlocks = 10;
    static constexpr std::size_t kMaxFrameBytes = std::size_t(kBlockWords) * 4 * kMaxBlocks;
    static constexpr uint32_t kPollLimit = 1000000;
    // Register block and layout block, as channel 1 sends them.
    static constexpr std::size_t kKvorBytes = 4096;
    static constexpr unsigned char kLogLogic = 3;  // event log type of display logic failures

    // What the driver needs of higher layers: the logic loader and the event
    // log. Without a loader no logic loads; without a log, failures are only
    // printed on the console.
    struct Hooks {
        int (*getLogic)(const char* name) = nullptr;
        void (*log)(unsigned char type, const char* text) = nullptr;
    };

    CDisplayDriver();
    virtual ~CDisplayDriver() = default;

    void SetHooks(const Hooks& hooks) { m_hooks = hooks; }
    // The bytes an output buffer needs for frames of up to rows x columns at
    // `depth` bits, both outputs, with every memory map's padding.
    static std::size_t OutputBufferSize(int rows, int columns, unsigned char depth);

    // `output` must hold outputSize bytes (0: OutputBufferSize of the sign);
    // `layout` is the configuration's layout block, which follows its
    // register block. The two int arguments are not used. False when the
    // logic cannot be loaded or the frame cannot be sent.
    bool Configure(unsigned char* output, int rows, int columns, unsigned char depth, unsigned short gamma, int, int,
                   unsigned char* layout, unsigned long a, unsigned long b, std::size_t outputSize = 0);
    // The display-link block whose colour correction Configure sends.
    void SetLinkBlock(const unsigned char* link) { m_link = link; }
    // The DVI input offsets (kept for the video input).
    void Configure(int32_t dviX, int32_t dviY) {
        m_dviX = dviX;
        m_dviY = dviY;
    }
    // Number of output sections (0 or 1: the frame goes with its output).
    void SetOutputSections(int count) { m_sections = count; }

    int ConfigureKVOR();
    void SetKvorDisplayMode(unsigned char mode, unsigned char face);
    void Set_Display_Mode(unsigned short mode, unsigned char face);
    void SetGamma(unsigned short gamma, bool apply);
    void SetBrightness(unsigned char percent);
    // `unchanged`: the image holds what the last call for output 0 sent of
    // it, byte for byte; that copy is then sent again as it is.
    bool CopyToDualPort(unsigned char* image, int rows, int columns, int output, bool unchanged = false);
    void DMA_Xfer(unsigned char* source, int words, unsigned char channel, unsigned char mode);

    // Display-link frame header.
    void Write_Arvane4_Header(unsigned char bank);
    void Bankswap_Arvane4_Header();
    void Syncronize_Arvane4_Dual_Port();
    void Set_Arvane4_Frame_Type(unsigned short type);
    void Set_Arvane4_Dimming(unsigned char dimming);
    const uint16_t* Header(int bank) const { return m_header[bank & 3]; }
    // The dimming byte of the header (the boot loader keeps it while it
    // loads at dimming 0).
    uint8_t Arvane4_Dimming() const { return uint8_t(m_header[0][kDimmingWord]); }
    // One word of a header copy (0-3); it goes out at the next
    // Syncronize_Arvane4_Dual_Port.
    void SetHeaderWord(int copy, int word, uint16_t value) {
        if (word >= 0 && word < kHeaderWords) m_header[copy & 3][word] = value;
    }

    // Display-link switches.
    void Disable_Gamma();
    void Enable_Gamma();
    void Disable_Arvane4_Psuedo_Random();
    void Enable_Arvane4_Psuedo_Random();
    bool Arvane4_ID_Enable();
    void GetArvane4ConfigStatus();
    void UseArvane4ColorCorrection(const unsigned char* link);
    void Interleave_Init(unsigned int a, unsigned int b, unsigned int c);

    // Module test registers.
    void Set_2x14_Frame_Type(unsigned short type);
    void Set_2x14_Face_Enable(unsigned short faces);

    const char* GetDisplayDriverVersion() const { return m_logicName; }
    uint32_t GetType() const { return m_type; }
    // From the logic once loaded; before that the code last set.
    uint32_t GetMemoryMap(int output) const;
    void SetMemoryMap(uint32_t map) { m_memoryMap = map; }
    int GetRefreshRate() const;
    // Takes the logic file name up to its first '-' (at most kNameMax
    // characters); the number after the '-' is ORed into the module type,
    // except that "QB20062.RBF-003" takes the board's module type (read by
    // Configure).
    void SetModuleID(const char* name);
    // Display logic register whose bit 4 reports a DVI input signal.
    bool IsDviSignalPresent() const;

    bool LogicLoaded() const { return m_logicLoaded != 0; }
    // DMA waits that gave up (the first is logged).
    uint32_t DmaTimeouts() const { return m_dmaTimeouts; }
    const uint8_t* LinkStatus() const { return m_linkStatus; }

    // The display link's diagnostics, which sit above the driver: it holds
    // them through their outlets (none until start-up installs them).
    void SetDiagnostics(CDiagnosticsOutlets* diagnostics) { m_diagnostics = diagnostics; }
    CDiagnosticsOutlets& Diagnostics() { return m_diagnostics ? *m_diagnostics : m_noDiagnostics; }
    // The display link's polling application, stepped each display tick.
    CArvane4DiagnosticsAPP& DiagnosticsApp() { return m_diagApp; }

private:
    void Log(const char* text);
    bool WaitTerminalCount(unsigned channel);
    void Timeout(const char* what);
    void SendChain(uint32_t words);
    std::size_t MappedBytes(unsigned code, int rows, int columns) const;

    unsigned char* m_output = nullptr;
    std::size_t m_outputSize = 0;
    uint16_t m_header[4][kHeaderWords] = {};
    uint8_t m_linkStatus[4] = {};
    // Null: none installed. Not a pointer to a do-nothing member, which a
    // copy of the driver would carry over pointing into the original.
    CArvane4DiagnosticsAPP m_diagApp;
    CDiagnosticsOutlets m_noDiagnostics;
    CDiagnosticsOutlets* m_diagnostics = nullptr;
    char m_logicName[kNameField + 1] = {};
    uint32_t m_type = 0;
    bool m_typeFromBoard = false;
    uint8_t m_bytesPerPixel = 0;
    uint8_t m_depth = 0;
    uint8_t m_logicLoaded = 0;
    unsigned char* m_layout = nullptr;
    const unsigned char* m_link = nullptr;
    alignas(4) uint8_t m_descriptors[204] = {};
    uint32_t m_headerControl = 0;
    uint32_t m_linkControl = 0;

    alignas(4) uint8_t m_kvor[kKvorBytes + 4] = {};
    uint8_t m_lastBrightness = 0;
    std::size_t m_writePos = 0;
    std::size_t m_byteCount = 0;
    // What the output buffer holds of the last frame sent alone (output 0).
    struct Sent {
        const unsigned char* image = nullptr;
        int rows = 0, columns = 0;
        unsigned code = 0;
    } m_sent;
    int m_sections = kMaxOutputs;
    bool m_started[2] = {};  // the driver has used DMA channel 0 / 1
    uint32_t m_dmaTimeouts = 0;
    bool m_overflowLogged = false;
    uint32_t m_memoryMap = 0;
    int32_t m_dviX = 0, m_dviY = 0;
    Hooks m_hooks;
};
