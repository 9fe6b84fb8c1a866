// Expected values come from Python's datetime and time modules (TZ=UTC,
// LC_ALL=C.UTF-8; local cases with the TZ below), computed once and pasted.

#include "Function_TestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Misc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace
{

using fntest::Call;
using fntest::CallArgs;
using fntest::CallError;
using fntest::Value;

// Used both as a date that cannot be taken apart and as an operand in the comparisons, where it
// gives -1 on either side.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// US Eastern time with its daylight-saving rule, spelled out so that no
// time-zone database is needed.
constexpr const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv
{
public:
    // The old value is copied before setenv runs, since the pointer from getenv may not stay valid
    // once the environment changes. tzset then makes the C library read TZ again.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv(name, value, 1);
        tzset();
    }
    // A variable that did not exist before is removed and not set to an empty text, since the two
    // can mean different things to the library. The second tzset brings the time zone back in step
    // with the restored TZ.
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
        tzset();
    }
    // A copy would restore the old value a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name has to outlive the object. The fixtures pass string
    // literals.
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// UTC mode (or local mode in a fixed zone) and the C.UTF-8 locale for the
// test; the start mode, local time, is put back afterwards.
class DateBuiltins : public ::testing::Test
{
protected:
    // The members below are built before SetUp and destroyed after TearDown, so TZ and LC_ALL are
    // in place whenever the mode changes. The mode is shared by the whole process, which is why
    // TearDown has to set it back.
    void SetUp() override { Call("date_set_timezone", {1}); }
    void TearDown() override { Call("date_set_timezone", {0}); }

    ScopedEnv m_tz{"TZ", "UTC"};
    ScopedEnv m_locale{"LC_ALL", "C.UTF-8"};
};

// Hands the fields on unchanged, also those out of range such as month 13 or day 0, so that any
// normalising is the builtin's own.
double Create(int y, int mo, int d, int h, int mi, int s)
{
    return Call("date_create_datetime", {y, mo, d, h, mi, s}).Real();
}

struct CreateCase
{
    // Year, month, day, hour, minute and second, with months and days counted from 1.
    int fields[6];
    // Days, where 25569 is 1970-01-01, plus half a second. 2000-01-01 is 946684800 seconds after
    // 1970, and (946684800 + 0.5) / 86400 + 25569 gives 36526.000005787.
    double date;
};

