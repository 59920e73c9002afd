// nimb sql FILE "STATEMENTS" [--password P] [--param NAME:TYPE[=VALUE]]...
//
// Parameters: each --param gives the parameter NAME (a marker :NAME in the
// text) a value of TYPE: string, widestring, memo, smallint, integer, word,
// largeint, float, currency, boolean (true / false), date (YYYY-MM-DD), time
// (HH:MM:SS[.mmm]), datetime (YYYY-MM-DD HH:MM:SS[.mmm]) or blob (hex
// digits). NAME:TYPE without "=" is NULL of that type.
//
// Output: a statement that yields rows prints a header line of column names
// and one line per row, cells separated by tabs; NULL is \N, and a tab, line
// feed or backslash inside a value is written \t, \n, \\. Booleans are true /
// false, floats the shortest text that reads back to the same value, dates
// YYYY-MM-DD, times HH:MM:SS, date-times YYYY-MM-DD HH:MM:SS, BLOBs their
// byte count. Other statements print "N rows affected". An error prints the
// engine's message on standard error and exits with status 1.
#include "tools/nimb/SqlCommands.h"

#include "tools/nimb/CommandLine.h"

#include "engine/dataset/NimbTable.h"
#include "engine/sql/NTblSQLProcessor.h"
#include "engine/sql/NTblCommon.h"
#include "engine/sql/NimbTableQuery.h"
#include "platform/core/FormatSettings.h"
#include "platform/data/Params.h"
#include "platform/core/CodePage.h"
#include "platform/core/DateTimeUtils.h"
#include "platform/core/Exception.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

