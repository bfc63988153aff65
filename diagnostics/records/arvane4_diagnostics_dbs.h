// The display link's node database: per port its counts, its status
// counters and its MLC records with their modules' blocks, built from the
// translation table's header and filled from the polling's replies.
#pragma once

#include "diagnostics/records/diag_mutex.h"

#include "diagnostics/records/arvane4_port_config.h"
#include "diagnostics/records/diag_packet.h"
#include "diagnostics/records/diag_status_counters.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tx_api.h"

// A copy of a port's counters.
class CAV4DiagSCB {
public:
    virtual ~CAV4DiagSCB() = default;
    uint32_t counter[8] = {};
};

// A module's temperature, its time stamp and the time stamp last processed.
struct CAV4DiagMODTempData {
    int16_t temperature = 0;
    uint32_t timeStamp = 0;
    uint32_t processed = 0;
};

// The translation table's header as the node database reads it: the general
// words, and per output port its sign and node configuration (null: none).
struct SIGN_HEADER_CONFIG {
    static constexpr int kRevision = 1, kDDNumber = 2, kFace = 3, kSign = 4, kRows = 5, kColumns = 6, kOutputs = 12;
    uint32_t general[13] = {};
    const CONFIG_PORT* sign[2] = {};
    const MLC_PORT* nodes[2] = {};
};

class CArvane4DiagnosticsDBS {
public:
    static constexpr int kMaxPorts = 2, kMaxMLCs = 8, kOutputs = 8;
    // Block sizes in bytes: MLC static and dynamic; module static, dynamic,
    // the controller's record and the processed time stamp.
    static constexpr uint16_t kMLCStatic = 98, kMLCDynamic = 78, kModStatic = 38, kModDynamic = 30, kModRecord = 68,
                              kModStamp = 4;
    static constexpr unsigned char kTableMLC = 3, kTableModule = 4;
    // A reply's record starts at this word; the block holds it from there.
    static constexpr int kRecordWord = 8;

    struct MLC {
        std::vector<unsigned char> staticBlock, dynamicBlock;
        uint32_t modules[kOutputs] = {};  // per output
        // Per output, its modules' blocks one after the other.
        std::vector<unsigned char> modStatic[kOutputs], modDynamic[kOutputs], modRecord[kOutputs], modStamp[kOutputs];
        uint32_t ModuleCount() const;
    };
    struct Port {
        uint32_t logicCards = 0, panelControllers = 0, pixelDrivers = 0, repeaterCards = 0, omka = 0, mlcs = 0,
                 mlcModules = 0;
        uint8_t secondaryPath = 0, outputEnabled = 0;
        std::vector<MLC> mlc;
        DIAG_STATUS_CNTRS counters{};
    };

    virtual ~CArvane4DiagnosticsDBS() = default;

    // Builds the ports from the header and loads the defaults; 0 for no
    // header, a layout that does not fit, or a database already built.
    int CreateDatabase(const SIGN_HEADER_CONFIG* header);
    // Takes the header's general words and sizes the ports; false (nothing
    // kept) for a port count other than 1 or 2, or a port of more modules
    // than a 16-bit module number reaches.
    bool GetMemoryNeeded(const SIGN_HEADER_CONFIG* header);
    bool IsCreated() const { return m_created != 0; }
    // A reply of the polling: the port's counters into its record, then the
    // record's words into its node's block. 1 when a block took it.
    int UpdateDatabase(const Diagnostic_Packet_Rx& reply, const DIAG_STATUS_CNTRS& counters);
    int UpdateMLCDatabase(const Diagnostic_Packet_Rx& reply, unsigned port);
    int UpdateMLCsMODDatabase(const Diagnostic_Packet_Rx& reply, unsigned port);

    // Adds a port of the given MLCs, each with its outputs' module counts, and
    // loads the defaults; false beyond two ports or eight MLCs.
    bool AddPort(const std::vector<std::vector<uint32_t>>& mlcOutputs, bool outputEnabled, bool secondaryPath);
    void LoadDefaults();

    // 0 for a port not below the port count; else the counters (zeroed when
    // clear) and 1.
    int GetPortStatus(unsigned port, CAV4DiagSCB& out, bool clear);
    unsigned GetNumberMLCs(unsigned port) const;
    unsigned GetNumberMLCsMODs(unsigned port, unsigned mlc) const;
    int IsOutputEnabled(unsigned port) const { return port < m_ports.size() ? m_ports[port].outputEnabled : 0; }
    int IsSecondaryPath(unsigned port) const { return port < m_ports.size() ? m_ports[port].secondaryPath : 0; }
    unsigned GetNumberPorts() const { return unsigned(m_ports.size()); }
    // Copies the counters into a port's record.
    void UpdatePortStatus(unsigned port, const DIAG_STATUS_CNTRS& c);

    // Word offset of an MLC block (table 3, blocks 0-1) or a module block
    // (table 4, blocks 0-2) with its size in words; null outside.
    unsigned char* GetDataBaseMemory(unsigned port, unsigned element, unsigned char table, unsigned char block,
                                     unsigned short offset, unsigned short* words);
    int GetDataBaseValue(unsigned short node, unsigned short element, unsigned char table, unsigned char block,
                         unsigned short offset, unsigned char type, unsigned char* status, unsigned char* out);
    int GetModTempData(unsigned port, unsigned module, CAV4DiagMODTempData& out);
    void UpdateModPreviousProcessedTimestamp(unsigned port, unsigned module, uint32_t time);

    uint32_t GetPollRounds() const { return m_pollRounds; }
    void CountPollRound() { m_pollRounds++; }

    // "AV4_DIAG_MUTEX": the polling's writes against the readers.
    class Guard {
    public:
        explicit Guard(CArvane4DiagnosticsDBS& db);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CArvane4DiagnosticsDBS& m_db;
        bool m_held;
    };

protected:
    uint32_t m_revision = 0, m_ddNumber = 0, m_face = 0, m_sign = 0, m_rows = 0, m_columns = 0, m_numPorts = 0;

private:
    // Copies a record's words into a block; false when the reply has none.
    static bool CopyRecord(const Diagnostic_Packet_Rx& reply, unsigned char* block, std::size_t bytes);
    unsigned char* ModuleBlock(unsigned port, unsigned module, int kind, std::size_t* bytes);

    // The MLC and output holding a port's module index; false outside.
    bool FindModule(unsigned port, unsigned module, unsigned* mlc, unsigned* output, unsigned* at) const;

    std::vector<Port> m_ports;
    uint32_t m_pollRounds = 0;
    uint8_t m_created = 0;
    CDiagMutex m_mutex;
};
