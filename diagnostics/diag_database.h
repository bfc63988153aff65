// The display drivers' diagnostics records; only the evaluation switch so far.
#pragma once

#include <cstdint>

class CDiagDatabase {
public:
    virtual ~CDiagDatabase() = default;
    void SetEvaluationEnabled(bool on) { m_evaluationEnabled = on ? 1 : 0; }
    bool EvaluationEnabled() const { return m_evaluationEnabled != 0; }

private:
    uint8_t m_evaluationEnabled = 1;
};
