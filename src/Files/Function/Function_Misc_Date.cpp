// The date builtins. A date is a number of days since 1899-12-30 00:00 UTC,
// the fraction being the time of day; all calendar work goes through the C
// library on a 64-bit count of seconds since 1970.

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Misc.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <locale.h>

namespace
{

// The day number of 1970-01-01.
constexpr double kUnixEpochDay = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

bool g_DateUTC = false;

// Half a second is added so that the way back lands inside the same second.
double DateFromSeconds(int64_t t)
{
    return (double(t) + 0.5) / kSecondsPerDay + kUnixEpochDay;
}

// Rounded down, so that a date made from a second before 1970 (whose count
// is negative) reads back as that second, as later dates do; NaN and dates
// too far out give a count that the library cannot take apart.
int64_t SecondsFromDate(double d)
{
    return TruncToInt64(std::floor((d - kUnixEpochDay) * kSecondsPerDay));
}

bool BreakDown(int64_t t, bool utc, tm* out)
{
    const time_t tt = time_t(t);
    return (utc ? gmtime_r(&tt, out) : localtime_r(&tt, out)) != nullptr;
}

// The date taken apart in the current mode.
bool DateFields(double d, tm* out)
{
    return BreakDown(SecondsFromDate(d), g_DateUTC, out);
}

bool IsLeapYear(int64_t year)
{
    return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0);
}

int DaysInMonth(int64_t year, int month0)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month0 < 0 || month0 > 11)
        return 0;
    return month0 == 1 && IsLeapYear(year) ? 29 : kDays[month0];
}

int64_t Year(const tm& fields)
{
    return int64_t(fields.tm_year) + 1900;
}

// 1 for January 1.
int64_t DayOfYear(const tm& fields)
{
    int64_t days = 0;
    for (int m = 0; m < fields.tm_mon && m < 12; ++m)
        days += DaysInMonth(Year(fields), m);
    return days + fields.tm_mday;
}

void SetReal(RValue& result, double d)
{
    RValue_SetReal(&result, d);
}

// --- Builtins ---

void F_DateCurrentDatetime(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetReal(result, DateFromSeconds(int64_t(time(nullptr))));
}

