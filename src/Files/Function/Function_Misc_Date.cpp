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

void F_DateCreateDatetime(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<6> pad;
    args = pad.Get(args, argc);
    int32_t field[6];
    for (int i = 0; i < 6; ++i)
        field[i] = GetArgInt32(args, i);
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
    SetReal(result, DateFromSeconds(int64_t(t)));
}

void F_DateValidDatetime(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<6> pad;
    args = pad.Get(args, argc);
    int32_t f[6];
    for (int i = 0; i < 6; ++i)
        f[i] = GetArgInt32(args, i);
    const bool valid = f[0] >= 1970 && f[1] >= 1 && f[1] <= 12 && f[2] >= 1 &&
                       f[2] <= DaysInMonth(f[0], f[1] - 1) && f[3] >= 0 && f[3] <= 23 && f[4] >= 0 &&
                       f[4] <= 59 && f[5] >= 0 && f[5] <= 59;
    SetReal(result, valid ? 1.0 : 0.0);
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

template <DateUnit Unit> void F_DateInc(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const double d = GetArgReal(args, 0);
    const int32_t amount = GetArgInt32(args, 1);
    tm fields{};
    if (!BreakDown(SecondsFromDate(d), true, &fields))
    {
        SetReal(result, -1.0);
        return;
    }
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
    {
        SetReal(result, -1.0);
        return;
    }
    *field = int(moved);
    SetReal(result, DateFromSeconds(int64_t(timegm(&fields))));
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
template <DatePart Part> void F_DateGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    tm f{};
    if (!DateFields(GetArgReal(args, 0), &f))
    {
        SetReal(result, -1.0);
        return;
    }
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
    SetReal(result, double(value));
}

enum class YearPart
{
    Day,
    Hour,
    Minute,
    Second
};

// 0 when the date cannot be taken apart.
template <YearPart Part> void F_DateOfYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    tm f{};
    if (!DateFields(GetArgReal(args, 0), &f))
    {
        SetReal(result, 0.0);
        return;
    }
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
    SetReal(result, double(value));
}

// Units per day of the span builtins: years, months, weeks, days, hours,
// minutes, seconds. (An index rather than the double itself as the template
// argument, so that compilers without floating-point template arguments
// build it too.)
constexpr double kSpanScale[] = {
    0.0027378507871321013, 0.03285420944558522, 0.14285714285714285, 1.0, 24.0, 1440.0, 86400.0};

// |d1 - d2| in the given unit (kSpanScale[Unit] units per day).
template <int Unit> void F_DateSpan(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const double d1 = GetArgReal(args, 0);
    const double d2 = GetArgReal(args, 1);
    SetReal(result, std::fabs(d1 - d2) * kSpanScale[Unit]);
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

void F_DateDateOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    SetReal(result, double(GetArgInt32(args, 0)));
}

void F_DateTimeOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    SetReal(result, TimeOf(GetArgReal(args, 0)));
}

// Text in the user's locale. The locale is held for this thread only
// (uselocale), so the process-wide locale stays "C".
template <char Conversion> void F_DateString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    tm f{};
    if (!DateFields(GetArgReal(args, 0), &f))
    {
        SetStringValue(&result, "invalid time");
        return;
    }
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
    SetStringValue(&result, text);
}

void F_DateDaysInMonth(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    tm f{};
    SetReal(result, DateFields(GetArgReal(args, 0), &f) ? double(DaysInMonth(Year(f), f.tm_mon)) : 0.0);
}

void F_DateDaysInYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    tm f{};
    SetReal(result, DateFields(GetArgReal(args, 0), &f) && IsLeapYear(Year(f)) ? 366.0 : 365.0);
}

void F_DateLeapYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    tm f{};
    SetReal(result, DateFields(GetArgReal(args, 0), &f) && IsLeapYear(Year(f)) ? 1.0 : 0.0);
}

void F_DateIsToday(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    tm date{};
    tm today{};
    const bool same = DateFields(GetArgReal(args, 0), &date) &&
                      BreakDown(int64_t(time(nullptr)), g_DateUTC, &today) && date.tm_year == today.tm_year &&
                      date.tm_mon == today.tm_mon && date.tm_mday == today.tm_mday;
    SetReal(result, same ? 1.0 : 0.0);
}

