/*
 * Turns frames of module readings into a state per entry: within, above or below limits, or not
 * connected. Readings come in two kinds, and a pass over all entries of a kind takes several
 * frames or one, depending on the geometry. The first pass that sees a module learns the kind's
 * average; later passes write states for face 0. Both kinds share one position and one sum, so a
 * pass locks out the other kind until it ends.
 */
#include "peripherals/module_diagnostics.h"

#include <cstdio>
#include <cstdlib>

#include "peripherals/light.h"

namespace {
constexpr uint8_t kMinReading = 18;  // below: no module there
}

void CDiagnostics::Set(uint8_t* payload) {
    if (payload[0] <= 1) ProcessData(payload, payload[0]);
}

// The first kind to arrive after a pass claims the lock; frames of the other kind are dropped
// until EndPass frees it.
bool CDiagnostics::CheckLock(uint8_t kind) {
    if (filling == kFree) filling = kind;
    return filling == kind;
}

void CDiagnostics::ProcessData(const uint8_t* data, uint8_t kind) {
    if (kind > 1 || !CheckLock(kind)) return;
    if (!learned[kind])
        AverageData(data + 1, kind);
    else
        WriteData(data + 1, kind);
}

void CDiagnostics::EndPass() {
    position = 0;
    filling = kFree;
}

void CDiagnostics::AverageData(const uint8_t* readings, uint8_t kind) {
    for (int i = 0; i < kReadings; i++)
        if (readings[i] >= kMinReading) {
            sum += readings[i];
            count++;
        }
    // The position moves on for skipped readings too, since it counts places in the pass and not
    // modules found.
    position += kReadings;
    if (position < Entries(kind)) return;
    // A pass that saw no module leaves learning for the next one.
    if (count) {
        average[kind] = sum / count;
        learned[kind] = 1;
    }
    sum = count = 0;
    EndPass();
}

void CDiagnostics::WriteData(const uint8_t* readings, uint8_t kind) {
    std::vector<uint8_t>* states = Array(0, kind);
    int upper, lower;
    if (kind == 0) {
        upper = psUpper;
        lower = psLower;
    } else {
        // With an average of 120 and a tolerance of 10 the limits are 132 and 108; a reading equal
        // to a limit is still within.
        int tol = uint8_t(double(average[1]) * pixelTolerance / 100.0);
        upper = int(average[1]) + tol;
        lower = int(average[1]) - tol;
        if (upper > 255) upper = 255;
        if (lower < 0) lower = 0;
    }
    // Without an array nothing is stored, but the position below still advances, so the pass ends
    // and frees the lock.
    for (int i = 0; i < kReadings && states; i++) {
        uint32_t at = position + uint32_t(i);
        // The last frame of a pass can hold more readings than there are entries left.
        if (at >= states->size()) break;
        uint8_t& s = (*states)[at];
        // A failed connection outlasts new readings; the mark goes when the arrays are filled
        // anew.
        if (s == kNotConnected) continue;
        s = readings[i] > upper ? kAbove : readings[i] < lower ? kBelow : kWithin;
    }
    position += kReadings;
    if (position >= Entries(kind)) EndPass();
}

// Null stands for a face or kind out of range and also for an array not yet allocated, so callers
// need one test.
std::vector<uint8_t>* CDiagnostics::Array(uint8_t face, uint8_t kind) {
    if (face > 1 || kind > 1) return nullptr;
    std::vector<uint8_t>& v = kind == 0 ? psState[face] : pxState[face];
    return v.empty() ? nullptr : &v;
}

const std::vector<uint8_t>* CDiagnostics::Array(uint8_t face, uint8_t kind) const {
    return const_cast<CDiagnostics*>(this)->Array(face, kind);
}

void CDiagnostics::Init() {
    psState[0].assign(psEntries, kWithin);
    pxState[0].assign(pixelEntries, kWithin);
}

void CDiagnostics::AllocateFace2() {
    psState[1].assign(psEntries, kWithin);
    pxState[1].assign(pixelEntries, kWithin);
    faces = 2;
}

