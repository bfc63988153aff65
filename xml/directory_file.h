// DIRECTORY.XML: the files a host can fetch, with sizes and times, and the
// memory figures of the store in use. Written into flash only; never read.
#pragma once

#include <cstddef>

#include "xml/z5xml_parser.h"

class CDirectory : public CZ5XMLParser {
public:
    // Part of shared work buffer 2 the listing may fill.
    static constexpr std::size_t kListingMax = 1000000;

    unsigned char GetFileType() override { return kFileDirectory; }
    int WriteDirectory(char* name) override;
    // Appends the card's ENT lines (the root's folders one level down, then
    // the root's files) at text; returns the characters added.
    int WriteFileXDirectory(char* text);
    // Appends one ENT line per file of the card folder that prefix names
    // ("" the root, "MSG\\" the folder MSG); returns the characters added.
    int WriteDirectoryEntries(char* text, char* prefix);

private:
    // Appends a line when it fits before m_end; false (and m_full) when not.
    __attribute__((format(printf, 3, 4))) bool Line(char* at, const char* fmt, ...);
    char* m_end = nullptr;
    int m_added = 0;
    bool m_full = false;
};

extern CDirectory g_DirectoryFile;
