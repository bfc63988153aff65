/*
 * Runs an HTTP client that polls a collector for read and write commands, then posts back
 * acknowledgements and the values read. A periodic timer only marks work, raising flags and
 * gathering due schedule indexes, while one thread does the exchanges: first the session set-up,
 * then Poll, WriteCmdAck and UploadData. Requests are built in m_request and sent by
 * HTTPClientSend; the answer arrives through the Process callback in m_header and m_body, and
 * ParseHeader must accept the header before a body is used. Schedule and due list are shared with
 * the timer under CDiagLock. The static callbacks find the client through pAppLayer.
 */
#include "diagnostics/http/http_diag_app_layer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/records/diag_lock.h"
#include "diagnostics/records/notifications.h"
#include "hw/byteorder.h"
#include "platform/monitor.h"
#include "xml/doc_names.h"
#include "xml/doc_store.h"

// Set by Initialize. The thread, timer and TCP callbacks are plain functions that carry no object
// of their own, so this is how they reach the client.
CHttpDiagAppLayer* pAppLayer = nullptr;

CHttpDiagAppLayer& HttpDiagClient() {
    static CHttpDiagAppLayer client;
    return client;
}

// Does nothing unless another definition of the same function is linked in, which then takes the
// place of this weak one.
__attribute__((weak)) void http_diag_network_up(CHttpDiagAppLayer&, NX_PACKET_POOL*, NX_IP*) {}

namespace {

constexpr ULONG kMutexWait = 500, kLookUpWait = 500;
constexpr unsigned kFirstAttempt = 10;
constexpr ULONG kSecond = 100;
// Ends the poll body: it closes the PollRequestDataset element that GetPollRequest opens, so the
// two must be changed together.
constexpr const char kDccmps[] =
    "<DCCMPS CNM=\"Cindral1\" DESC=\"Test Display\" HL=\"0, 100, 800, 1000\" />\r\n</PollRequestDataset>\r\n";

// Dotted decimal (four parts 0-255) to an address; 0 when malformed.
ULONG Dotted(const char* text) {
    ULONG a = 0;
    int parts = 0;
    const char* p = text;
    while (parts < 4) {
        if (*p < '0' || *p > '9') return 0;
        unsigned v = 0;
        int digits = 0;
        // A fourth digit is read on purpose, so that the digit count below refuses a part such as
        // "0001", whose value alone would pass.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            v = v * 10 + unsigned(*p++ - '0');
            digits++;
        }
        if (v > 255 || digits > 3) return 0;
        a = (a << 8) | v;
        parts++;
        if (parts < 4) {
            if (*p != '.') return 0;
            p++;
        }
    }
    return *p ? 0 : a;
}

// Formats at out + n; n becomes -1 once something did not fit.
__attribute__((format(printf, 4, 5))) void Append(char* out, std::size_t size, int& n, const char* fmt, ...) {
    // vsnprintf returns the length it wanted, so a cut write leaves n at or above size, and a
    // formatting error leaves -1. Either way all later calls stop here, and the caller needs just
    // one check after its last Append.
    if (n < 0 || std::size_t(n) >= size) return;
    va_list a;
    va_start(a, fmt);
    int k = std::vsnprintf(out + n, size - std::size_t(n), fmt, a);
    va_end(a);
    n = k < 0 ? -1 : n + k;
}

bool Loopback(ULONG address) { return (address >> 24) == 127; }

// The value of a header line, after its first blank up to the carriage
// return, into a field of `size` characters; false when the line has none.
bool LineValue(const char* line, const char* end, char* field, std::size_t size) {
    const char* v = line;
    while (v < end && *v != ' ') v++;
    if (v >= end) return false;
    v++;
    std::size_t n = std::size_t(end - v);
    // A value too long for the field is cut without notice, and the call still returns true.
    if (n >= size) n = size - 1;
    std::memcpy(field, v, n);
    field[n] = 0;
    return true;
}

bool StartsWith(const char* line, const char* end, const char* key) {
    // The length is compared first so that memcmp stays within the line. The match is
    // case-sensitive and looks at the prefix alone; no colon is required.
    std::size_t n = std::strlen(key);
    return std::size_t(end - line) >= n && std::memcmp(line, key, n) == 0;
}

// Text with the five XML specials replaced, cut to fit out.
void Escape(const char* in, char* out, std::size_t size) {
    std::size_t o = 0;
    for (; *in; in++) {
        const char* rep = nullptr;
        switch (*in) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '"': rep = "&quot;"; break;
            case '\'': rep = "&apos;"; break;
            default: break;
        }
        std::size_t n = rep ? std::strlen(rep) : 1;
        // Stops before a replacement that would not fit whole, so an entity is never cut in the
        // middle, and keeps one character for the terminator.
        if (o + n >= size) break;
        if (rep)
            std::memcpy(out + o, rep, n);
        else
            out[o] = *in;
        o += n;
    }
    out[o] = 0;
}

}  // namespace

CHttpDiagAppLayer::CHttpDiagAppLayer() { SetDefaultCallAuthorization(kFactoryCallAuthorization); }

CHttpDiagAppLayer::CHttpDiagAppLayer(const CHttpDiagAppLayer& other) : CHttpDiagAppLayer() { *this = other; }

// Copies the configuration only. The mutex, thread, timer, schedule and session state stay with
// their own object, so a copy needs its own Initialize before it can run. The current call
// authorization goes back to the copied default.
CHttpDiagAppLayer& CHttpDiagAppLayer::operator=(const CHttpDiagAppLayer& other) {
    if (this == &other) return *this;
    std::memcpy(m_guid, other.m_guid, sizeof m_guid);
    std::memcpy(m_url, other.m_url, sizeof m_url);
    m_enabled = other.m_enabled;
    m_lookUp = other.m_lookUp;
    SetDefaultCallAuthorization(other.m_defaultCallAuthorization);
    return *this;
}

