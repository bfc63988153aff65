// DIAGNOSTICS.XML: ENT lines of a description and a value, then the
// display drivers inside the "DD COMM STATUS" entry.
#include "xml/diagnostics_file.h"

#include <cstdio>

#include "diagnostics/records/notifications.h"
#include "display/z5display.h"
#include "peripherals/peripheral.h"
#include "xml/doc_store.h"
#include "xml/doc_writer.h"

namespace {
// Collects hardware, sensor and network readings into one XML text and stores it in flash.
// WriteDiagnostics fills a Builder over the held write buffer; Lines formats the plain ENT entries
// on that same builder, while the nested driver list is added directly. Values are sampled as
// their lines are written, and nothing is stored if the builder reports failure.
constexpr uint32_t kLightBase = 0x42000;
constexpr uint32_t kTemperatureBase = 0x42100;

// Gives an empty string for an unset variable, so its ENT line is still written, with an empty
// val.
const char* Env(const char* name) {
    const char* v = docstore::GetEnv(name);
    return v ? v : "";
}

class Lines {
public:
    explicit Lines(xmltext::Builder& out) : m_out(out) {}
    void Text(const char* ds, const char* val) {
        m_out.Add("<ENT");
        m_out.Text("ds", ds);
        m_out.Text("val", val);
        m_out.Add("/>\r\n");
    }
    void Int(const char* ds, long long val) {
        // Large enough for any 64-bit value: the longest has 20 characters with its sign, plus the
        // terminator.
        char v[24];
        std::snprintf(v, sizeof v, "%lld", val);
        Text(ds, v);
    }
    // "words n" descriptions.
    void Numbered(const char* words, uint32_t n, long long val) {
        char ds[64];
        std::snprintf(ds, sizeof ds, "%s %u", words, unsigned(n));
        Int(ds, val);
    }

private:
    xmltext::Builder& m_out;
};
}  // namespace

int CDiagnosticsFile::WriteDiagnostics(char* name) {
    docstore::WriteBufferHold hold;
    char* buf = hold.chars();
    if (!buf) return 0;

    CLight& light = g_Peripheral.Light();
    CTemperature& temp = g_Peripheral.Temperature();
    CDisplayDriver& driver = g_Display.Driver();
    // Sensor numbers are offsets from a fixed base: node 0x42003 is reported as "LIGHT 3". The
    // subtraction is unsigned, so an id below the base would wrap to a very large number.
    uint32_t lightN = light.nodeId - kLightBase;
    uint32_t tempN = temp.nodeId - kTemperatureBase;

    xmltext::Builder out(buf, docstore::kWriteBufferSize);
    Lines ent(out);
    out.Add("<DIAGNOSTICS>\r\n");
    ent.Int("INTERNAL TEMPERATURE", docstore::BoardTemperature());
    ent.Text("DISPLAY DRIVER VERSION", driver.GetDisplayDriverVersion());
    ent.Text("BOOTLOADER VERSION", docstore::MonitorVersion());
    ent.Text("MAC ADDRESS", Env("ETHERADD"));
    ent.Numbered("LIGHT", lightN, light.GetLightLevel());
    ent.Numbered("TEMP", tempN, temp.GetCelsiusTemp());
    ent.Numbered("LIGHT VERSION", lightN, light.version);
    ent.Numbered("TEMP VERSION", tempN, temp.version);
    ent.Numbered("LIGHT TYPE", lightN, light.type);
    ent.Numbered("TEMP TYPE", tempN, temp.type);
    ent.Int("MODULE TYPE", int(driver.GetType()));
    ent.Text("IP ADDRESS", Env("IPADD"));
    ent.Text("NET MASK", Env("NETMASK"));
    // Unlike the other network values, an unset gateway drops the whole line instead of giving an
    // empty one.
    if (const char* gw = docstore::GetEnv("GIPADD")) ent.Text("GATEWAY ADDRESS", gw);
    ent.Int("REFRESH RATE", g_Display.GetFrameRate());
    ent.Int("DETECTED CLK", g_Peripheral.Clock().GetTimingMode());
    ent.Int("MEMORY MAP", int(driver.GetMemoryMap(0)));
    ent.Text("DVI SIGNAL", driver.IsDviSignalPresent() ? "PRESENT" : "NOT PRESENT");
    ent.Text("ENCLOSURE", g_Peripheral.IOBoard().IsEnclosureOpen() ? "OPEN" : "CLOSED");

    // Written without Lines because this ENT must stay open to enclose the DD elements; Text would
    // close it at once.
    out.Add("<ENT ds=\"DD COMM STATUS\" val=\"%i\">\r\n", g_DiagDB.GetCommErr());
    for (int i = 0; i < g_DiagDB.GetDDCount(); i++) {
        // Zeroed on each pass, so a driver never shows values left from the one before it.
        unsigned char a = 0, b = 0, c = 0;
        g_DiagDB.GetDDAddress((unsigned short)i, &a, &b, &c);
        unsigned char answered = 0, allRead = 0;
        g_DiagDB.GetCommErr((unsigned short)i, nullptr, &answered, &allRead);
        // The address call fills a, b, c, but they are printed as b, c, a: face is b, sign is c
        // and addr is a. Keep the two orders matched when changing either.
        out.Add("<DD face=\"%i\" sign=\"%i\" addr=\"%i\" comstat=\"%i\" sendstat=\"%i\"/>\r\n", b, c, a, answered,
                allRead);
    }
    out.Add("</ENT>\r\n");
    out.Add("</DIAGNOSTICS>");
    if (!out.ok()) return 0;
    // The buffer is still held here, as FlashAdd reads from it; hold releases it on return.
    return docstore::FlashAdd(name, "v", buf, out.size()) == 0 ? 1 : 0;
}
