// The display drivers' diagnostics records; only the evaluation switch so far.
#pragma once

#include <cstdint>

class CDiagDatabase {
public:
    virtual ~CDiagDatabase() = default;
    void SetEvaluationEnabled(bool on) { m_evaluationEnabled = on ? 1 : 0; }
    bool EvaluationEnabled() const { return m_evaluationEnabled != 0; }
    // Builds the display drivers' records from the layout block.
    int CreateDatabase(const unsigned char* /*signBlock*/, uint16_t /*moduleColumns*/, uint16_t /*moduleRows*/) {
        return 1;
    }
    void SetDisplayLinkFlag(uint8_t v) { m_displayLink = v; }
    uint8_t DisplayLinkFlag() const { return m_displayLink; }

    static constexpr int kMaxDDs = 64;
    struct DD {
        uint8_t address[3] = {};  // address, face, sign
        uint8_t answered = 0;
        uint8_t allRead = 0;
    };
    // Appends a display driver's record; 0 when the table is full.
    int AddDD(const DD& dd) {
        if (m_ddCount >= kMaxDDs) return 0;
        m_dds[m_ddCount++] = dd;
        return 1;
    }
    int GetDDCount() const { return m_ddCount; }
    const DD* GetDD(int i) const { return i >= 0 && i < m_ddCount ? &m_dds[i] : nullptr; }
    // The three address bytes of a DD; 0 (outputs untouched) beyond the table.
    int GetDDAddress(unsigned short dd, unsigned char* a, unsigned char* b, unsigned char* c) const {
        const DD* d = GetDD(dd);
        if (!d) return 0;
        *a = d->address[0];
        *b = d->address[1];
        *c = d->address[2];
        return 1;
    }
    // DDs that have not answered.
    int GetCommErr() const {
        int n = 0;
        for (int i = 0; i < m_ddCount; i++) n += m_dds[i].answered == 0;
        return n;
    }
    void ClearDDs() { m_ddCount = 0; }

private:
    uint8_t m_evaluationEnabled = 1;
    DD m_dds[kMaxDDs];
    int m_ddCount = 0;
    uint8_t m_displayLink = 0;
};
