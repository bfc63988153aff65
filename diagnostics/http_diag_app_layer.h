// The HTTP diagnostics client's settings: collector identity, server URL and
// the enabled flag.
#pragma once

#include <cstdint>
#include <cstring>

class CHttpDiagAppLayer {
public:
    static constexpr std::size_t kTextSize = 100;
    virtual ~CHttpDiagAppLayer() = default;

    void SetGUID(const char* text) { Copy(m_guid, text); }
    void SetServerURL(const char* text) { Copy(m_url, text); }
    const char* GetGUID() const { return m_guid; }
    const char* GetServerURL() const { return m_url; }
    void SetEnabled(bool on) { m_enabled = on ? 1 : 0; }
    bool IsEnabled() const { return m_enabled != 0; }

private:
    // Clears the field and copies the text, cut to the field.
    static void Copy(char* field, const char* text) {
        std::memset(field, 0, kTextSize);
        if (text) std::strncpy(field, text, kTextSize - 1);
    }
    char m_guid[kTextSize] = {};
    char m_url[kTextSize] = {};
    uint8_t m_enabled = 0;
};