// The half second keeps a date away from the edge between two seconds, so rounding in the division
// cannot move it into the one before. For 1969-12-31 23:59:58 the time is -2, and (-2 + 0.5) /
// 86400 + 25569 gives 25568.99998263889.
TEST_F(DateBuiltins, CreateInUtcAddsHalfASecondAndNormalisesFields)
{
    const CreateCase cases[] = {
        {{2000, 1, 1, 0, 0, 0}, 36526.000005787035},     {{2024, 2, 29, 13, 45, 30}, 45351.57326967592},
        {{1969, 12, 31, 23, 59, 58}, 25568.99998263889}, // just below 25569
        {{1850, 6, 1, 10, 0, 0}, 153.41667245370263},    // years before 1900 count as 1900
        {{2021, 13, 1, 0, 0, 0}, 44562.000005787035},    // January of the next year
        {{2021, 3, 0, 0, 0, 0}, 44255.000005787035},     // the last day of February
    };
    for (const CreateCase& c : cases)
    {
        const auto* f = c.fields;
        EXPECT_EQ(Create(f[0], f[1], f[2], f[3], f[4], f[5]), c.date) << f[0] << "-" << f[1] << "-" << f[2];
    }
    // Dates made before 1970 read back as the second they were made for.
    for (const CreateCase& c : cases)
    {
        const auto* f = c.fields;
        // Leaves the rows for 1969-12-31 and 1850. Only second and hour are compared for them,
        // because the 1850 row was moved to 1900 and its year would not match the field.
        if (f[0] >= 1970 || (f[1] != 12 && f[0] == 1969))
            continue;
        const Value d(c.date);
        EXPECT_EQ(Call("date_get_second", {d}).Real(), f[5]) << f[0];
        EXPECT_EQ(Call("date_get_hour", {d}).Real(), f[3]) << f[0];
    }
    // timegm answers -1 for the last second of 1969.
    EXPECT_EQ(CallError("date_create_datetime", {1969, 12, 31, 23, 59, 59}),
              "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
}

struct GetterCase
{
    double date;
    // Month and dayOfYear count from 1 and weekday from 0 for Sunday. In these rows week is the
    // whole part of dayOfYear / 7: January 6 gives 6 / 7 = 0, January 7 gives 1, and day 366 gives
    // 52.
    int year, month, day, hour, minute, second, weekday, week, dayOfYear;
};

// Seconds are rounded down, also before 1970. 25569.00009 lies 7.776 seconds after the start of
// 1970 and reads as second 7, while the last row lies 5.5 seconds before it and reads as 23:59:54,
// where cutting towards zero would give 55.
TEST_F(DateBuiltins, GettersTakeTheDateApart)
{
    const GetterCase cases[] = {
        {36526.000005787035, 2000, 1, 1, 0, 0, 0, 6, 0, 1},
        {45351.57326967592, 2024, 2, 29, 13, 45, 30, 4, 8, 60},
        {45657.95833912037, 2024, 12, 31, 23, 0, 0, 2, 52, 366},
        {44932.500005787035, 2023, 1, 6, 12, 0, 0, 5, 0, 6},
        {44933.000005787035, 2023, 1, 7, 0, 0, 0, 6, 1, 7},
        // Within seconds of 1970-01-01 the same formula holds as elsewhere.
        {25569.000034722223, 1970, 1, 1, 0, 0, 3, 4, 0, 1},
        {25569.0, 1970, 1, 1, 0, 0, 0, 4, 0, 1},
        {25569.00009, 1970, 1, 1, 0, 0, 7, 4, 0, 1},
        {25568.999936342592, 1969, 12, 31, 23, 59, 54, 3, 52, 365}, // made for 23:59:54
    };
    for (const GetterCase& c : cases)
    {
        SCOPED_TRACE(c.date);
        const Value d(c.date);
        EXPECT_EQ(Call("date_get_year", {d}).Real(), c.year);
        EXPECT_EQ(Call("date_get_month", {d}).Real(), c.month);
        EXPECT_EQ(Call("date_get_day", {d}).Real(), c.day);
        EXPECT_EQ(Call("date_get_hour", {d}).Real(), c.hour);
        EXPECT_EQ(Call("date_get_minute", {d}).Real(), c.minute);
        EXPECT_EQ(Call("date_get_second", {d}).Real(), c.second);
        EXPECT_EQ(Call("date_get_weekday", {d}).Real(), c.weekday);
        EXPECT_EQ(Call("date_get_week", {d}).Real(), c.week);
        EXPECT_EQ(Call("date_get_day_of_year", {d}).Real(), c.dayOfYear);
        // The of-year values build on each other and count from 0, hence the day minus one. For
        // 2024-02-29 13:45:30 that is 59 * 24 + 13 = 1429 hours, 1429 * 60 + 45 = 85785 minutes
        // and 85785 * 60 + 30 = 5147130 seconds.
        const double hours = (c.dayOfYear - 1) * 24.0 + c.hour;
        EXPECT_EQ(Call("date_get_hour_of_year", {d}).Real(), hours);
        EXPECT_EQ(Call("date_get_minute_of_year", {d}).Real(), hours * 60 + c.minute);
        EXPECT_EQ(Call("date_get_second_of_year", {d}).Real(), (hours * 60 + c.minute) * 60 + c.second);
    }
}

// The years cover each branch of the leap rule: 2024 divides by 4, 2021 does not, 2000 divides by
// 400, and 1900 divides by 100 but not by 400.
TEST_F(DateBuiltins, MonthAndYearFacts)
{
    const struct
    {
        double date;
        int daysInMonth, daysInYear, leap;
    } cases[] = {
        {45351.57326967592, 29, 366, 1},  // 2024-02-29
        {44255.000005787035, 28, 365, 0}, // 2021-02-28
        {36526.000005787035, 31, 366, 1}, // 2000-01-01
        {153.41667245370263, 30, 365, 0}, // 1900-06-01: not a leap year
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Call("date_days_in_month", {c.date}).Real(), c.daysInMonth) << c.date;
        EXPECT_EQ(Call("date_days_in_year", {c.date}).Real(), c.daysInYear) << c.date;
        EXPECT_EQ(Call("date_leap_year", {c.date}).Real(), c.leap) << c.date;
    }
}

