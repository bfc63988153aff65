// The module diagnostics node: power-supply (kind 0) and pixel (kind 1)
// readings of the display. It learns each kind's normal level as an average
// first, then classifies later readings against it. Nothing in the system
// sets up its storage, so until Init the readings only feed the averaging.
#pragma once

#include <cstdint>
#include <vector>

#include "peripherals/can_node.h"

class CLight;

// What the configuration gives a diagnostics node: the module and sign
// sizes, the pixel tolerance, the node's address bytes and the light mode a
// reset returns the light sensor to.
struct CDiagnosticsRecord {
    uint32_t moduleRows = 32, moduleColumns = 16, signRows = 0, signColumns = 0;
    uint8_t tolerance = 50;  // percent
    uint8_t address[2] = {};
    uint8_t lightAutomatic = 1, lightLevel = 100;
};

class CDiagnostics : public CCANNode {
public:
    enum State : uint8_t { kWithin = 0, kAbove = 1, kBelow = 2, kNotConnected = 3 };
    static constexpr uint8_t kFree = 2;  // no kind filling
    static constexpr int kReadings = 4;  // per frame
    static constexpr uint16_t kNone = 65535;

    void SetDefault() override {}
    // Payload byte 0 the kind (0 or 1), bytes 1..4 the readings.
    void Set(uint8_t* payload) override;
    void ProcessData(const uint8_t* data, uint8_t kind);

    // Storage set-up: face 2 gets its arrays; any other face, the first
    // time, face 1's arrays, the geometry and the record's settings.
    void AddEntry(const CDiagnosticsRecord& record, uint8_t face);
    // (face 1 arrays; face 2 arrays).
    void Init();
    void AllocateFace2();
    // From the configured module and sign sizes; false (nothing changed)
    // for a zero size or a sign smaller than one module.
    bool SetModuleInfo(uint32_t moduleRows, uint32_t moduleColumns, uint32_t signRows, uint32_t signColumns);
    // Reporting and control.
    uint16_t GetNextError(uint16_t index, uint8_t kind, uint8_t face, int* count);
    const char* FormatError(uint16_t index, uint8_t kind, uint8_t face, uint32_t width);
    void FailedConnection(uint8_t face, uint16_t entry);
    int IsConnected(uint8_t face) const;
    // Learning starts again; the light sensor goes back to the record's mode.
    void ResetDiagnostics(CLight& light);
    static uint8_t CalcVTol(const char* text);

    bool Learned(uint8_t kind) const { return kind < 2 && learned[kind]; }
    uint32_t Average(uint8_t kind) const { return kind < 2 ? average[kind] : 0; }
    uint32_t AveragingCount() const { return count; }
    uint8_t StateOf(uint8_t face, uint8_t kind, uint32_t entry) const;
    uint8_t Filling() const { return filling; }

private:
    bool CheckLock(uint8_t kind);
    void AverageData(const uint8_t* readings, uint8_t kind);
    void WriteData(const uint8_t* readings, uint8_t kind);
    uint32_t Entries(uint8_t kind) const { return kind == 0 ? psEntries : pixelEntries - 1; }
    std::vector<uint8_t>* Array(uint8_t face, uint8_t kind);
    const std::vector<uint8_t>* Array(uint8_t face, uint8_t kind) const;
    void EndPass();

    uint8_t psUpper = 65, psLower = 30;
    uint8_t pixelTolerance = 50;  // percent
    std::vector<uint8_t> psState[2], pxState[2];
    uint32_t moduleRows = 32, moduleColumns = 16, moduleCount = 11;
    uint32_t pixelEntries = 32 * 16 * 11 + 1;
    uint32_t psEntries = 6;
    uint8_t filling = kFree;
    uint32_t count = 0, sum = 0;
    uint8_t learned[2] = {};
    uint32_t average[2] = {};
    uint32_t position = 0;
    char errorText[150] = {};
    uint8_t faces = 1;
    bool added = false;
    uint8_t address[2] = {};
    uint8_t lightAutomatic = 1, lightLevel = 100;
};
