// What the document targets share: the simulated monitor powered on once
// over a scratch data folder (the board clock and the console answer through
// it), and the store and objects the documents read into set back between
// inputs, so that each input starts from the same state.
#pragma once

#include <string>

namespace fuzzboard {

// Once per process; later calls do nothing.
void PowerOn();
// Empties the in-memory store and returns the live objects to their
// construction state.
void ResetDocuments();
// A flash file of the in-memory store as it was stored ("" when absent).
std::string FlashText(const char* name);

}  // namespace fuzzboard
