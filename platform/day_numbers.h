// More on the day numbers of calendar.h (1 January of year 1 is day 1).
#pragma once

// Back from a day number (>= 1) to year, month and day.
void scalar_to_ymd(long scalar, unsigned* year, unsigned* month, unsigned* day);
// Moon phase 0-7 at noon UTC of a date: 0 new, 2 first quarter, 4 full,
// 6 last quarter, from the mean synodic month.
int moonphase(unsigned year, unsigned month, unsigned day);
// Day of the year, 1-366.
int daynum(unsigned year, unsigned month, unsigned day);
// ISO 8601 week of the year, 1-53 (weeks begin on Monday; week 1 holds
// the year's first Thursday).
int weeknum(unsigned year, unsigned month, unsigned day);
