/*
 * Converts among TDateTime doubles, calendar dates and times of day, and TTimeStamp pairs of day
 * number and milliseconds. Two day-count routines map proleptic Gregorian dates to and from days
 * since 1 January 1970, and a fixed offset moves those counts onto TDateTime's day 0. DecodeDate,
 * DecodeTime, DayOfWeek, DateOf and TimeOf all go through DateTimeToTimeStamp, so they share its
 * rounding to the millisecond and its clamping.
 */
#include "platform/core/DateTimeUtils.h"

#include "platform/core/Format.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace smulo {
namespace {

// Days from 1 January 1970 for a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Counts years from March so that the leap day falls at the end of a year; January and
    // February belong to the year before. For 1 March 2000 the steps give era 5, yoe 0 and doy 0,
    // and 5 * 146097 - 719468 = 11017 days after 1970.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era holds 146097 days; subtracting 719468 makes 1 January 1970 come out as 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int &year, int &month, int &day)
{
    // Inverse of DaysFromCivil: shifts to a March-based count, splits it into era, year of era and
    // day of year, then turns the March-based month back into 1..12 and moves January and February
    // into the next year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// Day 0 of TDateTime (30 December 1899) in days from 1970.
constexpr int64_t kDateTimeEpochFrom1970 = -25569;

} // namespace

bool IsLeapYear(int year)
{
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return kDays[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime &result)
{
    // The day is checked against the month's length, so 29 February passes only in leap years; on
    // false the result is left untouched.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    result = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                                 kDateTimeEpochFrom1970);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime &result)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    // Noon, 12:00:00.000, gives 43200000 / 86400000 = 0.5.
    result = ((hour * 3600000.0) + (minute * 60000.0) + (second * 1000.0) + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    TDateTime result;
    if (!TryEncodeTime(hour, minute, second, msec, result))
        throw EConvertError("Invalid argument to time encode");
    return result;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value)
{
    TTimeStamp stamp;
    if (!std::isfinite(value))
        return stamp;
    const double ms = std::round(value * MSecsPerDay);
    // Clamp to what a 32-bit day number can hold, so nothing overflows.
    const double limit = 2147483647.0 * MSecsPerDay;
    const int64_t total = static_cast<int64_t>(std::fmax(-limit, std::fmin(limit, ms)));
    // For -1.25 (29 December 1899, 06:00): ms is -108000000, days is -1 and Date is 693593; the
    // time below is the absolute remainder, 21600000, because a negative TDateTime's fraction
    // still adds time of day.
    const int64_t days = total / MSecsPerDay; // truncated toward zero
    stamp.Date = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, DateDelta + days)));
    stamp.Time = static_cast<int32_t>((total < 0 ? -total : total) % MSecsPerDay);
    return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp &stamp)
{
    const double days = static_cast<double>(static_cast<int64_t>(stamp.Date) - DateDelta);
    const double fraction = static_cast<double>(stamp.Time) / MSecsPerDay;
    // Mirrors that convention: Date 693593 with Time 21600000 gives days -1 and fraction 0.25, so
    // -1 - 0.25 = -1.25.
    return days < 0 ? days - fraction : days + fraction;
}

double TimeStampToMSecs(const TTimeStamp &stamp)
{
    return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs)
{
    TTimeStamp stamp;
    if (!std::isfinite(msecs))
        return stamp;
    const double limit = 2147483647.0 * MSecsPerDay;
    const int64_t total = static_cast<int64_t>(std::fmax(-limit, std::fmin(limit, std::trunc(msecs))));
    stamp.Date = static_cast<int32_t>(total / MSecsPerDay);
    stamp.Time = static_cast<int32_t>(total % MSecsPerDay);
    // C++ remainder keeps the sign of the dividend, so a negative total borrows one day: -1 ms
    // gives Date -1 and Time 86399999.
    if (stamp.Time < 0) {
        stamp.Time += MSecsPerDay;
        --stamp.Date;
    }
    return stamp;
}

void DecodeDate(TDateTime value, int &year, int &month, int &day)
{
    // TDateTime 0 gives Date 693594, and 693594 - 719163 = -25569, which decodes to 30 December
    // 1899; day numbers 0 and below decode as all zero.
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    if (stamp.Date <= 0) {
        year = month = day = 0;
        return;
    }
    // Day 1 is 1 January of the year 1, which is day -719162 from 1970.
    CivilFromDays(static_cast<int64_t>(stamp.Date) - 719163, year, month, day);
}

void DecodeTime(TDateTime value, int &hour, int &minute, int &second, int &msec)
{
    // Time is never negative here, so plain division splits it: 45296789 ms gives 12 h, 34 min, 56
    // s and 789 ms.
    int32_t ms = DateTimeToTimeStamp(value).Time;
    hour = ms / 3600000;
    ms %= 3600000;
    minute = ms / 60000;
    ms %= 60000;
    second = ms / 1000;
    msec = ms % 1000;
}

int DayOfWeek(TDateTime value)
{
    const int32_t date = DateTimeToTimeStamp(value).Date;
    // Day 1 (1 January of the year 1) was a Monday.
    int dow = static_cast<int>(date % 7); // 0 Sunday .. 6 Saturday
    // Day number 1 gives remainder 1 (Monday) and the result 2; the correction is needed for a
    // negative day number because % keeps its sign.
    if (dow < 0)
        dow += 7;
    return dow + 1;
}

TDateTime DateOf(TDateTime value)
{
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    // Rebuilds the value from the day number alone, so -1.25 yields -1.0 and 2.75 yields 2.0.
    return TimeStampToDateTime(TTimeStamp{0, stamp.Date});
}

TDateTime TimeOf(TDateTime value)
{
    // The time is always taken as a positive fraction: -1.25 gives 0.25.
    return static_cast<double>(DateTimeToTimeStamp(value).Time) / MSecsPerDay;
}

TDateTime Now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_sec can be 60 during a leap second; it is held at 59 so that EncodeTime does not raise.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ms));
}

} // namespace smulo
