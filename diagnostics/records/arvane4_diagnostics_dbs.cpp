// The display link's node database.
#include "diagnostics/records/arvane4_diagnostics_dbs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "diagnostics/records/diag_database.h"
#include "hw/byteorder.h"
#include "platform/monitor.h"

namespace {

// Every block starts with its word count - 1; the others are 0 until data
// comes.
void Fill(std::vector<unsigned char>& b, std::size_t blockBytes) {
    // Three module static blocks of 38 bytes make 114 bytes: the word 18 goes to offsets 0, 38 and
    // 76, and the rest is 0.
    std::fill(b.begin(), b.end(), 0);
    for (std::size_t at = 0; at + blockBytes <= b.size(); at += blockBytes)
        bo::put_be16(&b[at], uint16_t(blockBytes / 2 - 1));
}

constexpr ULONG kMutexWait = 500;
// Replies' commands.
constexpr uint16_t kStatic = 1, kDynamic = 2, kVarious = 3, kCreated = 4;
constexpr uint16_t kMaxPortModules = 0xFFFF;

}  // namespace

// m_held records whether the mutex was really obtained, so the destructor puts back only what was
// taken.
CArvane4DiagnosticsDBS::Guard::Guard(CArvane4DiagnosticsDBS& db)
    : m_db(db), m_held(db.m_mutex.created && tx_mutex_get(&db.m_mutex.cb, kMutexWait) == TX_SUCCESS) {}

CArvane4DiagnosticsDBS::Guard::~Guard() {
    if (m_held) tx_mutex_put(&m_db.m_mutex.cb);
}

int CArvane4DiagnosticsDBS::CreateDatabase(const SIGN_HEADER_CONFIG* header) {
    // Built once: readers walk the records without a lock.
    if (!header || m_created || !GetMemoryNeeded(header)) return 0;
    // Needs the blocks GetMemoryNeeded has just sized, since it fills them by their current
    // length.
    LoadDefaults();
    if (!m_mutex.created)
        m_mutex.created =
            tx_mutex_create(&m_mutex.cb, const_cast<CHAR*>("AV4_DIAG_MUTEX"), TX_NO_INHERIT) == TX_SUCCESS;
    // Set last: UpdateDatabase drops replies until then, so none is stored before the blocks and
    // their count words are in place.
    m_created = 1;
    return 1;
}

