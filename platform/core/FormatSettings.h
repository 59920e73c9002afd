// Number and date formats of the runtime layer and the conversions between
// values and text that the engine calls "the platform's": integers, floats,
// dates, times and date-times to and from text.
//
// One process-wide TFormatSettings is filled from the user's locale the
// first time it is asked for (LC_ALL, then LC_NUMERIC / LC_TIME, then LANG);
// when the locale says nothing ("C", "POSIX" or unset) the Dutch formats
// apply: "," as decimal separator, dates as 11-12-2026, times as 14:05:09.
// Tests and tools pin the settings with SetFormatSettings. All text is
// Windows-1252.
//
// Format letters (case-insensitive) of FormatDateTime and the date formats:
//   d dd ddd dddd    day, two-digit day, short and long day name
//   ddddd dddddd     the short and the long date format
//   m mm mmm mmmm    month, two-digit month, short and long month name
//                    (directly after an hour: minutes)
//   yy yyyy          two- and four-digit year
//   h hh n nn s ss   hour, minute, second (one and two digits)
//   z zzz            milliseconds
//   t tt             the short and the long time format
//   am/pm a/p ampm   12-hour clock with the given or the locale's markers
//   c                short date, then long time unless it is midnight
//   /  :             the date and the time separator
//   "..." '...'      literal text; any other character stands for itself
#pragma once

#include "platform/core/DateTimeUtils.h"
#include "platform/core/Format.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace smulo {

struct TFormatSettings {
    char DecimalSeparator = ',';
    char ThousandSeparator = '.';
    char DateSeparator = '-';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "d/m/yyyy";
    std::string LongDateFormat = "dddd d mmmm yyyy";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames = {"jan", "feb", "mrt", "apr", "mei", "jun",
                                                   "jul", "aug", "sep", "okt", "nov", "dec"};
    std::array<std::string, 12> LongMonthNames = {"januari",   "februari", "maart",    "april",
                                                  "mei",       "juni",     "juli",     "augustus",
                                                  "september", "oktober",  "november", "december"};
    // Sunday first.
    std::array<std::string, 7> ShortDayNames = {"zo", "ma", "di", "wo", "do", "vr", "za"};
    std::array<std::string, 7> LongDayNames = {"zondag",    "maandag", "dinsdag", "woensdag",
                                               "donderdag", "vrijdag", "zaterdag"};
    // A two-digit year is placed in the century window that ends this many
    // years after the current year (0: the current century).
    int TwoDigitYearCenturyWindow = 50;

    // The Dutch formats and names (the defaults, as a default-constructed object has them).
    static TFormatSettings Dutch();
    // Formats of the ICU locale `localeName` ("nl_NL", "en_US.UTF-8", ...);
    // Dutch for "", "C" and "POSIX". Never raises: what the locale cannot
    // supply (or a character outside Windows-1252) keeps the Dutch value.
    static TFormatSettings FromLocale(std::string_view localeName);
};

// The process-wide settings (filled from the environment at first use).
// The reference stays valid for the life of the process.
const TFormatSettings &FormatSettings();
// Replaces the process-wide settings (tests, tools, the application at start-up).
void SetFormatSettings(const TFormatSettings &settings);
// The locale name the environment gives for `category` ("LC_NUMERIC",
// "LC_TIME", "LC_COLLATE"): LC_ALL, then the category, then LANG, with the
// code set and modifier removed ("nl_NL.UTF-8@euro" gives "nl_NL"); empty for
// "C", "POSIX" or nothing.
std::string LocaleNameFromEnvironment(std::string_view category);

// Integers. The parse accepts leading blanks, a sign and decimal digits or
// "$" / "0x" followed by hex digits; anything else, or a value out of range,
// raises EConvertError "'<text>' is not a valid integer value".
std::string IntToStr(int64_t value);
bool TryStrToInt(std::string_view text, int32_t &value);
int32_t StrToInt(std::string_view text);
bool TryStrToInt64(std::string_view text, int64_t &value);
int64_t StrToInt64(std::string_view text);

// Floats: 15 significant digits, fixed notation for magnitudes from 0.00001
// up to 15 integer digits, otherwise "1,5E20" / "1E-7"; no thousands
// separators; "NAN", "INF", "-INF" for the special values.
std::string FloatToStr(double value, const TFormatSettings &settings = FormatSettings());
// Blanks around, a sign, digits with at most one decimal separator, an
// optional exponent; else EConvertError "'<text>' is not a valid floating point value".
bool TryStrToFloat(std::string_view text, double &value, const TFormatSettings &settings = FormatSettings());
double StrToFloat(std::string_view text, const TFormatSettings &settings = FormatSettings());

// Date-times to text with the format letters above.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings &settings = FormatSettings());
std::string DateToStr(TDateTime value, const TFormatSettings &settings = FormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings &settings = FormatSettings());
// Date and long time; the time is left out at midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings &settings = FormatSettings());

// Text to date-times. A date is two or three numbers separated by the date
// separator in the order of the short date format (a missing year is the
// current one; a one- or two-digit year falls in the century window). A time
// is hour, minutes, optional seconds after the time separator and optional
// milliseconds after the decimal separator, with an optional AM/PM marker.
// Blanks around are allowed. Failures raise EConvertError
// "'<text>' is not a valid date" / "... valid time" / "... valid date and time".
bool TryStrToDate(std::string_view text, TDateTime &value, const TFormatSettings &settings = FormatSettings());
TDateTime StrToDate(std::string_view text, const TFormatSettings &settings = FormatSettings());
bool TryStrToTime(std::string_view text, TDateTime &value, const TFormatSettings &settings = FormatSettings());
TDateTime StrToTime(std::string_view text, const TFormatSettings &settings = FormatSettings());
// A date, a time, or a date followed by a time.
bool TryStrToDateTime(std::string_view text, TDateTime &value, const TFormatSettings &settings = FormatSettings());
TDateTime StrToDateTime(std::string_view text, const TFormatSettings &settings = FormatSettings());

} // namespace smulo
