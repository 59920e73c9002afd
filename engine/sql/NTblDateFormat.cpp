// Writing and reading date-times by format; see NTblDateFormat.h.
#include "engine/sql/NTblDateFormat.h"

#include "engine/dataset/NTblExcept.h"
#include "platform/core/Format.h"
#include "platform/core/FormatSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace smulo {

namespace {

// Code given to literal text tokens, one past the 28 name codes 0..27; Format, Parse and Size send
// it to their default or literal branch.
constexpr uint8_t kLiteral = 28;

// A token's code is its index in this table. The constructor tries lengths 5 down to 1 and, within
// a length, the lowest index first, so "MONTH" wins over "MON" and "M", and "HH12" over "HH".
const char *const kNames[28] = {"YYYY", "YY",  "YEAR", "Q",  "MONTH", "MON", "MM", "M",  "RM",   "DDD",
                                "DD",   "DAY", "DY",   "DW", "D",     "HH12", "HH24", "HH", "H12", "H24",
                                "H",    "NN",  "N",    "SS", "S",     "ZZZ", "Z",  "AMPM"};

// Month numerals for RM, indexed by month minus 1.
const char *const kRoman[12] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};

// Case-insensitive ASCII equality, so format names match in any case ("yyyy" as well as "YYYY").
bool SameAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Zero-pads to at least `width` digits; a wider value is not cut, so year 12345 with width 4 gives
// "12345".
std::string Digits(int value, int width)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

[[noreturn]] void TooShort(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is too short for its date format");
}

// Rejects empty text, text TryStrToInt refuses, and negative values, all with EConvertError.
int ToNumber(std::string_view digits)
{
    int32_t value = 0;
    if (digits.empty() || !TryStrToInt(digits, value) || value < 0)
        throw EConvertError("'" + std::string(digits) + "' is not a valid integer value");
    return value;
}

} // namespace

// Splits the format into tokens. Quoted runs become literals. The longest name at each position
// becomes a name token. Other characters gather into one literal, which is flushed before each
// name or quote and at the end.
TDateFormater::TDateFormater(std::string_view format)
{
    std::string plain;
    auto flushPlain = [&]() {
        if (!plain.empty()) {
            tokens_.push_back({kLiteral, plain});
            plain.clear();
        }
    };
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        // A quote opens a literal up to the next quote of the same kind, or to the end when
        // unclosed; the quotes are dropped, so '' adds nothing.
        if (c == '\'' || c == '"') {
            flushPlain();
            const size_t close = format.find(c, i + 1);
            const size_t end = close == std::string_view::npos ? format.size() : close;
            const std::string_view inner = format.substr(i + 1, end - i - 1);
            if (!inner.empty())
                tokens_.push_back({kLiteral, std::string(inner)});
            i = close == std::string_view::npos ? format.size() : close + 1;
            continue;
        }
        int matched = -1;
        size_t matchedLength = 0;
        // Lengths shrink from the longest possible, at most 5 (the size of "MONTH"), and the loop
        // stops at the first match.
        for (size_t length = std::min<size_t>(5, format.size() - i); length >= 1 && matched < 0; --length)
            for (int code = 0; code < 28; ++code)
                if (SameAscii(format.substr(i, length), kNames[code])) {
                    matched = code;
                    matchedLength = length;
                    break;
                }
        if (matched < 0) {
            plain += c;
            ++i;
            continue;
        }
        flushPlain();
        tokens_.push_back({static_cast<uint8_t>(matched), std::string(format.substr(i, matchedLength))});
        i += matchedLength;
    }
    flushPlain();
}

// Writes each token in turn. Names use the current format settings, and literals are copied as
// they are.
std::string TDateFormater::Format(TDateTime value) const
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    const TFormatSettings &fs = FormatSettings();
    const int weekday = DayOfWeek(value); // 1 Sunday .. 7 Saturday
    // 12-hour value for HH, HH12, H and H12: 15:00 gives 3.
    const int hour12 = hour % 12;
    std::string out;
    for (const TDateFormatToken &t : tokens_) {
        switch (t.Code) {
        case 0:
        case 2: out += Digits(year, 4); break;
        case 1: out += Digits(year % 100, 2); break;
        // Quarter: August (8) gives (8 - 1) / 3 + 1 = 3.
        case 3: out += std::to_string(month >= 1 ? (month - 1) / 3 + 1 : 0); break;
        case 4: out += month >= 1 ? fs.LongMonthNames[static_cast<size_t>(month - 1)] : std::string(); break;
        case 5: out += month >= 1 ? fs.ShortMonthNames[static_cast<size_t>(month - 1)] : std::string(); break;
        case 6: out += Digits(month, 2); break;
        case 7: out += std::to_string(month); break;
        case 8: out += month >= 1 ? kRoman[month - 1] : ""; break;
        // Day of the year, counting from 1 January: 1 February gives 31 + 1 = 32. Gives 0 when the
        // year is below 1 or 1 January cannot be encoded.
        case 9: {
            TDateTime first = 0;
            int dayOfYear = 0;
            if (year >= 1 && TryEncodeDate(year, 1, 1, first))
                dayOfYear = static_cast<int>(DateOf(value) - first) + 1;
            out += std::to_string(dayOfYear);
            break;
        }
        case 10: out += Digits(day, 2); break;
        case 11: out += fs.LongDayNames[static_cast<size_t>(weekday - 1)]; break;
        case 12: out += fs.ShortDayNames[static_cast<size_t>(weekday - 1)]; break;
        // DW counts Monday as 1 and Sunday as 7: Wednesday (DayOfWeek 4) gives 3.
        case 13: out += std::to_string(weekday == 1 ? 7 : weekday - 1); break;
        case 14: out += std::to_string(day); break;
        case 15:
        case 17: out += Digits(hour12, 2); break;
        case 16: out += Digits(hour, 2); break;
        case 18:
        case 20: out += std::to_string(hour12); break;
        case 19: out += std::to_string(hour); break;
        case 21: out += Digits(minute, 2); break;
        case 22: out += std::to_string(minute); break;
        case 23: out += Digits(second, 2); break;
        case 24: out += std::to_string(second); break;
        case 25: out += Digits(msec, 3); break;
        case 26: out += std::to_string(msec); break;
        case 27: out += hour > 11 ? "PM" : "AM"; break;
        default: out += t.Text; break;
        }
    }
    return out;
}

