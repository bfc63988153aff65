// SYSTEM.XML: the run-time state that survives a restart (dimming, display
// mode, running schedule, the DHCP lease). Written after each change, read
// once at start-up.
#pragma once

#include "xml/z5xml_parser.h"

class CSystemFile : public CZ5XMLParser {
public:
    static constexpr int kNameMax = 110;
    unsigned char GetFileType() override { return kFileSystem; }
    int WriteSystem(char* name) override;
    // The document's reading. A missing or damaged file is replaced from the
    // present state even in the address test, which a damaged file may have
    // set itself before its error: otherwise it would never be repaired.
    int FromFile(char* name);

    // The schedule the last reading named ("" none).
    const char* ScheduleName() const { return sScheduleName; }
    // The display mode the last reading gave, kept between readings.
    static unsigned char StoredDisplayMode() { return s_storedDisplayMode; }
    // Back to the power-on state, for a reading that stands for a new start.
    static void ForgetStoredDisplayMode() { s_storedDisplayMode = 0; }
    // The display mode as SYSTEM.XML keeps it: the modes a sign only passes
    // through (clean-up, exit, restart) would repeat at every start.
    static unsigned char StoredForm(unsigned char mode);
    // A stored mode as it is taken back: those modes never start a sign.
    static unsigned char ReadForm(unsigned char mode);

protected:
    void ReadSystemElement(const char* name, const char** atts) override;
    void RunSystemSchedule() override;

private:
    char sScheduleName[kNameMax + 2] = {};
    bool m_reading = false;
    static unsigned char s_storedDisplayMode;
};

extern CSystemFile g_SystemFile;
