// CONFIG.XML: the documents that hold the configuration record, its reader
// and its writer.
#pragma once

#include "xml/config.h"
#include "xml/z5xml_parser.h"

// gamma x 10 stored for a face given without a gamma.
constexpr unsigned char kFaceGammaAbsent = 220;

class CConfigFile : public CZ5XMLParser {
public:
    ~CConfigFile() override = default;
    // Copies every field of the given CConfig; 1.
    int AddEntry(unsigned char* record) override;
    // The record, whatever the index.
    unsigned char* GetEntry(int index) override;
    unsigned char GetFileType() override { return kFileConfig; }
    int WriteCurrentConfig(char* name) override;

    CConfig& Config() { return m_config; }

protected:
    void ReadConfigRoot(const char** atts) override;
    void ReadConfigElement(const char* name, const char** atts) override;
    void ReadLayoutElement(const char* name, const char** atts) override;

private:
    CConfig m_config;
    int m_currentDd = 0;        // DD position the layout elements fill
    bool m_idFromAddr = false;  // ADDR gave the collector identity
};

class CCurrentConfigFile : public CZ5XMLParser {
public:
    ~CCurrentConfigFile() override = default;
    int AddEntry(unsigned char* record) override;
    unsigned char* GetEntry(int index) override;
    unsigned char GetFileType() override { return kFileCurrentConfig; }
    int WriteCurrentConfig(char* name) override;

private:
    CConfig m_config;
};

extern CConfigFile g_ConfigFile;

// Writes CONFIG.XML under name from g_ConfigFile's record and the live
// objects, then "monrc", then the card copy. 1 when "monrc" was stored.
int WriteConfigDocument(const char* name);

namespace configparse {
struct TypeResult {
    uint32_t rows = 0, columns = 0;
    uint8_t colourClass = 7, bits = 15;
    int family = -1;                  // -1: unchanged
    const char* logicName = nullptr;  // set by AUTO
};
// The CFG type text.
TypeResult ParseType(const char* text);
// Colour keyword to class and bits; false when it is not one (AUTO excluded;
// for a section's keyword RGB16M too).
bool ColourKeyword(const char* text, uint8_t* colourClass, uint8_t* bits, std::size_t* length, bool section = false);
// The two writers name a few classes and bits differently.
enum class KeywordFor : uint8_t { Config, Status };
// Keyword for class and bits, as the given writer prints it.
const char* ColourKeywordFor(uint8_t colourClass, uint8_t bits, KeywordFor writer = KeywordFor::Config);
uint8_t FrameRate(const char* text);
// "d.dd" and "d.d" values; the number before the point may have more digits.
uint16_t Gamma100(const char* text);
unsigned char Gamma10(const char* text);
// Where the second number of a "n.m" text starts: one character past the
// leading digits (the third character when there is at most one digit);
// null when the text ends before it.
const char* SecondNumber(const char* text);
}  // namespace configparse