CHttpDiagAppLayer::~CHttpDiagAppLayer() {
    // Only the registered instance clears the pointer; destroying another copy leaves the running
    // client reachable.
    if (pAppLayer == this) pAppLayer = nullptr;
}

void CHttpDiagAppLayer::SetDefaultCallAuthorization(const char* text) {
    Copy(m_defaultCallAuthorization, text);
    // The default is kept apart from the current value because answers replace the current one,
    // and EnableRestartSession has to return to the default.
    Copy(m_callAuthorization, m_defaultCallAuthorization);
}

int CHttpDiagAppLayer::Initialize(NX_PACKET_POOL* pool, NX_IP* ip) {
    // Stored first: the thread may run as soon as it is resumed.
    m_pool = pool;
    m_ip = ip;
    pAppLayer = this;
    if (tx_mutex_create(&m_mutex, "http mutex", TX_NO_INHERIT) != TX_SUCCESS) return 0;
    // A disabled client gets its mutex and nothing else, and the call still reports success.
    if (m_enabled) {
        if (!m_memArea) return 0;
        // Created without starting, because the thread waits on m_events at once and the event
        // group is made only after it.
        if (tx_thread_create(&m_thread, "Diag HTTP Tasks", DiagHttpThreadProc, 0, m_memArea, kStackSize, 12, 12,
                             TX_NO_TIME_SLICE, TX_DONT_START) != TX_SUCCESS)
            return 0;
        if (tx_event_flags_create(&m_events, "DIAG_EVENT_FLAGS") != TX_SUCCESS) return 0;
        if (tx_timer_create(&m_timer, "Http Client Timer", DiagTimerProc, 0, kSecond, kSecond, TX_AUTO_ACTIVATE) !=
            TX_SUCCESS)
            return 0;
        // Makes the first poll due now instead of after a full poll interval.
        tx_event_flags_set(&m_events, kPollDue, TX_OR);
        tx_thread_resume(&m_thread);
    }
    return 1;
}

void CHttpDiagAppLayer::DiagHttpThreadProc(ULONG) {
    for (;;) {
        ULONG actual = 0;
        // The flags are left set here. Task takes each with TX_OR_CLEAR; if this wait cleared
        // them, Task would find no work.
        tx_event_flags_get(&pAppLayer->m_events, kPollDue | kUploadDue, TX_OR, &actual, TX_WAIT_FOREVER);
        pAppLayer->Task();
    }
}

void CHttpDiagAppLayer::DiagTimerProc(ULONG) {
    if (pAppLayer) pAppLayer->TimerTask();
}

void CHttpDiagAppLayer::TimerTask() {
    // The tick that finds the counter at the interval raises the flag and does not count itself.
    // An interval of 60 therefore gives a poll every 61 ticks of this timer.
    if (m_pollCounter >= m_pollInterval) {
        tx_event_flags_set(&m_events, kPollDue, TX_OR);
        m_pollCounter = 0;
    } else {
        m_pollCounter++;
    }
    unsigned short* due = m_timerDue;
    unsigned short count = 0;
    bool any = false;
    {
        CDiagLock lock;  // shared with the timer
        m_schedule.CheckEntries(due, &count);
        // Added to what the thread has not taken yet, each index once.
        for (unsigned short i = 0; i < count; i++) {
            // An entry that falls due again before the thread has taken it stays listed once: with
            // 3 and 5 waiting, a new 5 and 7 give 3, 5, 7. The bound keeps m_due within its
            // kEntries places.
            bool listed = false;
            for (unsigned short k = 0; k < m_dueCount && !listed; k++) listed = m_due[k] == due[i];
            if (!listed && m_dueCount < CDiagScheduleMngr::kEntries) m_due[m_dueCount++] = due[i];
        }
        // True also for indexes left from earlier ticks, so the upload flag is raised again until
        // the thread has taken them.
        any = m_dueCount != 0;
    }
    if (any) tx_event_flags_set(&m_events, kUploadDue, TX_OR);
}

void CHttpDiagAppLayer::TakeDue(unsigned short* due, unsigned short& count) {
    CDiagLock lock;  // shared with the timer
    // Copying and emptying happen under one lock, so an index the timer adds is either in this
    // batch or kept whole for the next.
    count = m_dueCount;
    std::memcpy(due, m_due, sizeof(unsigned short) * count);
    m_dueCount = 0;
}

void CHttpDiagAppLayer::Task() {
    if (!m_sessionStarted) SessionSetUp();
    ULONG actual = 0;
    // The flag is cleared before the work starts, so one raised during the poll survives for the
    // next pass. Polling comes before uploading because a poll can replace the schedule and empty
    // the due list; the indexes taken afterwards then belong to the new entries.
    if (tx_event_flags_get(&m_events, kPollDue, TX_OR_CLEAR, &actual, TX_NO_WAIT) == TX_SUCCESS) {
        Poll();
        // Follows the poll directly, since the poll's answer is what brings in the write commands
        // to acknowledge.
        WriteCmdAck();
    }
    if (tx_event_flags_get(&m_events, kUploadDue, TX_OR_CLEAR, &actual, TX_NO_WAIT) == TX_SUCCESS) {
        unsigned short count = 0;
        TakeDue(m_taken, count);
        // The flag may be left over from indexes that the poll has just dropped; a count of 0 then
        // sends nothing.
        if (count) UploadData(m_taken, count);
    }
}

void CHttpDiagAppLayer::SessionSetUp() {
    // Does not return until a session has started, so no poll or upload runs before that.
    while (!m_sessionStarted) {
        // After a failed try the counter restarts at 0, and the passes that see 0 to 9 only sleep.
        // With the sleep of the failed pass itself that makes 11 sleeps of 100 ticks between
        // tries.
        if (m_attempts++ >= kFirstAttempt) {
            ULONG address = GetServerAddress();
            if (address) {
                // The TCP client is initialized once, on the first usable address. Until
                // m_clientConfigured is set, both HTTPClientSend forms refuse to run.
                if (!m_clientConfigured) {
                    tcp_client_initialize(&m_client, m_ip, nullptr, m_pool, ProcessData);
                    m_clientConfigured = 1;
                }
                if (m_serverAddress != address) tcp_client_configure(&m_client, 1700, address, 80);
                m_serverAddress = address;
                // SecurityInit must come first, because it decides m_securityEnabled and
                // m_restartNeeded, which StartSession tests. The result of GetConfig is not waited
                // on: if it fails with security on, it marks a restart that the next Poll carries
                // out.
                if (SecurityInit() && StartSession()) {
                    m_sessionStarted = 1;
                    GetConfig();
                }
            }
            m_attempts = 0;
        }
        if (!m_sessionStarted) tx_thread_sleep(kSecond);
    }
}

