// The date-format language of TODATE and TOSTRING: a format text such as
// 'DD-MM-YYYY HH24:NN:SS.ZZZ' is split into tokens once (TDateFormater) and
// then writes date-times as text (Format) or reads them back (Parse).
//
// Tokens (names match in any letter case; at each place the longest name
// that fits wins; text in '...' or "..." is literal):
//   YYYY, YEAR  year (4 digits)        YY    year (2 digits; below 30: 20xx)
//   Q           quarter 1..4           MONTH, MON  month name (long, short)
//   MM, M       month (2 digits, bare) RM    month in Roman numerals
//   DDD         day of the year        DD, D day of the month (2 digits, bare)
//   DAY, DY     day name (long, short) DW    day of the week, 1 Monday .. 7 Sunday
//   HH24, H24   hour 0..23             HH12, HH, H12, H  hour modulo 12
//   NN, N       minute                 SS, S second
//   ZZZ, Z      millisecond            AMPM  "AM" or "PM"
// Names of months and days are those of the process-wide format settings.
// Reading never goes past the end of the text: a text shorter than its
// format, or a number that is no number, raises EConvertError; a wrong
// AM/PM word raises NTblException 2146. A missing year, month or day gives
// 30 December 1899.
#pragma once

#include "platform/core/DateTimeUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace smulo {

struct TDateFormatToken {
    uint8_t Code = 28; // 0..27 the names above in the order listed; 28 literal text
    std::string Text;  // as written in the format
};

class TDateFormater {
public:
    explicit TDateFormater(std::string_view format);

    std::string Format(TDateTime value) const;
    TDateTime Parse(std::string_view text) const;
    // The widest text Format writes (the size of a TOSTRING column).
    int Size() const;
    const std::vector<TDateFormatToken> &Tokens() const { return tokens_; }

private:
    std::vector<TDateFormatToken> tokens_;
};

} // namespace smulo
