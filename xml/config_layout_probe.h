// The display layout a CONFIG.XML text would give the next start, read
// without touching the live objects: the root's module size and the KVOR
// blocks over the factory record, as a start reads them. A received file
// is judged by it before it is stored.
#pragma once

#include <cstddef>

#include "xml/config_file.h"

class CConfigLayoutProbe : public CConfigFile {
public:
    // True when the text reads as a whole CONFIG.XML; Config() then holds
    // its module size and layout blocks.
    bool Read(const char* text, std::size_t length) { return ParseText(text, length) == 1; }

protected:
    void ReadConfigRoot(const char** atts) override;
    // Every other element sets live objects: left alone.
    void ReadConfigElement(const char*, const char**) override {}
};
