/*
 * Tests the conversions that take a TFormatSettings. Serial dates count days from 30 December 1899
 * with the time as a fraction, and time stamps count from year one. Floats, integers, dates and
 * times are parsed and printed under Dutch and locale-derived settings. Also checks how a locale
 * name is taken from the environment and how TLocaleCollator orders strings.
 */
#include "platform/core/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/core/Collator.h"

namespace smulo {
namespace {

const TFormatSettings kDutch = TFormatSettings::Dutch();

TEST(DateTimeUtilsTest, EncodeAndDecodeAroundTheEpochs)
{
    // Day 0 is 30 December 1899, the next day is 1.0, and 1 January of year one lies 693593 days
    // before day 0.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1899, 12, 31), 1.0);
    EXPECT_EQ(EncodeDate(2026, 12, 11), 46367.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);

    int y, m, d, h, n, s, z;
    DecodeDate(EncodeDate(2000, 2, 29) + EncodeTime(23, 59, 59, 999), y, m, d);
    DecodeTime(EncodeDate(2000, 2, 29) + EncodeTime(23, 59, 59, 999), h, n, s, z);
    EXPECT_EQ((std::array{y, m, d, h, n, s, z}), (std::array{2000, 2, 29, 23, 59, 59, 999}));
    // -1.25 decodes as 29 December 1899 at 06:00: the integer part gives the day and the absolute
    // value of the fraction gives the time.
    DecodeDate(-1.25, y, m, d);
    DecodeTime(-1.25, h, n, s, z);
    EXPECT_EQ((std::array{y, m, d, h}), (std::array{1899, 12, 29, 6}));
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 11)), 6); // a Friday
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 31)), 1); // a Sunday
}

TEST(DateTimeUtilsTest, TimeStampsCountDaysFromTheYearOne)
{
    // TDateTime day 0 is day 693594 of a time stamp, whose Time counts milliseconds since
    // midnight.
    const TTimeStamp zero = DateTimeToTimeStamp(0);
    EXPECT_EQ(zero.Date, 693594);
    EXPECT_EQ(zero.Time, 0);
    // Before day 0 the time of day counts away from zero.
    const TTimeStamp first = DateTimeToTimeStamp(EncodeDate(1, 1, 1) - 0.5);
    EXPECT_EQ(first.Date, 1);
    EXPECT_EQ(first.Time, MSecsPerDay / 2);
    EXPECT_EQ(TimeStampToDateTime(first), -693593.5);
    // Day -1 becomes stamp day DateDelta - 1 with a quarter day of time, and it converts back
    // exactly.
    const TTimeStamp before = DateTimeToTimeStamp(-1.25);
    EXPECT_EQ(before.Date, DateDelta - 1);
    EXPECT_EQ(before.Time, MSecsPerDay / 4);
    EXPECT_EQ(TimeStampToDateTime(before), -1.25);
    for (double v : {0.0, 1.5, 46367.25, -1.25, -700.75}) {
        const TTimeStamp stamp = DateTimeToTimeStamp(v);
        EXPECT_EQ(TimeStampToDateTime(MSecsToTimeStamp(TimeStampToMSecs(stamp))), v) << v;
    }
}

TEST(FormatSettingsTest, FloatsInDutchAndWithAPoint)
{
    TFormatSettings point = kDutch;
    point.DecimalSeparator = '.';
    struct Case {
        double value;
        const char *dutch;
    };
    // Dutch text for each value: at most 15 significant digits, plain notation from 0,00001 up to
    // just below 1E15, exponent notation outside that range, and no separator or trailing zeros
    // for whole numbers.
    for (const Case c : {Case{0, "0"}, Case{1.5, "1,5"}, Case{-2.25, "-2,25"}, Case{100, "100"}, Case{0.1, "0,1"},
                         Case{1.0 / 3, "0,333333333333333"}, Case{123456789012345.0, "123456789012345"},
                         Case{1e15, "1E15"}, Case{1.5e20, "1,5E20"}, Case{0.00001, "0,00001"}, Case{0.000001, "1E-6"},
                         Case{-1.25e-7, "-1,25E-7"}, Case{5.0, "5"}}) {
        EXPECT_EQ(FloatToStr(c.value, kDutch), c.dutch) << c.value;
        double back;
        // Every printed text must parse back under the same settings; the tolerance is relative,
        // so 0 must come back exactly.
        ASSERT_TRUE(TryStrToFloat(c.dutch, back, kDutch)) << c.dutch;
        EXPECT_NEAR(back, c.value, std::fabs(c.value) * 1e-14) << c.dutch;
    }
    EXPECT_EQ(FloatToStr(2.5, point), "2.5");
    EXPECT_EQ(StrToFloat(" 2.5e3 ", point), 2500.0);
    EXPECT_EQ(StrToFloat(",5", kDutch), 0.5);
    // Rejected: empty or blank text, a point under Dutch settings, a second separator, a bare
    // exponent, trailing text, a doubled sign and a value beyond the double range.
    for (const char *bad : {"", " ", "2.5", "1,2,3", "abc", "1e", "1,5x", "--1", "1e999"}) {
        double unused;
        EXPECT_FALSE(TryStrToFloat(bad, unused, kDutch)) << bad;
    }
    try {
        StrToFloat("abc", kDutch);
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
    }
}

