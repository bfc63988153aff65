// The board's time-zone setting: a POSIX-style TZ text (as in the boot
// monitor's "TZ" variable), e.g. "EST5EDT,M3.2.0,M11.1.0",
// "CET-1CEST,M3.5.0,M10.5.0/3", "<+0330>-3:30". The host's own TZ is
// never consulted; without a setting the zone is UTC.
#pragma once

#include <cstddef>
#include <cstdint>

// One end of the daylight period: a day of the year and a time of that day
// (local time then in force, in seconds; -167 to 167 hours).
struct TzRule {
    enum Kind : char {
        kJulian = 'J',  // day 1-365, 29 February never counted
        kDay = 'D',     // day 0-365, 29 February counted in leap years
        kMonth = 'M'    // week 1-5 (5 = last) of a month 1-12, weekday 0-6 (Sunday 0)
    };
    Kind kind = kMonth;
    int day = 0;
    int week = 0;
    int month = 0;
    int32_t time = 7200;
};

struct TimeZone {
    static constexpr size_t kNameSize = 16;  // names of 3-15 characters
    char std_name[kNameSize] = "UTC";
    char dst_name[kNameSize] = "";
    // Seconds east of UTC (the TZ text counts west: "EST5" is -18000 here).
    int32_t std_offset = 0;
    int32_t dst_offset = 0;
    bool has_dst = false;
    TzRule start, end;
};

// Parses a TZ text of length bytes. A daylight name without rules takes the
// US rules "M3.2.0,M11.1.0"; a missing standard offset is 0. false (and out
// untouched) for anything malformed or left over.
bool tz_parse(const char* text, size_t length, TimeZone* out);

// Sets the zone used by the local-time routines from a text; a null or
// malformed text sets UTC and returns false.
bool _tzset(const char* text);
// The same from the boot monitor's "TZ" variable.
bool _tzset();
// The zone in force (set once at start-up, before other threads read it).
const TimeZone& current_timezone();

// UTC seconds at which daylight time starts and ends in a year (the end
// may fall before the start: southern zones). 0 when the zone has none.
int _dstget(const TimeZone& zone, int year, int64_t* start, int64_t* end);
int _dstget(int year, int64_t* start, int64_t* end);
// 1 when the UTC instant lies in the zone's daylight period.
int tz_is_dst(const TimeZone& zone, int64_t utc);
