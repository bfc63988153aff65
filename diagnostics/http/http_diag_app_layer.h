// The HTTP diagnostics client: keeps a session with a remote data collector
// over HTTP/1.0 (introduces the sign with its RSA public key, opens a signed
// session, polls for read and write commands, uploads the values the read
// commands ask for on their schedule and acknowledges the writes). Its
// settings come from CONFIG.XML; the image never calls Initialize, so the
// client's thread and timer exist only where a test starts them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "diagnostics/http/net_buffer.h"
#include "diagnostics/http/net_parser.h"
#include "diagnostics/http/tcp_client.h"
#include "diagnostics/security/diag_schedule.h"
#include "diagnostics/security/rsa_security.h"
#include "nx_api.h"
#include "tx_api.h"
#include "xml/expat.h"

class CHttpDiagAppLayer : public CExpat {
public:
    static constexpr std::size_t kTextSize = 100, kKeyTextSize = 200;
    static constexpr std::size_t kHeaderSize = 1000, kBodySize = 10000, kRequestSize = 5000;
    static constexpr std::size_t kStackSize = 20480;
    static constexpr ULONG kPollDue = 1, kUploadDue = 2;
    static constexpr uint32_t kDefaultPollInterval = 30;
    static constexpr const char* kFactoryCallAuthorization = "kT7pWq2LmZ8vRb4XyN1sHd6JcF0=";
    // Resolves a host name within wait ticks; 0 when resolved.
    typedef UINT (*NameLookUp)(const char* name, ULONG* address, ULONG wait);

    CHttpDiagAppLayer();
    // A copy holds the settings, not the session.
    CHttpDiagAppLayer(const CHttpDiagAppLayer& other);
    CHttpDiagAppLayer& operator=(const CHttpDiagAppLayer& other);
    ~CHttpDiagAppLayer() override;

    // ---- settings ----
    void SetGUID(const char* text) { Copy(m_guid, text); }
    void SetServerURL(const char* text) { Copy(m_url, text); }
    const char* GetGUID() const { return m_guid; }
    const char* GetServerURL() const { return m_url; }
    void SetEnabled(bool on) { m_enabled = on ? 1 : 0; }
    bool IsEnabled() const { return m_enabled != 0; }
    void SetMemArea(unsigned char* area) { m_memArea = area; }
    // The call authorization a session starts with (factory value above).
    void SetDefaultCallAuthorization(const char* text);
    void SetNameLookUp(NameLookUp f) { m_lookUp = f; }

    // Creates the mutex, and with the client enabled its thread, event flags
    // and timer; a poll is due at once. 1, or 0 at the first failure.
    int Initialize(NX_PACKET_POOL* pool, NX_IP* ip);

    // ---- requests: non-zero on success ----
    int SecurityInit();
    int StartSession();
    int GetConfig();
    int Poll();
    int WriteCmdAck();
    int UploadData(unsigned short* due, unsigned short count);
    int Ping(const char* text);

    // One exchange; non-zero when a whole response arrived.
    int HTTPClientSend(const unsigned char* text, unsigned long length);
    int HTTPClientSend(CNetBuffer& buffer);
    // The TCP client's receive callback: one received packet.
    void Process(unsigned char* data, unsigned int length, unsigned int* done);
    // A new exchange's receive state (HTTPClientSend starts each with it).
    void ResetReceive();
    bool ResponseComplete() const { return m_complete; }
    const char* ResponseHeader() const { return m_header; }
    static void ProcessData(UCHAR* data, ULONG length, UINT* done);

    // 1 when the response header is acceptable (see the source).
    int ParseHeader(char* header, unsigned short length);
    // The content length and header length of a response's first part, or
    // 0 when it is not a 1xx/2xx response with a whole header.
    int IsValidHeader(const char* data, unsigned long length);
    // The server's IPv4 address from the URL; 0 when unknown or not loopback.
    ULONG GetServerAddress();
    void EnableRestartSession();
    int VerifySignature(const char* value, const char* signature);

    // ---- bodies ----
    int GetPollRequest(CNetBuffer& out);
    int GetUploadRequest(CNetBuffer& out, unsigned short* due, unsigned short count);
    int GetWriteCmdAckRequest(CNetBuffer& out, bool& empty);
    int AddXmlPrefix(CNetBuffer& out, const char* text) { return out.UseBodyBuffer(text); }
    int AddXmlSuffix(CNetBuffer& out, const char* text) { return out.UseBodyBuffer(text); }
    int AddXmlValues(CNetBuffer& out, const CDiagScheduleEntry& e, unsigned short node, unsigned short element);
    // The public key of modulus and exponent texts below as an RSA key
    // element, the form the key holder publishes the sign's own in. *length
    // is out's room on entry and the characters written (not counting the
    // terminator) on return; 0, with nothing written, when it does not fit.
    // Nothing in the image asks for it.
    int GetRSAData(unsigned char* out, unsigned long* length);
    // Reads an RSA key element's Modulus and Exponent texts into the texts
    // GetRSAData writes (other elements are passed over), then returns the
    // handlers to the command list. A text without its place (empty, or not
    // shorter than kKeyTextSize) leaves its field empty; 1 when both were
    // kept. Nothing in the image reads a key this way.
    int ReadRSAKey(const char* xml);
    const char* ModulusText() const { return m_modulusText; }
    const char* ExponentText() const { return m_exponentText; }
    // Nothing: a fixed signature would vouch for nothing.
    const char* GetDigitalSignature(const char*) { return nullptr; }

