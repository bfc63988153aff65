/*
 * Carries one request at a time over the diagnostic FIFO and turns its outcome into a queued
 * reply. Requests wait in a locked queue until DiagnosticTask, stepped once per tick, takes one
 * into m_request, writes it out and waits for the answer. The answer is read into m_reply, checked
 * against m_request, and then queued, asked for again at once after a hard error, or asked for
 * again after a pause following a soft error. When the retries run out, a made-up time-out reply
 * is queued instead, so the application gets an outcome either way. m_control mirrors the control
 * register and holds the port selection between transfers.
 */
#include "diagnostics/display_link/arvane4_diagnostics_mac.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/records/diag_lock.h"
#include "hw/display_link.h"
#include "hw/regs.h"
#include "platform/monitor.h"
#include "tx_api.h"

namespace dk = hw::display_link;

namespace diag_queue {
void AssertFailed(const char* expression, const char* file, int line) {
    mon_printf("Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::abort();
}
}  // namespace diag_queue

// The presence field reaches up to the top bit of the register, so the shift alone isolates it and
// no mask is needed.
bool CArvane4DiagnosticsMAC::LinkPresent() {
    return (reg_read32(dk::kControl) >> dk::kPresenceShift) == dk::kPresenceValue;
}

int CArvane4DiagnosticsMAC::SendDiagnosticRequest(const Diagnostic_Packet_Tx* request) {
    if (!LinkPresent()) {
        if (request->verbosity >= 3) mon_printf("No Arvane Outputs Configured.. Reconfig EPLD\n\r");
        return 1;
    }
    {
        CDiagLock lock;
        // Stops at nine waiting requests. Test and insertion share one lock, so two callers cannot
        // both take the last place; the full message is printed after the lock is released.
        if (m_txQueue.Count() < kQueueFull) {
            m_txQueue.Enqueue(*request);
            return 0;
        }
    }
    if (request->verbosity >= 4) mon_printf("Tx Queue Full\n\r");
    return 2;
}

int32_t CArvane4DiagnosticsMAC::RequestCount() const {
    CDiagLock lock;
    return m_txQueue.Count();
}

// The empty test and the removal happen under one lock. On false, *out is left as it was, so
// m_request still describes the last transfer.
bool CArvane4DiagnosticsMAC::TakeRequest(Diagnostic_Packet_Tx* out) {
    CDiagLock lock;
    if (m_txQueue.IsEmpty()) return false;
    m_txQueue.Dequeue(out);
    return true;
}

void CArvane4DiagnosticsMAC::ClearQueues() {
    {
        CDiagLock lock;
        m_txQueue.Clear();
    }
    m_rxQueue.Clear();
}

void CArvane4DiagnosticsMAC::WriteControl(uint32_t mode) {
    // Keeps the port bits and replaces just the mode, so a mode change does not drop the selected
    // port.
    m_control = (m_control & (dk::kDiagPortMask << dk::kDiagPortShift)) | (mode & dk::kDiagModeMask);
    reg_write32(dk::kDiagControl, m_control);
}

void CArvane4DiagnosticsMAC::Reset_EPLD_Diag_Fifo() {
    // The reset mode is followed at once by idle, since the register would otherwise stay in
    // reset. The port selection survives both writes.
    WriteControl(dk::kDiagResetFifo);
    WriteControl(dk::kDiagIdle);
}

void CArvane4DiagnosticsMAC::Set_Diagnostic_Port(unsigned short port) {
    if (port > 1) return;  // keeps the mask of the previous transfer
    // Changes the mirror alone; the hardware sees the new port with the next WriteControl. Port 0
    // gives mask 1, port 1 gives mask 2.
    m_control = (m_control & dk::kDiagModeMask) | ((1u << port) << dk::kDiagPortShift);
}

// Derives the port from the mirrored mask, lowest set bit first, so mask 2 reads as port 1. With
// no bit set, as before the first transfer, the result is 255.
unsigned char CArvane4DiagnosticsMAC::Read_Diagnostic_Port() const {
    uint32_t mask = (m_control >> dk::kDiagPortShift) & dk::kDiagPortMask;
    for (unsigned char p = 0; p < 8; p++)
        if (mask & (1u << p)) return p;
    return 255;
}

// Null for a port without counters, so callers must test it before counting.
DIAG_STATUS_CNTRS* CArvane4DiagnosticsMAC::PortCounters() {
    return m_request.port < kPorts ? &m_counters[m_request.port] : nullptr;
}

void CArvane4DiagnosticsMAC::Push(uint32_t word) { reg_write32(dk::kDiagFifo, word); }

void CArvane4DiagnosticsMAC::Write_Diagnostics() {
    const Diagnostic_Packet_Tx& r = m_request;
    // At most four payload words are sent, the size of the block the loops below copy, while the
    // header carries the requested count unchanged.
    uint32_t count = r.payloadCount > 4 ? 4 : r.payloadCount;
    Set_Diagnostic_Port(static_cast<unsigned short>(r.port));
    // The port must be chosen before this write, because this is what brings the new mask to the
    // register.
    WriteControl(dk::kDiagTransmit);

    Push(diag_word::kStartOfFrame);
    const uint32_t header[5] = {r.command, r.deviceType, r.address, r.reserved1, r.payloadCount};
    for (uint32_t w : header) Push(w);
    for (uint32_t i = 0; i < count; i++) Push(r.payload[i]);
    // Fill words bring the payload part to eight words whatever the count, so the first frame has
    // a fixed length: 18 words from start to end of frame, then 16 idle words.
    for (uint32_t i = count; i < 8; i++) Push(diag_word::kFill);
    Push(diag_word::kTail);
    Push(0);
    Push(0);
    Push(diag_word::kEndOfFrame);
    for (int i = 0; i < 16; i++) Push(diag_word::kIdle);

    // A second frame with constant contents follows each request: 15 words from start to end of
    // frame, then 16 idle words again.
    Push(diag_word::kStartOfFrame);
    Push(diag_word::kSecond13);
    for (int i = 0; i < 4; i++) {
        Push(diag_word::kSecond10);
        Push(0);
    }
    Push(diag_word::kSecond08);
    Push(diag_word::kTail);
    Push(0);
    Push(0);
    Push(diag_word::kEndOfFrame);
    for (int i = 0; i < 16; i++) Push(diag_word::kIdle);

    // The expected length grows with the payload count: a count of 3 asks for 7. It is set before
    // the switch to receive so that it is in place when the reply comes in.
    reg_write32(dk::kDiagReplyLength, r.payloadCount + 4);
    WriteControl(dk::kDiagReceive);

    if (r.verbosity >= 4) {
        mon_printf("k%04x ", unsigned(r.command & 0xFFFF));
        for (int i = 1; i < 5; i++) mon_printf("%04x  ", unsigned(header[i] & 0xFFFF));
        // The unlock and lock codes (a write of one word) are not shown.
        bool code = diag_word::IsWrite(r.command) && r.payloadCount == 1;
        for (uint32_t i = 0; i < count; i++) {
            if (code)
                mon_printf("****  ");
            else
                mon_printf("%04x  ", unsigned(r.payload[i] & 0xFFFF));
        }
        mon_printf("\n\r");
    }
}

bool CArvane4DiagnosticsMAC::ProcessDiagnostics() {
    std::memset(&m_reply, 0, sizeof m_reply);
    m_reply.verbosity = uint16_t(m_request.verbosity);
    // Comes from the port mask really in use, not from the request, so a request whose port was
    // not accepted reports the port of the earlier transfer.
    m_reply.port = Read_Diagnostic_Port();
    int n = 0;
    // The count is tested first, so nothing is taken from the FIFO once the array is full.
    while (n < diag_reply::kWords && !(reg_read32(dk::kDiagControl) & dk::kDiagRxEmpty))
        m_reply.words[n++] = uint16_t(reg_read32(dk::kDiagFifo));
    m_reply.wordCount = uint16_t(n);
    if (m_request.verbosity >= 4) Display_Snooper_Result();
    // Zero words is an underflow. A completely filled array counts as an overflow, because the
    // loop stopped without learning whether more words were waiting.
    return n > 0 && n < diag_reply::kWords;
}

int CArvane4DiagnosticsMAC::Verify_Diagnostic_Header() {
    const Diagnostic_Packet_Tx& r = m_request;
    const uint16_t* w = m_reply.words;
    bool say = r.verbosity >= 3;
    if (w[diag_reply::kPacketId] != uint16_t(r.deviceType)) {
        if (say)
            mon_printf("Packet ID Verify Failed Expected: %04x Received: %04x\n\r", unsigned(r.deviceType & 0xFFFF),
                       unsigned(w[diag_reply::kPacketId]));
        return kHardError;
    }
    if (w[diag_reply::kAddress] != uint16_t(r.address)) {
        if (say)
            mon_printf("Header Address Failed Expected: %04x Received: %04x,\n\r", unsigned(r.address & 0xFFFF),
                       unsigned(w[diag_reply::kAddress]));
        return kHardError;
    }
    // The lock flags are tested before the size, so a locked node gives a soft error even if its
    // reply has another length. That leads to a pause and a new attempt instead of using up a hard
    // retry.
    if (diag_word::IsWrite(r.command) && (w[diag_reply::kFlags] & diag_reply::kWriteLocked)) {
        if (say)
            mon_printf("Write Locked Type: %02x Addr: %02x CMD %04x: \n\r", unsigned(r.deviceType), unsigned(r.address),
                       unsigned(r.payload[0] & 0xFFFF));
        return kSoftError;
    }
    if (diag_word::IsRead(r.command) && (w[diag_reply::kFlags] & diag_reply::kReadLocked)) {
        if (say)
            mon_printf("Read Locked Type: %02x Addr: %02x CMD %04x: \n\r", unsigned(r.deviceType), unsigned(r.address),
                       unsigned(r.payload[0] & 0xFFFF));
        return kSoftError;
    }
    if (w[diag_reply::kSize] != uint16_t(r.payloadCount)) {
        if (say)
            mon_printf("Header Size Verify Failed Expected: %04x Received: %04x\n\r", unsigned(r.payloadCount & 0xFFFF),
                       unsigned(w[diag_reply::kSize]));
        return kHardError;
    }
    return kGood;
}

// Works on one reading of the status register, errors first. The failures found here reset the
// FIFO so that leftover words cannot be taken for the next reply; a header mismatch does not, as
// the words have been read out by then.
int CArvane4DiagnosticsMAC::ReceiveDiagnostics() {
    bool say = m_request.verbosity >= 3;
    uint32_t status = reg_read32(dk::kDiagControl);
    if (status & dk::kDiagCrcError) {
        if (say) mon_printf("Rx Diag CRC Error\n");
        Reset_EPLD_Diag_Fifo();
        return kHardError;
    }
    if (status & dk::kDiagHealth) {
        if (say) mon_printf("Rx Health Flag Error %08x\r\n", unsigned(status));
        Reset_EPLD_Diag_Fifo();
        return kHardError;
    }
    if (!(status & dk::kDiagRxEmpty)) {
        // Checked before reading because DiagnosticTask queues a good reply without a test of its
        // own. The soft error gives the application time to drain the queue.
        if (m_rxQueue.Count() >= kQueueFull) {
            if (say) mon_printf("Rx Queue Full\n\r");
            Reset_EPLD_Diag_Fifo();
            return kSoftError;
        }
        if (!ProcessDiagnostics()) {
            if (say) mon_printf("Overflow/Underflow Error...\n");
            Reset_EPLD_Diag_Fifo();
            return kHardError;
        }
        return Verify_Diagnostic_Header();
    }
    if (say) mon_printf("Rx Fifo Empty\n");
    Reset_EPLD_Diag_Fifo();
    return kHardError;
}

void CArvane4DiagnosticsMAC::Display_Snooper_Result() const {
    mon_printf("Port: %d\n\r", int(m_reply.port));
    mon_printf("k%04x  ", unsigned(m_reply.words[0]));
    for (int i = 1; i < m_reply.wordCount; i++) {
        mon_printf("%04x  ", unsigned(m_reply.words[i]));
        // The break comes after words 12, 24 and so on, so the first line holds 13 words and the
        // following ones 12.
        if (i % 12 == 0) mon_printf("\n\r");
    }
    mon_printf("\n\r");
}

void CArvane4DiagnosticsMAC::Send(uint32_t now) {
    Write_Diagnostics();
    m_sendTime = now;
}

// Begins a new request with both error counts at zero. Retries go through Send alone, so their
// counts keep adding up.
void CArvane4DiagnosticsMAC::Start(uint32_t now) {
    Send(now);
    m_hardCount = 0;
    m_softCount = 0;
    m_state = kWaiting;
}

// Ends a request whose retries are used up and goes straight on to the next waiting one, whereas a
// good reply returns to idle and lets the next tick start it.
void CArvane4DiagnosticsMAC::Fail(uint32_t now) {
    if (DIAG_STATUS_CNTRS* c = PortCounters()) {
        c->timeouts++;
        c->timeoutTime = now;
    }
    if (m_request.verbosity >= 3) mon_printf("Rx Timeout..\n\r");
    Diagnostic_Packet_Rx& t = m_reply;
    std::memset(&t, 0, sizeof t);
    t.verbosity = uint16_t(m_request.verbosity);
    t.timeout = 1;
    t.port = uint16_t(m_request.port);
    // These words copy the identity of the request, which TakeAnswer compares. Without them a
    // waiting configuration step would not recognise its own time-out and would keep waiting.
    t.words[diag_reply::kPacketId] = uint16_t(m_request.deviceType);
    t.words[diag_reply::kAddress] = uint16_t(m_request.address);
    t.words[diag_reply::kSize] = uint16_t(m_request.payloadCount);
    t.words[diag_reply::kCommand] = uint16_t(m_request.payload[0]);
    // The application drains the queue every tick, so this is a fault
    // elsewhere: the reply is lost and counted, nothing halts.
    if (m_rxQueue.Count() < Queue<Diagnostic_Packet_Rx>::MAX_NUM)
        m_rxQueue.Enqueue(t);
    else
        m_droppedReplies++;
    if (TakeRequest(&m_request))
        Start(now);
    else
        m_state = kIdle;
}

void CArvane4DiagnosticsMAC::DiagnosticTask() {
    uint32_t now = tx_time_get();
    switch (m_state) {
        case kIdle:
            if (TakeRequest(&m_request)) Start(now);
            return;
        case kWaiting: {
            bool empty = reg_read32(dk::kDiagControl) & dk::kDiagRxEmpty;
            // Goes on as soon as words arrive, or after 5 ticks without them. The unsigned
            // difference stays right when the tick counter wraps.
            if (now - m_sendTime < kReplyWaitTicks && empty) return;
            if (m_softCount == 0 && diag_word::IsRead(m_request.command)) {
                // The first reply to a read is stale: read it quietly, ask again.
                uint32_t verbosity = m_request.verbosity;
                m_request.verbosity = 0;
                ReceiveDiagnostics();
                m_request.verbosity = verbosity;
                // Marks the stale reply as done with, whatever its result. It also uses up one
                // count: a read fails at its 69th soft error, a write at its 70th.
                m_softCount = 1;
                Send(now);
                return;
            }
            int result = ReceiveDiagnostics();
            DIAG_STATUS_CNTRS* c = PortCounters();
            bool say = m_request.verbosity >= 3;
            if (result == kGood) {
                if (c) {
                    c->goodReads++;
                    c->goodReadTime = now;
                }
                m_reply.timeout = 0;
                m_rxQueue.Enqueue(m_reply);
                m_state = kIdle;
                return;
            }
            if (result == kHardError) {
                m_hardCount++;
                if (say) mon_printf("Hard Rx Failed %d\n\r", int(m_hardCount));
                if (c) {
                    c->hardErrors++;
                    c->hardErrorTime = now;
                }
                // With a limit of 4, the first four hard errors send again and the fifth fails;
                // with a limit of 1, the second fails. The state remains kWaiting, so the resend
                // is awaited like the first send.
                if (m_hardCount <= m_hardLimit) {
                    Send(now);
                    return;
                }
            } else {
                m_softCount++;
                if (say) mon_printf("Soft Rx Failed %d\n\r", int(m_softCount));
                if (c) {
                    c->softErrors++;
                    c->softErrorTime = now;
                }
                if (m_softCount < kSoftLimit) {
                    // m_sendTime now marks the start of the pause. kSoftWait sends again once 11
                    // ticks have gone by, and the error counts are kept.
                    m_sendTime = now;
                    m_state = kSoftWait;
                    return;
                }
            }
            Fail(now);
            return;
        }
        case kSoftWait:
            if (now - m_sendTime > kSoftWaitTicks) {
                Send(now);
                m_state = kWaiting;
            }
            return;
        default: m_state = kIdle; return;
    }
}
