// The display link's node database: per port its counts, its status
// counters and its MLC records with their modules' blocks. Nothing in this
// system fills it; its getters answer for an empty database.
#pragma once

#include "diagnostics/diag_status_counters.h"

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

class CArvane4DiagnosticsDBS {
public:
    static constexpr int kMaxPorts = 2, kMaxMLCs = 8, kOutputs = 8;
    // Block sizes in bytes: MLC static and dynamic; module static, dynamic,
    // the controller's record and the processed time stamp.
    static constexpr uint16_t kMLCStatic = 98, kMLCDynamic = 78, kModStatic = 38, kModDynamic = 30, kModRecord = 68,
                              kModStamp = 4;
    static constexpr unsigned char kTableMLC = 3, kTableModule = 4;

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

protected:
    uint32_t m_revision = 0, m_ddNumber = 0, m_face = 0, m_sign = 0, m_rows = 0, m_columns = 0, m_numPorts = 0;

private:
    // The MLC and output holding a port's module index; false outside.
    bool FindModule(unsigned port, unsigned module, unsigned* mlc, unsigned* output, unsigned* at) const;

    std::vector<Port> m_ports;
    uint32_t m_pollRounds = 0;
    uint8_t m_created = 0;
};
