/*
 * A periodic timer wakes a thread that counts its wake-ups and, at set multiples, reads every
 * display driver and runs the health checks. A pass selects one DD at a time, looks up where each
 * block lives in the database, sets that as the destination and sends the request. The send blocks
 * in the link layer, and the reply comes back through ProcessData while it does, so the
 * destination must be set before each request and is cleared after it. The counters belong to the
 * file, not to an object.
 */
#include "diagnostics/dd/dd_app_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/dd/dd_link_layer.h"
#include "diagnostics/records/notifications.h"
#include "xml/log_manager.h"

TX_EVENT_FLAGS_GROUP g_DiagEventFlgs;

namespace {

constexpr unsigned char kLogComm = 11;
constexpr unsigned char kKindBlock = 4, kKindModuleRow = 2;

uint32_t s_pollCounter = 0, s_healthCounter = 0, s_maintenanceCounter = 0;

void Log(const char* text) { g_Log.AddEntry(kLogComm, const_cast<char*>(text)); }

// Digits of one value: ahtoi over at most digits characters.
uint32_t ReadValue(const uint8_t* p, uint32_t digits) {
    // Nine zeroed bytes hold the longest value, eight digits, and still end in a zero for ahtoi;
    // digits must therefore not exceed 8.
    char text[9] = {};
    std::memcpy(text, p, digits);
    return ahtoi(text);
}

}  // namespace

uint32_t CDDAppLayer::PollCounter() { return s_pollCounter; }
uint32_t CDDAppLayer::HealthCounter() { return s_healthCounter; }
void CDDAppLayer::ResetCounters() { s_pollCounter = s_healthCounter = s_maintenanceCounter = 0; }

// A failing step returns its kernel status and skips the later ones, while whatever was already
// created stays. The timer comes last, so its first expiry finds both the flags and the thread.
UINT CDDAppLayer::ConfigureDriver(unsigned char port) {
    m_port = port;
    // The flags exist before the thread that waits on them.
    UINT st = tx_event_flags_create(&g_DiagEventFlgs, const_cast<CHAR*>("DIAGNOSTIC_EVENT_FLAGS"));
    if (st != TX_SUCCESS) {
        Log("tx_event_flags_create DIAGNOSTIC ERROR");
        return st;
    }
    st = tx_thread_create(&m_thread, const_cast<CHAR*>("Diagnostics Tasks"), DiagThreadProc,
                          ULONG(reinterpret_cast<uintptr_t>(this)), m_stack, kStackBytes, kPriority, kPriority,
                          TX_NO_TIME_SLICE, TX_AUTO_START);
    if (st != TX_SUCCESS) {
        Log("tx_thread_create DIAGNOSTIC ERROR");
        return st;
    }
    st = tx_timer_create(&m_timer, const_cast<CHAR*>("Diagnostic Timer"), DiagTimerExpiration, 0, kTimerTicks,
                         kTimerTicks, TX_AUTO_ACTIVATE);
    if (st != TX_SUCCESS) Log("tx_timer_create DIAGNOSTIC ERROR");
    return st;
}

void CDDAppLayer::DiagThreadProc(ULONG self) {
    CDDAppLayer* app = reinterpret_cast<CDDAppLayer*>(uintptr_t(self));
    for (;;) {
        ULONG got = 0;
        // The bit is cleared as it is taken, so several expiries during one long pass wake the
        // thread only once. The counters in Task therefore count wake-ups, not expiries.
        if (tx_event_flags_get(&g_DiagEventFlgs, kTimerBit, TX_OR_CLEAR, &got, TX_WAIT_FOREVER) == TX_SUCCESS)
            app->Task();
    }
}

// A timer expiry routine must not block, so it only sets the flag and leaves the serial traffic,
// which waits for replies, to the thread.
void CDDAppLayer::DiagTimerExpiration(ULONG) { tx_event_flags_set(&g_DiagEventFlgs, kTimerBit, TX_OR); }

void CDDAppLayer::Task() {
    // The console's tunnel has the port: nothing is sent, nothing counts.
    if (g_DiagDB.DDTcpTunnel()) return;
    s_pollCounter++;
    s_healthCounter++;
    s_maintenanceCounter++;
    // With a period of 1 each wake-up reads everything; with 12 it is every twelfth. The read
    // comes before the checks, so when both fall due the checks run after the new pass.
    if (s_pollCounter >= m_pollPeriod) {
        GetAllData();
        s_pollCounter = 0;
    }
    if (s_healthCounter >= kHealthPeriod) {
        g_DiagDB.GetDisplayHealth();
        s_healthCounter = 0;
    }
    if (s_maintenanceCounter >= kMaintenancePeriod) {
        g_DiagDB.GetDDResetViolation(false);
        g_DiagDB.GetMLCResetViolation(false);
        g_DiagDB.GetDisplayTemp();
        s_maintenanceCounter = 0;
    }
}