// The field is raised first and the date normalised afterwards, so a day missing from the new
// month runs over into the next one and is not cut to the month's end. January 31 plus a month is
// February 31, which is March 3 in 2021 and March 2 in the leap year 2024.
TEST_F(DateBuiltins, IncrementsNormaliseInUtc)
{
    // The fraction is 28800.5 / 86400, eight hours and the half second. The half second is still
    // there in the expected results, so an increment neither drops it nor adds another.
    const double jan31 = 44227.33333912037; // 2021-01-31 08:00:00
    const struct
    {
        const char* name;
        double date;
        int amount;
        double expected;
    } cases[] = {
        {"date_inc_year", jan31, 1, 44592.33333912037},
        {"date_inc_month", jan31, 1, 44258.33333912037},             // 2021-03-03
        {"date_inc_month", 45322.33333912037, 1, 45353.33333912037}, // 2024-01-31 to 2024-03-02
        {"date_inc_year", 45351.33333912037, 1, 45717.33333912037},  // 2024-02-29 to 2025-03-01
        {"date_inc_week", jan31, 2, 44241.33333912037},
        {"date_inc_day", jan31, -1, 44226.33333912037},
        {"date_inc_hour", jan31, 25, 44228.375005787035},
        {"date_inc_minute", jan31, 90, 44227.39583912037},
        {"date_inc_second", jan31, -1, 44227.333327546294},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Call(c.name, {c.date, c.amount}).Real(), c.expected) << c.name;
    // A field pushed beyond what the library holds makes no date.
    EXPECT_EQ(Call("date_inc_year", {jan31, 2147483647}).Real(), -1.0);
}

TEST_F(DateBuiltins, DatesThatCannotBeTakenApart)
{
    // 1e12 is an ordinary finite number, but that many days is about 2.7 billion years, more than
    // a 32-bit year can hold. It therefore fails in the calendar conversion, not for being NaN or
    // out of range as a count of seconds.
    for (double bad : {kNaN, 1e300, -1e300, 1e12})
    {
        SCOPED_TRACE(bad);
        // No error is raised; each builtin has its own fallback. Year, week, weekday and the
        // increment give -1, the of-year values and the month length give 0, and the year length
        // is 365 to agree with a leap answer of 0.
        EXPECT_EQ(Call("date_get_year", {bad}).Real(), -1.0);
        EXPECT_EQ(Call("date_get_week", {bad}).Real(), -1.0);
        EXPECT_EQ(Call("date_get_weekday", {bad}).Real(), -1.0);
        EXPECT_EQ(Call("date_get_day_of_year", {bad}).Real(), 0.0);
        EXPECT_EQ(Call("date_get_second_of_year", {bad}).Real(), 0.0);
        EXPECT_EQ(Call("date_days_in_month", {bad}).Real(), 0.0);
        EXPECT_EQ(Call("date_days_in_year", {bad}).Real(), 365.0);
        EXPECT_EQ(Call("date_leap_year", {bad}).Real(), 0.0);
        EXPECT_EQ(Call("date_is_today", {bad}).Real(), 0.0);
        EXPECT_EQ(Call("date_inc_day", {bad, 1}).Real(), -1.0);
        EXPECT_EQ(Call("date_datetime_string", {bad}).Text(), "invalid time");
    }
}

// Nothing is normalised here: month 13 and day 0, which date_create_datetime accepts, make the
// date invalid. Hour 24, minute 60 and second 60 are each one past the end. The lower limit lies
// between the last second of 1969 and 1970-01-01 00:00:00, which is valid.
TEST_F(DateBuiltins, ValidDatetimeAcceptsOnlyRealDatesFrom1970)
{
    const struct
    {
        int f[6];
        double valid;
    } cases[] = {
        {{2000, 2, 29, 0, 0, 0}, 1}, {{1900, 2, 29, 0, 0, 0}, 0}, {{1969, 12, 31, 23, 59, 59}, 0},
        {{2021, 2, 29, 0, 0, 0}, 0}, {{2021, 4, 31, 0, 0, 0}, 0}, {{2021, 4, 30, 23, 59, 59}, 1},
        {{2021, 1, 1, 24, 0, 0}, 0}, {{2021, 1, 1, 0, 60, 0}, 0}, {{2021, 1, 1, 0, 0, 60}, 0},
        {{2021, 0, 1, 0, 0, 0}, 0},  {{2021, 13, 1, 0, 0, 0}, 0}, {{1970, 1, 1, 0, 0, 0}, 1},
        {{2021, 1, 0, 0, 0, 0}, 0},  {{2021, 1, 1, -1, 0, 0}, 0}, {{2100, 2, 29, 0, 0, 0}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Call("date_valid_datetime", {c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], c.f[5]}).Real(),
                  c.valid)
            << c.f[0] << "-" << c.f[1] << "-" << c.f[2] << " " << c.f[3] << ":" << c.f[4] << ":" << c.f[5];
}

