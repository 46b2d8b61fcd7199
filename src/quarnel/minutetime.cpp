#include "minutetime.h"

#include <algorithm>

namespace {

// Days of a common year before the first of each month.
constexpr int32_t kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int32_t kLastMonth = 11;
constexpr int32_t kDecember31 = 31;
constexpr int32_t kMinutesPerHour = 60;
constexpr int32_t kHoursPerDay = 24;
static_assert(kMinutesPerDay == kHoursPerDay * kMinutesPerHour);
constexpr int32_t kDaysPerYear = 365;  // of a common year

// Years count from 1900. Day 0 of the timestamps' calendar is 1 January 1970
// (years since 1900: 70); 1972 (72) is the first leap year after it.
constexpr int32_t kDayZeroYear = 70;
constexpr int32_t kFirstLeapYear = 72;
constexpr int32_t kYearsPerLeapYear = 4;

// Four-year cycles count from 1 January 1969: three common years, then a leap
// year. Value 0 is the cycle's day 364, 31 December 1969.
constexpr int32_t kDaysPerCycle = kYearsPerLeapYear * kDaysPerYear + 1;
constexpr int32_t kCycleStartYear = 69;
constexpr int32_t kDayZeroInCycle = 364;

int32_t Low8(uint32_t field) { return static_cast<int32_t>(field & 0xFF); }

bool IsLeapYear(int32_t year) { return year % kYearsPerLeapYear == 0; }

// The leap day lies before the first of every month after February.
int32_t LeapDayBefore(int32_t month, bool leap) { return leap && month > 1 ? 1 : 0; }

int32_t MonthStart(int32_t month, bool leap) { return kMonthStart[month] + LeapDayBefore(month, leap); }

// The search stops at January, so a negative day of the year (from a value
// below the valid range) still gives a month inside the table.
int32_t MonthOfDay(int32_t dayOfYear, bool leap) {
    int32_t month = kLastMonth;
    while (month > 0 && MonthStart(month, leap) > dayOfYear) --month;
    return month;
}

}  // namespace

int32_t TimeToMinutes(MinuteTime* result, uint32_t hour, uint32_t minute, uint32_t month, uint32_t day, uint32_t year) {
    // With every field cut to 8 bits the value stays within about +-10^8, far
    // from the limits of 32-bit arithmetic.
    const int32_t y = Low8(year);
    const int32_t m = std::min(Low8(month), kLastMonth);
    // The division counts the leap days from 1972 up to and including year y;
    // in January and February of a leap year its own leap day is still ahead.
    const int32_t leapDays = (y - kFirstLeapYear + kYearsPerLeapYear) / kYearsPerLeapYear;
    const int32_t leapDayAhead = IsLeapYear(y) && m <= 1 ? 1 : 0;
    const int32_t days = (y - kDayZeroYear) * kDaysPerYear + leapDays + kMonthStart[m] + Low8(day) - leapDayAhead;
    *result = (days * kHoursPerDay + Low8(hour)) * kMinutesPerHour + Low8(minute);
    return 1;
}

int32_t MinutesToTime(MinuteTime minutes, uint8_t* hour, uint8_t* minute, uint8_t* month, uint8_t* day, uint8_t* year) {
    const int32_t days = minutes / kMinutesPerDay;
    const int32_t minuteOfDay = minutes - days * kMinutesPerDay;
    const int32_t dayOfCycles = days + kDayZeroInCycle;
    const int32_t cycles = dayOfCycles / kDaysPerCycle;
    const int32_t dayOfCycle = dayOfCycles - cycles * kDaysPerCycle;
    // Only the cycle's last day, the leap year's 31 December, gives 4.
    const int32_t yearOfCycle = std::min(dayOfCycle / kDaysPerYear, kYearsPerLeapYear - 1);
    *year = static_cast<uint8_t>(kCycleStartYear + kYearsPerLeapYear * cycles + yearOfCycle);
    if (dayOfCycle == kDaysPerCycle - 1) {
        *month = kLastMonth;
        *day = kDecember31;
    } else {
        const bool leap = IsLeapYear(*year);
        const int32_t dayOfYear = dayOfCycle - kDaysPerYear * yearOfCycle;
        const int32_t m = MonthOfDay(dayOfYear, leap);
        *month = static_cast<uint8_t>(m);
        *day = static_cast<uint8_t>(dayOfYear - MonthStart(m, leap) + 1);
    }
    *hour = static_cast<uint8_t>(minuteOfDay / kMinutesPerHour);
    *minute = static_cast<uint8_t>(minuteOfDay % kMinutesPerHour);
    return 1;
}

namespace {

// The Gregorian calendar repeats every 400 years, which hold 146097 days.
// Years are counted from 1 March, so the leap day ends a year and the days
// before each month follow one formula.
constexpr int64_t kDaysPer400Years = 146097;
constexpr int64_t kDaysFromMarch0000To1970 = 719468;

// Division and remainder rounded toward minus infinity (divisor above 0),
// without a product that could overflow.
int64_t FloorDivide(int64_t value, int64_t divisor) { return value / divisor - (value % divisor < 0 ? 1 : 0); }

int64_t FloorRemainder(int64_t value, int64_t divisor) {
    const int64_t remainder = value % divisor;
    return remainder < 0 ? remainder + divisor : remainder;
}

// Days from 1 March to the first of month m counted from March (0 to 11).
int64_t DaysBeforeMonthFromMarch(int64_t m) { return (153 * m + 2) / 5; }

int64_t DaysFrom1970(int64_t year, int32_t month, int64_t day) {
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = FloorDivide(y, 400);
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = DaysBeforeMonthFromMarch(month > 2 ? month - 3 : month + 9) + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * kDaysPer400Years + dayOfEra - kDaysFromMarch0000To1970;
}

}  // namespace

int32_t CalendarToMinutes64(const CalendarMinute* fields, int64_t* minutes) {
    // A year held within 2^40 of 0, far beyond any file time, keeps every
    // count of its days and minutes inside 64-bit arithmetic.
    const int64_t year = std::clamp<int64_t>(fields->year, -(int64_t{1} << 40), int64_t{1} << 40);
    const int32_t month = std::clamp(fields->month, 1, 12);
    const int64_t days = DaysFrom1970(year, month, fields->day);
    *minutes = (days * kHoursPerDay + fields->hour) * kMinutesPerHour + fields->minute;
    return 1;
}

int32_t Minutes64ToCalendar(int64_t minutes, CalendarMinute* fields) {
    const int64_t days = FloorDivide(minutes, kMinutesPerDay);
    const int64_t minuteOfDay = FloorRemainder(minutes, kMinutesPerDay);
    const int64_t shifted = days + kDaysFromMarch0000To1970;
    const int64_t era = FloorDivide(shifted, kDaysPer400Years);
    const int64_t dayOfEra = FloorRemainder(shifted, kDaysPer400Years);
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / (kDaysPer400Years - 1)) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int32_t month = static_cast<int32_t>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    fields->year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    fields->month = month;
    fields->day = static_cast<int32_t>(dayOfYear - DaysBeforeMonthFromMarch(monthFromMarch) + 1);
    fields->hour = static_cast<int32_t>(minuteOfDay / kMinutesPerHour);
    fields->minute = static_cast<int32_t>(minuteOfDay % kMinutesPerHour);
    return 1;
}
