/*
 * Filters humidity readings from the bus and formats the last accepted one as text.
 */
#include "peripherals/humidity.h"

#include "peripherals/field_text.h"

void CHumidity::Set(uint8_t* payload) {
    int n = payload[2];
    int diff = n - whole;
    // A jump is taken after two ignored readings in a row: the air did change.
    if (whole == kNoReading || (diff <= 8 && diff >= -8) || spikes >= 2) {
        spikes = 0;
        whole = uint8_t(n);
        tenths = payload[3];
        readingReceived = 1;
    } else {
        // With 40 held, readings of 60, 60, 60 are ignored twice and stored the third time.
        spikes++;
    }
}

int CHumidity::GetHumidityField(const char* format, char* out, int size) {
    FieldText o(out, size);
    if (whole == kNoReading) {
        o.Put("N/A");
        return o.Length();
    }
    for (const char* p = format; p && *p; p++) {
        // A percent sign ending the format is copied as it stands, so the step to the next
        // character cannot pass the terminator.
        if (*p != '%' || !p[1]) {
            o.Put(*p);
            continue;
        }
        char k = *++p;
        if (k == 'H')
            o.Int(whole), o.Put('.'), o.Int(tenths);
        else if (k == '%')
            o.Put('%');
        else
            o.Put('%'), o.Put(k);
    }
    return o.Length();
}
