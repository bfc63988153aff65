// The polling application's MLC configuration (after a translation table
// load) and its boot-load test (after a node boot load).
#include <cstdio>

#include "diagnostics/display_link/arvane4_diagnostics_app.h"
#include "platform/monitor.h"
#include "tx_api.h"

// While configuring, the link's own lines stay quiet (the application's
// verbosity is 0); the configuration's lines follow the console's level,
// kept as the saved verbosity, or they could never be seen.
int CArvane4DiagnosticsAPP::MLC_Config() {
    // Set again on each call because a finished MLC clears it below, so the status reads as
    // pending until the last port is through.
    m_configStatus |= kConfigPending;
    // Each path through the body returns, so one call does at most one step of one MLC and the
    // display tick is not held up. Port and MLC are kept in members between calls.
    while (m_mlcPort < 2) {
        const CONFIG_PORT& c = SignConfig(m_mlcPort);
        uint16_t mlcs = PortCount(c.mlcs);
        if (mlcs > 8) mlcs = 8;  // the node configuration holds eight
        if (c.outputEnable == 1 && m_mlc < mlcs) {
            // m_configStep still holds the end value of the MLC before, so a new one has to be put
            // back to step 0 once.
            if (m_fresh) {
                m_configStep = 0;
                m_fresh = false;
            }
            uint8_t result = MLC_Config_Task(m_mlcPort, m_mlc);
            if (result == 0) return 0;
            m_fresh = true;
            // Success is exactly 0x88. A configuration that ran to its end but read back
            // differently gives 0x88 | 0x20 = 0xA8 and lands in the failure branch, as do 0x40 for
            // a time-out and 0x01 for a refused request.
            if (result == kDone) {
                if (m_savedVerbosity >= 2)
                    mon_printf("Config Success.. Port %d MLC %d\n\r", int(m_mlcPort), int(m_mlc));
                // A failure seen earlier in the run stays reported.
                m_configStatus &= kConfigFailed;
            } else {
                if (m_savedVerbosity >= 1)
                    mon_printf("Config Failed Port %d MLC %d - Status: %02x\n\r", int(m_mlcPort), int(m_mlc),
                               unsigned(result));
                char text[64];
                std::snprintf(text, sizeof text, "AV4 Config Failed Port %d MLC %d - Status: %02x", int(m_mlcPort),
                              int(m_mlc), unsigned(result));
                Outlets().Log(kLogConfigFailed, text);
                m_configStatus |= kConfigFailed;
            }
            // Moves on after a failure too, so one bad MLC does not keep the others from being
            // configured.
            m_mlc++;
            return 0;
        }
        m_fresh = true;
        m_mlcPort++;
        m_mlc = 0;
        return 0;
    }
    // The position is rewound so that the next configuration run starts at port 0, MLC 0. The
    // pending bit goes, and just the failure bit survives.
    m_mlcPort = 0;
    m_mlc = 0;
    m_fresh = true;
    m_configStatus = (m_configStatus & kConfigFailed) ? 1 : 0;
    return 1;
}

bool CArvane4DiagnosticsAPP::TakeAnswer() {
    while (!ReceiveBufferEmpty()) {
        ReadDiagnosticBuffer(&m_current);
        const uint16_t* w = m_current.words;
        // All three words must match, since a console request to the same node may be answered in
        // between. The matching reply stays in m_current, where the caller's checks read it;
        // time-out replies carry the same words and match as well.
        if (w[diag_reply::kPacketId] == m_expectType && w[diag_reply::kAddress] == m_expectAddress &&
            w[diag_reply::kCommand] == m_expectCommand)
            return true;
        ProcessReceiveData();  // a console request's answer
    }
    return false;
}

// Takes the queueing result of a request: 0 moves to the given wait step, while a nonzero one,
// such as 2 for a full queue, ends this MLC without a retry.
void CArvane4DiagnosticsAPP::ConfigSend(int result, int next) {
    if (result != 0) {
        m_mlcStatus |= kRefused;
        m_configStep = kConfigDone;
    } else {
        m_configStep = uint32_t(next);
    }
}