// A date the library cannot make raises an error and leaves the result as
// the caller set it.
void DateCreateDatetime(BuiltinCall& call, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        int32_t second)
{
    const int32_t field[6] = {year, month, day, hour, minute, second};
    tm fields{};
    // Years before 1900 count as 1900.
    fields.tm_year = field[0] < 1900 ? 0 : field[0] - 1900;
    // The month is one less, taken as 64-bit so that the smallest int32 does
    // not overflow; a month the library cannot hold would not make a date.
    const int64_t month0 = int64_t(field[1]) - 1;
    fields.tm_mon = month0 < INT32_MIN ? INT32_MIN : int(month0);
    fields.tm_mday = field[2];
    fields.tm_hour = field[3];
    fields.tm_min = field[4];
    fields.tm_sec = field[5];
    fields.tm_isdst = -1;
    const time_t t = g_DateUTC ? timegm(&fields) : mktime(&fields);
    if (t == time_t(-1))
    {
        RuntimeErrorText("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    SetReal(call.result, DateFromSeconds(int64_t(t)));
}

double DateValidDatetime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second)
{
    const int32_t f[6] = {year, month, day, hour, minute, second};
    const bool valid = f[0] >= 1970 && f[1] >= 1 && f[1] <= 12 && f[2] >= 1 &&
                       f[2] <= DaysInMonth(f[0], f[1] - 1) && f[3] >= 0 && f[3] <= 23 && f[4] >= 0 &&
                       f[4] <= 59 && f[5] >= 0 && f[5] <= 59;
    return valid ? 1.0 : 0.0;
}

// The date moved by amount units of one field, always in UTC. A field pushed
// beyond what the library's int holds cannot make a date: -1, as for a date
// that cannot be taken apart.
enum class DateUnit
{
    Year,
    Month,
    Week,
    Day,
    Hour,
    Minute,
    Second
};

template <DateUnit Unit> double DateInc(double d, int32_t amount)
{
    tm fields{};
    if (!BreakDown(SecondsFromDate(d), true, &fields))
        return -1.0;
    int* field = nullptr;
    int64_t step = amount;
    switch (Unit)
    {
    case DateUnit::Year:
        field = &fields.tm_year;
        break;
    case DateUnit::Month:
        field = &fields.tm_mon;
        break;
    case DateUnit::Week:
        field = &fields.tm_mday;
        step = 7 * int64_t(amount);
        break;
    case DateUnit::Day:
        field = &fields.tm_mday;
        break;
    case DateUnit::Hour:
        field = &fields.tm_hour;
        break;
    case DateUnit::Minute:
        field = &fields.tm_min;
        break;
    case DateUnit::Second:
        field = &fields.tm_sec;
        break;
    }
    const int64_t moved = int64_t(*field) + step;
    if (moved < INT32_MIN || moved > INT32_MAX)
        return -1.0;
    *field = int(moved);
    return DateFromSeconds(int64_t(timegm(&fields)));
}

enum class DatePart
{
    Year,
    Month,
    Week,
    Day,
    Hour,
    Minute,
    Second,
    Weekday
};

// -1 when the date cannot be taken apart.
template <DatePart Part> double DateGet(double d)
{
    tm f{};
    if (!DateFields(d, &f))
        return -1.0;
    int64_t value = 0;
    switch (Part)
    {
    case DatePart::Year:
        value = Year(f);
        break;
    case DatePart::Month:
        value = f.tm_mon + 1;
        break;
    case DatePart::Week:
        value = DayOfYear(f) / 7;
        break;
    case DatePart::Day:
        value = f.tm_mday;
        break;
    case DatePart::Hour:
        value = f.tm_hour;
        break;
    case DatePart::Minute:
        value = f.tm_min;
        break;
    case DatePart::Second:
        value = f.tm_sec;
        break;
    case DatePart::Weekday:
        value = f.tm_wday;
        break;
    }
    return double(value);
}

enum class YearPart
{
    Day,
    Hour,
    Minute,
    Second
};

// 0 when the date cannot be taken apart.
template <YearPart Part> double DateOfYear(double d)
{
    tm f{};
    if (!DateFields(d, &f))
        return 0.0;
    const int64_t day = DayOfYear(f);
    int64_t value = 0;
    switch (Part)
    {
    case YearPart::Day:
        value = day;
        break;
    case YearPart::Hour:
        value = (day - 1) * 24 + f.tm_hour;
        break;
    case YearPart::Minute:
        value = (day - 1) * 1440 + int64_t(f.tm_hour) * 60 + f.tm_min;
        break;
    case YearPart::Second:
        value = (day - 1) * 86400 + int64_t(f.tm_hour) * 3600 + int64_t(f.tm_min) * 60 + f.tm_sec;
        break;
    }
    return double(value);
}

// Units per day of the span builtins: years, months, weeks, days, hours,
// minutes, seconds. (An index rather than the double itself as the template
// argument, so that compilers without floating-point template arguments
// build it too.)
constexpr double kSpanScale[] = {
    0.0027378507871321013, 0.03285420944558522, 0.14285714285714285, 1.0, 24.0, 1440.0, 86400.0};

// |d1 - d2| in the given unit (kSpanScale[Unit] units per day).
template <int Unit> double DateSpan(double d1, double d2)
{
    return std::fabs(d1 - d2) * kSpanScale[Unit];
}

double Compare(double a, double b)
{
    if (a == b)
        return 0.0;
    return a > b ? 1.0 : -1.0;
}

double DateCompareDatetime(double d1, double d2)
{
    return Compare(d1, d2);
}

double DateCompareDate(int32_t d1, int32_t d2)
{
    return Compare(d1, d2);
}

double TimeOf(double d)
{
    double whole;
    return std::modf(d, &whole);
}

double DateCompareTime(double d1, double d2)
{
    return Compare(TimeOf(d1), TimeOf(d2));
}

double DateDateOf(int32_t d)
{
    return double(d);
}

// Text in the user's locale. The locale is held for this thread only
// (uselocale), so the process-wide locale stays "C".
template <char Conversion> std::string DateString(double d)
{
    tm f{};
    if (!DateFields(d, &f))
        return "invalid time";
    static const char kFormat[3] = {'%', Conversion, 0};
    char text[1024];
    text[0] = 0;
    locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (user != static_cast<locale_t>(nullptr))
    {
        if (strftime_l(text, sizeof text, kFormat, &f, user) == 0)
            text[0] = 0;
        freelocale(user);
    }
    else if (strftime(text, sizeof text, kFormat, &f) == 0)
    {
        text[0] = 0;
    }
    return text;
}

double DateDaysInMonth(double d)
{
    tm f{};
    return DateFields(d, &f) ? double(DaysInMonth(Year(f), f.tm_mon)) : 0.0;
}

double DateDaysInYear(double d)
{
    tm f{};
    return DateFields(d, &f) && IsLeapYear(Year(f)) ? 366.0 : 365.0;
}

double DateLeapYear(double d)
{
    tm f{};
    return DateFields(d, &f) && IsLeapYear(Year(f)) ? 1.0 : 0.0;
}

double DateIsToday(double d)
{
    tm date{};
    tm today{};
    const bool same = DateFields(d, &date) &&
                      BreakDown(int64_t(time(nullptr)), g_DateUTC, &today) && date.tm_year == today.tm_year &&
                      date.tm_mon == today.tm_mon && date.tm_mday == today.tm_mday;
    return same ? 1.0 : 0.0;
}

double DateSetTimezone(int32_t utc)
{
    g_DateUTC = utc != 0;
    return 0.0;
}

void F_DateGetTimezone(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetReal(result, g_DateUTC ? 1.0 : 0.0);
}

} // namespace