// Builds the ports in a local vector and moves them into the members at the end, so a rejected
// layout or a failed allocation leaves the database as it was.
bool CArvane4DiagnosticsDBS::GetMemoryNeeded(const SIGN_HEADER_CONFIG* h) {
    using H = SIGN_HEADER_CONFIG;
    unsigned ports = PortCount(h->general[H::kOutputs]);
    if (ports < 1 || ports > unsigned(kMaxPorts)) return false;
    std::vector<Port> built;
    try {
        for (unsigned n = 0; n < ports; n++) {
            Port p;
            // A port without a configuration is still added, with no nodes, so that the index in
            // m_ports stays the output port's number.
            const CONFIG_PORT* c = h->sign[n];
            const MLC_PORT* nodes = h->nodes[n];
            if (c) {
                p.outputEnabled = c->outputEnable == 1;
                p.secondaryPath = c->reverseEnable == 1;
            }
            // A reversed port is the other port seen from its far end: its
            // nodes are that port's.
            if (c && !p.secondaryPath) {
                p.logicCards = PortCount(c->logicCards);
                p.panelControllers = PortCount(c->panelControllers);
                p.pixelDrivers = PortCount(c->pixelDrivers);
                p.repeaterCards = PortCount(c->repeaterCards);
                p.omka = PortCount(c->omkaUnits);
                // A configured count above eight is cut to eight, which also bounds the index into
                // nodes->mlc below.
                p.mlcs = std::min<uint32_t>(PortCount(c->mlcs), kMaxMLCs);
                uint32_t modules = 0;
                for (uint32_t m = 0; m < p.mlcs; m++) {
                    MLC x;
                    x.staticBlock.resize(kMLCStatic);
                    x.dynamicBlock.resize(kMLCDynamic);
                    for (int o = 0; o < kOutputs; o++) {
                        // Without a node configuration the MLC keeps its own two blocks but has no
                        // modules.
                        uint32_t k = nodes ? PortCount(nodes->mlc[m].outputs[o].node) : 0;
                        modules += k;
                        // The sum runs over all MLCs and outputs of the port because modules are
                        // numbered across the whole port. It is tested before the resizes, so an
                        // oversized layout is refused before its blocks are allocated.
                        if (modules > kMaxPortModules) return false;
                        x.modules[o] = k;
                        // The blocks of one output lie back to back: module i starts at i times
                        // the block size.
                        x.modStatic[o].resize(kModStatic * k);
                        x.modDynamic[o].resize(kModDynamic * k);
                        x.modRecord[o].resize(kModRecord * k);
                        x.modStamp[o].resize(kModStamp * k);
                    }
                    p.mlc.push_back(std::move(x));
                }
                p.mlcModules = modules;
            }
            built.push_back(std::move(p));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_revision = h->general[H::kRevision];
    m_ddNumber = h->general[H::kDDNumber];
    m_face = h->general[H::kFace];
    m_sign = h->general[H::kSign];
    m_rows = PortCount(h->general[H::kRows]);
    m_columns = PortCount(h->general[H::kColumns]);
    m_numPorts = ports;
    m_ports = std::move(built);
    return true;
}

// Copies the smaller of what the reply holds and what the block takes. With a wordCount of 20, 12
// words follow word 8; a 19-word module block takes those 12 and keeps its last 7 as they were.
// The first word copied replaces the count word that Fill wrote.
bool CArvane4DiagnosticsDBS::CopyRecord(const Diagnostic_Packet_Rx& reply, unsigned char* block, std::size_t bytes) {
    unsigned have = reply.wordCount > diag_reply::kWords ? unsigned(diag_reply::kWords) : reply.wordCount;
    // Also keeps the subtraction below from going under zero.
    if (!block || have <= unsigned(kRecordWord)) return false;
    std::size_t words = std::min<std::size_t>(bytes / 2, have - unsigned(kRecordWord));
    // Blocks are kept big-endian whatever the processor's order, and the readers use the matching
    // get functions.
    for (std::size_t i = 0; i < words; i++) bo::put_be16(block + 2 * i, reply.words[kRecordWord + i]);
    return true;
}

// Maps a module number of the port to its block. Any kind other than static or dynamic selects the
// record block; *bytes is written only when the module exists.
unsigned char* CArvane4DiagnosticsDBS::ModuleBlock(unsigned port, unsigned module, int kind, std::size_t* bytes) {
    unsigned m = 0, o = 0, at = 0;
    if (!FindModule(port, module, &m, &o, &at)) return nullptr;
    MLC& x = m_ports[port].mlc[m];
    std::vector<unsigned char>* v = kind == kStatic    ? &x.modStatic[o]
                                    : kind == kDynamic ? &x.modDynamic[o]
                                                       : &x.modRecord[o];
    *bytes = kind == kStatic ? kModStatic : kind == kDynamic ? kModDynamic : kModRecord;
    // The third module of an output (at 2) has its dynamic block at byte 60.
    return v->data() + at * *bytes;
}

int CArvane4DiagnosticsDBS::UpdateMLCDatabase(const Diagnostic_Packet_Rx& reply, unsigned port) {
    uint16_t command = reply.words[diag_reply::kCommand];
    unsigned mlc = reply.words[diag_reply::kAddress];
    // Accepted as handled, though no block is written.
    if (command == kVarious) return 1;
    if (command != kStatic && command != kDynamic) {
        mon_printf("Arvane4 Diagnostics Update Problem: MLC Command 0 (%02x)\n\r", unsigned(command));
        return 0;
    }
    // The MLC number comes out of the reply itself, so it is checked before it is used as an
    // index.
    if (port >= m_ports.size() || mlc >= m_ports[port].mlc.size()) return 0;
    MLC& x = m_ports[port].mlc[mlc];
    std::vector<unsigned char>& b = command == kStatic ? x.staticBlock : x.dynamicBlock;
    return CopyRecord(reply, b.data(), b.size()) ? 1 : 0;
}

int CArvane4DiagnosticsDBS::UpdateMLCsMODDatabase(const Diagnostic_Packet_Rx& reply, unsigned port) {
    uint16_t command = reply.words[diag_reply::kCommand];
    if (command != kStatic && command != kDynamic && command != kCreated) {
        mon_printf("Arvane4 Diagnostics Update Problem: MLC's MOD Command 0 (%02x)\n\r", unsigned(command));
        return 0;
    }
    std::size_t bytes = 0;
    // The command doubles as the block kind: 1 static, 2 dynamic, and 4 falls through to the
    // record block. For an unknown module b is null, which CopyRecord refuses.
    unsigned char* b = ModuleBlock(port, reply.words[diag_reply::kAddress], command, &bytes);
    return CopyRecord(reply, b, bytes) ? 1 : 0;
}

// Holds the lock across the whole update; the two functions it calls take none themselves.
int CArvane4DiagnosticsDBS::UpdateDatabase(const Diagnostic_Packet_Rx& reply, const DIAG_STATUS_CNTRS& counters) {
    if (!m_created) return 0;
    Guard lock(*this);
    unsigned port = reply.port;
    // Stored before the timeout test and before the port is redirected, so a poll without an
    // answer still updates the counters, and they stay with the port that was polled.
    if (port < m_ports.size()) m_ports[port].counters = counters;
    if (reply.timeout) return 0;
    // A reversed port has no nodes of its own: a reply on port 1 with secondaryPath set goes into
    // the blocks of port 0.
    if (port < m_ports.size() && m_ports[port].secondaryPath && port > 0) port--;
    uint16_t type = reply.words[diag_reply::kPacketId];
    switch (type) {
        case diag_node::kMLC: return UpdateMLCDatabase(reply, port);
        case diag_node::kModule: return UpdateMLCsMODDatabase(reply, port);
        // Known node types for which no blocks are kept, so they are dropped without a message.
        case diag_node::kLogicCard:
        case diag_node::kPixelDriver:
        case diag_node::kRepeater: return 0;
        default: mon_printf("Arvane4 Diagnostics Update Problem: Packet ID (%04x)\n\r", unsigned(type)); return 0;
    }
}

uint32_t CArvane4DiagnosticsDBS::MLC::ModuleCount() const {
    uint32_t n = 0;
    for (uint32_t m : modules) n += m;
    return n;
}

// Builds the port from plain counts instead of a configuration header. It is added only once
// complete, so a refused layout leaves the existing ports alone.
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
        // Outputs beyond the given list keep a count of 0.
        for (std::size_t o = 0; o < outs.size(); o++) {
            if (outs[o] > 0xFFFF) return false;
            m.modules[o] = outs[o];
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
    // Resets the blocks of every port, not just the new one, so ports should all be added before
    // data is stored.
    LoadDefaults();
    return true;
}

// Clears blocks and processed stamps but leaves counts, flags and status counters alone. It takes
// no lock.
void CArvane4DiagnosticsDBS::LoadDefaults() {
    for (Port& p : m_ports)
        for (MLC& m : p.mlc) {
            Fill(m.staticBlock, kMLCStatic);
            Fill(m.dynamicBlock, kMLCDynamic);
            for (int o = 0; o < kOutputs; o++) {
                Fill(m.modStatic[o], kModStatic);
                Fill(m.modDynamic[o], kModDynamic);
                Fill(m.modRecord[o], kModRecord);
                std::fill(m.modStamp[o].begin(), m.modStamp[o].end(), 0);
            }
        }
}

int CArvane4DiagnosticsDBS::GetPortStatus(unsigned port, CAV4DiagSCB& out, bool clear) {
    if (port >= m_ports.size()) return 0;
    // Copy and clear happen under one lock, so counters stored by the polling cannot slip in
    // between and be lost.
    Guard lock(*this);
    // The memcpy relies on both sides having the same size.
    static_assert(sizeof out.counter == sizeof(DIAG_STATUS_CNTRS), "eight counters");
    std::memcpy(out.counter, &m_ports[port].counters, sizeof out.counter);
    if (clear) m_ports[port].counters = DIAG_STATUS_CNTRS{};
    return 1;
}

void CArvane4DiagnosticsDBS::UpdatePortStatus(unsigned port, const DIAG_STATUS_CNTRS& c) {
    Guard lock(*this);
    if (port < m_ports.size()) m_ports[port].counters = c;
}

unsigned CArvane4DiagnosticsDBS::GetNumberMLCs(unsigned port) const {
    return port < m_ports.size() ? unsigned(m_ports[port].mlc.size()) : 0;
}

unsigned CArvane4DiagnosticsDBS::GetNumberMLCsMODs(unsigned port, unsigned mlc) const {
    if (port >= m_ports.size() || mlc >= m_ports[port].mlc.size()) return 0;
    return m_ports[port].mlc[mlc].ModuleCount();
}

// Walks the outputs in order, taking each count off the number until it falls inside one. With 3,
// 0 and 2 modules on the first outputs, module 4 becomes 1 after the first, passes the empty one,
// and is found on output 2 at index 1. The subtraction cannot go below zero because it runs only
// when the number is at least the count. The results are written only on success.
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

// Returns a pointer into the live block, not a copy, and takes no lock; GetDataBaseValue holds the
// Guard around its call and the use of the pointer.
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
        // A block number above 2 leaves v null and is refused below.
        base = at * bytes;
    }
    if (!v) return nullptr;
    unsigned short n = uint16_t(bytes / 2);
    // Set before the offset is tested, so the caller learns the block's size even when the offset
    // lies past its end.
    if (words) *words = n;
    if (offset >= n) return nullptr;
    // Offsets count words: for the module at index 2, word 2 of its dynamic block is byte 60 + 4 =
    // 64.
    return v->data() + base + 2u * offset;
}