// Even steps send and odd steps wait for the answer. The order is verify, unlock, 8 output blocks,
// 16 pixel blocks, verify, lock, which makes 28 requests for a full run. Returns 0 while under way
// and the collected status bits at the end.
uint8_t CArvane4DiagnosticsAPP::MLC_Config_Task(unsigned char port, unsigned char mlc) {
    bool wait = m_configStep == 1 || m_configStep == 3 || m_configStep == 5 || m_configStep == 7 || m_configStep == 9 ||
                m_configStep == 11;
    if (wait) {
        if (!TakeAnswer()) return 0;
        if (m_current.timeout) {
            m_mlcStatus |= kTimedOut;
            m_configStep = kConfigDone;
            return m_mlcStatus;
        }
    }
    switch (m_configStep) {
        case 0:
            // Replies and requests left from polling are dropped first, so an old answer from this
            // node cannot be matched to the verify request sent below.
            ClearQueues();
            Reset_EPLD_Diag_Fifo();
            m_mlcStatus = 0;
            m_outputs = m_pixels = 0;
            ConfigSend(Tx_MLC_Verify_Config(port, mlc), 1);
            break;
        case 1:
            // Compares with verbosity 0, because differences are expected before the configuration
            // has been written. If nothing differs, the MLC is finished without being unlocked or
            // written.
            if (Rx_MLC_Verify_Config(port, mlc, 0) == 0) {
                m_mlcStatus |= kDone;  // already configured
                m_configStep = kConfigDone;
            } else {
                m_configStep = 2;
            }
            break;
        case 2:
            m_outputs = m_pixels = 0;
            ConfigSend(Node_Unlock(diag_node::kMLC, port, mlc, m_unlockCode), 3);
            break;
        // The answer to the unlock matters just by its arrival; a time-out has been dealt with
        // above, and its words are not looked at.
        case 3: m_configStep = 4; break;
        case 4: ConfigSend(MLC_Send_Output_Config(port, mlc, m_outputs), 5); break;
        // Counts up after the answer, so block n + 1 goes out once block n is acknowledged.
        // Outputs 0 to 7 are sent, then the pixel blocks begin.
        case 5: m_configStep = ++m_outputs < 8 ? 4 : 6; break;
        case 6: ConfigSend(MLC_Send_Pixel_Config(port, mlc, m_pixels), 7); break;
        case 7: m_configStep = ++m_pixels < 16 ? 6 : 8; break;
        case 8: ConfigSend(Tx_MLC_Verify_Config(port, mlc), 9); break;
        case 9:
            // A difference is recorded but does not end the sequence, so the lock request still
            // follows.
            if (Rx_MLC_Verify_Config(port, mlc, m_savedVerbosity) != 0) m_mlcStatus |= kVerifyDiffered;
            m_configStep = 10;
            break;
        case 10: ConfigSend(Node_Unlock(diag_node::kMLC, port, mlc, m_lockCode), 11); break;
        case 11:
            m_mlcStatus |= kDone;
            m_configStep = kConfigDone;
            break;
        default: m_configStep = kConfigDone; break;
    }
    return m_configStep == kConfigDone ? m_mlcStatus : 0;
}

// Compares the reply in m_current with the table and returns 0 if they agree. Otherwise bit 0x1
// stands for a node word, 0x2 for a first data word and 0x4 for a second one, gathered over all
// eight outputs.
int CArvane4DiagnosticsAPP::Rx_MLC_Verify_Config(unsigned char port, unsigned char mlc, unsigned char verbosity) {
    const MLC_ENTRY& e = NodeConfig(port).mlc[mlc & 7];
    const uint16_t* w = m_current.words;
    int result = 0;
    for (int i = 0; i < 8; i++) {
        const MLC_OUTPUT& o = e.outputs[i];
        uint16_t node = uint16_t(o.node), dat0 = uint16_t(o.dat0), dat1 = uint16_t(o.dat1);
        // Node words are at 13 to 20 and data pairs at 21 to 36. Output 3 is thus checked at words
        // 16, 27 and 28, and its pair is reported as pixels 6 and 7.
        if (w[13 + i] != node) {
            if (verbosity >= 1)
                mon_printf("Output %d MLC %d Port Error: %d  Expected: %04x  Received: %04x\n\r", int(port), int(mlc),
                           i, unsigned(node), unsigned(w[13 + i]));
            result |= 0x1;
        }
        if (w[21 + 2 * i] != dat0) {
            if (verbosity >= 1)
                mon_printf("Output %d MLC %d Pixel Error: %d  Expected: %04x  Received: %04x\n\r", int(port), int(mlc),
                           2 * i, unsigned(dat0), unsigned(w[21 + 2 * i]));
            result |= 0x2;
        }
        if (w[22 + 2 * i] != dat1) {
            if (verbosity >= 1)
                mon_printf("Output %d MLC %d Pixel Error: %d  Expected: %04x  Received: %04x\n\r", int(port), int(mlc),
                           2 * i + 1, unsigned(dat1), unsigned(w[22 + 2 * i]));
            result |= 0x4;
        }
    }
    return result;
}

