// Base of every document kept as an XML file: one reader whose parse state
// the document kinds share, and the writer of each kind, chosen by the kind
// that GetFileType reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/expat.h"

// Document kinds (GetFileType).
enum : unsigned char {
    kFilePlaylist = 1,
    kFileSchedule = 2,
    kFileLog = 3,
    kFileDirectory = 4,
    kFileConfig = 5,
    kFileStatus = 6,
    kFileDiagnostics = 7,
    kFileSystem = 9,
    kFileCurrentConfig = 10,
};

// Parse states.
enum : std::uint32_t {
    kStatePlaylistRoot = 1,
    kStateConfigRoot = 3,
    kStateScheduleRoot = 4,
    kStateInPlaylist = 5,
    kStateInConfig = 7,
    kStateInSchedule = 8,
    kStateInScheduleEntry = 9,
    kStateSystemRoot = 10,
    kStateInSystem = 11,
    kStateInLayout = 12,
    kStateDone = 20,
};

// The stored table of default names; the directory lists the sixth and ninth too.
extern const char* const g_DefaultFileNames[9];
// Default name of a kind, null when it has none.
const char* DefaultFileName(unsigned char kind);

// Largest card file a parse reads.
constexpr unsigned int kMaxCardDocument = 1572864;
// Default and bound of the log's maximum size.
constexpr unsigned int kDefaultLogMax = 100000;

class CZ5XMLParser : public CExpat {
public:
    CZ5XMLParser();
    ~CZ5XMLParser() override;

    void startElement(const char* name, const char** atts) override;
    void endElement(const char* name) override;

    virtual int AddEntry(unsigned char* record);
    virtual unsigned char* GetEntry(int index);
    virtual unsigned char GetFileType() = 0;

    // 1 when the document was read completely.
    int FromFile(char* name);
    // What the kind's writer achieved; 0 for kinds without a writer.
    int ToFile(char* name, unsigned int max);
    // 1 when the file was read and parsed without an XML error.
    int ParseFile(char* name);
    // 1 when a CONFIG.XML text (not a stored file) was read completely;
    // nothing is logged or rewritten whatever it holds.
    int ParseText(const char* text, std::size_t length);

    // "0x..." as hexadecimal, anything else 0.
    static unsigned int ahextoi(const char* s);
    // Hex digits without the "0x", at most max of them; used (when given)
    // gets how many were taken.
    static unsigned int HexDigits(const char* s, std::size_t max, std::size_t* used);
    // A system-state schedule name of the old binary form (".OSC").
    static bool IsOldScheduleName(const char* name);

    std::uint32_t ParseState() const { return mParseState; }

    // ---- writers, one per kind; each document's file supplies its body ----
    virtual int WritePlaylist(char* name);
    virtual int WriteSchedule(char* name);
    virtual int WriteDirectory(char* name);
    virtual int WriteCurrentConfig(char* name);
    virtual int WriteStatus(char* name);
    virtual int WriteDiagnostics(char* name);
    virtual int WriteSystem(char* name);
    // A fixed factory CONFIG.XML stored in flash under name (CONFIG.XML when
    // null), protected, then read back through this object's readers; 1 when
    // it was stored and read to its end.
    int WriteDefaultConfig(char* name);
    // The event log (flash, and the card when it is ready).
    int WriteLogEntry(char* name, unsigned int max);
    int WriteFileXLogEntry(char* name, unsigned int max);

protected:
    // ---- element readers, one per state; each document's file supplies its body ----
    virtual void ReadPlaylistEntry(const char** atts);                    // ENT in PL
    virtual void ReadConfigRoot(const char** atts);                       // CFG
    virtual void ReadConfigElement(const char* name, const char** atts);  // inside CFG, not KVOR
    virtual void ReadLayoutElement(const char* name, const char** atts);  // inside KVOR
    virtual void ReadScheduleEntryStart(const char** atts);               // ENT in SCH
    // A child of a schedule ENT; true once the entry has its action and trigger.
    virtual bool ReadScheduleChild(const char* name, const char** atts);
    virtual void ReadSystemElement(const char* name, const char** atts);  // inside SYS
    // After SYSTEM.XML was read: runs its schedule, if it names one.
    virtual void RunSystemSchedule();

    std::uint32_t mParseState = 0;

private:
    // True when a missing or bad file of this name may be replaced by this
    // kind's default: the name is the kind's own.
    bool OwnsName(const char* name);
};
