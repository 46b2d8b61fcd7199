// Minute time stamps: every value of the valid range converts to calendar
// fields and back to itself, and every valid date of the range converts to
// a value and back to its fields; so does every 64-bit count of minutes of
// any date, whose fields are always a real date.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz.h"
#include "quarnel/minutetime.h"

namespace {

constexpr MinuteTime kLast = 97829279;  // 31 December 2155, 23:59

int DaysIn(int month, int yearsSince1900) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return kDays[month] + (month == 1 && yearsSince1900 % 4 == 0 ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const MinuteTime value = input.ConsumeIntegralInRange<MinuteTime>(0, kLast);
    uint8_t hour, minute, month, day, year;
    MinutesToTime(value, &hour, &minute, &month, &day, &year);
    MinuteTime back = -1;
    TimeToMinutes(&back, hour, minute, month, day, year);
    if (back != value) std::abort();

    const int y = input.ConsumeIntegralInRange<int>(70, 255);
    const int m = input.ConsumeIntegralInRange<int>(0, 11);
    const int d = input.ConsumeIntegralInRange<int>(1, DaysIn(m, y));
    const int h = input.ConsumeIntegralInRange<int>(0, 23);
    const int n = input.ConsumeIntegralInRange<int>(0, 59);
    MinuteTime stamp = -1;
    TimeToMinutes(&stamp, h, n, m, d, y);
    MinutesToTime(stamp, &hour, &minute, &month, &day, &year);
    if (hour != h || minute != n || month != m || day != d || year != y) std::abort();

    const int64_t count = input.ConsumeIntegralInRange<int64_t>(-(int64_t{1} << 58), int64_t{1} << 58);
    CalendarMinute fields{};
    Minutes64ToCalendar(count, &fields);
    const bool leap = fields.year % 4 == 0 && (fields.year % 100 != 0 || fields.year % 400 == 0);
    const int longest = DaysIn(fields.month - 1, 1) + (fields.month == 2 && leap ? 1 : 0);
    if (fields.day < 1 || fields.day > longest || fields.hour > 23 || fields.minute > 59) std::abort();
    int64_t again = 0;
    CalendarToMinutes64(&fields, &again);
    if (again != count) std::abort();
    return 0;
}
