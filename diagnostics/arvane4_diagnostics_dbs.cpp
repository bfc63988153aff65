// The display link's node database.
#include "diagnostics/arvane4_diagnostics_dbs.h"

#include <algorithm>
#include <cstring>

#include "diagnostics/diag_database.h"
#include "hw/byteorder.h"

namespace {

// Every block starts with its word count - 1; the others are 0 until data
// comes.
void Fill(std::vector<unsigned char>& b, std::size_t blockBytes) {
    // Zeroes the buffer, then writes the header word of each whole block in it. A 98-byte MLC
    // static block is 49 words, so its header holds 48. An empty buffer, as for an output without
    // modules, stays empty.
    std::fill(b.begin(), b.end(), 0);
    for (std::size_t at = 0; at + blockBytes <= b.size(); at += blockBytes)
        bo::put_be16(&b[at], uint16_t(blockBytes / 2 - 1));
}

}  // namespace

uint32_t CArvane4DiagnosticsDBS::MLC::ModuleCount() const {
    uint32_t n = 0;
    for (uint32_t m : modules) n += m;
    return n;
}

// The port is built in a local and appended only after every MLC has passed its checks, so a false
// return leaves the database as it was.
bool CArvane4DiagnosticsDBS::AddPort(const std::vector<std::vector<uint32_t>>& mlcOutputs, bool outputEnabled,
                                     bool secondaryPath) {
    if (m_ports.size() >= kMaxPorts || mlcOutputs.size() > kMaxMLCs) return false;
    Port p;
    p.outputEnabled = outputEnabled;
    p.secondaryPath = secondaryPath;
    p.mlcs = uint32_t(mlcOutputs.size());
    for (const auto& outs : mlcOutputs) {
        if (outs.size() > kOutputs) return false;
        MLC m;
        m.staticBlock.resize(kMLCStatic);
        m.dynamicBlock.resize(kMLCDynamic);
        for (std::size_t o = 0; o < outs.size(); o++) {
            if (outs[o] > 0xFFFF) return false;
            m.modules[o] = outs[o];
            // Each buffer holds one block per module: 3 modules take 3 * 38 = 114 bytes of static
            // blocks, and the last one starts at byte 76.
            m.modStatic[o].resize(kModStatic * outs[o]);
            m.modDynamic[o].resize(kModDynamic * outs[o]);
            m.modRecord[o].resize(kModRecord * outs[o]);
            m.modStamp[o].resize(kModStamp * outs[o]);
        }
        p.mlcModules += m.ModuleCount();
        p.mlc.push_back(std::move(m));
    }
    m_ports.push_back(std::move(p));
    m_numPorts = uint32_t(m_ports.size());
    m_created = 1;
    // Resets the blocks of every port, not just the new one, so data stored for an earlier port is
    // lost; add all ports before storing any.
    LoadDefaults();
    return true;
}

void CArvane4DiagnosticsDBS::LoadDefaults() {
    for (Port& p : m_ports)
        for (MLC& m : p.mlc) {
            Fill(m.staticBlock, kMLCStatic);
            Fill(m.dynamicBlock, kMLCDynamic);
            for (int o = 0; o < kOutputs; o++) {
                Fill(m.modStatic[o], kModStatic);
                Fill(m.modDynamic[o], kModDynamic);
                Fill(m.modRecord[o], kModRecord);
                // A stamp is a bare 32-bit value without a header word, so it is only zeroed.
                std::fill(m.modStamp[o].begin(), m.modStamp[o].end(), 0);
            }
        }
}

int CArvane4DiagnosticsDBS::GetPortStatus(unsigned port, CAV4DiagSCB& out, bool clear) {
    if (port >= m_ports.size()) return 0;
    // The counters are copied as raw bytes, so the struct and the array must keep the same size.
    static_assert(sizeof out.counter == sizeof(DIAG_STATUS_CNTRS), "eight counters");
    std::memcpy(out.counter, &m_ports[port].counters, sizeof out.counter);
    if (clear) m_ports[port].counters = DIAG_STATUS_CNTRS{};
    return 1;
}

void CArvane4DiagnosticsDBS::UpdatePortStatus(unsigned port, const DIAG_STATUS_CNTRS& c) {
    if (port < m_ports.size()) m_ports[port].counters = c;
}

unsigned CArvane4DiagnosticsDBS::GetNumberMLCs(unsigned port) const {
    return port < m_ports.size() ? unsigned(m_ports[port].mlc.size()) : 0;
}

unsigned CArvane4DiagnosticsDBS::GetNumberMLCsMODs(unsigned port, unsigned mlc) const {
    if (port >= m_ports.size() || mlc >= m_ports[port].mlc.size()) return 0;
    return m_ports[port].mlc[mlc].ModuleCount();
}

