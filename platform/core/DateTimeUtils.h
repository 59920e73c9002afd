// Date-time numbers of the runtime layer. A TDateTime is a double: the whole
// part counts days since 30 December 1899 (day 0), the fraction is the time
// of day. Before that day the whole part is negative and the fraction still
// adds the time of day (-1.25 is 29 December 1899, 06:00).
// A TTimeStamp splits a moment into a day number (1 January of the year 1
// being day 1) and milliseconds since midnight; the engine stores dates,
// times and date-times in these terms.
#pragma once

#include <cstdint>

namespace smulo {

using TDateTime = double;

struct TTimeStamp {
    int32_t Time = 0; // milliseconds since midnight, 0 .. MSecsPerDay - 1
    int32_t Date = 0; // days since 1 January of the year 1, that day being 1
};

inline constexpr int32_t MSecsPerDay = 86400000;
// Day number of 30 December 1899 (TDateTime 0) in TTimeStamp terms.
inline constexpr int32_t DateDelta = 693594;

bool IsLeapYear(int year);
// Days in `month` (1..12) of `year`; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Year 1..9999, month 1..12, day 1..days in month; false otherwise.
bool TryEncodeDate(int year, int month, int day, TDateTime &result);
// As TryEncodeDate; raises EConvertError "Invalid argument to date encode".
TDateTime EncodeDate(int year, int month, int day);
// Hour 0..23, minute and second 0..59, millisecond 0..999; false otherwise.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime &result);
// As TryEncodeTime; raises EConvertError "Invalid argument to time encode".
TDateTime EncodeTime(int hour, int minute, int second, int msec);

// Calendar date of `value`; all zero for a moment before 1 January of the year 1.
void DecodeDate(TDateTime value, int &year, int &month, int &day);
// Time of day of `value`, rounded to the millisecond.
void DecodeTime(TDateTime value, int &hour, int &minute, int &second, int &msec);
// Day of the week, 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime value);

// Whole days of `value` at midnight (the time dropped) and the time alone.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// The moment rounded to the millisecond, split into day number and time.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Inverse of DateTimeToTimeStamp for a valid time stamp; any day number is accepted.
TDateTime TimeStampToDateTime(const TTimeStamp &stamp);
// Day number times MSecsPerDay plus the time (the engine's stored date-time).
double TimeStampToMSecs(const TTimeStamp &stamp);
// Inverse of TimeStampToMSecs; `msecs` is truncated to whole milliseconds.
TTimeStamp MSecsToTimeStamp(double msecs);

// The current local date and time.
TDateTime Now();

} // namespace smulo