// The pointer is written last: when it goes from null to a real address, the capacity, stride and
// format that bound the store are already in place for the receiving side.
void CDDAppLayer::SetDestination(unsigned char* destination, uint32_t capacity, uint16_t stride, uint8_t format) {
    m_format = format;
    m_stride = stride;
    m_capacity = destination ? capacity : 0;
    m_destination = destination;
}

// Sends the first length characters of m_command and returns once the link layer has finished the
// exchange. A negative length from a failed snprintf, a zero length or a missing lower layer gives
// 0.
int CDDAppLayer::Send(int length) {
    if (length <= 0 || !m_pLower) return 0;
    int ok = m_pLower->SendData(reinterpret_cast<uint8_t*>(m_command), uint32_t(length));
    // A reply arriving after this has no request to belong to.
    SetDestination(nullptr, 0, 0, 0);
    return ok == 1 ? 1 : 0;
}

int CDDAppLayer::DDDisconnect() {
    // Six bytes are copied to include the terminator, but only the five characters up to the
    // carriage return are sent.
    std::memcpy(m_command, "DS X\r", 6);
    return Send(5);
}

// The address goes out in hexadecimal without padding: 10, 1, 0 becomes "ds a 1 0" and a carriage
// return.
int CDDAppLayer::DDConnect(unsigned char a, unsigned char b, unsigned char c) {
    return Send(std::snprintf(m_command, sizeof m_command, "ds %x %x %x\r", unsigned(a), unsigned(b), unsigned(c)));
}

// The text ends at the bar because the link layer appends the checksum and the carriage return.
// Block 0 of a DD, 130 words at row 0 and column 0, becomes "S 0000 0000 0000 0003[0000 0004
// 000A]0082|".
int CDDAppLayer::SendCommand(unsigned char level, unsigned char block, unsigned short row, unsigned short column,
                             unsigned short offset, unsigned char kind, unsigned char format, unsigned short count) {
    return Send(std::snprintf(m_command, sizeof m_command, "S %02X%02X %04X %04X 0003[%04X %04X %04X]%04X|",
                              unsigned(level), unsigned(block), unsigned(row), unsigned(column), unsigned(offset),
                              unsigned(kind), unsigned(format), unsigned(count)));
}

namespace {

struct Request {
    unsigned char level, block;
    unsigned short offset;
    unsigned char kind, format;
    unsigned short count;  // 0: the modules in the row
    // Distance between stored values in 16-bit words: 1 packs them, a larger one leaves gaps.
    uint16_t stride;
    // When false the block is still requested and its reply still decides allRead, but the values
    // are not kept.
    bool store;
};

constexpr Request kDDRequests[] = {
    {0, 0, 0, kKindBlock, CDDAppLayer::kWords, 130, 1, true},
    {0, 1, 0, kKindBlock, CDDAppLayer::kWords, 108, 1, true},
    {0, 2, 0, kKindBlock, CDDAppLayer::kWords, 108, 1, false},
};
constexpr Request kMLCRequests[] = {
    {1, 0, 0, kKindBlock, CDDAppLayer::kWords, 30, 1, true},
    {1, 1, 0, kKindBlock, CDDAppLayer::kWords, 33, 1, true},
    {1, 2, 0, kKindBlock, CDDAppLayer::kWords, 7, 1, true},
};
// One reply carries the same field of each module in a row. The stride spreads the values over the
// modules' blocks: at 31 words, value 2 lands 124 bytes after value 0.
constexpr Request kModuleRequests[] = {
    {2, 1, 3, kKindModuleRow, CDDAppLayer::kWords, 0, 31, true},
    {2, 1, 4, kKindModuleRow, CDDAppLayer::kWords, 0, 31, true},
    {2, 2, 10, kKindModuleRow, CDDAppLayer::kDoubleWords, 0, 12, true},
    {2, 2, 2, kKindModuleRow, CDDAppLayer::kDoubleWords, 0, 12, true},
};

// Bytes from the value at (index, offset) to the end of its block, or for a
// module row to the end of the DD's array of such module blocks.
uint32_t Capacity(unsigned short dd, const Request& r, unsigned short index, unsigned short blockWords) {
    // The subtractions are unsigned, so index must be below the module count and the offset inside
    // the block. With 20 modules, index 16, 31-word blocks and offset 3, the room is 4 x 62 - 6 =
    // 242 bytes.
    if (r.level != CDiagDatabase::kLevelModule) return 2u * (blockWords - r.offset);
    uint32_t modules = g_DiagDB.GetNumMods(dd);
    return (modules - index) * 2u * blockWords - 2u * r.offset;
}

}  // namespace