// Spans have no sign, so swapped arguments give the same result. A year counts as 365.25 days and
// a month as a twelfth of that, so 365.25 days make 12 months. Splitting a date cuts towards zero:
// -1.5 has the date part -1, and -1.25 has the time part -0.25.
TEST_F(DateBuiltins, SpansComparisonsAndParts)
{
    const struct
    {
        const char* name;
        // A vector because the builtins in the table take one or two arguments, so the call goes
        // through CallArgs.
        std::vector<Value> args;
        double expected;
    } cases[] = {
        {"date_year_span", {1000.0, 1365.25}, 1.0},
        {"date_year_span", {1365.25, 1000.0}, 1.0},
        {"date_month_span", {0.0, 365.25}, 12.0},
        {"date_week_span", {14.0, 0.0}, 2.0},
        {"date_day_span", {3.5, 1.0}, 2.5},
        {"date_day_span", {1.0, 3.5}, 2.5},
        {"date_hour_span", {1.0, 1.5}, 12.0},
        {"date_minute_span", {1.0, 1.5}, 720.0},
        {"date_second_span", {1.0, 1.5}, 43200.0},
        {"date_compare_datetime", {2.0, 1.0}, 1},
        {"date_compare_datetime", {1.0, 2.0}, -1},
        {"date_compare_datetime", {1.0, 1.0}, 0},
        {"date_compare_datetime", {kNaN, 1.0}, -1},
        {"date_compare_datetime", {1.0, kNaN}, -1},
        {"date_compare_date", {44000.9, 44000.1}, 0},
        {"date_compare_date", {44001.1, 44000.9}, 1},
        {"date_compare_time", {44000.9, 44000.1}, 1},
        {"date_compare_time", {1.25, 7.25}, 0},
        {"date_date_of", {44000.9}, 44000},
        {"date_date_of", {-1.5}, -1},
        {"date_time_of", {-1.25}, -0.25},
        {"date_time_of", {44000.75}, 0.75},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The parts and spans come from subtractions and divisions that leave small rounding
        // errors, so the results are compared with a tolerance and not exactly.
        EXPECT_NEAR(CallArgs(c.name, c.args).Real(), c.expected, 1e-9);
    }
}

TEST_F(DateBuiltins, TextInTheUserLocale)
{
    // The formats follow the locale, so these texts hold only with the LC_ALL that the fixture
    // sets. A one-digit day is padded with a space, which explains the two spaces in "Jan  1".
    const Value d(45351.57326967592); // 2024-02-29 13:45:30
    EXPECT_EQ(Call("date_datetime_string", {d}).Text(), "Thu Feb 29 13:45:30 2024");
    EXPECT_EQ(Call("date_date_string", {d}).Text(), "02/29/24");
    EXPECT_EQ(Call("date_time_string", {d}).Text(), "13:45:30");
    EXPECT_EQ(Call("date_datetime_string", {36526.000005787035}).Text(), "Sat Jan  1 00:00:00 2000");
}

TEST_F(DateBuiltins, TimezoneModeAndToday)
{
    // Any value but 0 should select UTC: 5 is passed and the mode reads back as 1.
    Call("date_set_timezone", {5});
    EXPECT_EQ(Call("date_get_timezone").Real(), 1.0);
    EXPECT_TRUE(Date_UseUTC());
    // The clock may tick during the call, so it is read on both sides and the result has to lie
    // between the two, each turned into a date with the same half second.
    const time_t before = time(nullptr);
    const double now = Call("date_current_datetime").Real();
    const time_t after = time(nullptr);
    EXPECT_GE(now, (double(before) + 0.5) / 86400 + 25569);
    EXPECT_LE(now, (double(after) + 0.5) / 86400 + 25569);
    EXPECT_EQ(Call("date_is_today", {now}).Real(), 1.0);
    EXPECT_EQ(Call("date_is_today", {now - 1.0}).Real(), 0.0);
    // If a February 29 lies between, 366 days later is the same month and day one year on, so the
    // year has to be compared as well.
    EXPECT_EQ(Call("date_is_today", {now + 366.0}).Real(), 0.0);
    Call("date_set_timezone", {0});
    EXPECT_EQ(Call("date_get_timezone").Real(), 0.0);
    EXPECT_FALSE(Date_UseUTC());
    // Holds in local mode too, because the fixture sets TZ to UTC and both modes then see the same
    // day.
    EXPECT_EQ(Call("date_is_today", {now}).Real(), 1.0);
}

