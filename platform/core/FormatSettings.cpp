/*
 * Derives the runtime layer's number and date settings from the locale through ICU, and converts
 * integers, floats, dates and times to and from 8-bit text with them. FromLocale starts from the
 * default-constructed settings and overwrites only what ICU supplies. FormatSettings fills one
 * process-wide copy on first use, taking the date settings and names from LC_TIME and the two
 * numeric separators from LC_NUMERIC; SetFormatSettings replaces that copy. The parsers read text
 * through TScanner with the settings' separators and date order, and FormatDateTime walks a format
 * string in AppendFormatted, which recurses for letters that stand for whole setting formats.
 */
#include "platform/core/FormatSettings.h"

#include "platform/core/CodePage.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <mutex>

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

namespace smulo {
namespace {

char AsciiLower(char c)
{
    // Lowers only A..Z, whatever the C locale, so Windows-1252 letters above 127 are compared as
    // they stand.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Quoted(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

// ---------------------------------------------------------------------------
// Settings from the locale

std::string ToWin1252(const icu::UnicodeString &text)
{
    return Utf16ToWin1252(
        std::u16string_view(reinterpret_cast<const char16_t *>(text.getBuffer()), static_cast<size_t>(text.length())));
}

// One character for a separator: the symbol's single Windows-1252 byte, a
// blank for space-like symbols (no-break spaces), or `fallback`.
char SeparatorChar(const icu::UnicodeString &symbol, char fallback)
{
    if (symbol.length() != 1)
        return fallback;
    const char16_t c = symbol.charAt(0);
    // No-break, narrow no-break and thin spaces all become a plain blank.
    if (c == 0x00A0 || c == 0x202F || c == 0x2009)
        return ' ';
    const std::string byte = ToWin1252(symbol);
    // A converted result of "?", or of more than one byte, is taken as having no usable
    // Windows-1252 byte.
    return (byte.size() == 1 && byte[0] != '?') ? byte[0] : fallback;
}

// Translates an ICU date or time pattern into our format letters. The first
// separator of a date pattern becomes the date separator ("/" in the format).
std::string TranslatePattern(const icu::UnicodeString &pattern, bool isDate, char &separator)
{
    // Walks the ICU pattern once: quoted runs become double-quoted literals, a run of one letter
    // becomes our letters by kind and length, and other characters become separators or literals.
    // For "dd-MM-y" the result is "dd/mm/yyyy" with separator '-'.
    std::string out;
    bool haveSeparator = false;
    const int32_t n = pattern.length();
    int32_t i = 0;
    while (i < n) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') {
            // Quoted literal; '' is one quote.
            std::u16string literal;
            ++i;
            while (i < n) {
                if (pattern.charAt(i) == u'\'') {
                    if (i + 1 < n && pattern.charAt(i + 1) == u'\'') {
                        literal.push_back(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                literal.push_back(pattern.charAt(i++));
            }
            // An empty literal can only come from "''", ICU's escape for one quote, which is kept
            // as a quoted "'".
            if (literal.empty())
                literal.push_back(u'\'');
            out += '"';
            out += Utf16ToWin1252(literal);
            out += '"';
            continue;
        }
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            // Counts the run of the same letter, so "MMMM" is read as one field of length 4 and i
            // moves past all of it.
            int32_t count = 1;
            while (i + count < n && pattern.charAt(i + count) == c)
                ++count;
            i += count;
            switch (c) {
            case u'd':
                out += count == 1 ? "d" : "dd";
                break;
            case u'M':
            case u'L':
                // By length: M gives m, MM gives mm, MMM gives the short month name mmm, and four
                // or more give the long name mmmm.
                out += count == 1 ? "m" : count == 2 ? "mm" : count == 3 ? "mmm" : "mmmm";
                break;
            case u'y':
            case u'Y':
            case u'u':
                // Only a run of exactly two becomes a two-digit year; y, yyy and yyyy all become
                // yyyy.
                out += count == 2 ? "yy" : "yyyy";
                break;
            case u'E':
            case u'c':
            case u'e':
                out += count <= 3 ? "ddd" : "dddd";
                break;
            case u'H':
            case u'h':
            case u'k':
            case u'K':
                // All four hour letters map to h; whether it prints a 12- or a 24-hour value is
                // decided while formatting, by an am/pm marker elsewhere in the same format.
                out += count == 1 ? "h" : "hh";
                break;
            case u'm':
                // ICU's m is the minute; ours is n, since m in our letters means the month unless
                // it follows an hour.
                out += count == 1 ? "n" : "nn";
                break;
            case u's':
                out += count == 1 ? "s" : "ss";
                break;
            case u'S':
                out += "zzz";
                break;
            case u'a':
            case u'b':
            case u'B':
                // Every day-period letter becomes ampm, which prints the settings' TimeAMString or
                // TimePMString.
                out += "ampm";
                break;
            default:
                break; // eras, time zones: not shown
            }
            continue;
        }
        ++i;
        if (c == u' ' || c == 0x00A0 || c == 0x202F) {
            out += ' ';
            continue;
        }
        const std::string byte = Utf16ToWin1252(std::u16string(1, c));
        // Only a date pattern picks a separator: the first character that converts to something
        // other than "?", a comma or a blank. In "d.M.yy" that is '.'.
        if (isDate && !haveSeparator && byte != "?" && byte != "," && byte != " ") {
            separator = byte[0];
            haveSeparator = true;
        }
        // Every later occurrence of the chosen separator also becomes "/", which prints the
        // settings' DateSeparator. A colon in a time pattern stays ":" and prints TimeSeparator;
        // other characters become quoted literals, or are dropped when they convert to "?".
        if (isDate && haveSeparator && byte[0] == separator)
            out += '/';
        else if (!isDate && c == u':')
            out += ':';
        else if (byte != "?") {
            out += '"';
            out += byte;
            out += '"';
        }
    }
    // Trim blanks at the ends left by dropped fields.
    const size_t first = out.find_first_not_of(' ');
    // Dropped fields can leave blanks at the ends: "HH:mm z" yields "hh:nn ", which is trimmed to
    // "hh:nn".
    const size_t last = out.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

std::string CanonicalLocaleName(std::string_view name)
{
    // Cuts off the code set and modifier: "nl_NL.UTF-8" becomes "nl_NL", and "C.UTF-8" becomes "C"
    // and then the empty name.
    std::string result(name.substr(0, name.find_first_of(".@")));
    if (result == "C" || result == "POSIX")
        return {};
    return result;
}

std::once_flag settingsOnce;
TFormatSettings &GlobalSettings()
{
    static TFormatSettings settings;
    return settings;
}

// ---------------------------------------------------------------------------
// Scanning helpers for the parsers

struct TScanner {
    // Holds a view only, so the scanned text must outlive the scanner; Char and Word move pos only
    // on a match.
    std::string_view text;
    size_t pos = 0;

    void SkipBlanks()
    {
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
    }
    bool AtEnd() const { return pos >= text.size(); }
    bool Char(char c)
    {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Up to 9 decimal digits.
    bool Number(int &value, int &digits)
    {
        value = 0;
        digits = 0;
        // At most nine digits keep value below 10^9, within int; a tenth digit stays unread, so
        // "1234567890" yields 123456789 with pos on the final 0.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 9) {
            value = value * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        return digits > 0;
    }
    // Case-insensitive (ASCII) match of a non-empty word.
    bool Word(std::string_view word)
    {
        // An empty word never matches, so empty AM or PM strings in the settings cannot match
        // every text.
        if (word.empty() || text.size() - pos < word.size())
            return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (AsciiLower(text[pos + k]) != AsciiLower(word[k]))
                return false;
        pos += word.size();
        return true;
    }
};

char DateOrder(std::string_view format)
{
    // Finds the first d, m or y outside quotes: "mm/dd/yyyy" gives 'm', "yyyy-mm-dd" gives 'y',
    // and a format with none gives 'd'.
    char quote = 0;
    for (const char raw : format) {
        if (quote) {
            if (raw == quote)
                quote = 0;
            continue;
        }
        if (raw == '"' || raw == '\'') {
            quote = raw;
            continue;
        }
        const char c = AsciiLower(raw);
        if (c == 'd' || c == 'm' || c == 'y')
            return c;
    }
    return 'd';
}

int CurrentYear()
{
    int year, month, day;
    DecodeDate(Now(), year, month, day);
    return year;
}

bool ScanDate(TScanner &s, TDateTime &result, const TFormatSettings &settings)
{
    const char order = DateOrder(settings.ShortDateFormat);
    int n1, n2, n3 = 0, l1, l2, l3 = 0;
    // Blanks are allowed on both sides of the date separator, so "1 / 2" with separator '/' reads
    // as two numbers.
    auto separator = [&] {
        s.SkipBlanks();
        if (!s.Char(settings.DateSeparator))
            return false;
        s.SkipBlanks();
        return true;
    };
    s.SkipBlanks();
    if (!s.Number(n1, l1) || !separator() || !s.Number(n2, l2))
        return false;
    // If a separator follows the second number but no third number does, pos returns here, so the
    // trailing separator and blanks are left for the caller.
    const size_t afterTwo = s.pos;
    bool three = false;
    if (separator()) {
        if (s.Number(n3, l3))
            three = true;
        else
            s.pos = afterTwo;
    }
    int year, month, day, yearDigits;
    if (!three) {
        // Two numbers mean a day and month of the current year; a year-first order takes them as
        // month, then day.
        year = CurrentYear();
        yearDigits = 4;
        if (order == 'm') {
            month = n1;
            day = n2;
        } else if (order == 'y') {
            month = n1;
            day = n2;
        } else {
            day = n1;
            month = n2;
        }
    } else if (order == 'y') {
        year = n1, yearDigits = l1, month = n2, day = n3;
    } else if (order == 'm') {
        month = n1, day = n2, year = n3, yearDigits = l3;
    } else {
        day = n1, month = n2, year = n3, yearDigits = l3;
    }
    // Only a year written with one or two digits is widened. With window 50 in a current year of
    // 2030, centuryBase is 1980: 5 becomes 1905 and then 2005, while 95 becomes 1995. With window
    // 0 every such year lands in the current century, as 2000 + year. A four-digit "0095" stays
    // 95.
    if (year <= 99 && yearDigits <= 2) {
        const int centuryBase = CurrentYear() - settings.TwoDigitYearCenturyWindow;
        year += centuryBase / 100 * 100;
        if (settings.TwoDigitYearCenturyWindow > 0 && year < centuryBase)
            year += 100;
    }
    return TryEncodeDate(year, month, day, result);
}

// 0 none, 1 AM, 2 PM.
int ScanAmPm(TScanner &s, const TFormatSettings &settings)
{
    if (s.Word(settings.TimeAMString) || s.Word("AM"))
        return 1;
    if (s.Word(settings.TimePMString) || s.Word("PM"))
        return 2;
    return 0;
}

bool ScanTime(TScanner &s, TDateTime &result, const TFormatSettings &settings)
{
    s.SkipBlanks();
    // The marker may come before the hour ("PM 3:00") or after the time; the second check below
    // runs only when none came first.
    int ampm = ScanAmPm(s, settings);
    s.SkipBlanks();
    int hour, minute = 0, second = 0, msec = 0, digits;
    if (!s.Number(hour, digits))
        return false;
    bool haveMinutes = false;
    if (s.Char(settings.TimeSeparator)) {
        if (!s.Number(minute, digits))
            return false;
        haveMinutes = true;
        if (s.Char(settings.TimeSeparator)) {
            if (!s.Number(second, digits))
                return false;
            // The part after the decimal separator is read as a whole number of milliseconds:
            // "12:00:00.5" gives 5, and more than 999 fails in TryEncodeTime.
            if (s.Char(settings.DecimalSeparator) && !s.Number(msec, digits))
                return false;
        }
    }
    s.SkipBlanks();
    if (ampm == 0)
        ampm = ScanAmPm(s, settings);
    // A lone number is a time only with a marker: "3 PM" is accepted, "3" is not.
    if (!haveMinutes && ampm == 0)
        return false;
    if (ampm != 0) {
        // With a marker the hour must be 1..12: 12 AM becomes 0, 12 PM stays 12, and 3 PM becomes
        // 15.
        if (hour < 1 || hour > 12)
            return false;
        if (ampm == 1 && hour == 12)
            hour = 0;
        else if (ampm == 2 && hour < 12)
            hour += 12;
    }
    return TryEncodeTime(hour, minute, second, msec, result);
}

// ---------------------------------------------------------------------------
// FormatDateTime

void AppendNumber(std::string &out, int value, int minDigits)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0)
        out += '-';
    if (static_cast<int>(digits.size()) < minDigits)
        out.append(static_cast<size_t>(minDigits) - digits.size(), '0');
    out += digits;
}

bool FormatUsesAmPm(std::string_view format)
{
    char quote = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (AsciiLower(c) != 'a')
            continue;
        TScanner s{format, i};
        if (s.Word("am/pm") || s.Word("a/p") || s.Word("ampm"))
            return true;
    }
    return false;
}

void AppendFormatted(std::string &out, std::string_view format, TDateTime value, const TFormatSettings &settings,
                     int depth)
{
    // Letters such as ddddd, t and c expand into setting formats that may hold such letters again;
    // beyond depth 2 nothing more is written, so a format that names itself cannot recurse without
    // end.
    if (depth > 2)
        return;
    int year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    const bool twelveHour = FormatUsesAmPm(format);
    bool lastWasHour = false;
    size_t i = 0;
    auto run = [&](char lower) {
        size_t n = 0;
        while (i + n < format.size() && AsciiLower(format[i + n]) == lower)
            ++n;
        return n;
    };
    while (i < format.size()) {
        const char raw = format[i];
        const char c = AsciiLower(raw);
        switch (c) {
        case '"':
        case '\'': {
            // Quoted text is copied without its quotes; an unclosed quote runs to the end of the
            // format.
            const size_t end = format.find(raw, i + 1);
            const size_t stop = end == std::string_view::npos ? format.size() : end;
            out.append(format.substr(i + 1, stop - i - 1));
            i = stop == format.size() ? stop : stop + 1;
            break;
        }
        case 'd': {
            // Capped at 6: one or two d give the day number, three the short day name, four the
            // long name, five the short date format and six the long date format; a seventh d
            // starts a new run.
            const size_t n = std::min<size_t>(run('d'), 6);
            i += n;
            if (n <= 2)
                AppendNumber(out, day, static_cast<int>(n));
            else if (n == 3 || n == 4) {
                // DayOfWeek gives 1 for Sunday, so index 0 of the name arrays is Sunday, which is
                // how FromLocale fills them.
                const int dow = DayOfWeek(value) - 1;
                out += n == 3 ? settings.ShortDayNames[dow] : settings.LongDayNames[dow];
            } else
                AppendFormatted(out, n == 5 ? settings.ShortDateFormat : settings.LongDateFormat, value, settings,
                                depth + 1);
            lastWasHour = false;
            break;
        }
        case 'm': {
            const size_t n = run('m');
            // m or mm right after an hour run is the minute. h sets the flag and the other letter
            // cases clear it, while separators, literals and other characters leave it as it is,
            // so "hh:mm" prints minutes.
            if (lastWasHour && n <= 2) {
                i += n;
                AppendNumber(out, minute, static_cast<int>(n));
            } else {
                const size_t used = std::min<size_t>(n, 4);
                i += used;
                // A month outside 1..12, as DecodeDate gives for a moment before year 1, prints no
                // name; "mmmmm" prints the long name followed by a one-digit month.
                if (month >= 1 && month <= 12 && used >= 3)
                    out += used == 3 ? settings.ShortMonthNames[month - 1] : settings.LongMonthNames[month - 1];
                else if (used <= 2)
                    AppendNumber(out, month, static_cast<int>(used));
            }
            lastWasHour = false;
            break;
        }
        case 'y': {
            const size_t n = run('y');
            i += n;
            // One or two y give year % 100 in two digits (2005 gives 05); three or more give at
            // least four digits.
            if (n <= 2)
                AppendNumber(out, year % 100, 2);
            else
                AppendNumber(out, year, 4);
            lastWasHour = false;
            break;
        }
        case 'h': {
            const size_t n = std::min<size_t>(run('h'), 2);
            i += n;
            int h = hour;
            if (twelveHour) {
                h = hour % 12;
                if (h == 0)
                    h = 12;
            }
            AppendNumber(out, h, static_cast<int>(n));
            lastWasHour = true;
            break;
        }
        case 'n':
        case 's': {
            const size_t n = std::min<size_t>(run(c), 2);
            i += n;
            AppendNumber(out, c == 'n' ? minute : second, static_cast<int>(n));
            lastWasHour = false;
            break;
        }
        case 'z': {
            // Three or more z consume three letters and print three digits; otherwise one z is
            // consumed and printed without padding, so "zz" prints the milliseconds twice.
            const size_t n = run('z') >= 3 ? 3 : 1;
            i += n;
            AppendNumber(out, msec, n == 3 ? 3 : 1);
            lastWasHour = false;
            break;
        }
        case 't': {
            const size_t n = std::min<size_t>(run('t'), 2);
            i += n;
            AppendFormatted(out, n == 1 ? settings.ShortTimeFormat : settings.LongTimeFormat, value, settings,
                            depth + 1);
            lastWasHour = false;
            break;
        }
        case 'c':
            ++i;
            AppendFormatted(out, settings.ShortDateFormat, value, settings, depth + 1);
            // c leaves out the time only at exactly midnight, so a whole-day value prints as a
            // date alone.
            if (hour != 0 || minute != 0 || second != 0 || msec != 0) {
                out += ' ';
                AppendFormatted(out, settings.LongTimeFormat, value, settings, depth + 1);
            }
            lastWasHour = false;
            break;
        case 'a': {
            TScanner s{format, i};
            const bool pm = hour >= 12;
            // The case of the marker's first letter chooses the output case: "AM/PM" prints PM and
            // "am/pm" prints pm; ampm prints the settings' strings as they stand.
            if (s.Word("am/pm")) {
                const bool upper = format[i] == 'A';
                out += pm ? (upper ? "PM" : "pm") : (upper ? "AM" : "am");
            } else if (s.Word("a/p")) {
                const bool upper = format[i] == 'A';
                out += pm ? (upper ? 'P' : 'p') : (upper ? 'A' : 'a');
            } else if (s.Word("ampm")) {
                out += pm ? settings.TimePMString : settings.TimeAMString;
            } else {
                out += raw;
                s.pos = i + 1;
            }
            i = s.pos;
            break;
        }
        case '/':
            out += settings.DateSeparator;
            ++i;
            break;
        case ':':
            out += settings.TimeSeparator;
            ++i;
            break;
        default:
            out += raw;
            ++i;
            break;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------

TFormatSettings TFormatSettings::Dutch()
{
    return TFormatSettings();
}

TFormatSettings TFormatSettings::FromLocale(std::string_view localeName)
{
    // Anything ICU cannot supply keeps its default value; an empty name, or C or POSIX, returns
    // the defaults unchanged.
    TFormatSettings s = Dutch();
    const std::string name = CanonicalLocaleName(localeName);
    if (name.empty())
        return s;
    const icu::Locale locale(name.c_str());
    if (locale.isBogus())
        return s;

    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols numbers(locale, status);
    if (U_SUCCESS(status)) {
        s.DecimalSeparator =
            SeparatorChar(numbers.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol), s.DecimalSeparator);
        s.ThousandSeparator =
            SeparatorChar(numbers.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol), s.ThousandSeparator);
    }

    // ICU's create calls hand ownership to the caller, so the format is deleted here; a null
    // result, or one that is not a SimpleDateFormat, yields an empty pattern and the default
    // stays.
    auto pattern = [](icu::DateFormat *format) {
        std::unique_ptr<icu::DateFormat> owned(format);
        icu::UnicodeString text;
        if (auto *simple = dynamic_cast<icu::SimpleDateFormat *>(owned.get()))
            simple->toPattern(text);
        return text;
    };
    // TranslatePattern sets the separator only when the pattern has one, so the default survives a
    // short date pattern without one.
    char dateSeparator = s.DateSeparator;
    const icu::UnicodeString shortDate = pattern(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    if (!shortDate.isEmpty()) {
        s.ShortDateFormat = TranslatePattern(shortDate, true, dateSeparator);
        s.DateSeparator = dateSeparator;
    }
    // The long date and time patterns are translated as non-date patterns, so their punctuation is
    // not turned into "/", and the separator argument is never written for them.
    char unused = 0;
    const icu::UnicodeString longDate = pattern(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
    if (!longDate.isEmpty())
        s.LongDateFormat = TranslatePattern(longDate, false, unused);
    const icu::UnicodeString shortTime = pattern(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (!shortTime.isEmpty())
        s.ShortTimeFormat = TranslatePattern(shortTime, false, unused);
    const icu::UnicodeString longTime = pattern(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
    if (!longTime.isEmpty()) {
        s.LongTimeFormat = TranslatePattern(longTime, false, unused);
        // The time separator is the first character between hour and minutes.
        for (int32_t k = 0; k + 1 < longTime.length(); ++k) {
            const char16_t c = longTime.charAt(k);
            // The first hour letter followed by a different character gives the separator: in
            // "HH:mm:ss" that is ':'. A quote, as in "HH'h'mm", or an unconvertible character
            // keeps the default.
            if ((c == u'H' || c == u'h' || c == u'k' || c == u'K') && longTime.charAt(k + 1) != c) {
                const std::string sep = ToWin1252(icu::UnicodeString(longTime.charAt(k + 1)));
                if (sep.size() == 1 && sep[0] != '?' && sep[0] != '\'')
                    s.TimeSeparator = sep[0];
                break;
            }
        }
    }

    status = U_ZERO_ERROR;
    const icu::DateFormatSymbols symbols(locale, status);
    if (U_SUCCESS(status)) {
        // Each list is all or nothing: a list shorter than first plus the target's size leaves
        // every default, and a name that converts to empty text keeps only its own default.
        auto fill = [](auto &target, const icu::UnicodeString *names, int32_t count, int32_t first) {
            if (!names || count < first + static_cast<int32_t>(target.size()))
                return;
            for (size_t k = 0; k < target.size(); ++k) {
                const std::string text = ToWin1252(names[first + static_cast<int32_t>(k)]);
                if (!text.empty())
                    target[k] = text;
            }
        };
        using Symbols = icu::DateFormatSymbols;
        int32_t count = 0;
        const icu::UnicodeString *names = symbols.getMonths(count, Symbols::FORMAT, Symbols::WIDE);
        fill(s.LongMonthNames, names, count, 0);
        names = symbols.getMonths(count, Symbols::FORMAT, Symbols::ABBREVIATED);
        fill(s.ShortMonthNames, names, count, 0);
        // Week days are numbered from 1 (Sunday) in ICU.
        names = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::WIDE);
        // Starting at 1 puts Sunday at index 0 of the target, which AppendFormatted expects.
        fill(s.LongDayNames, names, count, 1);
        names = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::ABBREVIATED);
        fill(s.ShortDayNames, names, count, 1);
        const icu::UnicodeString *ampm = symbols.getAmPmStrings(count);
        if (ampm && count >= 2) {
            s.TimeAMString = ToWin1252(ampm[0]);
            s.TimePMString = ToWin1252(ampm[1]);
        }
    }
    return s;
}

std::string LocaleNameFromEnvironment(std::string_view category)
{
    // The first variable set to a non-empty value wins, even if it names C or POSIX, which then
    // gives the empty name.
    for (const std::string &variable : {std::string("LC_ALL"), std::string(category), std::string("LANG")}) {
        const char *value = std::getenv(variable.c_str());
        if (value && *value)
            return CanonicalLocaleName(value);
    }
    return {};
}

const TFormatSettings &FormatSettings()
{
    // The first caller builds the settings, concurrent first callers wait for it, and later calls
    // return at once.
    std::call_once(settingsOnce, [] {
        TFormatSettings settings = TFormatSettings::FromLocale(LocaleNameFromEnvironment("LC_TIME"));
        const TFormatSettings numeric = TFormatSettings::FromLocale(LocaleNameFromEnvironment("LC_NUMERIC"));
        // Only the two numeric separators come from LC_NUMERIC; the time separator, formats and
        // names stay those of LC_TIME.
        settings.DecimalSeparator = numeric.DecimalSeparator;
        settings.ThousandSeparator = numeric.ThousandSeparator;
        GlobalSettings() = settings;
    });
    return GlobalSettings();
}

void SetFormatSettings(const TFormatSettings &settings)
{
    FormatSettings(); // make sure the lazy fill cannot overwrite the pinned settings later
    GlobalSettings() = settings;
}

// ---------------------------------------------------------------------------
// Integers

std::string IntToStr(int64_t value)
{
    return std::to_string(value);
}

bool TryStrToInt64(std::string_view text, int64_t &value)
{
    // Accepts leading blanks, one sign and a "$" or "0x" hex prefix, then digits up to the end;
    // trailing blanks or anything else fail. " -$FF" gives -255, and a prefix with no digits after
    // it fails.
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= text.size())
        return false;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        const uint64_t base = hex ? 16 : 10;
        if (magnitude > (UINT64_MAX - static_cast<uint64_t>(digit)) / base)
            return false;
        magnitude = magnitude * base + static_cast<uint64_t>(digit);
    }
    if (hex) {
        // Hex digits give the bit pattern.
        value = static_cast<int64_t>(negative ? (~magnitude + 1) : magnitude);
        return true;
    }
    // A negative decimal may reach one beyond INT64_MAX: "-9223372036854775808" is accepted and
    // "9223372036854775808" is not; ~magnitude + 1 negates without signed overflow.
    const uint64_t limit = negative ? (static_cast<uint64_t>(INT64_MAX) + 1) : static_cast<uint64_t>(INT64_MAX);
    if (magnitude > limit)
        return false;
    value = negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
    return true;
}

bool TryStrToInt(std::string_view text, int32_t &value)
{
    int64_t wide;
    if (!TryStrToInt64(text, wide))
        return false;
    // The 64-bit parse has already succeeded, so $, x or X can stand only in a hex prefix. Hex
    // values up to 32 bits are taken as a bit pattern, so "$FFFFFFFF" gives -1.
    const bool hex = text.find_first_of("$xX") != std::string_view::npos;
    if (hex && wide >= 0 && wide <= static_cast<int64_t>(UINT32_MAX)) {
        value = static_cast<int32_t>(static_cast<uint32_t>(wide));
        return true;
    }
    if (wide < INT32_MIN || wide > INT32_MAX)
        return false;
    value = static_cast<int32_t>(wide);
    return true;
}

int32_t StrToInt(std::string_view text)
{
    int32_t value;
    if (!TryStrToInt(text, value))
        throw EConvertError(Quoted(text) + " is not a valid integer value");
    return value;
}

int64_t StrToInt64(std::string_view text)
{
    int64_t value;
    if (!TryStrToInt64(text, value))
        throw EConvertError(Quoted(text) + " is not a valid integer value");
    return value;
}

// ---------------------------------------------------------------------------
// Floats

std::string FloatToStr(double value, const TFormatSettings &settings)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Negative zero also compares equal to 0 and prints "0".
    if (value == 0)
        return "0";
    char buffer[64];
    // Fourteen digits after the point give 15 significant digits; 0.1 becomes
    // "1.00000000000000e-01".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    // text: [-]d.dddddddddddddde[+-]xx
    const bool negative = text[0] == '-';
    const size_t start = negative ? 1 : 0;
    const size_t ePos = text.find('e');
    std::string digits;
    for (size_t k = start; k < ePos; ++k)
        if (text[k] != '.')
            digits += text[k];
    int exponent = 0;
    // std::from_chars does not accept a leading '+', so that sign is skipped.
    std::from_chars(text.data() + ePos + (text[ePos + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    // Trailing zeros are dropped, keeping one digit: 0.1 leaves digits "1" with exponent -1.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = negative ? "-" : "";
    // Exponents -5..14 print in plain notation: 0.1 gives "0,1" with a comma separator, 1500 gives
    // "1500", and 123.45 gives "123,45". Others use E notation: 1.5e-6 gives "1,5E-6" and 1e15
    // gives "1E15".
    if (exponent >= -5 && exponent <= 14) {
        if (exponent < 0) {
            out += '0';
            out += settings.DecimalSeparator;
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const size_t intDigits = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, intDigits);
                out += settings.DecimalSeparator;
                out += digits.substr(intDigits);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += settings.DecimalSeparator;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    }
    return out;
}

bool TryStrToFloat(std::string_view text, double &value, const TFormatSettings &settings)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    // Rebuilds the number in C form for strtod_l, with the settings' decimal separator turned into
    // '.', so "1,5" with a comma separator reads as 1.5; thousand separators are not accepted.
    std::string canonical;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        canonical += text[i++];
    size_t digitCount = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        canonical += text[i++];
        ++digitCount;
    }
    if (i < text.size() && text[i] == settings.DecimalSeparator) {
        canonical += '.';
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            canonical += text[i++];
            ++digitCount;
        }
    }
    if (digitCount == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        canonical += 'e';
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            canonical += text[i++];
        size_t expDigits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && expDigits < 6) {
            canonical += text[i++];
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i != text.size())
        return false;
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char *end = nullptr;
    errno = 0;
    const double parsed = strtod_l(canonical.c_str(), &end, cLocale);
    // Overflow to infinity, as for "1e400", is rejected, and so is a partial parse.
    if (end != canonical.c_str() + canonical.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

double StrToFloat(std::string_view text, const TFormatSettings &settings)
{
    double value;
    if (!TryStrToFloat(text, value, settings))
        throw EConvertError(Quoted(text) + " is not a valid floating point value");
    return value;
}

// ---------------------------------------------------------------------------
// Dates and times

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings &settings)
{
    std::string out;
    AppendFormatted(out, format, value, settings, 0);
    return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings &settings)
{
    // ddddd is the short date format, tt is the long time format, and c is the short date plus,
    // unless at midnight, the long time.
    return FormatDateTime("ddddd", value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings &settings)
{
    return FormatDateTime("tt", value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings &settings)
{
    return FormatDateTime("c", value, settings);
}

bool TryStrToDate(std::string_view text, TDateTime &value, const TFormatSettings &settings)
{
    TScanner s{text};
    TDateTime date;
    if (!ScanDate(s, date, settings))
        return false;
    s.SkipBlanks();
    if (!s.AtEnd())
        return false;
    value = date;
    return true;
}

TDateTime StrToDate(std::string_view text, const TFormatSettings &settings)
{
    TDateTime value;
    if (!TryStrToDate(text, value, settings))
        throw EConvertError(Quoted(text) + " is not a valid date");
    return value;
}

bool TryStrToTime(std::string_view text, TDateTime &value, const TFormatSettings &settings)
{
    TScanner s{text};
    TDateTime time;
    if (!ScanTime(s, time, settings))
        return false;
    s.SkipBlanks();
    if (!s.AtEnd())
        return false;
    value = time;
    return true;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings &settings)
{
    TDateTime value;
    if (!TryStrToTime(text, value, settings))
        throw EConvertError(Quoted(text) + " is not a valid time");
    return value;
}

bool TryStrToDateTime(std::string_view text, TDateTime &value, const TFormatSettings &settings)
{
    TScanner s{text};
    TDateTime date;
    // A text that starts with a date must be that date alone, or the date followed by a time. Only
    // when no date scans is the whole text read as a time, as for "12:30" with a date separator
    // other than ':'.
    if (ScanDate(s, date, settings)) {
        s.SkipBlanks();
        if (s.AtEnd()) {
            value = date;
            return true;
        }
        TDateTime time;
        if (!ScanTime(s, time, settings))
            return false;
        s.SkipBlanks();
        if (!s.AtEnd())
            return false;
        // Follows the TDateTime convention for days before day 0: date -1 with time 0.25 gives
        // -1.25.
        value = date >= 0 ? date + time : date - time;
        return true;
    }
    return TryStrToTime(text, value, settings);
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings &settings)
{
    TDateTime value;
    if (!TryStrToDateTime(text, value, settings))
        throw EConvertError(Quoted(text) + " is not a valid date and time");
    return value;
}

} // namespace smulo
