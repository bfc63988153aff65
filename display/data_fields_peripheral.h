// The data fields' values from the peripherals object: the real-time data,
// its clock, the sensors and the counters.
#pragma once

#include "display/data_fields.h"
#include "peripherals/peripheral.h"
#include "platform/monitor.h"

class CPeripheralFieldSources : public CDataFieldSources {
public:
    explicit CPeripheralFieldSources(CPeripheral& peripheral) : m_p(peripheral) {}

    const char* ReadRTD(uint16_t offset) override { return m_p.RTD().Read(offset); }
    void LocalTime(struct tm* t) override { m_p.Clock().GetLocalTime(t); }
    int TimeDateField(uint8_t language, const char* format, char* out, int size, struct tm* t) override {
        return m_p.Clock().GetTimeDateField(language, format, out, size, t);
    }
    int TemperatureField(const char* format, char* out, int size, int* cache) override {
        return m_p.Temperature().GetTemperatureField(format, out, size, cache);
    }
    int HumidityField(const char* format, char* out, int size) override {
        return m_p.Humidity().GetHumidityField(format, out, size);
    }
    int32_t CounterValue(uint8_t number) override {
        CCounter* c = m_p.Counter(number >= 1 ? number - 1u : 0u);
        return c != nullptr ? c->GetValue() : 0;
    }

protected:
    // On the console: the format is a host's text, so only its printable part.
    void FormatRefused(const char* format) override {
        char shown[kRunFormatSize + 1];
        int k = 0;
        for (const char* p = format; *p && k < kRunFormatSize; ++p) shown[k++] = *p >= 0x20 && *p < 0x7F ? *p : '?';
        shown[k] = '\0';
        mon_printf("Field format does not fit, field drawn empty: \"%s\"\r\n", shown);
    }

private:
    CPeripheral& m_p;
};
