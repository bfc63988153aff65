// A translation table's header for the display link's node database, and
// replies as the polling hands them over.
#pragma once

#include <cstring>
#include <vector>

#include "diagnostics/records/arvane4_diagnostics_dbs.h"

namespace nodetest {

struct Header {
    // The table's fill everywhere: every count means none.
    explicit Header(int ports) {
        std::memset(sign, 0xFF, sizeof sign);
        std::memset(nodes, 0xFF, sizeof nodes);
        h.general[SIGN_HEADER_CONFIG::kOutputs] = uint32_t(ports - 1);
        h.general[SIGN_HEADER_CONFIG::kRows] = 15;
        h.general[SIGN_HEADER_CONFIG::kColumns] = 95;
        for (int p = 0; p < 2; p++) h.sign[p] = &sign[p], h.nodes[p] = &nodes[p];
    }
    // A port of MLCs, each with its outputs' module counts; reversed: the
    // far end of the other port.
    void Port(int port, const std::vector<std::vector<int>>& mlcs, bool reversed = false) {
        CONFIG_PORT& c = sign[port];
        c.outputEnable = 1;
        c.reverseEnable = reversed ? 1 : 0;
        c.mlcs = mlcs.empty() ? 0xFFFFFFFF : uint32_t(mlcs.size() - 1);
        for (size_t m = 0; m < mlcs.size() && m < 8; m++)
            for (size_t o = 0; o < mlcs[m].size() && o < 8; o++)
                nodes[port].mlc[m].outputs[o].node = mlcs[m][o] ? uint32_t(mlcs[m][o] - 1) : 0xFFFFFFFF;
    }
    CONFIG_PORT sign[2];
    MLC_PORT nodes[2];
    SIGN_HEADER_CONFIG h;
};

// A reply of a node: its record's words from word 8 on.
inline Diagnostic_Packet_Rx Reply(unsigned port, uint16_t type, uint16_t address, uint16_t command,
                                  const std::vector<uint16_t>& record, bool timeout = false) {
    Diagnostic_Packet_Rx r{};
    r.port = uint16_t(port);
    r.timeout = timeout ? 1 : 0;
    r.words[diag_reply::kPacketId] = type;
    r.words[diag_reply::kAddress] = address;
    r.words[diag_reply::kCommand] = command;
    for (size_t i = 0; i < record.size(); i++) r.words[CArvane4DiagnosticsDBS::kRecordWord + i] = record[i];
    r.wordCount = uint16_t(CArvane4DiagnosticsDBS::kRecordWord + record.size());
    return r;
}

}  // namespace nodetest