void F_DateSetTimezone(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    g_DateUTC = GetArgInt32(args, 0) != 0;
    SetReal(result, 0.0);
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
    RegisterBuiltin("date_create_datetime", F_DateCreateDatetime, 6);
    RegisterBuiltin("date_valid_datetime", F_DateValidDatetime, 6);
    RegisterBuiltin("date_inc_year", F_DateInc<DateUnit::Year>, 2);
    RegisterBuiltin("date_inc_month", F_DateInc<DateUnit::Month>, 2);
    RegisterBuiltin("date_inc_week", F_DateInc<DateUnit::Week>, 2);
    RegisterBuiltin("date_inc_day", F_DateInc<DateUnit::Day>, 2);
    RegisterBuiltin("date_inc_hour", F_DateInc<DateUnit::Hour>, 2);
    RegisterBuiltin("date_inc_minute", F_DateInc<DateUnit::Minute>, 2);
    RegisterBuiltin("date_inc_second", F_DateInc<DateUnit::Second>, 2);
    RegisterBuiltin("date_get_year", F_DateGet<DatePart::Year>, 1);
    RegisterBuiltin("date_get_month", F_DateGet<DatePart::Month>, 1);
    RegisterBuiltin("date_get_week", F_DateGet<DatePart::Week>, 1);
    RegisterBuiltin("date_get_day", F_DateGet<DatePart::Day>, 1);
    RegisterBuiltin("date_get_hour", F_DateGet<DatePart::Hour>, 1);
    RegisterBuiltin("date_get_minute", F_DateGet<DatePart::Minute>, 1);
    RegisterBuiltin("date_get_second", F_DateGet<DatePart::Second>, 1);
    RegisterBuiltin("date_get_weekday", F_DateGet<DatePart::Weekday>, 1);
    RegisterBuiltin("date_get_day_of_year", F_DateOfYear<YearPart::Day>, 1);
    RegisterBuiltin("date_get_hour_of_year", F_DateOfYear<YearPart::Hour>, 1);
    RegisterBuiltin("date_get_minute_of_year", F_DateOfYear<YearPart::Minute>, 1);
    RegisterBuiltin("date_get_second_of_year", F_DateOfYear<YearPart::Second>, 1);
    RegisterBuiltin("date_year_span", F_DateSpan<0>, 2);
    RegisterBuiltin("date_month_span", F_DateSpan<1>, 2);
    RegisterBuiltin("date_week_span", F_DateSpan<2>, 2);
    RegisterBuiltin("date_day_span", F_DateSpan<3>, 2);
    RegisterBuiltin("date_hour_span", F_DateSpan<4>, 2);
    RegisterBuiltin("date_minute_span", F_DateSpan<5>, 2);
    RegisterBuiltin("date_second_span", F_DateSpan<6>, 2);
    RegisterBuiltin("date_compare_datetime", Builtin_Bind<DateCompareDatetime>, 2);
    RegisterBuiltin("date_compare_date", Builtin_Bind<DateCompareDate>, 2);
    RegisterBuiltin("date_compare_time", Builtin_Bind<DateCompareTime>, 2);
    RegisterBuiltin("date_date_of", F_DateDateOf, 1);
    RegisterBuiltin("date_time_of", F_DateTimeOf, 1);
    RegisterBuiltin("date_datetime_string", F_DateString<'c'>, 1);
    RegisterBuiltin("date_date_string", F_DateString<'x'>, 1);
    RegisterBuiltin("date_time_string", F_DateString<'X'>, 1);
    RegisterBuiltin("date_days_in_month", F_DateDaysInMonth, 1);
    RegisterBuiltin("date_days_in_year", F_DateDaysInYear, 1);
    RegisterBuiltin("date_leap_year", F_DateLeapYear, 1);
    RegisterBuiltin("date_is_today", F_DateIsToday, 1);
    RegisterBuiltin("date_set_timezone", F_DateSetTimezone, 1);
    RegisterBuiltin("date_get_timezone", F_DateGetTimezone, 0);
}

void Date_ResetState()
{
    g_DateUTC = false;
}