ULONG CHttpDiagAppLayer::GetServerAddress() {
    // Also fills m_hostName, which every later request repeats in its Host line.
    if (!CNetParser::HttpAddressInURI(m_url, m_hostName, int(sizeof m_hostName)) || !m_hostName[0]) return 0;
    ULONG address = 0;
    if (CNetParser::UseDNS(m_hostName)) {
        // The resolver reports success with 0. Without a resolver a host name cannot be used,
        // while a dotted address still can.
        if (!m_lookUp || m_lookUp(m_hostName, &address, kLookUpWait) != 0) return 0;
    } else {
        address = Dotted(m_hostName);
    }
    // The collector is reached on this host only, whatever the URL names.
    return Loopback(address) ? address : 0;
}

// ---- requests ----

bool CHttpDiagAppLayer::Signature(char* out) { return m_security.ComputeSignature(m_callAuthorization, out) == 1; }

// Builds the header part alone and returns its length, or -1 when it does not fit or cannot be
// signed. bodyLength is only announced here, so the caller has to send exactly that many
// characters after it.
int CHttpDiagAppLayer::StartRequest(char* out, std::size_t size, const char* action, bool signedRequest,
                                    std::size_t bodyLength, const char* trailer) {
    const char* ip = mon_getenv("IPADD");
    int n = std::snprintf(out, size, "POST %s HTTP/1.0\r\nDataCollectorId: %s\r\nClientType: 2\r\nPrivateIP: %s\r\n",
                          m_url, m_guid, ip ? ip : "");
    // This request sets up the keys, so it carries the collector's name in place of the session
    // and signature lines.
    if (std::strcmp(action, "SecurityInit") == 0) {
        Append(out, size, n, "DiagAction: SecurityInit\r\nDataCollectorName: %s\r\n", m_sessionName);
    } else {
        Append(out, size, n, "SessionName: %s\r\n", m_sessionName);
        if (signedRequest) {
            char signature[CRSASecurity::kSignatureTextSize] = {};
            // The signature is computed over m_callAuthorization, so the two lines below must be
            // written from the same value.
            if (!Signature(signature)) return -1;
            Append(out, size, n, "CallAuthorization: %s\r\nSignature: %s\r\n", m_callAuthorization, signature);
        }
        Append(out, size, n, "DiagAction: %s\r\n", action);
        if (std::strcmp(action, "Poll") == 0) Append(out, size, n, "ChangeFlag: %u\r\n", unsigned(m_changeFlag));
    }
    Append(out, size, n, "Content-Length: %u\r\nConnection: close\r\nHost: %s\r\n", unsigned(bodyLength), m_hostName);
    if (trailer) Append(out, size, n, "%s", trailer);
    Append(out, size, n, "\r\n");
    // The one overflow check for the first snprintf and every Append above.
    if (n < 0 || std::size_t(n) >= size) return -1;
    return n;
}

int CHttpDiagAppLayer::SendBuffered(CNetBuffer& buffer, const char* action, const char* trailer) {
    // The request buffer is free while the request itself is in buffer 3.
    int n = StartRequest(m_request, sizeof m_request, action, m_securityEnabled != 0, buffer.BodyLength(), trailer);
    if (n < 0) return 0;
    buffer.UseHttpBuffer();
    if (!buffer.UseHttpBuffer(m_request)) return 0;
    return HTTPClientSend(buffer);
}

int CHttpDiagAppLayer::SecurityInit() {
    m_security.DefinePrivateKey();
    char key[400] = {};
    int keyLength = 0;
    if (!m_security.GetPrivateKey(key, keyLength)) return 0;
    int n = StartRequest(m_request, sizeof m_request, "SecurityInit", false, std::strlen(key), nullptr);
    // Checks room for the key and its terminator before strcat appends it as the body.
    if (n < 0 || std::size_t(n) + std::strlen(key) >= sizeof m_request) return 0;
    std::strcat(m_request, key);
    if (!HTTPClientSend(reinterpret_cast<unsigned char*>(m_request), std::strlen(m_request))) return 0;
    if (!ParseHeader(m_header, uint16_t(m_headerLength))) return 0;
    // Taking the answer's key trusts whoever answered on the server's address.
    m_security.DefinePublicKey(ResponseBody());
    m_securityEnabled = m_security.GetSecurityEnabled() ? 1 : 0;
    // With security on, the key exchange alone does not open a session; this makes StartSession
    // send its signed request.
    m_restartNeeded = m_securityEnabled;
    return 1;
}

int CHttpDiagAppLayer::StartSession() {
    // Nothing to do without security, or while the session still stands; both count as success.
    if (!(m_securityEnabled && m_restartNeeded)) return 1;
    int n = StartRequest(m_request, sizeof m_request, "StartSession", true, 0, nullptr);
    if (n < 0 || !HTTPClientSend(reinterpret_cast<unsigned char*>(m_request), std::size_t(n)) ||
        !ParseHeader(m_header, uint16_t(m_headerLength))) {
        EnableRestartSession();
        return 0;
    }
    m_restartNeeded = 0;
    return 1;
}

