#include "platform/day_numbers.h"

#include <cstdint>
#include <ctime>

#include "platform/calendar.h"

namespace {

constexpr long kEpochDay = 719163;  // ymd_to_scalar(1970, 1, 1)
// The mean new moon of 2000-01-06 18:14 UTC, and the mean synodic month,
// both in seconds.
constexpr int64_t kNewMoon = 947182440;
constexpr int64_t kSynodicMonth = 2551443;

}  // namespace

void scalar_to_ymd(long scalar, unsigned* year, unsigned* month, unsigned* day) {
    struct tm t;
    utc_breakdown((int64_t(scalar) - kEpochDay) * 86400, &t);
    *year = unsigned(t.tm_year + 1900);
    *month = unsigned(t.tm_mon + 1);
    *day = unsigned(t.tm_mday);
}

int moonphase(unsigned year, unsigned month, unsigned day) {
    int64_t noon = (int64_t(ymd_to_scalar(year, month, day)) - kEpochDay) * 86400 + 43200;
    int64_t age = (noon - kNewMoon) % kSynodicMonth;
    if (age < 0) age += kSynodicMonth;
    // Eight phases, each centred on its own point of the cycle.
    return int((age * 8 + kSynodicMonth / 2) / kSynodicMonth % 8);
}

int daynum(unsigned year, unsigned month, unsigned day) {
    return int(ymd_to_scalar(year, month, day) - ymd_to_scalar(year, 1, 1) + 1);
}

int weeknum(unsigned year, unsigned month, unsigned day) {
    long n = ymd_to_scalar(year, month, day);
    // The Thursday of this date's week decides the week's year.
    long thursday = n - (n + 6) % 7 + 3;
    unsigned ty, tm, td;
    scalar_to_ymd(thursday, &ty, &tm, &td);
    return int((thursday - ymd_to_scalar(ty, 1, 1)) / 7 + 1);
}
