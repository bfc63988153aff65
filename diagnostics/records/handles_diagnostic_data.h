// Every diagnostic value of the sign by value ID (1-96), and the lookups of
// the DD database and the display-link node database by table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diagnostics/records/arvane4_diagnostics_dbs.h"
#include "diagnostics/records/diag_database.h"
#include "peripherals/module_temperature_summary.h"

class CDiagValueOutlets;

class CHandlesDiagnosticData : public CDiagDatabase, public CArvane4DiagnosticsDBS {
public:
    static constexpr unsigned short kLastValueId = 96;

    // A port's temperatures (degrees C): mean and minimum 127, maximum -128
    // when none.
    struct PortTemperature {
        int8_t mean = 127, maximum = -128, minimum = 127;
        int16_t sum = 0;
        uint16_t modules = 0;
        int16_t sum2 = 0;
    };
    struct SignTemperature {
        int8_t mean = 127, maximum = -128, minimum = 127;
        int16_t sum = 0, sum2 = 0;
        uint16_t modules = 0;
    };

    virtual ~CHandlesDiagnosticData() = default;

    // Positions and defaults name the DD database's; the node database's are
    // reached through its own name.
    using CDiagDatabase::GetDataBaseMemory;
    using CDiagDatabase::LoadDefaults;
    // Both builds: from the layout block, and from the display link's header.
    using CArvane4DiagnosticsDBS::CreateDatabase;
    using CDiagDatabase::CreateDatabase;

    // The value of an ID into out (capacity bytes): text zero-terminated and
    // cut to fit; numbers by type (9/49 a byte, 10/50 a word, 12/51 two words,
    // most significant byte first). 1 when produced (status then 0); 0 for no
    // buffer, an ID without a value or an empty name (out untouched).
    int GetKordelDatabaseValue(unsigned short id, unsigned char type, unsigned char* status, unsigned char* out,
                               std::size_t capacity);
    // Tables 16-19 are value IDs (offset is the ID); the others go to the
    // display-link database when selected, else to the DD database.
    int GetDataBaseValue(unsigned short node, unsigned short element, unsigned char table, unsigned char block,
                         unsigned short offset, unsigned char type, unsigned char* status, unsigned char* out,
                         std::size_t capacity);

    // The display-link node database selected in place of the DD one.
    void SetDisplayLinkFlag(uint8_t v) { m_displayLink = v; }
    uint8_t DisplayLinkFlag() const { return m_displayLink; }

    // Where the values come from; null: the system's (or none).
    void SetValueOutlets(CDiagValueOutlets* o) { m_outlets = o; }
    CDiagValueOutlets& Outlets();

    // The sign summary from the ports' summaries.
    void Accumulate_Diagnostics_Data();
    // Moves the target temperature towards the modules' mean; percent and
    // override are the light object's.
    void Calculate_New_Target_Point_Temperature(uint32_t percent, bool override);
    PortTemperature& PortSummary(unsigned port) { return m_port[port < 4 ? port : 3]; }
    const SignTemperature& SignSummary() const { return m_sign; }
    uint32_t& TargetCounter(unsigned i) { return m_counter[i < 4 ? i : 3]; }
    uint8_t GetTargetTemperature() const { return m_target; }

    // The module summary the over-temperature rule reads.
    ModuleTemperatureSummary& ModuleTemperatures() { return m_moduleTemps; }
    // A copy of the summary, its fresh-data flag then taken back.
    ModuleTemperatureSummary TakeModuleTemperatures();
    // The node database's module temperatures read since the last time:
    // the ports' and the sign's summaries and the module summary (fresh).
    void Process_Arvane4_Temperatures();

protected:
    void LogEntry(uint8_t type, const char* text) override;

private:
    uint8_t m_displayLink = 0;
    PortTemperature m_port[4];
    SignTemperature m_sign;
    uint32_t m_counter[4] = {};
    uint8_t m_target = 34;
    uint8_t m_spare = 0;
    ModuleTemperatureSummary m_moduleTemps;
    int8_t m_hotLimit = 60;
    CDiagValueOutlets* m_outlets = nullptr;
};