// Turns a port-wide module index into MLC, output and position by subtracting the count of each
// output passed. With counts 3 and 2 on the first two outputs, index 4 becomes 1 after the first
// and lands on output 1, position 1. The results are written only on success.
bool CArvane4DiagnosticsDBS::FindModule(unsigned port, unsigned module, unsigned* mlc, unsigned* output,
                                        unsigned* at) const {
    if (port >= m_ports.size()) return false;
    const Port& p = m_ports[port];
    for (unsigned m = 0; m < p.mlc.size(); m++)
        for (unsigned o = 0; o < unsigned(kOutputs); o++) {
            if (module < p.mlc[m].modules[o]) {
                *mlc = m, *output = o, *at = module;
                return true;
            }
            module -= p.mlc[m].modules[o];
        }
    return false;
}

unsigned char* CArvane4DiagnosticsDBS::GetDataBaseMemory(unsigned port, unsigned element, unsigned char table,
                                                         unsigned char block, unsigned short offset,
                                                         unsigned short* words) {
    if (port >= m_ports.size()) return nullptr;
    Port& p = m_ports[port];
    std::vector<unsigned char>* v = nullptr;
    std::size_t bytes = 0, base = 0;
    if (table == kTableMLC && element < p.mlc.size()) {
        if (block == 0) v = &p.mlc[element].staticBlock, bytes = kMLCStatic;
        if (block == 1) v = &p.mlc[element].dynamicBlock, bytes = kMLCDynamic;
    } else if (table == kTableModule) {
        unsigned m = 0, o = 0, at = 0;
        if (!FindModule(port, element, &m, &o, &at)) return nullptr;
        MLC& x = p.mlc[m];
        if (block == 0) v = &x.modStatic[o], bytes = kModStatic;
        if (block == 1) v = &x.modDynamic[o], bytes = kModDynamic;
        if (block == 2) v = &x.modRecord[o], bytes = kModRecord;
        // Skips the blocks of the modules before this one on the same output; for position 2 in
        // the dynamic blocks that is 2 * 30 = 60 bytes.
        base = at * bytes;
    }
    if (!v) return nullptr;
    unsigned short n = uint16_t(bytes / 2);
    // Set before the offset is checked, so a caller whose offset is too large still learns the
    // block's size. An unknown element or block leaves it untouched.
    if (words) *words = n;
    if (offset >= n) return nullptr;
    // The offset counts 16-bit words, hence the doubling to bytes.
    return v->data() + base + 2u * offset;
}

int CArvane4DiagnosticsDBS::GetDataBaseValue(unsigned short node, unsigned short element, unsigned char table,
                                             unsigned char block, unsigned short offset, unsigned char type,
                                             unsigned char* status, unsigned char* out) {
    if (!out || node >= m_ports.size() || (table != kTableMLC && table != kTableModule)) return 0;
    unsigned short words = 0;
    unsigned char* p = GetDataBaseMemory(node, element, table, block, offset, &words);
    // Only the words from the offset to the block's end are passed on as available. The pointer
    // test comes first: a valid pointer means offset < words, so the subtraction cannot wrap.
    if (!p || !CDiagDatabase::CopyValue(p, unsigned(words) - offset, type, out)) return 0;
    if (status) *status = 0;
    return 1;
}

int CArvane4DiagnosticsDBS::GetModTempData(unsigned port, unsigned module, CAV4DiagMODTempData& out) {
    // The temperature is word 2 of the module's dynamic block, the time stamp starts at word 12 of
    // its controller record. The processed stamp lies outside the tables GetDataBaseMemory serves,
    // so FindModule locates it separately.
    unsigned char* t = GetDataBaseMemory(port, module, kTableModule, 1, 2, nullptr);
    unsigned char* s = GetDataBaseMemory(port, module, kTableModule, 2, 12, nullptr);
    unsigned m = 0, o = 0, at = 0;
    if (!t || !s || !FindModule(port, module, &m, &o, &at)) return 0;
    out.temperature = int16_t(bo::get_be16(t));
    out.timeStamp = bo::get_be32(s);
    out.processed = bo::get_be32(&m_ports[port].mlc[m].modStamp[o][at * kModStamp]);
    return 1;
}

// Stores the stamp big-endian, as GetModTempData reads it back; an unknown module is ignored.
void CArvane4DiagnosticsDBS::UpdateModPreviousProcessedTimestamp(unsigned port, unsigned module, uint32_t time) {
    unsigned m = 0, o = 0, at = 0;
    if (FindModule(port, module, &m, &o, &at)) bo::put_be32(&m_ports[port].mlc[m].modStamp[o][at * kModStamp], time);
}
