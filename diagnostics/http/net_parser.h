// Text helpers of the HTTP diagnostics client: the host of a URL, whether it
// needs a name lookup, key matching and numbers of response header lines.
#pragma once

class CNetParser {
public:
    virtual ~CNetParser() = default;

    // The text after "://" (or from the start) up to the next '/' or ':';
    // 0 when it does not fit max with its terminator.
    static int HttpAddressInURI(const char* uri, char* host, int max);
    // 1 when the host holds anything but digits and dots.
    static int UseDNS(const char* host);
    // Whether key's characters after its first match text from position
    // on; position then moves past them.
    static bool Compare(const char* text, int& position, const char* key, int length);
    // The number after the first "PollInterval:"; dflt when absent or 0.
    static int PollInterval(const char* header, int dflt);
    static bool CFGProcessed(const char* header, bool dflt);
};