// Refusals come before the first assignment, so a bad geometry leaves the old one whole. Modules
// of 16 rows by 32 columns on a sign of 48 by 96 give 9 modules, 4609 pixel entries and 5 entries
// of kind 0.
bool CDiagnostics::SetModuleInfo(uint32_t rows, uint32_t columns, uint32_t signRows, uint32_t signColumns) {
    if (!rows || !columns || signRows < rows || signColumns < columns) return false;
    uint64_t modules = uint64_t(signColumns / columns) * (signRows / rows);
    uint64_t pixels = uint64_t(rows) * columns * modules + 1;
    if (pixels > 0x1000000) return false;  // no sign has that many
    moduleRows = rows;
    moduleColumns = columns;
    moduleCount = uint32_t(modules);
    pixelEntries = uint32_t(pixels);
    psEntries = moduleCount < 13 ? (moduleCount + 1) / 2 : 6;
    // Arrays made for the old geometry no longer fit it.
    for (int f = 0; f < 2; f++) {
        if (!psState[f].empty()) psState[f].assign(psEntries, kWithin);
        if (!pxState[f].empty()) pxState[f].assign(pixelEntries, kWithin);
    }
    EndPass();
    return true;
}

uint8_t CDiagnostics::StateOf(uint8_t face, uint8_t kind, uint32_t entry) const {
    const std::vector<uint8_t>* v = Array(face, kind);
    return v && entry < v->size() ? (*v)[entry] : uint8_t(kWithin);
}

// The search includes index itself, so a caller goes on from the result plus one. Entries not
// connected are passed over, and n is counted up rather than set.
uint16_t CDiagnostics::GetNextError(uint16_t index, uint8_t kind, uint8_t face, int* n) {
    std::vector<uint8_t>* v = Array(face, kind);
    if (!v) return kNone;
    for (uint32_t i = index; i < v->size() && i < kNone; i++)
        if ((*v)[i] == kAbove || (*v)[i] == kBelow) {
            if (n) (*n)++;
            return uint16_t(i);
        }
    return kNone;
}

// The text lives in a member buffer that the next call overwrites. Pixel index 70 at width 32
// becomes x 6, y 2.
const char* CDiagnostics::FormatError(uint16_t index, uint8_t kind, uint8_t face, uint32_t width) {
    if (kind == 0) {
        std::snprintf(errorText, sizeof errorText, "PS num=\"%d\" face=\"%d\"", int(index), int(face));
    } else {
        uint32_t w = width ? width : 1;
        std::snprintf(errorText, sizeof errorText, "PX x=\"%d\" y=\"%d\" w=\"%d\" face=\"%d\"", int(index % w),
                      int(index / w), int(w), int(face));
    }
    return errorText;
}

void CDiagnostics::FailedConnection(uint8_t face, uint16_t entry) {
    if (std::vector<uint8_t>* v = Array(face, 0); v && entry < v->size()) (*v)[entry] = kNotConnected;
}

// Returns the first unconnected entry's index plus one, so entry 3 gives 4; 0 means none is marked
// or the face has no array.
int CDiagnostics::IsConnected(uint8_t face) const {
    const std::vector<uint8_t>* v = Array(face, 0);
    if (!v) return 0;
    for (size_t i = 0; i < v->size(); i++)
        if ((*v)[i] == kNotConnected) return int(i) + 1;
    return 0;
}

// Face 2 just allocates the second face, which has index 1 in the arrays. For other values the
// first record counts and later ones are ignored.
void CDiagnostics::AddEntry(const CDiagnosticsRecord& record, uint8_t face) {
    if (face == 2) {
        AllocateFace2();
        return;
    }
    if (added) return;
    added = true;
    // Init goes first because SetModuleInfo resizes just the arrays that already hold entries.
    Init();
    SetModuleInfo(record.moduleRows, record.moduleColumns, record.signRows, record.signColumns);
    pixelTolerance = record.tolerance;
    address[0] = record.address[0];
    address[1] = record.address[1];
    lightAutomatic = record.lightAutomatic;
    lightLevel = record.lightLevel;
}

// Both kinds learn their averages again, while the states stay as they are until a later pass
// writes them. The light refuses a manual level of 0 and then keeps its mode.
void CDiagnostics::ResetDiagnostics(CLight& light) {
    learned[0] = learned[1] = 0;
    sum = count = 0;
    EndPass();
    light.SetMode(lightAutomatic != 0, lightLevel, false);
}

// Parsing stops at the first character that is no digit: "15%" gives 15, "250" is held at 100, and
// text without a number gives 0.
uint8_t CDiagnostics::CalcVTol(const char* text) {
    if (!text) return 0;
    long v = std::strtol(text, nullptr, 10);
    return uint8_t(v < 0 ? 0 : v > 100 ? 100 : v);
}