namespace smulo::nimb {

namespace {

// Only tab, line feed and backslash are escaped, so a cell never breaks the tab and line layout. A
// literal backslash-N becomes "\\N" and cannot be mistaken for NULL.
std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string TwoDigits(int v)
{
    std::string s = std::to_string(v);
    // Pads a single digit, e.g. 7 gives "07".
    return s.size() < 2 ? "0" + s : s;
}

std::string DateText(int32_t day)
{
    int y, m, d;
    // Day numbers below 1 are raised to 1 before decoding. The year is zero-padded to four digits,
    // e.g. year 99 gives "0099".
    DecodeDate(TimeStampToDateTime(TTimeStamp{0, day < 1 ? 1 : day}), y, m, d);
    std::string year = std::to_string(y);
    while (year.size() < 4)
        year = "0" + year;
    return year + "-" + TwoDigits(m) + "-" + TwoDigits(d);
}

std::string TimeText(int32_t ms)
{
    // Negative milliseconds become 0. E.g. 45296789 gives 12:34:56 with the 789 ms dropped, and
    // hours wrap at 24.
    if (ms < 0)
        ms = 0;
    return TwoDigits(ms / 3600000 % 24) + ":" + TwoDigits(ms / 60000 % 60) + ":" + TwoDigits(ms / 1000 % 60);
}

std::string FloatText(double v)
{
    char buffer[64];
    // to_chars without a format writes the shortest text that reads back to the same double, which
    // fits easily in 64 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

template <class T> T Load(const std::vector<uint8_t> &data)
{
    T v{};
    // Copies at most sizeof(T) bytes in native byte order. Shorter data leaves the rest zero, so
    // empty data reads as 0.
    std::memcpy(&v, data.data(), std::min(sizeof v, data.size()));
    return v;
}

std::string CellText(const TNimbFieldValue &value)
{
    if (value.IsNull)
        return "\\N";
    const std::vector<uint8_t> &d = value.Data;
    switch (value.FieldType) {
    case ftString:
    case ftMemo:
    case ftFmtMemo: {
        // The text is cut at the first zero byte, if there is one, and then converted from
        // Windows-1252 to UTF-8 before escaping.
        std::string text(d.begin(), d.end());
        const size_t zero = text.find('\0');
        if (zero != std::string::npos)
            text.resize(zero);
        return Escape(Win1252ToUtf8(text));
    }
    case ftWideString: {
        std::u16string text;
        // Reads little-endian UTF-16 units up to a zero unit, ignoring an odd trailing byte. The
        // text then passes through Windows-1252 on its way to UTF-8.
        for (size_t k = 0; k + 1 < d.size(); k += 2) {
            const char16_t c = static_cast<char16_t>(d[k] | (d[k + 1] << 8));
            if (!c)
                break;
            text.push_back(c);
        }
        return Escape(Win1252ToUtf8(Utf16ToWin1252(text)));
    }
    case ftSmallint:
        return std::to_string(Load<int16_t>(d));
    case ftWord:
        return std::to_string(Load<uint16_t>(d));
    case ftInteger:
    case ftAutoInc:
        return std::to_string(Load<int32_t>(d));
    case ftLargeint:
        return std::to_string(Load<int64_t>(d));
    case ftBoolean:
        // True when either of the first two bytes is nonzero.
        return !d.empty() && (d[0] || (d.size() > 1 && d[1])) ? "true" : "false";
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        // Currency and BCD are read as a double, the same way float is.
        return FloatText(Load<double>(d));
    case ftDate:
        return DateText(Load<int32_t>(d));
    case ftTime:
        return TimeText(Load<int32_t>(d));
    case ftDateTime: {
        // The stored double is taken as milliseconds and split into a day number and a time of
        // day.
        const TTimeStamp ts = MSecsToTimeStamp(Load<double>(d));
        return DateText(ts.Date) + " " + TimeText(ts.Time);
    }
    default:
        // Other types, BLOBs among them, print their byte count.
        return std::to_string(d.size());
    }
}

// UTF-8 to UTF-16; malformed text raises.
std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes: 0xxxxxxx none, 110xxxxx one,
        // 1110xxxx two, 11110xxx three. Anything else, a stray continuation byte included, raises.
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Raises when the sequence runs past the end; e.g. with a lone 0xC3 as the last byte, i +
        // 1 equals the size.
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0))
            throw Exception("the parameter text is not UTF-8");
        // The mask 0x3F >> extra keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07.
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                throw Exception("the parameter text is not UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        i += static_cast<size_t>(extra) + 1;
        // A code point above U+FFFF becomes a surrogate pair; e.g. U+1F600 minus 0x10000 is
        // 0xF600, which gives 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

int ReadNumber(std::string_view text, size_t &pos, size_t digits, const std::string &whole)
{
    // Reads exactly `digits` digits and advances pos. Too few characters left, or a non-digit,
    // raises with the whole value in the message.
    if (pos + digits > text.size())
        throw Exception("bad date or time in parameter value '" + whole + "'");
    int value = 0;
    for (size_t k = 0; k < digits; ++k) {
        const char c = text[pos + k];
        if (c < '0' || c > '9')
            throw Exception("bad date or time in parameter value '" + whole + "'");
        value = value * 10 + (c - '0');
    }
    pos += digits;
    return value;
}

void ExpectChar(std::string_view text, size_t &pos, char c, const std::string &whole)
{
    if (pos >= text.size() || text[pos] != c)
        throw Exception("bad date or time in parameter value '" + whole + "'");
    ++pos;
}

// Takes exactly YYYY-MM-DD, leaving the calendar check to TryEncodeDate.
TDateTime ReadDate(std::string_view text, size_t &pos, const std::string &whole)
{
    const int y = ReadNumber(text, pos, 4, whole);
    ExpectChar(text, pos, '-', whole);
    const int m = ReadNumber(text, pos, 2, whole);
    ExpectChar(text, pos, '-', whole);
    const int d = ReadNumber(text, pos, 2, whole);
    TDateTime out;
    if (!TryEncodeDate(y, m, d, out))
        throw Exception("bad date in parameter value '" + whole + "'");
    return out;
}

TDateTime ReadTime(std::string_view text, size_t &pos, const std::string &whole)
{
    const int h = ReadNumber(text, pos, 2, whole);
    ExpectChar(text, pos, ':', whole);
    const int n = ReadNumber(text, pos, 2, whole);
    ExpectChar(text, pos, ':', whole);
    const int sec = ReadNumber(text, pos, 2, whole);
    int ms = 0;
    // Milliseconds are optional but need exactly three digits: "12:00:00.5" raises and
    // "12:00:00.500" is read.
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        ms = ReadNumber(text, pos, 3, whole);
    }
    TDateTime out;
    if (!TryEncodeTime(h, n, sec, ms, out))
        throw Exception("bad time in parameter value '" + whole + "'");
    return out;
}

// Adds the parameter of one --param NAME:TYPE[=VALUE] to `params`.
void AddParameter(TParams &params, const std::string &spec)
{
    // NAME runs to the first ':' and TYPE to the first '='. An empty name, or an '=' before the
    // colon, raises. The value may hold more ':' and '=', e.g. "t:string=a=b" gives the value
    // "a=b".
    const size_t colon = spec.find(':');
    const size_t equals = spec.find('=');
    if (colon == std::string::npos || colon == 0 || (equals != std::string::npos && equals < colon))
        throw Exception("--param needs NAME:TYPE=VALUE or NAME:TYPE, not '" + spec + "'");
    const std::string name = spec.substr(0, colon);
    const std::string typeWord = spec.substr(colon + 1, equals == std::string::npos ? std::string::npos
                                                                                       : equals - colon - 1);
    // Only the types in this list are accepted; any other type the word maps to raises as unknown.
    const TFieldType type = TypeFromWord(typeWord);
    switch (type) {
    case ftString: case ftWideString: case ftMemo: case ftSmallint: case ftInteger: case ftWord:
    case ftLargeint: case ftFloat: case ftCurrency: case ftBoolean: case ftDate: case ftTime:
    case ftDateTime: case ftBlob:
        break;
    default:
        throw Exception("unknown parameter type '" + typeWord + "'");
    }
    if (params.FindParam(name))
        throw Exception("parameter '" + name + "' given twice");
    TParam &param = params.CreateParam(type, name, ptInput);
    // Without '=' the parameter is cleared and marked bound, so it goes to the statement as NULL
    // of its type.
    if (equals == std::string::npos) {
        param.Clear();
        param.SetBound(true);
        return;
    }
    const std::string value = spec.substr(equals + 1);
    // The whole text must be a decimal int64; e.g. "12 " or "+5" raise, since from_chars takes
    // neither spaces nor a plus sign.
    auto integer = [&] {
        int64_t n = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
        if (r.ec != std::errc() || r.ptr != value.data() + value.size())
            throw Exception("'" + value + "' is not an integer");
        return n;
    };
    auto checkedRange = [&](int64_t n, int64_t lo, int64_t hi) {
        if (n < lo || n > hi)
            throw Exception("'" + value + "' is out of range for " + typeWord);
        return n;
    };
    switch (type) {
    case ftString: {
        // The value must survive the round trip back to UTF-8, so any character outside
        // Windows-1252 raises instead of being replaced.
        const std::string text = Utf8ToWin1252(value);
        if (Win1252ToUtf8(text) != value)
            throw Exception("parameter '" + name + "' cannot be stored as Windows-1252 text; use widestring");
        param.SetAsString(text);
        break;
    }
    case ftMemo: {
        const std::string text = Utf8ToWin1252(value);
        if (Win1252ToUtf8(text) != value)
            throw Exception("parameter '" + name + "' cannot be stored as Windows-1252 text");
        param.SetAsMemo(text);
        break;
    }
    case ftWideString: param.SetAsWideString(Utf8ToUtf16(value)); break;
    case ftSmallint: param.SetAsSmallInt(static_cast<int16_t>(checkedRange(integer(), INT16_MIN, INT16_MAX))); break;
    case ftWord: param.SetAsWord(static_cast<uint16_t>(checkedRange(integer(), 0, UINT16_MAX))); break;
    case ftInteger: param.SetAsInteger(static_cast<int32_t>(checkedRange(integer(), INT32_MIN, INT32_MAX))); break;
    // Only parsing limits largeint: any value that fits in int64 is taken.
    case ftLargeint: param.SetAsLargeInt(integer()); break;
    case ftFloat:
    case ftCurrency: {
        double d = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), d);
        if (r.ec != std::errc() || r.ptr != value.data() + value.size())
            throw Exception("'" + value + "' is not a number");
        if (type == ftFloat)
            param.SetAsFloat(d);
        else
            param.SetAsCurrency(d);
        break;
    }
    case ftBoolean:
        if (value != "true" && value != "false")
            throw Exception("'" + value + "' is not true or false");
        param.SetAsBoolean(value == "true");
        break;
    case ftDate:
    case ftTime:
    case ftDateTime: {
        size_t pos = 0;
        TDateTime moment = 0;
        // One parser serves all three types. The date part is read unless the type is time, a
        // single space is required for datetime, and the time part is read unless the type is
        // date.
        if (type != ftTime)
            moment = ReadDate(value, pos, value);
        if (type == ftDateTime)
            ExpectChar(value, pos, ' ', value);
        if (type != ftDate)
            moment += ReadTime(value, pos, value);
        // Trailing characters raise, so "YYYY-MM-DD " with a space fails for a date.
        if (pos != value.size())
            throw Exception("bad date or time in parameter value '" + value + "'");
        if (type == ftDate)
            param.SetAsDate(moment);
        else if (type == ftTime)
            param.SetAsTime(moment);
        else
            param.SetAsDateTime(moment);
        break;
    }
    default: {
        std::vector<uint8_t> bytes;
        // An odd length raises. Each pair is read as one hex byte, e.g. "0aFF" gives 0x0A and
        // 0xFF, and an empty value gives an empty BLOB.
        if (value.size() % 2)
            throw Exception("'" + value + "' is not hexadecimal bytes");
        for (size_t k = 0; k < value.size(); k += 2) {
            unsigned byte = 0;
            const auto r = std::from_chars(value.data() + k, value.data() + k + 2, byte, 16);
            if (r.ec != std::errc() || r.ptr != value.data() + k + 2)
                throw Exception("'" + value + "' is not hexadecimal bytes");
            bytes.push_back(static_cast<uint8_t>(byte));
        }
        param.SetAsBlob(bytes);
        break;
    }
    }
}

