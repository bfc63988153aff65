/*
 * Filters the sensor's readings, discards the last one when the node disconnects, and formats the
 * value for display fields.
 */
#include "peripherals/temperature.h"

#include <cstdio>

#include "peripherals/field_text.h"
#include "peripherals/peripheral.h"

void CTemperature::Set(uint8_t* payload) {
    int t = int8_t(payload[0]);
    int diff = t - temperature;
    // A jump of more than 4 degrees is ignored at most twice in a row. From 20, three readings of
    // 30 leave 20, 20 and then 30. With no earlier reading to compare, the value is taken at once.
    if (temperature != kNoReading && spikes < 2 && (diff > 4 || diff < -4)) {
        spikes++;
        const PeripheralServices& s = g_Peripheral.Services();
        if (s.log && s.logicRevision && s.logicRevision() >= 2) {
            char text[24];
            std::snprintf(text, sizeof text, "TMP: %d", diff);
            s.log(9, text);
        }
    } else {
        spikes = 0;
        temperature = int8_t(t);
        noData = 0;
    }
    // Set for an ignored reading as well, since a frame did arrive.
    readingReceived = 1;
}

void CTemperature::UpdateConnectionStatus() {
    UpdateCANConnectionStatus();
    if (!connected) {
        noData = 1;
        temperature = kNoReading;
    }
}

int CTemperature::GetTemperatureField(const char* format, char* out, int size, int* cache) {
    FieldText o(out, size);
    if (noData) {
        o.Put("N/A");
        return o.Length();
    }
    int c = GetCelsiusTemp();
    if (cache) {
        if (*cache == kNoCache) *cache = c;
        c = *cache;
    }
    for (const char* p = format; p && *p; p++) {
        // A lone percent sign at the end of the format is copied as it stands.
        if (*p != '%' || !p[1]) {
            o.Put(*p);
            continue;
        }
        char k = *++p;
        if (k == 'C')
            o.Int(c);
        else if (k == 'F')
            o.Int(c * 9 / 5 + 32);
        else if (k == '%')
            o.Put('%');
        else
            o.Put('%'), o.Put(k);
    }
    return o.Length();
}
