// What answers the display link's diagnostic FIFO: the nodes of the display
// as one endpoint. The link hands it each transfer the firmware sends and
// puts what it returns into the receive FIFO.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// One transfer: the link words pushed into the transmit FIFO since the last
// transfer or FIFO reset (17 bits each, hw::display_link::kDiagWordMask),
// sent when the firmware sets the receive mode.
struct DiagTransfer {
    unsigned ports = 0;        // port-select mask: bit p for output port p
    unsigned reply_words = 0;  // the reply length the firmware expects
    std::vector<uint32_t> words;
};

struct DiagReply {
    std::vector<uint16_t> words;  // into the receive FIFO; none: no answer
    // Status bits the link logic reports with the reply (its CRC check,
    // hw::display_link::kDiagCrcError; link health, kDiagHealth bits).
    uint32_t status = 0;
    // Time the nodes take to answer, beyond the link's word times.
    uint64_t delay_ns = 0;
};

class DiagNode {
public:
    virtual ~DiagNode() = default;
    virtual DiagReply exchange(const DiagTransfer& transfer) = 0;
    // The same answer written into reply, whose buffer the link keeps from
    // one transfer to the next: a node that fills it in place allocates
    // nothing on a long run.
    virtual void exchange_into(const DiagTransfer& transfer, DiagReply& reply) { reply = exchange(transfer); }
    // Each value the firmware writes to the link's boot-load control
    // (hw::display_link::kBootPassEnd after each pass of an image,
    // kBootDone when boot loading is over): the nodes take the image.
    virtual void boot_control(uint32_t /*value*/) {}
};

// No node on the link: nothing answers.
class SilentDiagNode : public DiagNode {
public:
    DiagReply exchange(const DiagTransfer&) override { return {}; }
};

}  // namespace sim
