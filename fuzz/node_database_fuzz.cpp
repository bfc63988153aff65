// The display link's node database from any translation table header, fed
// any replies, then read, summed up and graded as the system does. Input: a
// count of replies, the replies (port, time-out flag, word count, then that
// many big-endian words), then the header's words (big-endian: the general
// section, the two sign configurations, the two node configurations; the
// rest the table's fill). Reads produce a value or leave the buffer alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/records/diag_value_outlets.h"
#include "diagnostics/records/notifications.h"
#include "hw/byteorder.h"
#include "platform/monitor.h"
#include "sim_host.h"
#include "sim_monitor.h"
#include "support/check.h"
#include "support/scratch.h"

namespace {

constexpr std::size_t kReplies = 32;

// The boot monitor, for the console lines of replies the database refuses.
struct Rig {
    Rig() {
        sim::set_data_dir(fuzzsupport::ScratchFolder("node_database"));
        sim::monitor::Settings s;
        s.console = "none";
        s.flash_bytes = 64u * 1024u;
        sim::monitor::power_on(s);
        FUZZ_CHECK(monConnect() == 0, "the monitor's services bind");
    }
};

struct Quiet : CDiagValueOutlets {
    void Log(uint8_t, const char*) override {}
};

// Words of the header in order, the fill where the input ends.
struct Words {
    const uint8_t* data;
    std::size_t size;
    uint32_t Next() {
        if (size < 4) return 0xFFFFFFFF;
        uint32_t v = bo::get_be32(data);
        data += 4, size -= 4;
        return v;
    }
};

void Fill(uint32_t* w, std::size_t n, Words& in) {
    for (std::size_t i = 0; i < n; i++) w[i] = in.Next();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Rig& rig = *new Rig;  // lives to the end
    (void)rig;
    if (size < 1) return 0;
    std::size_t count = data[0] < kReplies ? data[0] : kReplies;
    data++, size--;
    std::vector<Diagnostic_Packet_Rx> replies;
    for (std::size_t i = 0; i < count && size >= 3; i++) {
        Diagnostic_Packet_Rx r{};
        r.port = data[0];
        r.timeout = data[1] & 1;
        std::size_t n = data[2];
        data += 3, size -= 3;
        if (n > size / 2) n = size / 2;
        for (std::size_t k = 0; k < n && k < std::size_t(diag_reply::kWords); k++)
            r.words[k] = bo::get_be16(data + 2 * k);
        r.wordCount = uint16_t(n);
        data += 2 * n, size -= 2 * n;
        replies.push_back(r);
    }
    Words in{data, size};
    SIGN_HEADER_CONFIG h;
    CONFIG_PORT sign[2];
    MLC_PORT nodes[2];
    Fill(h.general, 13, in);
    for (CONFIG_PORT& c : sign) Fill(reinterpret_cast<uint32_t*>(&c), sizeof c / 4, in);
    for (MLC_PORT& m : nodes) {
        Fill(reinterpret_cast<uint32_t*>(&m), sizeof m / 4, in);
        // Up to 64 modules an output: larger layouts only repeat the same blocks.
        for (MLC_ENTRY& e : m.mlc)
            for (MLC_OUTPUT& o : e.outputs) o.node = o.node == 0xFFFFFFFF ? o.node : (o.node & 0x3F);
    }
    for (int p = 0; p < 2; p++) h.sign[p] = &sign[p], h.nodes[p] = &nodes[p];

    Quiet outlets;
    CNotifications db;
    db.SetValueOutlets(&outlets);
    db.CreateDatabase(&h);
    db.SetDisplayLinkFlag(1);
    db.Init();
    db.SetDBReady();
    db.SetLogging(true);
    for (const Diagnostic_Packet_Rx& r : replies) {
        DIAG_STATUS_CNTRS c{r.words[0], r.words[1], 0, 0, 0, 0, 0, 0};
        db.UpdateDatabase(r, c);
        // Read back where the reply pointed, whatever it named.
        for (unsigned char table = 3; table <= 4; table++)
            for (unsigned char block = 0; block < 4; block++) {
                unsigned char out[9];
                std::memset(out, 0xA5, sizeof out);
                unsigned char type = unsigned(r.words[3] & 0x0F);
                if (!db.GetDataBaseValue(r.port, r.words[2], table, block, r.words[4], type, nullptr, out, 8))
                    for (unsigned char b : out) FUZZ_CHECK(b == 0xA5, "no value leaves the buffer alone");
                FUZZ_CHECK(out[8] == 0xA5, "nothing is written beyond the buffer");
            }
    }
    db.Process_Arvane4_Temperatures();
    ModuleTemperatureSummary s = db.TakeModuleTemperatures();
    FUZZ_CHECK(s.hot <= s.modules, "hot modules are modules");
    db.GetDisplayHealth();
    db.GetDisplayTemp();
    CAV4DiagSCB scb;
    for (unsigned p = 0; p < 3; p++) db.GetPortStatus(p, scb, p == 1);
    return 0;
}
