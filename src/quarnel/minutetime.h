// Minute time stamps (module quarnel): a local calendar time to the minute in
// one signed 32-bit count, so that times order by plain comparison and turn
// back into calendar fields for printing. Pure arithmetic: no system call, no
// allocation, and neither conversion checks anything, its pointers included.
//
// Value 0 is 31 December 1969, 00:00; 1 January 1970, 00:00 is 1440. Every
// year whose years-since-1900 is divisible by 4 is a leap year, 2100 as well,
// so from 1 March 2100 on a value is one day (1440) more than the true count.
//
// Calendar fields: year as years since 1900, month 0 to 11 (0 is January), day
// of the month from 1, hour 0 to 23, minute 0 to 59.
//
// Valid range: 0 to 97829279 (31 December 2155, 23:59). Within it the two
// conversions are exact inverses. Any other value or field still converts
// without undefined behaviour, but the result means nothing in particular.
#pragma once

#include <cstdint>

using MinuteTime = int32_t;

inline constexpr int32_t kMinutesPerDay = 24 * 60;

// Stores the value of the given fields; only the low 8 bits of each count. A
// month above 11 counts as 11, so it can never index outside the month table.
// Returns 1.
int32_t TimeToMinutes(MinuteTime* result, uint32_t hour, uint32_t minute, uint32_t month, uint32_t day, uint32_t year);

// Splits minutes into calendar fields. The month stored is always 0 to 11,
// whatever the value. Returns 1.
int32_t MinutesToTime(MinuteTime minutes, uint8_t* hour, uint8_t* minute, uint8_t* month, uint8_t* day, uint8_t* year);

// --- Minutes of any date --------------------------------------------------------
// For times a MinuteTime cannot hold: a signed 64-bit count of minutes since
// 1 January 1970, 00:00 (negative before it), in the Gregorian calendar
// throughout (2100 is a common year). Any count converts to fields and back
// to itself; the fields give a full year and month 1 to 12.
struct CalendarMinute {
    int64_t year;
    int32_t month;  // 1 to 12
    int32_t day;    // 1 to 31
    int32_t hour;
    int32_t minute;
};

// Stores the count of the given fields. Out-of-range fields run on into the
// next ones (day 32 is the first of the next month); a month outside 1 to 12
// counts as the nearest of them. Returns 1.
int32_t CalendarToMinutes64(const CalendarMinute* fields, int64_t* minutes);

// Splits a count into calendar fields. Returns 1.
int32_t Minutes64ToCalendar(int64_t minutes, CalendarMinute* fields);