int CHttpDiagAppLayer::GetConfig() {
    // Only what ParseHeader takes from the answer is used here; the body is not read.
    int n = StartRequest(m_request, sizeof m_request, "GetConfig", m_securityEnabled != 0, 0, nullptr);
    if (n < 0 || !HTTPClientSend(reinterpret_cast<unsigned char*>(m_request), std::size_t(n)) ||
        !ParseHeader(m_header, uint16_t(m_headerLength))) {
        EnableRestartSession();
        return 0;
    }
    return 1;
}

void CHttpDiagAppLayer::EnableRestartSession() {
    if (m_securityEnabled) {
        // A restart begins again from the default authorization, as the one received during the
        // broken session no longer counts. Without security there is no session to restart, so the
        // flag is cleared.
        Copy(m_callAuthorization, m_defaultCallAuthorization);
        m_restartNeeded = 1;
    } else {
        m_restartNeeded = 0;
    }
}

int CHttpDiagAppLayer::GetPollRequest(CNetBuffer& out) {
    std::size_t room = 0;
    if (!out.UseBodyBuffer("<PollRequestDataset>\r\n")) return 0;
    char* at = out.BodyRoom(room);
    if (!at || room < sizeof kDccmps + 1) return 0;
    // The document is read straight into the body buffer, with room held back for the closing text
    // so that it still fits afterwards.
    long n = docstore::FlashRead(docname::kConfig, at, room - sizeof kDccmps - 1);
    if (n < 0) return 0;
    // The document's own declaration cannot stand inside the dataset.
    const char* from = at;
    const char* end = at + n;
    if (n > 5 && std::memcmp(at, "<?xml", 5) == 0) {
        const char* close = static_cast<const char*>(std::memchr(at, '>', std::size_t(n)));
        // A declaration with no closing bracket leaves nothing usable, so the whole document is
        // dropped and the dataset goes out without it.
        from = close ? close + 1 : end;
        while (from < end && (*from == '\r' || *from == '\n')) from++;
    }
    // Source and target overlap in the same buffer, hence memmove. The length is committed only
    // after the trimming, so the declaration's characters never count towards the body.
    std::memmove(at, from, std::size_t(end - from));
    if (!out.BodyCommit(std::size_t(end - from))) return 0;
    return out.UseBodyBuffer(kDccmps);
}

// Returns 0 only when a needed session restart fails. A failed exchange or refused answer returns
// 1 and marks the restart for the next call.
int CHttpDiagAppLayer::Poll() {
    if (m_securityEnabled && m_restartNeeded && !StartSession()) return 0;
    // Kept now because ParseHeader overwrites m_changeFlag with the value in the answer.
    const uint32_t before = m_changeFlag;
    CNetBuffer buffer;
    bool withConfiguration = false;
    int ok = 0;
    char trailer[40];
    std::snprintf(trailer, sizeof trailer, "ScheduleEntries: %u\r\n", unsigned(m_schedule.Count()));
    if (buffer.UseNetBuffer3()) {
        buffer.UseBodyBuffer();
        withConfiguration = m_sendConfiguration && GetPollRequest(buffer);
        if (!withConfiguration) {
            // The configuration may have failed halfway through, so the buffer is set up again and
            // the poll goes out with an empty body.
            buffer.UseNetBuffer3();
            buffer.UseBodyBuffer();
        }
        ok = SendBuffered(buffer, "Poll", trailer);
    } else {
        // Without buffer 3 the poll still runs, without the configuration.
        int n = StartRequest(m_request, sizeof m_request, "Poll", m_securityEnabled != 0, 0, trailer);
        ok = n >= 0 && HTTPClientSend(reinterpret_cast<unsigned char*>(m_request), std::size_t(n));
    }
    buffer.ReleaseNetBuffer3();
    if (!ok) {
        EnableRestartSession();
        return 1;
    }
    // Cleared only after a complete exchange, so a configuration whose sending failed is offered
    // again at the next poll.
    if (withConfiguration) m_sendConfiguration = 0;
    if (!ParseHeader(m_header, uint16_t(m_headerLength))) {
        EnableRestartSession();
        return 1;
    }
    m_pollInterval = uint32_t(CNetParser::PollInterval(m_header, int(kDefaultPollInterval)));
    // An unchanged flag means the present schedule still stands, and the body is then not parsed
    // at all.
    if (m_changeFlag != before) {
        {
            CDiagLock lock;  // shared with the timer
            // Waiting indexes point into the old schedule, so they are dropped under the same lock
            // that clears its entries.
            m_schedule.ClearAllEntries();
            m_dueCount = 0;
        }
        XML_Reset();
        // Runs without the lock, because startElement takes it for each entry it adds. The timer
        // can therefore see the schedule while it is still being filled.
        XML_Parse(mParser, ResponseBody(), int(m_contentLength), 1);
    }
    return 1;
}

void CHttpDiagAppLayer::startElement(const char* name, const char** atts) {
    // One parser serves both key documents and command lists; m_parseMode tells which of them the
    // elements belong to.
    if (m_parseMode == kKey) {
        EndKeyText();
        if (std::strcmp(name, "Modulus") == 0) m_keyText = m_modulusText;
        if (std::strcmp(name, "Exponent") == 0) m_keyText = m_exponentText;
        // Cleared on each opening tag, so a repeated element replaces the earlier text instead of
        // adding to it.
        if (m_keyText) std::memset(m_keyText, 0, kKeyTextSize);
        return;
    }
    if (std::strcmp(name, "RCMDS") == 0) {
        // m_work is filled before the lock is taken, so the timer is held off only while the entry
        // is added. Read commands are passed by pointer and write commands by object, which
        // selects the matching AddEntry.
        CUseDiagRdCmd::Use(m_work, atts);
        CDiagLock lock;  // shared with the timer
        m_schedule.AddEntry(&m_work);
    } else if (std::strcmp(name, "WCMDS") == 0) {
        CUseDiagWrCmd::Use(m_work, atts);
        CDiagLock lock;  // shared with the timer
        m_schedule.AddEntry(m_work);
    }
}

void CHttpDiagAppLayer::endElement(const char*) {
    if (m_parseMode == kKey) EndKeyText();
}

