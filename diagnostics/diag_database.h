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

private:
    uint8_t m_evaluationEnabled = 1;
    uint8_t m_displayLink = 0;
};
