// STATUS.XML: the sign's present state for hosts; written only.
#pragma once

#include "xml/config.h"
#include "xml/z5xml_parser.h"

class CStatusFile : public CZ5XMLParser {
public:
    unsigned char GetFileType() override { return kFileStatus; }
    // The status record (a copy of the configuration), whatever the index.
    unsigned char* GetEntry(int index) override;
    CConfig& Config() { return m_config; }
    int WriteStatus(char* name) override;

private:
    CConfig m_config;
};

// The colour keyword STATUS.XML reports for a colour class and bit depth.
const char* StatusColourKeyword(uint8_t colourClass, uint8_t bits);

extern CStatusFile g_StatusFile;