TEST(FormatSettingsTest, Integers)
{
    EXPECT_EQ(StrToInt("  42"), 42);
    EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
    EXPECT_EQ(StrToInt("$FF"), 255);
    EXPECT_EQ(StrToInt("0x10"), 16);
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(StrToInt64("5000000000"), 5000000000LL);
    // Rejected: one past the 32-bit maximum, a trailing space (leading spaces are accepted), a
    // fraction, letters, and a sign or prefix with no digits.
    for (const char *bad : {"", "2147483648", "12 ", "1.5", "abc", "-", "$"}) {
        int32_t unused;
        EXPECT_FALSE(TryStrToInt(bad, unused)) << bad;
    }
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    try {
        StrToInt("abc");
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
    }
}

TEST(FormatSettingsTest, DutchDatesAndTimes)
{
    const TDateTime moment = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 0);
    EXPECT_EQ(DateToStr(moment, kDutch), "7-3-2026");
    EXPECT_EQ(TimeToStr(moment, kDutch), "14:05:09");
    EXPECT_EQ(DateTimeToStr(moment, kDutch), "7-3-2026 14:05:09");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 3, 7), kDutch), "7-3-2026");
    EXPECT_EQ(FormatDateTime("dddd d mmmm yyyy, hh:mm", moment, kDutch), "zaterdag 7 maart 2026, 14:05");
    // '/' prints the date separator, 'n' is minutes, am/pm turns h into a 12-hour clock, and
    // quoted text is copied as is.
    EXPECT_EQ(FormatDateTime("ddd dd/mm/yy h:n:s.zzz am/pm \"m\"", moment, kDutch), "za 07-03-26 2:5:9.000 pm m");

    EXPECT_EQ(StrToDate("7-3-2026", kDutch), EncodeDate(2026, 3, 7));
    // Parsing allows leading zeros and spaces around the separators; a two-digit year 80 is read
    // as 1980.
    EXPECT_EQ(StrToDate(" 07 - 03 - 2026 ", kDutch), EncodeDate(2026, 3, 7));
    EXPECT_EQ(StrToDate("1-1-80", kDutch), EncodeDate(1980, 1, 1));
    EXPECT_EQ(StrToTime("14:05:09", kDutch), EncodeTime(14, 5, 9, 0));
    EXPECT_EQ(StrToTime("14:05", kDutch), EncodeTime(14, 5, 0, 0));
    // AM/PM markers in either case convert to 24-hour time, and 12 am is midnight.
    EXPECT_EQ(StrToTime("2:05 PM", kDutch), EncodeTime(14, 5, 0, 0));
    EXPECT_EQ(StrToTime("12 am", kDutch), 0.0);
    EXPECT_EQ(StrToDateTime("7-3-2026 14:05:09", kDutch), moment);
    EXPECT_EQ(StrToDateTime("7-3-2026", kDutch), EncodeDate(2026, 3, 7));
    EXPECT_EQ(StrToDateTime("14:05", kDutch), EncodeTime(14, 5, 0, 0));
    for (const char *bad : {"", "31-2-2026", "7/3/2026", "7-3-2026x", "abc", "7-13-2026"}) {
        TDateTime unused;
        EXPECT_FALSE(TryStrToDate(bad, unused, kDutch)) << bad;
    }
    for (const char *bad : {"", "25:00", "14", "13 PM", "14:05:", "x"}) {
        TDateTime unused;
        EXPECT_FALSE(TryStrToTime(bad, unused, kDutch)) << bad;
    }
    EXPECT_THROW(StrToDateTime("7-3-2026 25:00", kDutch), EConvertError);
}