// Always returns 1; each DD's outcome goes to the database through SetCommErr instead.
int CDDAppLayer::GetAllData() {
    // Kept for the end of the pass: the polling period changes only when the connection state
    // differs from before, to 12 wake-ups when gained and to 1 when lost.
    const uint8_t was = m_connected;
    m_connected = 0;
    const int dds = g_DiagDB.GetDDCount();
    for (int k = 0; k < dds; k++) {
        const unsigned short dd = static_cast<unsigned short>(k);
        // One disconnect per known DD precedes each selection, and their results are ignored. With
        // 3 DDs a pass sends 9 here and 3 more after the reads.
        for (int j = 0; j < dds; j++) DDDisconnect();
        m_connected = 0;
        unsigned char a = 0, b = 0, c = 0;
        g_DiagDB.GetDDAddress(dd, &a, &b, &c);
        const bool selected = DDConnect(a, b, c) == 1;
        bool allRead = false;
        if (selected) {
            m_connected = 1;
            allRead = true;
            // Makes one request and returns the number of modules in the row, which the module
            // loop uses to advance. A failure only clears allRead; the remaining requests still go
            // out.
            auto request = [&](const Request& r, unsigned short index) {
                unsigned short row = 0, column = 0, inRow = 0, words = 0;
                unsigned char* p =
                    g_DiagDB.GetDataBaseMemory(dd, index, r.level, r.block, r.offset, &row, &column, &inRow, &words);
                if (!r.store) p = nullptr;
                SetDestination(p, p ? Capacity(dd, r, index, words) : 0, r.stride, r.format);
                unsigned short count = r.count ? r.count : inRow;
                if (!SendCommand(r.level, r.block, row, column, r.offset, r.kind, r.format, count)) allRead = false;
                return inRow;
            };
            for (const Request& r : kDDRequests) request(r, 0);
            const unsigned short mlcs = g_DiagDB.GetNumMLCs(dd);
            for (unsigned short m = 0; m < mlcs; m++)
                for (const Request& r : kMLCRequests) request(r, m);
            const unsigned short modules = g_DiagDB.GetNumMods(dd);
            // Steps by whole rows: 20 modules at 8 a row are read from index 0, 8 and 16. The
            // index is wider than the count so that adding a row cannot wrap it.
            for (unsigned index = 0; index < modules;) {
                unsigned short inRow = 0;
                for (const Request& r : kModuleRequests) inRow = request(r, static_cast<unsigned short>(index));
                // A row of zero modules would never advance the index, so it ends the loop.
                if (inRow == 0) break;
                index += inRow;
            }
            g_DiagDB.SetDBReady();
            g_DiagDB.SetLogging(true);
        }
        g_DiagDB.SetCommErr(dd, selected, allRead);
        DDDisconnect();
    }
    // Only the last DD's answer moves the period.
    if (m_connected != was) m_pollPeriod = m_connected ? kSlowPeriod : kFastPeriod;
    return 1;
}

// Turns hexadecimal text into binary at the outstanding request's destination. Values have a fixed
// width and one separating character, which is skipped unchecked.
int CDDAppLayer::ProcessData(uint8_t* payload, uint32_t length) {
    const bool locked = g_DiagDB.Lock(CDiagDatabase::kMutexWait);
    // Local copies keep one set of bounds for the whole loop, even if the sender clears the
    // members meanwhile.
    unsigned char* const dest = m_destination;
    const uint32_t capacity = m_capacity;
    const uint8_t format = m_format;
    uint32_t digits = 0, bytes = 0, strideBytes = 0;
    switch (format) {
        case kBytes: digits = 2, bytes = 1, strideBytes = m_stride; break;
        case kWords: digits = 4, bytes = 2, strideBytes = 2u * m_stride; break;
        case kDoubleWords: digits = 8, bytes = 4, strideBytes = 2u * m_stride; break;
        // An unknown format, including the 0 left after a request, keeps digits at 0, so nothing
        // is stored.
        default: break;
    }
    if (dest && digits && length > 0) {
        // The last value has no separator: 14 characters of four-digit values give 13 / 5 + 1 = 3.
        // A length of zero would wrap here and is excluded above.
        const uint32_t values = (length - 1) / (digits + 1) + 1;
        for (uint32_t i = 0; i < values; i++) {
            const uint32_t at = i * (digits + 1);
            const uint64_t to = uint64_t(i) * strideBytes;
            // A value is stored whole or not at all, and the first that does not fit ends the
            // loop. The offset is 64 bits wide so that a long reply cannot wrap it.
            if (at >= length || to + bytes > capacity) break;
            // A payload cut short inside its last value is read from the digits that are there.
            const uint32_t n = length - at < digits ? length - at : digits;
            uint32_t v = ReadValue(payload + at, n);
            // The board's order: most significant byte first.
            for (uint32_t b = 0; b < bytes; b++) dest[to + b] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - b)));
        }
    }
    if (locked) g_DiagDB.Unlock();
    return -1;
}