std::unique_ptr<TNimbDatabase> OpenDatabase(const std::string &file, const std::string &password)
{
    std::error_code ec;
    auto database = std::make_unique<TNimbDatabase>();
    // A folder path becomes the database name, made absolute with a trailing "/". A file path must
    // exist and is opened under the fixed name "nimbsql".
    if (std::filesystem::is_directory(file, ec)) {
        database->SetDatabaseName(std::filesystem::absolute(file, ec).string() + "/");
    } else {
        if (!std::filesystem::exists(file, ec))
            throw Exception("file " + file + " does not exist");
        database->SetDatabaseName("nimbsql");
        database->SetDatabaseFileName(file);
    }
    database->SetPassword(password);
    database->Open();
    return database;
}

int Run(const std::string &file, const std::string &statementText, const std::string &password,
        const std::vector<std::string> &paramSpecs)
{
    TParams params;
    // All parameters are built and checked before the database is opened, so a bad --param fails
    // without touching the file.
    for (const std::string &spec : paramSpecs)
        AddParameter(params, spec);
    // The statement text must also survive the Windows-1252 round trip, the same as string
    // parameters.
    const std::string text = Utf8ToWin1252(statementText);
    if (Win1252ToUtf8(text) != statementText)
        throw Exception("the statement cannot be stored as Windows-1252 text");
    auto database = OpenDatabase(file, password);
    TSQLScriptProcessor processor(text, &params);
    std::string out;
    // The last statement decides the path. If it yields rows, one query runs the whole text.
    // Otherwise every statement is executed and the row count is reported.
    if (!processor.LastIsCursor()) {
        TNimbSQLContext context;
        context.DatabaseName = database->DatabaseName();
        processor.ExecuteAll(context);
        // A negative StatementRows prints as 0.
        out = std::to_string(context.StatementRows < 0 ? 0 : context.StatementRows) + " rows affected\n";
    } else {
        TNimbQuery query;
        query.SetDatabaseName(database->DatabaseName());
        query.SetParamCheck(false);
        query.SetSQLText(text);
        query.Params().Assign(params);
        query.Open();
        // The shown fields: every column of a result table, or the selected
        // columns of a base table shown live, under their labels.
        const int fieldCount = query.FieldCount();
        for (int f = 0; f < fieldCount; ++f)
            out += (f ? "\t" : "") + Escape(Win1252ToUtf8(query.Fields()[f].DisplayName()));
        out += '\n';
        TNimbFieldValue value;
        for (query.First(); !query.Eof(); query.Next()) {
            for (int f = 0; f < fieldCount; ++f) {
                // GetFieldValue takes a zero-based field number, while FieldNo counts from 1.
                query.GetFieldValue(value, query.Fields()[f].FieldNo() - 1);
                if (f)
                    out += '\t';
                out += CellText(value);
            }
            out += '\n';
            // Output is written once it passes 64 KiB, so a large result is never held whole.
            if (out.size() > (1 << 16)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        query.Close();
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the output");
}

} // namespace

bool IsSqlCommand(std::string_view command)
{
    return command == "sql";
}

void PrintSqlUsage(std::FILE *out)
{
    std::fputs("  sql FILE \"STATEMENTS\" [--password P] [--param NAME:TYPE[=VALUE]]...\n"
               "                                   run SQL; rows print as a header line and tab-separated\n"
               "                                   lines (NULL as \\N), other statements \"N rows affected\";\n"
               "                                   each --param gives :NAME a typed value (NULL without =)\n",
               out);
}

int RunSqlCommand(int argc, char **argv)
{
    // --param may be given many times: taken out before the common reading.
    std::vector<std::string> paramSpecs;
    // argv[0] and argv[1] are kept, so the rebuilt array still has the command word where
    // ParseCommandLine skips it; e.g. `sql f.db "q" --param a:integer=1` leaves argv[0], sql,
    // f.db, q.
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (i >= 2 && std::strcmp(argv[i], "--param") == 0) {
            if (i + 1 >= argc)
                return Fail("--param needs NAME:TYPE=VALUE");
            paramSpecs.emplace_back(argv[++i]);
            continue;
        }
        rest.push_back(argv[i]);
    }
    const TCommandLine line = ParseCommandLine(static_cast<int>(rest.size()), rest.data(), {"--password"});
    if (!line.error.empty())
        return Fail(line.error);
    if (line.args.size() != 2)
        return Fail("usage: nimb sql FILE \"STATEMENTS\" [--password P] [--param NAME:TYPE[=VALUE]]...");
    try {
        // Errors from Run print without the "nimb: " prefix: engine messages are converted from
        // Windows-1252 and others are shown as given. Every one ends in status 1.
        return Run(line.args[0], line.args[1], line.Value("--password"), paramSpecs);
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", Win1252ToUtf8(e.Message()).c_str());
    } catch (const std::bad_alloc &) {
        std::fputs("Out of memory\n", stderr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fputs("Unknown error\n", stderr);
    }
    return 1;
}

} // namespace smulo::nimb