void CHttpDiagAppLayer::charData(const char* s, int len) {
    if (m_parseMode != kKey || !m_keyText) return;
    for (int i = 0; i < len; i++) {
        // A key text may be broken over lines; its characters are kept as one.
        if (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n') continue;
        // The parser may deliver one text in several calls, so m_keyLength carries the position
        // between them. One place is kept for the terminator; once the text is too long, the rest
        // is ignored and EndKeyText wipes it.
        if (m_keyLength + 1 >= kKeyTextSize) {
            m_keyTooLong = true;
            return;
        }
        m_keyText[m_keyLength++] = s[i];
    }
}

void CHttpDiagAppLayer::EndKeyText() {
    // A cut key text would stand for another key: none is kept instead.
    if (m_keyText && m_keyTooLong) std::memset(m_keyText, 0, kKeyTextSize);
    // Also called with no text open, when it simply resets the state for the next element or
    // parse.
    m_keyText = nullptr;
    m_keyLength = 0;
    m_keyTooLong = false;
}

int CHttpDiagAppLayer::ReadRSAKey(const char* xml) {
    std::memset(m_modulusText, 0, sizeof m_modulusText);
    std::memset(m_exponentText, 0, sizeof m_exponentText);
    if (!xml) return 0;
    m_parseMode = kKey;
    EndKeyText();
    XML_Reset();
    XML_Parse(mParser, xml, int(std::strlen(xml)), 1);
    // A document that broke off inside a text keeps none of it.
    if (m_keyText) std::memset(m_keyText, 0, kKeyTextSize);
    EndKeyText();
    // The mode must go back to commands, or the next poll answer would be read as a key document
    // and its commands ignored.
    m_parseMode = kCommands;
    return m_modulusText[0] && m_exponentText[0] ? 1 : 0;
}

int CHttpDiagAppLayer::GetRSAData(unsigned char* out, unsigned long* length) {
    if (!out || !length) return 0;
    // On entry *length is the room in out; on return it is the text's length without the
    // terminator, or 0 on failure.
    const unsigned long room = *length;
    *length = 0;
    char* text = reinterpret_cast<char*>(out);
    int n = std::snprintf(text, room, "<RSAKeyValue><Modulus>%s</Modulus><Exponent>%s</Exponent></RSAKeyValue>",
                          m_modulusText, m_exponentText);
    if (n < 0 || static_cast<unsigned long>(n) >= room) {
        if (room) text[0] = 0;
        return 0;
    }
    *length = static_cast<unsigned long>(n);
    return 1;
}

int CHttpDiagAppLayer::GetWriteCmdAckRequest(CNetBuffer& out, bool& empty) {
    // Stays true until a line is written, so the caller can tell a body with no acknowledgements
    // from a real one and send nothing.
    empty = true;
    if (!out.UseBodyBuffer("<WriteCmdAck>\r\n")) return 0;
    int ok = 1;
    for (unsigned short i = 0; i < m_schedule.Count() && ok; i++) {
        CDiagScheduleEntry e;
        {
            // The lock covers only the copy of one entry; the display status and the text are
            // worked out on that copy while the timer may run.
            CDiagLock lock;  // shared with the timer
            m_schedule.GetEntry(e, i);
        }
        if (e.free || e.read || e.table != 16) continue;
        int status = 0;
        if (!g_DiagDB.SetDisplayStatus(e, status)) continue;
        char line[80];
        std::snprintf(line, sizeof line, "<WCMDACK wcid=\"%u\" rc=\"%d\"/>\r\n", unsigned(e.commandId), status);
        ok = out.UseBodyBuffer(line);
        empty = false;
    }
    {
        CDiagLock lock;  // shared with the timer
        m_schedule.ClearAllEntries(false);
    }
    return ok && out.UseBodyBuffer("</WriteCmdAck>");
}

int CHttpDiagAppLayer::WriteCmdAck() {
    // With a restart pending nothing is sent or built, so the write entries stay in the schedule
    // for a later pass.
    if (m_securityEnabled && m_restartNeeded) return 1;
    CNetBuffer buffer;
    if (!buffer.UseNetBuffer3()) return 0;
    buffer.UseBodyBuffer();
    bool empty = true;
    // Having nothing to acknowledge returns 0 as well, without an exchange and without marking a
    // restart.
    if (!GetWriteCmdAckRequest(buffer, empty) || empty) return 0;
    if (!SendBuffered(buffer, "WriteCmdAck", nullptr) || !ParseHeader(m_header, uint16_t(m_headerLength))) {
        EnableRestartSession();
        return 0;
    }
    return 1;
}

int CHttpDiagAppLayer::UploadData(unsigned short* due, unsigned short count) {
    if (m_securityEnabled && m_restartNeeded && !StartSession()) return 0;
    CNetBuffer buffer;
    if (!buffer.UseNetBuffer3()) return 0;
    buffer.UseBodyBuffer();
    if (!GetUploadRequest(buffer, due, count)) return 0;
    char trailer[40];
    // The number announced is that of the due indexes, which can exceed the values in the body,
    // since entries that read nothing are left out.
    std::snprintf(trailer, sizeof trailer, "ScheduleEntries: %u\r\n", unsigned(count));
    if (!SendBuffered(buffer, "UploadData", trailer) || !ParseHeader(m_header, uint16_t(m_headerLength))) {
        EnableRestartSession();
        return 0;
    }
    return 1;
}

int CHttpDiagAppLayer::Ping(const char* text) {
    int n = std::snprintf(m_request, sizeof m_request,
                          "POST %s HTTP/1.1\r\nDiagAction: Ping\r\nText: %s\r\nContent-Length: %d\r\nHost: %s\r\n\r\n",
                          m_url, text ? text : "", 0, m_hostName);
    if (n < 0 || std::size_t(n) >= sizeof m_request) return 0;
    return HTTPClientSend(reinterpret_cast<unsigned char*>(m_request), std::size_t(n));
}

// ---- the upload tree ----

namespace {

// The nested elements of the tree, opened only when a value goes inside.
class Tree {
public:
    explicit Tree(CNetBuffer& out) : m_out(out) {}
    void Push(const char* open, const char* close) {
        // The deepest nesting is FACE, DD, AV3O, MLC, SCO, MOD, which fills all six levels. The
        // depth is not checked here, so another nested element needs a larger array.
        Level& l = m_levels[m_depth++];
        // The opening tag is copied because callers reuse one buffer for all their tags. The
        // closing tag is kept as a pointer, so it must be a literal or otherwise outlive the
        // level.
        std::snprintf(l.open, sizeof l.open, "%s", open);
        l.close = close;
        l.opened = false;
    }
    // Opens what is still closed above a value; false when it no longer fits.
    bool Enter() {
        // Goes from the outermost level inwards, so parents are written before their children.
        for (int i = 0; i < m_depth; i++)
            if (!m_levels[i].opened) {
                if (!m_out.UseBodyBuffer(m_levels[i].open)) return false;
                m_levels[i].opened = true;
            }
        return true;
    }
    bool Pop() {
        Level& l = m_levels[--m_depth];
        // An element that was never opened leaves no trace in the output. The level is removed
        // either way, so each Push needs its Pop.
        return !l.opened || m_out.UseBodyBuffer(l.close);
    }

private:
    struct Level {
        char open[40];
        const char* close;
        bool opened;
    };
    CNetBuffer& m_out;
    Level m_levels[6] = {};
    int m_depth = 0;
};

}  // namespace

int CHttpDiagAppLayer::AddXmlValues(CNetBuffer& out, const CDiagScheduleEntry& e, unsigned short node,
                                    unsigned short element) {
    // A value that reads nothing counts as success; 0 means only that the line did not fit.
    return !ValueLine(e, node, element, m_line) || out.UseBodyBuffer(m_line);
}

bool CHttpDiagAppLayer::ValueLine(const CDiagScheduleEntry& e, unsigned short node, unsigned short element,
                                  char* line) {
    // Refuses unknown forms before the database is read. A form added here also needs a case in
    // the switch below, or it is written as text.
    switch (e.form) {
        case 8:
        case 9:
        case 49:
        case 10:
        case 50:
        case 12:
        case 48:
        case 51:
        case 16:
        case 32: break;
        default: return false;
    }
    // A read that copied nothing answers 0 and is not uploaded.
    unsigned char b[kValueSize] = {};
    unsigned char status = 0;
    if (!g_DiagDB.GetDataBaseValue(node, element, e.table, e.type, e.value, e.form, &status, b, sizeof b - 1))
        return false;
    char cv[kValueTextSize];
    switch (e.form) {
        case 8: {
            // Two big-endian words, the high one first: bytes 00 00 00 01 00 00 00 02 give
            // 4294967298.
            uint64_t v = (uint64_t(bo::get_be32(b)) << 32) | bo::get_be32(b, 4);
            std::snprintf(cv, sizeof cv, "%" PRIu64, v);
            break;
        }
        case 9:
        case 49: std::snprintf(cv, sizeof cv, "%u", unsigned(b[0])); break;
        case 10: std::snprintf(cv, sizeof cv, "%u", unsigned(bo::get_be16(b))); break;
        // The cast brings in the sign: bytes FF FE print as -2 here and as 65534 under form 10.
        case 50: std::snprintf(cv, sizeof cv, "%d", int(int16_t(bo::get_be16(b)))); break;
        case 12:
        case 48: std::snprintf(cv, sizeof cv, "%" PRIu32, bo::get_be32(b)); break;
        case 51: std::snprintf(cv, sizeof cv, "%" PRId32, int32_t(bo::get_be32(b))); break;
        case 16: {
            // The four bytes are the float's bit pattern, high byte first: 42 48 00 00 prints as
            // 50.000000.
            uint32_t bits = bo::get_be32(b);
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            std::snprintf(cv, sizeof cv, "%f", double(f));
            break;
        }
        default: {
            // Guarantees an end to the text before Escape walks it, whatever the read has filled
            // in.
            b[kValueSize - 1] = 0;
            Escape(reinterpret_cast<const char*>(b), cv, sizeof cv);
            break;
        }
    }
    std::snprintf(line, kValueLineSize, "<CLID val=\"%u\" cv=\"%s\" rc=\"%u\"/>\r\n", unsigned(e.commandId), cv,
                  unsigned(status));
    return true;
}
int CHttpDiagAppLayer::GetUploadRequest(CNetBuffer& out, unsigned short* due, unsigned short count) {
    if (!AddXmlPrefix(out, "<UploadDataset>\r\n")) return 0;
    // The entries are read one at a time: the thread's stack holds one.
    auto entry = [&](unsigned short i, CDiagScheduleEntry& e) {
        CDiagLock lock;  // shared with the timer
        // Also false for a free entry or a write command, so such indexes are passed over in both
        // loops that use this.
        return m_schedule.GetEntry(e, due[i]) && !e.free && e.read;
    };
    // Settled in advance so that the MLC and module loops are entered only when some due entry
    // needs them.
    bool mlcDue = false, modDue = false;
    for (unsigned short i = 0; i < count; i++) {
        CDiagScheduleEntry e;
        if (!entry(i, e)) continue;
        mlcDue = mlcDue || e.table == 1;
        modDue = modDue || e.table == 2;
    }
    Tree tree(out);
    // Writes one line for each due entry of the given table that yields a value at this place in
    // the tree; false means only that the buffer is full.
    auto values = [&](unsigned char table, unsigned short node, unsigned short element) {
        for (unsigned short i = 0; i < count; i++) {
            CDiagScheduleEntry e;
            if (!entry(i, e) || e.table != table) continue;
            // A value that reads nothing opens nothing.
            if (!ValueLine(e, node, element, m_line)) continue;
            if (!tree.Enter() || !out.UseBodyBuffer(m_line)) return false;
        }
        return true;
    };
    tree.Push("<VQ>\r\n", "</VQ>\r\n");
    if (!values(16, 0, 0) || !tree.Pop()) return 0;
    int faces = 0;
    // One more than the highest face number in use. With faces 0 and 2 there are three passes, and
    // the middle one opens nothing and so writes nothing.
    for (int d = 0; d < g_DiagDB.GetDDCount(); d++) faces = std::max(faces, int(g_DiagDB.GetDD(d)->address[1]) + 1);
    char tag[40];
    for (int f = 0; f < faces; f++) {
        std::snprintf(tag, sizeof tag, "<FACE id=\"%c\">\r\n", char('A' + f));
        tree.Push(tag, "</FACE>\r\n");
        for (int d = 0; d < g_DiagDB.GetDDCount(); d++) {
            const CDiagDatabase::DD* dd = g_DiagDB.GetDD(d);
            if (dd->address[1] != f) continue;
            const unsigned short ddi = uint16_t(d);
            // Address parts 1, 0, 2 give the number "0102".
            std::snprintf(tag, sizeof tag, "<DD num=\"0%d%d%d\">\r\n", dd->address[0], dd->address[1], dd->address[2]);
            tree.Push(tag, "</DD>\r\n");
            if (!values(0, ddi, 0)) return 0;
            if (mlcDue || modDue) {
                const unsigned short wide = g_DiagDB.GetMLCsWide(ddi), high = g_DiagDB.GetMLCsHigh(ddi);
                for (unsigned short r = 0; r < high; r++) {
                    std::snprintf(tag, sizeof tag, "<AV3O num=\"%d\">\r\n", r);
                    tree.Push(tag, "</AV3O>\r\n");
                    for (unsigned short c = 0; c < wide; c++) {
                        std::snprintf(tag, sizeof tag, "<MLC num=\"%d\">\r\n", c);
                        tree.Push(tag, "</MLC>\r\n");
                        // MLCs are numbered row by row: with 4 across, row 1 and column 2 give
                        // element 6.
                        if (!values(1, ddi, uint16_t(r * wide + c))) return 0;
                        if (modDue) {
                            for (unsigned short i = 0; i < g_DiagDB.GetNumSCOutputs(ddi, r); i++) {
                                std::snprintf(tag, sizeof tag, "<SCO num=\"%d\">\r\n", i);
                                tree.Push(tag, "</SCO>\r\n");
                                for (unsigned short j = 0; j < g_DiagDB.GetNumSCMods(ddi, c); j++) {
                                    std::snprintf(tag, sizeof tag, "<MOD num=\"%d\">\r\n", j);
                                    tree.Push(tag, "</MOD>\r\n");
                                    // A module is looked up by its device address, worked out from
                                    // its place in the tree, and not by the running number in its
                                    // tag.
                                    if (!values(2, ddi, g_DiagDB.GetModDevAddrFromArvnk(ddi, r, c, i, j)) ||
                                        !tree.Pop())
                                        return 0;
                                }
                                if (!tree.Pop()) return 0;
                            }
                        }
                        if (!tree.Pop()) return 0;
                    }
                    if (!tree.Pop()) return 0;
                }
            }
            if (!tree.Pop()) return 0;
        }
        if (!tree.Pop()) return 0;
    }
    return AddXmlSuffix(out, "</UploadDataset>");
}

// ---- the exchange ----

int CHttpDiagAppLayer::HTTPClientSend(const unsigned char* text, unsigned long length) {
    // No exchange before the set-up has made the TCP client.
    if (!m_clientConfigured) return 0;
    // One exchange at a time, because the receive buffers and m_client are shared by all requests.
    if (tx_mutex_get(&m_mutex, kMutexWait) != TX_SUCCESS) return 0;
    ResetReceive();
    tcp_client_send_data(&m_client, text, length);
    // What arrived is all there is of the body.
    if (!m_complete) m_contentLength = m_bodyCount;
    // Taken before the mutex is given back, as the next exchange resets it.
    bool complete = m_complete;
    tx_mutex_put(&m_mutex);
    return complete ? 1 : 0;
}

int CHttpDiagAppLayer::HTTPClientSend(CNetBuffer& buffer) {
    if (!m_clientConfigured) return 0;
    if (tx_mutex_get(&m_mutex, kMutexWait) != TX_SUCCESS) return 0;
    ResetReceive();
    // Header and body go out from the caller's buffer without being joined. The pointers are
    // cleared afterwards because that buffer may be released as soon as this returns.
    m_client.header = reinterpret_cast<const UCHAR*>(buffer.Header());
    m_client.header_length = ULONG(buffer.HeaderLength());
    m_client.body = reinterpret_cast<const UCHAR*>(buffer.Body());
    m_client.body_length = ULONG(buffer.BodyLength());
    tcp_client_uses_http(&m_client);
    m_client.header = m_client.body = nullptr;
    m_client.header_length = m_client.body_length = 0;
    if (!m_complete) m_contentLength = m_bodyCount;
    bool complete = m_complete;
    tx_mutex_put(&m_mutex);
    return complete ? 1 : 0;
}

void CHttpDiagAppLayer::ResetReceive() {
    std::memset(m_header, 0, sizeof m_header);
    // Zeroing the buffer also leaves a body that breaks off early properly terminated.
    std::memset(m_body, 0, sizeof m_body);
    m_contentLength = m_headerLength = 0;
    m_headerSeen = m_complete = false;
    m_headerFill = m_bodyCount = 0;
}

void CHttpDiagAppLayer::ProcessData(UCHAR* data, ULONG length, UINT* done) {
    if (pAppLayer) pAppLayer->Process(data, unsigned(length), done);
}

int CHttpDiagAppLayer::IsValidHeader(const char* data, unsigned long length) {
    // Character 9 is the first digit of the status code, the "2" in "HTTP/1.0 200". Codes of the
    // 1xx and 2xx groups are accepted.
    if (length < 12 || (data[9] != '1' && data[9] != '2')) return 0;
    const char* end = nullptr;
    for (unsigned long i = 0; i + 3 < length && !end; i++)
        if (std::memcmp(data + i, "\r\n\r\n", 4) == 0) end = data + i;
    if (!end) return 0;
    // Includes the four characters of the empty line: found at 100, the header is 104 long and the
    // body starts there.
    m_headerLength = uint32_t(end - data) + 4;
    m_contentLength = 0;
    for (const char* p = data; p + 15 < end; p++) {
        if (std::memcmp(p, "Content-Length:", 15) != 0) continue;
        p += 15;
        while (p < end && *p == ' ') p++;
        // Counted in 64 bits and stopped above the 32-bit range, so 4294967297 becomes the largest
        // 32-bit value instead of wrapping to 1, and Process then refuses it for its size.
        uint64_t v = 0;
        while (p < end && *p >= '0' && *p <= '9' && v <= 0xFFFFFFFFu) v = v * 10 + uint64_t(*p++ - '0');
        m_contentLength = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
        break;
    }
    return 1;
}

void CHttpDiagAppLayer::Process(unsigned char* data, unsigned int length, unsigned int* done) {
    *done = 1;
    if (!m_headerSeen) {
        // The header may come in pieces: gathered up to its empty line.
        std::size_t take = std::min<std::size_t>(length, kHeaderSize - m_headerFill);
        // How much of the header earlier pieces had brought, needed below to find where the body
        // starts in this piece.
        const uint32_t before = m_headerFill;
        std::memcpy(m_header + m_headerFill, data, take);
        m_headerFill += uint32_t(take);
        m_header[m_headerFill] = 0;
        if (!IsValidHeader(m_header, m_headerFill)) {
            m_headerLength = m_contentLength = 0;
            // An empty line that is already there means the header is complete but refused, so
            // waiting for more would not help.
            bool whole = std::strstr(m_header, "\r\n\r\n") != nullptr;
            // More of the header may follow, unless the buffer is full or
            // the status line already refuses it.
            if (!whole && m_headerFill < kHeaderSize &&
                !(m_headerFill >= 10 && m_header[9] != '1' && m_header[9] != '2'))
                *done = 0;
            return;
        }
        if (m_contentLength > kBodySize) {
            // Refused whole: more than the body buffer holds.
            m_headerLength = m_contentLength = 0;
            m_header[0] = 0;
            return;
        }
        m_headerSeen = true;
        // Cuts off any body characters that arrived in the same piece, so ParseHeader sees header
        // lines only.
        m_header[m_headerLength] = 0;
        tx_semaphore_put(&m_client.transmit_semaphore);
        // The part of this piece that still belonged to the header. With 200 gathered before and a
        // header of 260, a piece of 100 gives 60 to the header and 40 to the body.
        const uint32_t used = m_headerLength - before;
        data += used;
        length -= used;
    }
    // Characters beyond the announced length are dropped. A length of 0 takes nothing and
    // completes at once.
    std::size_t take = std::min<std::size_t>(length, m_contentLength - m_bodyCount);
    std::memcpy(m_body + m_bodyCount, data, take);
    m_bodyCount += uint32_t(take);
    if (m_bodyCount >= m_contentLength) {
        m_complete = true;
        m_bodyCount = 0;
        m_body[m_contentLength] = 0;
        return;
    }
    *done = 0;
}

int CHttpDiagAppLayer::ParseHeader(char* header, unsigned short length) {
    if (!header || !length || !header[0]) return 0;
    const char* end = header + std::min<std::size_t>(length, std::strlen(header));
    // The authorization and the change flag are held in locals until the signature check below has
    // passed, so a refused answer changes neither.
    char callAuthorization[kTextSize] = {};
    char signature[CRSASecurity::kSignatureTextSize] = {};
    bool haveCallAuthorization = false, haveSignature = false, haveChangeFlag = false;
    uint32_t changeFlag = 0;
    for (const char* line = header; line < end;) {
        const char* eol = line;
        while (eol < end && *eol != '\r' && *eol != '\n') eol++;
        if (StartsWith(line, eol, "SymmetricKey")) {
            LineValue(line, eol, m_symmetricKey, sizeof m_symmetricKey);
        } else if (StartsWith(line, eol, "SymmetricIV")) {
            LineValue(line, eol, m_symmetricIV, sizeof m_symmetricIV);
        } else if (StartsWith(line, eol, "CallAuthorization")) {
            haveCallAuthorization = LineValue(line, eol, callAuthorization, sizeof callAuthorization);
        } else if (StartsWith(line, eol, "Signature")) {
            haveSignature = LineValue(line, eol, signature, sizeof signature);
        } else if (StartsWith(line, eol, "ChangeFlag") && eol - line > 12) {
            char number[16] = {};
            std::size_t n = std::min<std::size_t>(std::size_t(eol - line - 12), sizeof number - 1);
            std::memcpy(number, line + 12, n);
            // The number starts at character 12, after the colon and one blank, and is copied out
            // first because the line itself has no terminator.
            changeFlag = uint32_t(std::strtoul(number, nullptr, 10));
            haveChangeFlag = true;
        }
        line = eol;
        while (line < end && (*line == '\r' || *line == '\n')) line++;
    }
    int ok = 1;
    if (haveSignature) {
        // Checked against the authorization sent in the same answer or, if there was none, the
        // current one. A signature that is present must hold even while security is off.
        ok = VerifySignature(haveCallAuthorization ? callAuthorization : m_callAuthorization, signature);
    } else if (m_securityEnabled) {
        // While security is on, only signed answers count.
        ok = 0;
    }
    if (!ok) return 0;
    // From here on the next request carries and signs this new authorization.
    if (haveCallAuthorization) Copy(m_callAuthorization, callAuthorization);
    if (haveChangeFlag) m_changeFlag = changeFlag;
    return 1;
}

int CHttpDiagAppLayer::VerifySignature(const char* value, const char* signature) {
    // Anything but exactly 1 counts as not confirmed, error results included.
    return m_security.ConfirmSignature(value, signature) == 1 ? 1 : 0;
}