// Reads fields in token order from the start of the text. Anything after the last token is
// ignored.
TDateTime TDateFormater::Parse(std::string_view text) const
{
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    // Exactly `width` characters.
    auto fixed = [&](size_t width) {
        if (pos + width > text.size())
            TooShort(text);
        const int value = ToNumber(text.substr(pos, width));
        pos += width;
        return value;
    };
    // The character at the position and further digits, up to `width`.
    auto variable = [&](size_t width) {
        if (pos >= text.size())
            TooShort(text);
        size_t end = pos + 1;
        while (end < text.size() && end - pos < width && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        const int value = ToNumber(text.substr(pos, end - pos));
        pos = end;
        return value;
    };
    bool pm = false, am = false;
    for (const TDateFormatToken &t : tokens_) {
        switch (t.Code) {
        case 0:
        case 2: year = fixed(4); break;
        case 1: {
            const int yy = fixed(2);
            // Two-digit years pivot at 30: "29" gives 2029 and "30" gives 1930.
            year = yy < 30 ? 2000 + yy : 1900 + yy;
            break;
        }
        case 3: {
            const int q = fixed(1);
            if (q < 1 || q > 4)
                throw EConvertError("'" + std::to_string(q) + "' is not a quarter");
            // A quarter sets the month to its first month: quarter 3 gives 7.
            month = 3 * q - 2;
            break;
        }
        case 6:
        case 7: month = variable(2); break;
        case 8: {
            if (pos >= text.size())
                TooShort(text);
            // Takes up to four characters: the first of any kind, then only upper-case I, V or X.
            // The result must equal one of kRoman exactly.
            size_t end = pos + 1;
            while (end < text.size() && end - pos < 4 &&
                   (text[end] == 'I' || text[end] == 'V' || text[end] == 'X'))
                ++end;
            const std::string_view numeral = text.substr(pos, end - pos);
            month = 0;
            for (int m = 0; m < 12; ++m)
                if (numeral == kRoman[m])
                    month = m + 1;
            if (month == 0)
                throw EConvertError("'" + std::string(numeral) + "' is not a month in Roman numerals");
            pos = end;
            break;
        }
        case 10:
        case 14: day = variable(2); break;
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20: hour = variable(2); break;
        case 21:
        case 22: minute = variable(2); break;
        case 23:
        case 24: second = variable(2); break;
        case 25:
        case 26: msec = variable(3); break;
        // Reads two characters, in any case; anything other than AM or PM, or fewer than two
        // characters, raises 2146.
        case 27: {
            if (pos + 2 > text.size())
                throw NTblException(2146, {}, {std::string(text.substr(pos))});
            std::string word(text.substr(pos, 2));
            for (char &c : word)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (word == "PM")
                pm = true;
            else if (word == "AM")
                am = true;
            else
                throw NTblException(2146, {}, {std::string(text.substr(pos, 2))});
            pos += 2;
            break;
        }
        // This branch also covers MONTH, MON, DDD, DAY, DY and DW, which are not read. MONTH skips
        // five characters, whatever the month name in the text.
        default:
            // Names and literals are skipped by the length written in the format.
            if (pos + t.Text.size() > text.size())
                TooShort(text);
            pos += t.Text.size();
            break;
        }
    }
    // PM moves hours 1..11 to 13..23, and AM moves 12 to 0. Hours read without AMPM stay as
    // written.
    if (pm && hour < 12)
        hour += 12;
    if (am && hour == 12)
        hour = 0;
    TDateTime date = 0;
    // The date part is added only when year, month and day were all read as nonzero; otherwise the
    // result is the time of day alone.
    if (year != 0 && month != 0 && day != 0)
        date = EncodeDate(year, month, day);
    const TDateTime time = EncodeTime(hour, minute, second, msec);
    return date + time;
}

// Sums a fixed width per name plus each literal's length: "YYYY-MM-DD" gives 4 + 1 + 2 + 1 + 2 =
// 10.
int TDateFormater::Size() const
{
    int size = 0;
    for (const TDateFormatToken &t : tokens_) {
        switch (t.Code) {
        case 0:
        case 2: size += 4; break;
        case 3: size += 1; break;
        case 4: size += 9; break;
        case 5:
        case 9:
        case 12:
        case 25:
        case 26: size += 3; break;
        case 11: size += 12; break;
        case kLiteral: size += static_cast<int>(t.Text.size()); break;
        default: size += 2; break;
        }
    }
    return size;
}

} // namespace smulo
