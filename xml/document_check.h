// Whether a file's bytes are a document of a kind, judged by the documents'
// own parser and parse states but with no reader behind them: nothing is
// configured or started, so a file can be judged before it replaces a good one.
#pragma once

#include <cstddef>

// True when the bytes parse without an XML error and close a CONFIG.XML root.
bool IsConfigDocument(const void* data, std::size_t len);
// True when the bytes parse without an XML error and close a SYSTEM.XML root.
bool IsSystemDocument(const void* data, std::size_t len);