// Local mode in US Eastern time.
class LocalDateBuiltins : public ::testing::Test
{
protected:
    // Local is also the start mode, but it is set outright so that the tests do not depend on what
    // ran before. TearDown repeats it because a test here switches to UTC and back.
    void SetUp() override { Call("date_set_timezone", {0}); }
    void TearDown() override { Call("date_set_timezone", {0}); }

    ScopedEnv m_tz{"TZ", kEastern};
    ScopedEnv m_locale{"LC_ALL", "C.UTF-8"};
};

TEST_F(LocalDateBuiltins, CreateAndTakeApartInLocalTime)
{
    const struct
    {
        int f[6];
        double date;
        // The same date number read in both modes. Noon is 16:00 UTC in summer and 17:00 in
        // winter, since the zone is four hours behind UTC with daylight saving and five without.
        // For the skipped 02:30, the standard offset gives 07:30 UTC, which reads back as 03:30.
        int localHour, utcHour, localDay, weekday;
    } cases[] = {
        {{2021, 7, 4, 12, 0, 0}, 44381.666672453706, 12, 16, 4, 0},  // daylight saving time
        {{2021, 1, 15, 12, 0, 0}, 44211.70833912037, 12, 17, 15, 5}, // standard time
        {{2021, 3, 14, 2, 30, 0}, 44269.312505787035, 3, 7, 14, 0},  // in the spring gap
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(Create(c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], c.f[5]), c.date);
        EXPECT_EQ(Call("date_get_hour", {c.date}).Real(), c.localHour);
        EXPECT_EQ(Call("date_get_day", {c.date}).Real(), c.localDay);
        EXPECT_EQ(Call("date_get_weekday", {c.date}).Real(), c.weekday);
        // Changes only how the date is read, not the number itself. Local mode has to be back
        // before the next row, because Create also follows the mode.
        Call("date_set_timezone", {1});
        EXPECT_EQ(Call("date_get_hour", {c.date}).Real(), c.utcHour);
        Call("date_set_timezone", {0});
    }
    // 2021-07-05 02:00 UTC is the evening of July 4 in local time.
    EXPECT_EQ(Call("date_get_day", {44382.08333912037}).Real(), 4.0);
    // 02:00 UTC less the four hours of daylight saving time is 22:00 on the day before.
    EXPECT_EQ(Call("date_get_hour", {44382.08333912037}).Real(), 22.0);
    EXPECT_EQ(Call("date_time_string", {44381.666672453706}).Text(), "12:00:00");
    EXPECT_EQ(Call("date_datetime_string", {44381.666672453706}).Text(), "Sun Jul  4 12:00:00 2021");
}

TEST_F(LocalDateBuiltins, NearTheEpochAndIncrementsIgnoreTheMode)
{
    // Three seconds after 1970-01-01 00:00 UTC is the evening before here.
    const Value d(25569.000034722223);
    // Five hours behind UTC the date is 1969-12-31 19:00:03, so year, day and day of the year all
    // change with the mode while the second stays 3.
    EXPECT_EQ(Call("date_get_year", {d}).Real(), 1969.0);
    EXPECT_EQ(Call("date_get_day", {d}).Real(), 31.0);
    EXPECT_EQ(Call("date_get_hour", {d}).Real(), 19.0);
    EXPECT_EQ(Call("date_get_second", {d}).Real(), 3.0);
    EXPECT_EQ(Call("date_get_day_of_year", {d}).Real(), 365.0);

    // 2021-03-13 12:00 local plus one day in UTC: 24 hours later, which is
    // 13:00 on the far side of the daylight-saving change.
    const double next = Call("date_inc_day", {44268.70833912037, 1}).Real();
    // The date moves by exactly 1.0, from 17:00 UTC to 17:00 UTC. An increment done in local time
    // would keep noon and land at 16:00 UTC, about 44269.6667.
    EXPECT_EQ(next, 44269.70833912037);
    EXPECT_EQ(Call("date_get_hour", {next}).Real(), 13.0);
}

} // namespace