bool Date_UseUTC()
{
    return g_DateUTC;
}

void Misc_RegisterDateFunctions()
{
    RegisterBuiltin("date_current_datetime", F_DateCurrentDatetime, 0);
    RegisterBuiltin("date_create_datetime", Builtin_Bind<DateCreateDatetime>, 6);
    RegisterBuiltin("date_valid_datetime", Builtin_Bind<DateValidDatetime>, 6);
    RegisterBuiltin("date_inc_year", Builtin_Bind<DateInc<DateUnit::Year>>, 2);
    RegisterBuiltin("date_inc_month", Builtin_Bind<DateInc<DateUnit::Month>>, 2);
    RegisterBuiltin("date_inc_week", Builtin_Bind<DateInc<DateUnit::Week>>, 2);
    RegisterBuiltin("date_inc_day", Builtin_Bind<DateInc<DateUnit::Day>>, 2);
    RegisterBuiltin("date_inc_hour", Builtin_Bind<DateInc<DateUnit::Hour>>, 2);
    RegisterBuiltin("date_inc_minute", Builtin_Bind<DateInc<DateUnit::Minute>>, 2);
    RegisterBuiltin("date_inc_second", Builtin_Bind<DateInc<DateUnit::Second>>, 2);
    RegisterBuiltin("date_get_year", Builtin_Bind<DateGet<DatePart::Year>>, 1);
    RegisterBuiltin("date_get_month", Builtin_Bind<DateGet<DatePart::Month>>, 1);
    RegisterBuiltin("date_get_week", Builtin_Bind<DateGet<DatePart::Week>>, 1);
    RegisterBuiltin("date_get_day", Builtin_Bind<DateGet<DatePart::Day>>, 1);
    RegisterBuiltin("date_get_hour", Builtin_Bind<DateGet<DatePart::Hour>>, 1);
    RegisterBuiltin("date_get_minute", Builtin_Bind<DateGet<DatePart::Minute>>, 1);
    RegisterBuiltin("date_get_second", Builtin_Bind<DateGet<DatePart::Second>>, 1);
    RegisterBuiltin("date_get_weekday", Builtin_Bind<DateGet<DatePart::Weekday>>, 1);
    RegisterBuiltin("date_get_day_of_year", Builtin_Bind<DateOfYear<YearPart::Day>>, 1);
    RegisterBuiltin("date_get_hour_of_year", Builtin_Bind<DateOfYear<YearPart::Hour>>, 1);
    RegisterBuiltin("date_get_minute_of_year", Builtin_Bind<DateOfYear<YearPart::Minute>>, 1);
    RegisterBuiltin("date_get_second_of_year", Builtin_Bind<DateOfYear<YearPart::Second>>, 1);
    RegisterBuiltin("date_year_span", Builtin_Bind<DateSpan<0>>, 2);
    RegisterBuiltin("date_month_span", Builtin_Bind<DateSpan<1>>, 2);
    RegisterBuiltin("date_week_span", Builtin_Bind<DateSpan<2>>, 2);
    RegisterBuiltin("date_day_span", Builtin_Bind<DateSpan<3>>, 2);
    RegisterBuiltin("date_hour_span", Builtin_Bind<DateSpan<4>>, 2);
    RegisterBuiltin("date_minute_span", Builtin_Bind<DateSpan<5>>, 2);
    RegisterBuiltin("date_second_span", Builtin_Bind<DateSpan<6>>, 2);
    RegisterBuiltin("date_compare_datetime", Builtin_Bind<DateCompareDatetime>, 2);
    RegisterBuiltin("date_compare_date", Builtin_Bind<DateCompareDate>, 2);
    RegisterBuiltin("date_compare_time", Builtin_Bind<DateCompareTime>, 2);
    RegisterBuiltin("date_date_of", Builtin_Bind<DateDateOf>, 1);
    RegisterBuiltin("date_time_of", Builtin_Bind<TimeOf>, 1);
    RegisterBuiltin("date_datetime_string", Builtin_Bind<DateString<'c'>>, 1);
    RegisterBuiltin("date_date_string", Builtin_Bind<DateString<'x'>>, 1);
    RegisterBuiltin("date_time_string", Builtin_Bind<DateString<'X'>>, 1);
    RegisterBuiltin("date_days_in_month", Builtin_Bind<DateDaysInMonth>, 1);
    RegisterBuiltin("date_days_in_year", Builtin_Bind<DateDaysInYear>, 1);
    RegisterBuiltin("date_leap_year", Builtin_Bind<DateLeapYear>, 1);
    RegisterBuiltin("date_is_today", Builtin_Bind<DateIsToday>, 1);
    RegisterBuiltin("date_set_timezone", Builtin_Bind<DateSetTimezone>, 1);
    RegisterBuiltin("date_get_timezone", F_DateGetTimezone, 0);
}

void Date_ResetState()
{
    g_DateUTC = false;
}
