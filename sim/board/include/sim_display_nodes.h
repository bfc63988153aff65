// The display's nodes on the two output ports as one endpoint of the
// display link's diagnostic FIFO: logic cards, panel controllers, module
// controllers (MLCs) and their modules, pixel drivers and repeater cards.
// Every node the firmware addresses answers, healthy, with its records,
// unless a node spec (display-nodes.txt) gives it other words or a fault.
// MLCs keep their configuration words: writes of the output (158) and pixel
// (159) items are taken only between the unlock and the lock code, and the
// configuration read-back (various, parameter 27) answers what they hold.
//
// After a boot image (the link's boot-load passes) every node answers its
// static record from its boot loader, kBootloaderMicro and its boot-load
// status, once it has written the image (kProgramNs after the last pass) and
// until boot loading ends; a node whose spec gives micro= stays as given.
//
// The node log, when opened, has one line for every write and every
// parameter read the nodes understood (the configuration traffic; the
// polling's record reads are left out, so a long run keeps a short log):
// "PORT TYPE ADDRESS write|read WORD,... flags FLAGS" with the payload and
// the reply's flags word in hexadecimal, or "silent" for a node that did
// not answer.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "hw/display_link.h"
#include "sim_diag_node.h"
#include "sim_display_nodes_file.h"

namespace sim {

class DisplayNodes : public DiagNode {
public:
    // A request as the nodes understood it.
    struct Request {
        unsigned port = 0;
        uint32_t command = 0;  // the request control word
        unsigned type = 0, address = 0, count = 0;
        uint16_t payload[4] = {};
    };
    static constexpr uint16_t kLeadingCode = 0xFB01;
    // Reply word indexes of an MLC's configuration: output i's node value at
    // kConfigOutputs + i, pixel index j at kConfigPixels + j.
    static constexpr unsigned kConfigOutputs = 13, kConfigPixels = 21;
    // Static-record words a boot-load status request reads: the micro type
    // (its low four bits all set in the boot loader) and the boot-load status.
    static constexpr unsigned kMicroWord = 10, kBootStatusWord = 21;
    static constexpr uint16_t kApplicationMicro = 0x0021, kBootloaderMicro = 0x002F;
    // The time a node takes to write an image after the last pass: until
    // then it still answers from its application.
    static constexpr uint64_t kProgramNs = 2'000'000'000;

    DisplayNodes() = default;

    void add(const NodeSpec& spec);
    // Reads display-nodes.txt (a missing file: no specs); the refused lines
    // go to errors.
    void load(const std::string& path, std::vector<std::string>* errors);
    void set_codes(uint32_t unlock, uint32_t lock) { unlock_ = unlock, lock_ = lock; }
    // The described nodes of one device type, by port and address.
    std::vector<NodeSpec> specs(unsigned type) const;
    // Starts the node log afresh at path; false when it cannot be written.
    bool open_log(const std::string& path);

    DiagReply exchange(const DiagTransfer& transfer) override;
    void exchange_into(const DiagTransfer& transfer, DiagReply& reply) override;
    void boot_control(uint32_t value) override;
    // In the boot loader now (a boot image written, boot loading not over).
    bool in_boot_loader() const;

    // What the nodes were asked, in order (frames they could not read
    // are not listed), while recording is on (the default).
    void set_recording(bool on) { recording_ = on; }
    const std::vector<Request>& requests() const { return requests_; }
    void clear_requests() { requests_.clear(); }
    // Requests understood, recorded or not.
    uint64_t exchanges() const { return exchanges_; }
    // An MLC's configuration word (see kConfigOutputs); 0 when never set.
    uint16_t mlc_config(unsigned port, unsigned mlc, unsigned word);
    bool mlc_unlocked(unsigned port, unsigned mlc);

private:
    struct Node {
        NodeSpec spec;
        std::vector<uint16_t> records[5];  // whole records, kinds 1-4
        bool unlocked = false;
    };
    // Port, type and address in one word: every transfer looks a node up.
    static uint64_t key(unsigned port, unsigned type, unsigned address) {
        return (uint64_t(port) << 48) | (uint64_t(type & 0xFFFF) << 32) | address;
    }
    Node& node(unsigned port, unsigned type, unsigned address);
    static std::vector<uint16_t> default_record(unsigned type, unsigned address, unsigned kind);
    bool parse(const DiagTransfer& t, Request* r) const;
    void write(Node& n, const Request& r, uint16_t* flags);
    void log(const Request& r, bool read, const uint16_t* flags);

    std::unordered_map<uint64_t, Node> nodes_;  // its nodes stay where they are
    std::vector<Request> requests_;
    bool recording_ = true;
    uint64_t exchanges_ = 0;
    bool boot_loading_ = false;
    uint64_t programmed_at_ns_ = 0;
    std::ofstream log_;
    uint32_t unlock_ = hw::display_link::kNodeUnlockCode;
    uint32_t lock_ = hw::display_link::kNodeLockCode;
};

}  // namespace sim
