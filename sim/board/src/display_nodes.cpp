/*
 * Simulates the nodes behind the display link: it decodes a diagnostic transfer, applies it to the
 * addressed node and builds the reply. Nodes live in nodes_ by port, type and address; add() and
 * load() set them up, and another address gets a default node on first use. exchange_into() takes
 * a request through parse(), fault injection, write() or a record copy, and the log.
 * boot_control() switches nodes to boot loader answers for a time, which changes what a read of
 * the static record shows.
 */
#include "sim_display_nodes.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "hw/display_link.h"
#include "sim_kernel.h"

namespace sim {

namespace dk = hw::display_link;

namespace {
constexpr uint32_t kStart = 0x1FB01;
constexpr uint32_t kReadPrimary = 0x1BC07, kReadSecondary = 0x1BC0C;
constexpr uint32_t kWritePrimary = 0x1BC0A, kWriteSecondary = 0x1BC0E;
constexpr uint16_t kReadLocked = 0x10, kWriteLocked = 0x20;
constexpr unsigned kHeaderWords = 6;  // code, ID, address, flags, size, command

// Record lengths in words by device type and kind (1 static .. 4 created).
unsigned record_words(unsigned type, unsigned kind) {
    static const unsigned k[6][5] = {
        {8, 62, 57, 17, 8},  // logic card
        {8, 20, 20, 20, 8},  // panel controller
        {8, 57, 46, 37, 8},  // MLC
        {8, 56, 42, 8, 8},   // pixel driver
        {8, 8, 8, 8, 8},     // repeater card
        {8, 24, 23, 8, 38},  // MLC module
    };
    return type < 6 && kind < 5 ? k[type][kind] : 8;
}
}  // namespace

void DisplayNodes::add(const NodeSpec& spec) {
    Node& n = node(spec.port, spec.type, spec.address);
    n.spec = spec;
    for (unsigned k = 1; k < 5; k++) {
        n.records[k] = default_record(spec.type, spec.address, k);
        const std::vector<uint16_t>& w = spec.records[k];
        // The given words follow the header, so the first lands at index 6; a longer list grows
        // the record and a shorter one leaves the default tail.
        if (n.records[k].size() < kHeaderWords + w.size()) n.records[k].resize(kHeaderWords + w.size());
        for (size_t i = 0; i < w.size(); i++) n.records[k][kHeaderWords + i] = w[i];
    }
    // Short records, such as the repeater card's 8 words, may not reach the status word. Growing
    // them this far covers kMicroWord too only while that is not above kBootStatusWord.
    if ((spec.micro || spec.bl_status) && n.records[1].size() <= kBootStatusWord)
        n.records[1].resize(kBootStatusWord + 1);
    if (spec.micro) n.records[1][kMicroWord] = *spec.micro;
    if (spec.bl_status) n.records[1][kBootStatusWord] = *spec.bl_status;
}

// A file that cannot be opened is not an error: the nodes stay as they are. Good nodes are added
// even when other lines were refused.
void DisplayNodes::load(const std::string& path, std::vector<std::string>* errors) {
    std::ifstream in(path);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    NodesFile f = parse_display_nodes(text.str());
    for (const NodeSpec& s : f.nodes) add(s);
    if (errors) errors->insert(errors->end(), f.errors.begin(), f.errors.end());
}

std::vector<NodeSpec> DisplayNodes::specs(unsigned type) const {
    std::vector<NodeSpec> out;
    for (const auto& [key, n] : nodes_)
        if (n.spec.type == type) out.push_back(n.spec);
    return out;
}

std::vector<uint16_t> DisplayNodes::default_record(unsigned type, unsigned address, unsigned kind) {
    std::vector<uint16_t> r(record_words(type, kind), 0);
    // Filler that shows where a word came from: type 2, address 1, kind 1, index 6 gives 0x2146.
    // The header words stay zero, as exchange_into() writes them.
    for (unsigned i = kHeaderWords; i < r.size(); i++)
        r[i] = uint16_t(((type & 0xF) << 12) | ((address & 0xF) << 8) | ((kind & 0xF) << 6) | (i & 0x3F));
    if (kind == 1 && r.size() > kBootStatusWord) {
        r[kMicroWord] = kApplicationMicro;  // the node runs its application
        r[kBootStatusWord] = 0;             // boot-load status: no error
    }
    // An MLC comes unconfigured.
    if (type == 2 && kind == 3)
        for (unsigned i = kConfigOutputs; i < r.size(); i++) r[i] = 0;
    return r;
}

// Creates a missing node with default records, so even a query such as mlc_unlocked() can add an
// entry that specs() then lists.
DisplayNodes::Node& DisplayNodes::node(unsigned port, unsigned type, unsigned address) {
    auto it = nodes_.find(key(port, type, address));
    if (it != nodes_.end()) return it->second;
    Node& n = nodes_[key(port, type, address)];
    n.spec.port = port, n.spec.type = type, n.spec.address = address;
    for (unsigned k = 1; k < 5; k++) n.records[k] = default_record(type, address, k);
    return n;
}

// The close and clear remove error state left by an earlier attempt, so the result speaks for this
// open alone.
bool DisplayNodes::open_log(const std::string& path) {
    log_.close();
    log_.clear();
    log_.open(path, std::ios::out | std::ios::trunc);
    return bool(log_);
}

void DisplayNodes::log(const Request& r, bool read, const uint16_t* flags) {
    if (!log_.is_open() || (read && (r.count < 2 || r.payload[1] == 0))) return;
    // parse() bounds the fields, so the longest line is 2 + 9 + 13 + 19 + 12 = 55 characters:
    // port, type, address with verb, four payload words, flags.
    char line[96];
    int n = std::snprintf(line, sizeof line, "%u ", r.port);
    if (const char* name = node_type_name(r.type))
        n += std::snprintf(line + n, sizeof line - size_t(n), "%s", name);
    else
        n += std::snprintf(line + n, sizeof line - size_t(n), "type%u", r.type);
    n += std::snprintf(line + n, sizeof line - size_t(n), " %u %s ", r.address, read ? "read" : "write");
    for (unsigned i = 0; i < r.count; i++)
        n += std::snprintf(line + n, sizeof line - size_t(n), "%s%04x", i ? "," : "", unsigned(r.payload[i]));
    if (flags)
        std::snprintf(line + n, sizeof line - size_t(n), " flags %04x\n", unsigned(*flags));
    else
        std::snprintf(line + n, sizeof line - size_t(n), " silent\n");
    // Flushed at once: the log is read while the board runs.
    log_ << line << std::flush;
}

bool DisplayNodes::parse(const DiagTransfer& t, Request* r) const {
    // Start of frame, command, type, address, reserved, count, payload.
    if (t.words.size() < 7 || t.words[0] != kStart) return false;
    r->command = t.words[1];
    if (r->command != kReadPrimary && r->command != kReadSecondary && r->command != kWritePrimary &&
        r->command != kWriteSecondary)
        return false;
    r->type = t.words[2] & 0xFFFF;
    r->address = t.words[3] & 0xFFFF;
    r->count = t.words[5] & 0xFFFF;
    // Six words precede the payload, so a count of 4 needs at least 10 words; further words are
    // ignored.
    if (r->count < 1 || r->count > 4 || t.words.size() < 6 + r->count) return false;
    for (unsigned i = 0; i < r->count; i++) r->payload[i] = uint16_t(t.words[6 + i]);
    // The lowest port in the mask is served: 0x0C gives port 2, and a mask with none of its low 8
    // bits set is refused.
    r->port = 0;
    while (r->port < 8 && !(t.ports & (1u << r->port))) r->port++;
    return r->port < 8;
}

// flags gains kWriteLocked when a configuration write is refused; writes that concern neither the
// lock nor an MLC's configuration pass without effect.
void DisplayNodes::write(Node& n, const Request& r, uint16_t* flags) {
    if (r.count == 1 && (r.payload[0] == uint16_t(unlock_) || r.payload[0] == uint16_t(lock_))) {
        n.unlocked = r.payload[0] == uint16_t(unlock_);
        return;
    }
    bool output = r.payload[0] == dk::kNodeOutputConfig, pixel = r.payload[0] == dk::kNodePixelConfig;
    if (n.spec.type != 2 || !(output || pixel)) return;
    // A write too short to carry a value is reported just like a locked one.
    if (!n.unlocked || r.count < 3) {
        *flags |= kWriteLocked;
        return;
    }
    // Indexes wrap into 8 outputs and 16 pixel entries: output 9 lands on output 1.
    unsigned word = output ? kConfigOutputs + (r.payload[1] & 7) : kConfigPixels + (r.payload[1] & 15);
    std::vector<uint16_t>& config = n.records[3];
    if (config.size() <= word) config.resize(word + 1);
    config[word] = r.payload[2];
}

DiagReply DisplayNodes::exchange(const DiagTransfer& t) {
    DiagReply reply;
    exchange_into(t, reply);
    return reply;
}

void DisplayNodes::exchange_into(const DiagTransfer& t, DiagReply& reply) {
    reply.words.clear();
    reply.status = 0;
    reply.delay_ns = 0;
    Request r;
    // A transfer that does not parse leaves the reply empty with zero status, which DisplayLink
    // takes as silence.
    if (!parse(t, &r)) return;
    exchanges_++;
    if (recording_) requests_.push_back(r);
    Node& n = node(r.port, r.type, r.address);
    bool read = r.command == kReadPrimary || r.command == kReadSecondary;
    switch (n.spec.fault) {
        case NodeFault::Silent: log(r, read, nullptr); return;
        case NodeFault::Crc: reply.status = dk::kDiagCrcError; break;
        case NodeFault::Health: reply.status = 0x08; break;
        default: break;
    }
    uint16_t flags = 0;
    if (read && n.spec.fault == NodeFault::ReadLocked) flags |= kReadLocked;
    if (!read && n.spec.fault == NodeFault::WriteLocked) flags |= kWriteLocked;
    if (!read && !flags) write(n, r, &flags);
    log(r, read, &flags);
    // A read names its record here; a kind outside 1 to 4, a refused read and every write get the
    // header alone.
    unsigned kind = r.payload[0];
    // Assigned in place: the link hands in the same buffer every time.
    if (read && !flags && kind >= 1 && kind <= 4) reply.words.assign(n.records[kind].begin(), n.records[kind].end());
    // Its boot loader answers with the status of the image it took.
    if (read && !flags && kind == 1 && !n.spec.micro && in_boot_loader()) {
        if (reply.words.size() <= kBootStatusWord) reply.words.resize(kBootStatusWord + 1);
        reply.words[kMicroWord] = kBootloaderMicro;
    }
    if (reply.words.size() < kHeaderWords) reply.words.resize(kHeaderWords);
    // These overwrite the first six words of a copied record, so its own header never shows.
    reply.words[0] = kLeadingCode;
    reply.words[1] = uint16_t(r.type);
    reply.words[2] = uint16_t(r.address);
    reply.words[3] = flags;
    reply.words[4] = uint16_t(r.count + (n.spec.fault == NodeFault::WrongSize ? 1 : 0));
    reply.words[5] = r.payload[0];
}

void DisplayNodes::boot_control(uint32_t value) {
    if (value == dk::kBootPassEnd) {
        // Each finished pass restarts the programming time; boot loader answers begin once it has
        // run out and last until kBootDone.
        boot_loading_ = true;
        programmed_at_ns_ = now_ns() + kProgramNs;
    } else if (value == dk::kBootDone) {
        boot_loading_ = false;
    }
}

bool DisplayNodes::in_boot_loader() const { return boot_loading_ && now_ns() >= programmed_at_ns_; }

uint16_t DisplayNodes::mlc_config(unsigned port, unsigned mlc, unsigned word) {
    const std::vector<uint16_t>& c = node(port, 2, mlc).records[3];
    return word < c.size() ? c[word] : 0;
}

bool DisplayNodes::mlc_unlocked(unsigned port, unsigned mlc) { return node(port, 2, mlc).unlocked; }

}  // namespace sim
