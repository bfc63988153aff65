// STATUS.XML: the root STATUS carries the state as attributes; then one
// STYPE line per output section and the TIME line.
#include "xml/status_file.h"

#include <ctime>

#include "content/schedule_manager.h"
#include "display/z5display.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "xml/config_file.h"
#include "xml/doc_names.h"
#include "xml/doc_store.h"
#include "xml/doc_writer.h"
#include "xml/log_manager.h"
#include "xml/memory_figures.h"

namespace {
constexpr const char* kPartNumber = docname::kFirmwarePart;
constexpr int kVersion[3] = {3, 2, 6};
}  // namespace

// The index is ignored and the bytes are those of m_config itself, not a copy, so a write through
// the pointer changes the signName that WriteStatus later prints as ds.
unsigned char* CStatusFile::GetEntry(int) { return reinterpret_cast<unsigned char*>(&m_config); }

const char* StatusColourKeyword(uint8_t colourClass, uint8_t bits) {
    return configparse::ColourKeywordFor(colourClass, bits, configparse::KeywordFor::Status);
}

// Builds the whole document in docstore's write buffer, then stores it in one step. Returns 1 once
// stored, 0 when there is no buffer, the builder reports failure or the store does.
int CStatusFile::WriteStatus(char* name) {
    // hold must stay in scope to the end, because buf is its memory and FlashAdd still reads from
    // it.
    docstore::WriteBufferHold hold;
    char* buf = hold.chars();
    if (!buf) return 0;

    docmem::Figures mem = docmem::Query();
    CLight& light = g_Peripheral.Light();
    CTemperature& temp = g_Peripheral.Temperature();
    CClock& clock = g_Peripheral.Clock();
    const CConfig& cfg = g_ConfigFile.Config();
    CStypeManager& sections = g_Display.Sections();
    // Sections decide first: with one or more, the family is UZ whatever GetFamily gives.
    const char* family = sections.GetCount() ? "UZ" : g_Display.GetFamily() == 1 ? "QJ" : "YVK";

    xmltext::Builder out(buf, docstore::kWriteBufferSize);
    out.Add("<STATUS");
    // Sizes are printed unsigned: cards hold more than 2 GB.
    if (mem.haveMem) out.Add(" mem=\"%llu\"", (unsigned long long)mem.mem);
    out.Add(" fmem=\"%llu\" dmem=\"%llu\" vmem=\"%llu\" vfmem=\"%llu\"", (unsigned long long)mem.fmem,
            (unsigned long long)mem.dmem, (unsigned long long)docmem::kVolatileSize, (unsigned long long)mem.vfmem);
    out.Add(" vr=\"%s-%i.%i.%i\"", kPartNumber, kVersion[0], kVersion[1], kVersion[2]);
    // Without a reading the sensor's own no-reading value, not moved by the
    // offset: hosts tell it from a temperature only so.
    const int celsius = temp.HasData() ? int(temp.GetCelsiusTemp()) : int(CTemperature::kNoReading);
    out.Add(" temp=\"%i\" to=\"%i\" dim=\"%i\" adim=\"%i\" dm=\"%i\"", celsius, int(temp.GetTemperatureOffset()),
            light.GetVirtualBrightness(), light.GetSignBrightness(), light.GetMode());
    // A sign 16 high and 64 wide with no sections and family 1 gives 16X64, the colour keyword,
    // then .QJ.Z5.
    out.Add(" type=\"%iX%i%s.%s.Z5\"", int(g_Display.GetSignHeight()), int(g_Display.GetSignWidth()),
            StatusColourKeyword(cfg.colourClass, cfg.bitsPerPixel), family);
    out.Text("ms", g_Display.GetCurrentMessageName());
    out.Add(" id=\"%i\" fr=\"%i\"", int(g_Display.GetCurrentMessageId()), int(g_Display.GetFrameCounter()));
    out.Text("sch", g_ScheduleManager.GetRunningSchedule());
    // The sign name comes from this object's own m_config, while the colour above comes from
    // g_ConfigFile; a change to one does not show in the other here.
    out.Text("ds", m_config.signName, CConfig::kTextMax);
    out.Add(" logsz=\"%i\" auth=\"%s\">\r\n", g_Log.GetPerLog(), g_Enet.GetAuthentication() ? "ON" : "OFF");

    for (uint32_t i = 0; i < sections.GetCount(); i++) {
        const CStype* s = sections.GetEntry(i);
        out.Add("<STYPE ct=\"%s\" h=\"%u\" w=\"%u\" x=\"%u\" y=\"%u\" pp=\"%u\"/>\r\n",
                StatusColourKeyword(s->colourClass, s->bits), unsigned(s->h), unsigned(s->w), unsigned(s->x),
                unsigned(s->y), unsigned(s->pp));
    }

    struct tm local = {};
    clock.GetLocalTime(&local);
    // dst tells whether daylight saving is enabled, dsta whether it is in force now; a negative
    // tm_isdst, meaning unknown, is written as 0.
    out.Add("<TIME sec=\"%lld\" zn=\"%i\" dst=\"%i\" dsta=\"%i\" clk=\"%i\" dclk=\"%i\"/>\r\n",
            (long long)clock.GetGMTime(), clock.GetTimeZoneOffset(), clock.DaylightSavingsEnabled() ? 1 : 0,
            local.tm_isdst > 0 ? 1 : 0, clock.GetClockSource(), clock.GetTimingMode());
    out.Add("</STATUS>\r\n");
    if (!out.ok()) return 0;
    // FlashAdd gives 0 for success, the reverse of this method's result.
    return docstore::FlashAdd(name, "v", buf, out.size()) == 0 ? 1 : 0;
}