int CArvane4DiagnosticsDBS::GetDataBaseValue(unsigned short node, unsigned short element, unsigned char table,
                                             unsigned char block, unsigned short offset, unsigned char type,
                                             unsigned char* status, unsigned char* out) {
    if (!out || node >= m_ports.size() || (table != kTableMLC && table != kTableModule)) return 0;
    Guard lock(*this);
    unsigned short words = 0;
    unsigned char* p = GetDataBaseMemory(node, element, table, block, offset, &words);
    // Passes on the words left up to the block's end: at offset 12 of a 15-word block that is 3.
    // Neither out nor status is touched when the address is refused.
    if (!p || !CDiagDatabase::CopyValue(p, unsigned(words) - offset, type, out)) return 0;
    if (status) *status = 0;
    return 1;
}

int CArvane4DiagnosticsDBS::GetModTempData(unsigned port, unsigned module, CAV4DiagMODTempData& out) {
    // The temperature is word 2 of the dynamic block and the time stamp is words 12 and 13 of the
    // record block.
    unsigned char* t = GetDataBaseMemory(port, module, kTableModule, 1, 2, nullptr);
    unsigned char* s = GetDataBaseMemory(port, module, kTableModule, 2, 12, nullptr);
    unsigned m = 0, o = 0, at = 0;
    if (!t || !s || !FindModule(port, module, &m, &o, &at)) return 0;
    // Read as signed: 0xFFF6 gives -10.
    out.temperature = int16_t(bo::get_be16(t));
    out.timeStamp = bo::get_be32(s);
    // Kept apart from the reply blocks, so a new reply does not overwrite it. It is 0 until
    // UpdateModPreviousProcessedTimestamp sets it or after the defaults are loaded.
    out.processed = bo::get_be32(&m_ports[port].mlc[m].modStamp[o][at * kModStamp]);
    return 1;
}

// An unknown port or module is ignored without notice.
void CArvane4DiagnosticsDBS::UpdateModPreviousProcessedTimestamp(unsigned port, unsigned module, uint32_t time) {
    unsigned m = 0, o = 0, at = 0;
    if (FindModule(port, module, &m, &o, &at)) bo::put_be32(&m_ports[port].mlc[m].modStamp[o][at * kModStamp], time);
}