TEST(FormatSettingsTest, OtherLocalesComeFromIcu)
{
    const TFormatSettings us = TFormatSettings::FromLocale("en_US.UTF-8");
    EXPECT_EQ(us.DecimalSeparator, '.');
    EXPECT_EQ(us.DateSeparator, '/');
    const TDateTime moment = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 0);
    EXPECT_EQ(FormatDateTime("dddd mmmm", moment, us), "Saturday March");
    EXPECT_EQ(StrToDate(DateToStr(moment, us), us), EncodeDate(2026, 3, 7));
    EXPECT_EQ(StrToTime(TimeToStr(moment, us), us), EncodeTime(14, 5, 9, 0));
    EXPECT_EQ(StrToFloat(FloatToStr(1.25, us), us), 1.25);

    const TFormatSettings german = TFormatSettings::FromLocale("de_DE");
    EXPECT_EQ(german.DecimalSeparator, ',');
    EXPECT_EQ(StrToDate(DateToStr(moment, german), german), EncodeDate(2026, 3, 7));

    // These names select no real locale, so the Dutch defaults stay.
    for (const char *none : {"", "C", "POSIX", "C.UTF-8"}) {
        const TFormatSettings s = TFormatSettings::FromLocale(none);
        EXPECT_EQ(s.DecimalSeparator, ',') << none;
        EXPECT_EQ(DateToStr(moment, s), "7-3-2026") << none;
    }
}

TEST(FormatSettingsTest, PinnedSettingsAreWhatTheDefaultsUse)
{
    const TFormatSettings saved = FormatSettings();
    TFormatSettings pinned = kDutch;
    pinned.DecimalSeparator = '.';
    SetFormatSettings(pinned);
    EXPECT_EQ(FloatToStr(0.5), "0.5");
    SetFormatSettings(saved);
}

} // namespace
} // namespace smulo

namespace smulo {
namespace {

// Sets environment variables for one scope and restores them after.
class ScopedEnvironment {
public:
    void Set(const char *name, const char *value)
    {
        // The old value is copied before setenv, because the pointer from getenv may not survive
        // the change.
        const char *old = std::getenv(name);
        // Every call records the prior value, or nullopt when the variable was unset, even for a
        // name already set earlier in the same scope.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        // Restoring in reverse order makes the earliest record of a name, its value before the
        // scope, the one written last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LocaleEnvironmentTest, LcAllThenTheCategoryThenLang)
{
    ScopedEnvironment env;
    env.Set("LC_ALL", nullptr);
    env.Set("LC_COLLATE", nullptr);
    env.Set("LANG", nullptr);
    EXPECT_EQ(LocaleNameFromEnvironment("LC_COLLATE"), "");
    env.Set("LANG", "de_DE.UTF-8");
    // LANG applies when the other two are unset; the codeset suffix is dropped.
    EXPECT_EQ(LocaleNameFromEnvironment("LC_COLLATE"), "de_DE");
    env.Set("LC_COLLATE", "nl_NL.UTF-8@euro");
    // The category overrides LANG, and the '@' modifier is dropped along with the codeset.
    EXPECT_EQ(LocaleNameFromEnvironment("LC_COLLATE"), "nl_NL");
    env.Set("LC_ALL", "POSIX");
    EXPECT_EQ(LocaleNameFromEnvironment("LC_COLLATE"), "");
    env.Set("LC_ALL", "C.UTF-8");
    EXPECT_EQ(LocaleNameFromEnvironment("LC_COLLATE"), "");
}

TEST(LocaleCollatorTest, StringSortAndCase)
{
    const TLocaleCollator root("");
    // Hyphens and spaces count in the order: 'co-op' sorts before 'coop', and 'a b' before 'ab'.
    EXPECT_LT(root.Compare(u"co-op", u"coop", false), 0);
    EXPECT_LT(root.Compare(u"a b", u"ab", false), 0);
    // The last argument ignores case when true; with case, 'Soep' sorts after 'soep', and accents
    // matter either way.
    EXPECT_EQ(root.Compare(u"Soep", u"soep", true), 0);
    EXPECT_GT(root.Compare(u"Soep", u"soep", false), 0);
    EXPECT_NE(root.Compare(u"soep", u"söep", true), 0);
    const TLocaleCollator unknown("xx_not_a_locale");
    EXPECT_LT(unknown.Compare(u"a", u"b", false), 0);
}

} // namespace
} // namespace smulo