uint8_t CArvane4DiagnosticsAPP::Bootload_Test() {
    uint32_t now = tx_time_get();
    // Step 0 starts the clock for the whole test. Later rounds do not restart it, so the limit
    // covers all of them together.
    if (m_blStep == 0) {
        m_blStart = now;
        m_blErrors = 0;
        m_blStep = 1;
    }
    // The limit holds in every step, so a node that never lets a request
    // out cannot hold the test forever.
    if (m_blStep == 3 && m_blErrors == 0) {
        // Both endings go back to step 0 so that a later test starts anew. Their results are
        // nonzero, and the caller treats either one as the end of the boot load.
        m_blStep = 0;
        m_blStatus = kDone;
        return m_blStatus;
    }
    bool expired = now - m_blStart > kBootloadTicks;
    // A round that ends with errors at exactly 12000 ticks gives up here instead of starting
    // another; in the other steps the test runs until the limit is exceeded.
    if (expired || (m_blStep == 3 && m_blErrors && now - m_blStart >= kBootloadTicks)) {
        mon_printf("Retries Expired.. Quit Bootloading\n\r");
        m_blStep = 0;
        m_blStatus = kExpired;
        return m_blStatus;
    }
    switch (m_blStep) {
        case 1: {
            m_blStatus = 0;
            // The outlets choose the node: 1 means an answer is now to be awaited, 2 that the
            // round is over. Another value leaves the step at 1, so the call is repeated next
            // tick.
            int r = Outlets().BootloadNodeStatusRequest();
            if (r == 2)
                m_blStep = 3;
            else if (r == 1)
                m_blStep = 2;
            return m_blStatus;
        }
        case 2:
            if (TakeAnswer()) {
                // An error is counted and the round goes on to the next node, so one round reports
                // on all nodes it asks.
                if (Rx_NodeBootloadStatus() != 0) m_blErrors++;
                m_blStep = 1;
            }
            return 0;
        case 3:  // a round with errors: another one
            m_blErrors = 0;
            m_blStep = 1;
            return 0;
        default: m_blStep = 0; return 0;
    }
}

int CArvane4DiagnosticsAPP::Rx_NodeBootloadStatus() {
    const uint16_t* w = m_current.words;
    int port = m_current.port, node = w[diag_reply::kAddress];
    if (m_current.timeout) {
        if (m_verbosity >= 1) mon_printf("BL Timeout..\n\r");
        return 1;
    }
    // The low four bits of word 10 must all be set before the status word is considered; otherwise
    // the reply counts as one error.
    if ((w[10] & 0xF) != 0xF) {
        if (m_verbosity >= 1) mon_printf("Port %d Node %d BL Micro Type: %04x\n\r", port, node, unsigned(w[10]));
        return 1;
    }
    static const struct {
        uint16_t bit;
        const char* line;
    } kBits[] = {{0x1, "BL Flash Error\n\r"},           {0x2, "BL Header Frame Error\n\r"},
                 {0x8, "BL Header Checksum Error\n\r"}, {0x10, "BL Program Type Error\n\r"},
                 {0x20, "BL Micro Checksum Error\n\r"}, {0x40, "BL Sequence Not Complete\n\r"},
                 {0x80, "BL Hardware Type Fail\n\r"},   {0x100, "BL Address Fail\n\r"},
                 {0x200, "BL Data Checksum Fail\n\r"}};
    uint16_t status = w[21];
    // Each set bit found in the table prints its own line: status 0x12 prints the lines of 0x2 and
    // 0x10.
    if (m_verbosity >= 1)
        for (const auto& b : kBits)
            if (status & b.bit) mon_printf("Port %d Node %d %s", port, node, b.line);
    // The whole word is returned, so a bit without a line, such as 0x4, still counts as an error
    // although nothing is printed for it.
    return status;
}
