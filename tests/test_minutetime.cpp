// Minute time stamps: calendar fields to minute counts and back.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>

#include "quarnel/minutetime.h"

namespace {

struct Fields {
    int hour;
    int minute;
    int month;
    int day;
    int year;  // since 1900
    bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Fields& f) {
    return out << f.year + 1900 << '-' << f.month + 1 << '-' << f.day << ' ' << f.hour << ':' << f.minute;
}

MinuteTime ToMinutes(const Fields& f) {
    MinuteTime result = -1;
    EXPECT_EQ(TimeToMinutes(&result, f.hour, f.minute, f.month, f.day, f.year), 1);
    return result;
}

Fields ToFields(MinuteTime minutes) {
    uint8_t hour = 0xEE, minute = 0xEE, month = 0xEE, day = 0xEE, year = 0xEE;
    EXPECT_EQ(MinutesToTime(minutes, &hour, &minute, &month, &day, &year), 1);
    return {hour, minute, month, day, year};
}

constexpr MinuteTime kLastValue = 97829279;

TEST(MinuteTime, EdgeValuesConvertBothWays) {
    struct Case {
        int line;
        Fields fields;
        MinuteTime minutes;
    };
    const Case cases[] = {
        {__LINE__, {0, 0, 11, 31, 69}, 0},              // 31 Dec 1969, the first value
        {__LINE__, {0, 0, 0, 1, 70}, 1440},             // 1 Jan 1970
        {__LINE__, {0, 0, 0, 1, 100}, 15779520},        // 1 Jan 2000
        {__LINE__, {12, 34, 1, 29, 100}, 15865234},     // a leap day
        {__LINE__, {23, 59, 11, 31, 72}, 1579679},      // the last day of a four-year cycle
        {__LINE__, {0, 0, 1, 29, 200}, 68460480},       // 29 Feb 2100 counts: no century rule
        {__LINE__, {23, 59, 11, 31, 255}, kLastValue},  // 31 Dec 2155, the last value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.fields);
        EXPECT_EQ(ToMinutes(c.fields), c.minutes);
        EXPECT_EQ(ToFields(c.minutes), c.fields);
    }
}

TEST(MinuteTime, EveryDayOfTheRangeIsOneDayAfterTheLast) {
    // An independent calendar walk from 31 Dec 1969 to 31 Dec 2155: day n is
    // value n * 1440. The minute of the day moves by 37 (prime to 1440) from
    // one day to the next, so every minute of a day is met on some day.
    const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    MinuteTime dayStart = 0;
    int minuteOfDay = 0;
    for (int year = 69; year <= 255; ++year) {
        for (int month = year == 69 ? 11 : 0; month < 12; ++month) {
            const int days = monthDays[month] + (month == 1 && year % 4 == 0 ? 1 : 0);
            for (int day = year == 69 ? 31 : 1; day <= days; ++day) {
                const Fields expected{minuteOfDay / 60, minuteOfDay % 60, month, day, year};
                const MinuteTime minutes = dayStart + minuteOfDay;
                const MinuteTime found = ToMinutes(expected);
                const Fields back = ToFields(minutes);
                if (found != minutes || back != expected) {
                    FAIL() << expected << " gives " << found << "; " << minutes << " gives " << back;
                }
                dayStart += 1440;
                minuteOfDay = (minuteOfDay + 37) % 1440;
            }
        }
    }
    EXPECT_EQ(dayStart - 1440, kLastValue - 1439) << "the walk ends on the last day of the range";
}

TEST(MinuteTime, EveryMinuteOfADayConvertsBothWays) {
    const Fields days[] = {
        {0, 0, 11, 31, 69},   // the first day
        {0, 0, 1, 29, 100},   // a leap day
        {0, 0, 11, 31, 72},   // the last day of a cycle
        {0, 0, 2, 1, 200},    // the first day after the counted leap day of 2100
        {0, 0, 11, 31, 255},  // the last day
    };
    for (const Fields& date : days) {
        SCOPED_TRACE(testing::Message() << date);
        const MinuteTime dayStart = ToMinutes(date);
        for (int minuteOfDay = 0; minuteOfDay < 1440; ++minuteOfDay) {
            const Fields fields{minuteOfDay / 60, minuteOfDay % 60, date.month, date.day, date.year};
            const MinuteTime minutes = ToMinutes(fields);
            const Fields back = ToFields(minutes);
            if (minutes != dayStart + minuteOfDay || back != fields) {
                FAIL() << fields << " gives " << minutes << ", which gives " << back;
            }
        }
    }
}

TEST(MinuteTime, OnlyTheLowEightBitsOfAFieldCount) {
    MinuteTime result = 0;
    EXPECT_EQ(TimeToMinutes(&result, 0xFFFFFF00u | 12, 0x100u | 34, 0x8000'0000u | 1, 0xABCD00u | 29, 0x7F00u | 100),
              1);
    EXPECT_EQ(result, 15865234);
}

TEST(MinuteTime, FieldsOutsideTheirRangeAreSafe) {
    // Run under the sanitizers, this shows that no field value overflows or
    // reads outside the month table; a month above 11 counts as December.
    for (uint32_t corner = 0; corner < 16; ++corner) {
        const uint32_t hour = (corner & 1) ? 0xFF : 0, minute = (corner & 2) ? 0xFF : 0;
        const uint32_t day = (corner & 4) ? 0xFF : 0, year = (corner & 8) ? 0xFF : 0;
        SCOPED_TRACE(testing::Message() << "hour " << hour << " minute " << minute << " day " << day << " year "
                                        << year);
        MinuteTime december = 0;
        EXPECT_EQ(TimeToMinutes(&december, hour, minute, 11, day, year), 1);
        for (uint32_t month = 0; month <= 0xFF; ++month) {
            MinuteTime result = 0;
            EXPECT_EQ(TimeToMinutes(&result, hour, minute, month, day, year), 1);
            if (month > 11) {
                EXPECT_EQ(result, december) << "month " << month;
            }
        }
    }
}

TEST(MinuteTime, AnyValueSplitsSafelyWithAMonthInsideTheTable) {
    // Values outside the range need not give meaningful fields, but no value
    // may overflow or read outside the month table, and the month stays one
    // that callers can use as an index.
    auto check = [](MinuteTime minutes) {
        const Fields f = ToFields(minutes);
        if (f.month < 0 || f.month > 11) ADD_FAILURE() << minutes << " gives month " << f.month;
    };
    for (const MinuteTime minutes : {INT_MIN, INT_MIN + 1, -1441, -1440, -1, kLastValue + 1, INT_MAX - 1, INT_MAX}) {
        check(minutes);
    }
    for (int64_t minutes = INT_MIN; minutes <= INT_MAX; minutes += 40009) check(static_cast<MinuteTime>(minutes));
}

}  // namespace

// --- Minutes of any date ---------------------------------------------------------

// Beside the library's own type, where the test framework looks for them.
std::ostream& operator<<(std::ostream& out, const CalendarMinute& f) {
    return out << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':' << f.minute;
}

bool operator==(const CalendarMinute& a, const CalendarMinute& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

namespace {

TEST(Minutes64, DatesOfAnyYearConvertBothWays) {
    struct Case {
        int line;
        CalendarMinute fields;
        int64_t minutes;
    };
    const Case cases[] = {
        {__LINE__, {1970, 1, 1, 0, 0}, 0},
        {__LINE__, {1969, 12, 31, 0, 0}, -1440},
        {__LINE__, {1969, 12, 31, 23, 59}, -1},
        {__LINE__, {1965, 6, 15, 12, 34}, -2391086},
        {__LINE__, {2000, 2, 29, 12, 34}, 15863794},  // 2000 is a leap year
        {__LINE__, {2100, 2, 28, 23, 59}, 68459039},
        {__LINE__, {2100, 3, 1, 0, 0}, 68459040},  // 2100 is not
        {__LINE__, {9999, 12, 31, 23, 59}, 4223371679},
        {__LINE__, {1601, 1, 1, 0, 0}, -194074560},  // where file times begin
        {__LINE__, {1, 1, 1, 0, 0}, -1035593280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.fields);
        int64_t minutes = 99;
        EXPECT_EQ(CalendarToMinutes64(&c.fields, &minutes), 1);
        EXPECT_EQ(minutes, c.minutes);
        CalendarMinute back{};
        EXPECT_EQ(Minutes64ToCalendar(c.minutes, &back), 1);
        EXPECT_EQ(back, c.fields);
    }
}

// Within the MinuteTime's range, up to the leap day 2100 that only the
// MinuteTime counts, the two agree on every day: one day apart at 1440.
TEST(Minutes64, AgreesWithTheMinuteTimeOverItsRange) {
    for (MinuteTime value = 0; value < 68460480; value += 1439) {
        const Fields old = ToFields(value);
        CalendarMinute fields{};
        Minutes64ToCalendar(value - kMinutesPerDay, &fields);
        ASSERT_EQ(fields, (CalendarMinute{old.year + 1900, old.month + 1, old.day, old.hour, old.minute})) << value;
    }
}

TEST(Minutes64, AnyCountGivesFieldsThatGiveItBack) {
    for (const int64_t minutes : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{0}, INT64_MAX - 1, INT64_MAX}) {
        SCOPED_TRACE(minutes);
        CalendarMinute fields{};
        Minutes64ToCalendar(minutes, &fields);
        EXPECT_GE(fields.month, 1);
        EXPECT_LE(fields.month, 12);
        EXPECT_GE(fields.day, 1);
        EXPECT_LE(fields.day, 31);
        if (fields.year > -(int64_t{1} << 40) && fields.year < (int64_t{1} << 40)) {
            int64_t back = 0;
            CalendarToMinutes64(&fields, &back);
            EXPECT_EQ(back, minutes);
        }
    }
    // Fields beyond their ranges run on into the next ones.
    int64_t minutes = 0;
    const CalendarMinute runOn{2024, 1, 32, 24, 60};
    CalendarToMinutes64(&runOn, &minutes);
    CalendarMinute fields{};
    Minutes64ToCalendar(minutes, &fields);
    EXPECT_EQ(fields, (CalendarMinute{2024, 2, 2, 1, 0}));
}

}  // namespace
