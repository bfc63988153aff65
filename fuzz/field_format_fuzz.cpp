// The data fields' formats alone, as a host's markup gives them: counter,
// timer, time and date. The output buffer is exactly as large as the size
// the formatter is told (on the heap, so AddressSanitizer sees one byte
// past it), and the formats sit in buffers of their markup size.
// Byte 0 chooses the field and the output size, bytes 1-4 the value, the
// rest is the format (cut at the markup's format size).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include "display/data_fields.h"
#include "platform/strftime2.h"
#include "support/check.h"

namespace {

class Sources : public CDataFieldSources {
public:
    const char* ReadRTD(uint16_t) override { return nullptr; }
    void LocalTime(struct tm* t) override {
        const time_t s = 1700000000;
        gmtime_r(&s, t);
    }
    int TimeDateField(uint8_t, const char* format, char* out, int size, struct tm* t) override {
        FUZZ_CHECK(std::memchr(format, 0, kRunFormatSize + 2) != nullptr, "time format ends");
        return int(strftime2(out, size_t(size), format, t));
    }
    int TemperatureField(const char*, char* out, int size, int*) override { return out && size > 0 ? (*out = 0) : 0; }
    int HumidityField(const char*, char* out, int size) override { return out && size > 0 ? (*out = 0) : 0; }
    int32_t CounterValue(uint8_t number) override {
        FUZZ_CHECK(number >= 1 && number <= 3, "counter number");
        return value;
    }
    int32_t value = 0;
    int refusals = 0;

protected:
    void FormatRefused(const char* format) override {
        FUZZ_CHECK(std::strlen(format) < size_t(kRunFormatSize), "refused format ends");
        ++refusals;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    static Sources sources;
    const uint8_t choice = data[0];
    int32_t value;
    std::memcpy(&value, data + 1, 4);
    sources.value = value;
    const size_t n = size - 5 < size_t(kRunFormatSize - 1) ? size - 5 : size_t(kRunFormatSize - 1);

    // The formatters themselves, told the exact size of their output.
    const int outSize = 1 + (choice >> 2) % (data_fields::kFieldMax + 1);
    std::unique_ptr<char[]> format(new char[n + 1]);
    std::memcpy(format.get(), data + 5, n);
    format[n] = '\0';
    std::unique_ptr<char[]> out(new char[size_t(outSize)]);
    bool refused = false;
    if (choice & 1) {
        const int len = data_fields::FormatCounter(format.get(), value, out.get(), outSize, &refused);
        FUZZ_CHECK(len >= 0 && len < outSize && size_t(len) == std::strlen(out.get()), "counter field bound");
        FUZZ_CHECK(!refused || len == 0, "a refused counter is empty");
    } else {
        const int len = data_fields::FormatTimer(sources, 0, format.get(), value, out.get(), outSize, &refused);
        FUZZ_CHECK(len >= 0 && len < outSize && size_t(len) == std::strlen(out.get()), "timer field bound");
        FUZZ_CHECK(!refused || len == 0, "a refused timer is empty");
    }

    // The same format as a message's run holds it (not terminated when it
    // fills the run), through the field the display draws.
    static CMessage m;
    m.Reset();
    static const uint32_t kinds[3] = {run_kind::kTime, run_kind::kCounter, run_kind::kTimer};
    m.runKind = kinds[(choice >> 1) % 3];
    char* field = m.runKind == run_kind::kTime ? m.run.time.format : m.run.counter.format;
    std::memset(field, 'A', kRunFormatSize);
    std::memcpy(field, data + 5, size - 5 < size_t(kRunFormatSize) ? size - 5 : size_t(kRunFormatSize));
    if (m.runKind != run_kind::kTime) m.run.counter.number = data[1];
    struct tm now {};
    sources.LocalTime(&now);
    std::unique_ptr<char[]> drawn(new char[data_fields::kFieldMax + 1]);
    const int len = data_fields::ProduceField(m, sources, &now, drawn.get(), data_fields::kFieldMax + 1);
    FUZZ_CHECK(len >= 0 && len <= data_fields::kFieldMax && size_t(len) == std::strlen(drawn.get()), "field bound");
    return 0;
}