    // The command list of a Poll response.
    void startElement(const char* name, const char** atts) override;
    void endElement(const char*) override;
    void charData(const char* s, int len) override;

    // ---- the thread and the timer ----
    void Task();
    void TimerTask();
    static void DiagHttpThreadProc(ULONG input);
    static void DiagTimerProc(ULONG input);

    // For tests and the console.
    CDiagScheduleMngr& Schedule() { return m_schedule; }
    CRSASecurity& Security() { return m_security; }
    bool SecurityEnabled() const { return m_securityEnabled != 0; }
    bool RestartNeeded() const { return m_restartNeeded != 0; }
    bool SessionStarted() const { return m_sessionStarted != 0; }
    uint32_t PollIntervalSeconds() const { return m_pollInterval; }
    uint32_t ChangeFlag() const { return m_changeFlag; }
    const char* CallAuthorization() const { return m_callAuthorization; }
    const char* ResponseBody() const { return reinterpret_cast<const char*>(m_body); }
    uint32_t ContentLength() const { return m_contentLength; }

private:
    static void Copy(char* field, const char* text) {
        std::memset(field, 0, kTextSize);
        if (text) std::memcpy(field, text, strnlen(text, kTextSize - 1));
    }
    // The request's header lines up to and including PrivateIP.
    int StartRequest(char* out, std::size_t size, const char* action, bool signedRequest, std::size_t bodyLength,
                     const char* trailer);
    int SendBuffered(CNetBuffer& buffer, const char* action, const char* trailer);
    bool Signature(char* out);
    static constexpr std::size_t kValueSize = 128, kValueTextSize = 6 * kValueSize,
                                 kValueLineSize = kValueTextSize + 80;
    // The upload line of a due command's value; false when the read gave
    // nothing.
    bool ValueLine(const CDiagScheduleEntry& e, unsigned short node, unsigned short element, char* line);
    void SessionSetUp();
    // Ends the key text being gathered.
    void EndKeyText();
    void TakeDue(unsigned short* due, unsigned short& count);

    char m_guid[kTextSize] = {};
    char m_url[kTextSize] = {};
    uint8_t m_enabled = 0;

    TX_EVENT_FLAGS_GROUP m_events{};
    // A public key's base64 texts; the handlers' key mode fills them.
    char m_modulusText[kKeyTextSize] = {};
    char m_exponentText[kKeyTextSize] = {};
    enum : uint8_t { kCommands = 0, kKey = 1 };
    uint8_t m_parseMode = kCommands;
    // The key text being gathered (0 none), its length, and whether it
    // outgrew its field.
    char* m_keyText = nullptr;
    std::size_t m_keyLength = 0;
    bool m_keyTooLong = false;
    CDiagScheduleMngr m_schedule;
    CRSASecurity m_security;
    char m_sessionName[50] = "Z6Session";
    char m_defaultCallAuthorization[kTextSize] = {};
    char m_callAuthorization[kTextSize] = {};
    char m_symmetricKey[kTextSize] = {};
    char m_symmetricIV[kTextSize] = {};
    char m_hostName[80] = {};
    uint8_t m_sendConfiguration = 1;
    ULONG m_serverAddress = 0;
    uint32_t m_changeFlag = 0;
    TX_THREAD m_thread{};
    uint32_t m_pollInterval = kDefaultPollInterval;
    unsigned char* m_memArea = nullptr;
    char m_request[kRequestSize] = {};
    unsigned char m_body[kBodySize + 1] = {};
    char m_header[kHeaderSize + 1] = {};
    uint32_t m_contentLength = 0, m_headerLength = 0;
    CDiagScheduleEntry m_work;
    NX_PACKET_POOL* m_pool = nullptr;
    NX_IP* m_ip = nullptr;
    TX_TIMER m_timer{};
    TX_MUTEX m_mutex{};
    unsigned short m_due[CDiagScheduleMngr::kEntries] = {};
    unsigned short m_dueCount = 0;
    // The timer's step and the thread's copy of the due list, kept here
    // rather than on the stacks.
    unsigned short m_timerDue[CDiagScheduleMngr::kEntries] = {};
    unsigned short m_taken[CDiagScheduleMngr::kEntries] = {};
    char m_line[kValueLineSize] = {};
    uint8_t m_securityEnabled = 0, m_restartNeeded = 0;
    NameLookUp m_lookUp = nullptr;
    TCP_CLIENT m_client{};

    // The exchange's receive state.
    bool m_headerSeen = false;
    bool m_complete = false;
    uint32_t m_headerFill = 0;  // header bytes gathered before the empty line
    uint32_t m_bodyCount = 0;
    // The thread's state.
    uint32_t m_attempts = 0;
    uint8_t m_sessionStarted = 0, m_clientConfigured = 0;
    uint32_t m_pollCounter = 0;
};

// The image's one client, which the diagnostics own: CONFIG.XML's tables
// read and write its settings, the network set-up gives it its name look-up
// and starts it through http_diag_network_up below. Built on first use
// (CONFIG.XML's read at start-up, else InitNX), like SystemDiagnostics(), so
// it has no place in platform/globals.cpp's order: its constructor touches
// neither the kernel nor the monitor, and in the image the kernel has
// stopped every thread before it is destroyed at exit.
CHttpDiagAppLayer& HttpDiagClient();

// The instance the TCP client's callback reaches.
extern CHttpDiagAppLayer* pAppLayer;

// Called once the network is up. The image's does nothing (the client is
// never started); a test image links one that starts it.
void http_diag_network_up(CHttpDiagAppLayer& client, NX_PACKET_POOL* pool, NX_IP* ip);
