// nimb sql FILE "STATEMENTS" [--password P]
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
#include "engine/sql/NimbTableQuery.h"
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
    return s.size() < 2 ? "0" + s : s;
}

std::string DateText(int32_t day)
{
    int y, m, d;
    DecodeDate(TimeStampToDateTime(TTimeStamp{0, day < 1 ? 1 : day}), y, m, d);
    std::string year = std::to_string(y);
    while (year.size() < 4)
        year = "0" + year;
    return year + "-" + TwoDigits(m) + "-" + TwoDigits(d);
}

std::string TimeText(int32_t ms)
{
    if (ms < 0)
        ms = 0;
    return TwoDigits(ms / 3600000 % 24) + ":" + TwoDigits(ms / 60000 % 60) + ":" + TwoDigits(ms / 1000 % 60);
}

std::string FloatText(double v)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

template <class T> T Load(const std::vector<uint8_t> &data)
{
    T v{};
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
        std::string text(d.begin(), d.end());
        const size_t zero = text.find('\0');
        if (zero != std::string::npos)
            text.resize(zero);
        return Escape(Win1252ToUtf8(text));
    }
    case ftWideString: {
        std::u16string text;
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
        return !d.empty() && (d[0] || (d.size() > 1 && d[1])) ? "true" : "false";
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return FloatText(Load<double>(d));
    case ftDate:
        return DateText(Load<int32_t>(d));
    case ftTime:
        return TimeText(Load<int32_t>(d));
    case ftDateTime: {
        const TTimeStamp ts = MSecsToTimeStamp(Load<double>(d));
        return DateText(ts.Date) + " " + TimeText(ts.Time);
    }
    default:
        return std::to_string(d.size());
    }
}

std::unique_ptr<TNimbDatabase> OpenDatabase(const std::string &file, const std::string &password)
{
    std::error_code ec;
    auto database = std::make_unique<TNimbDatabase>();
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

int Run(const std::string &file, const std::string &statementText, const std::string &password)
{
    const std::string text = Utf8ToWin1252(statementText);
    if (Win1252ToUtf8(text) != statementText)
        throw Exception("the statement cannot be stored as Windows-1252 text");
    auto database = OpenDatabase(file, password);
    TSQLScriptProcessor processor(text);
    std::string out;
    if (!processor.LastIsCursor()) {
        TNimbSQLContext context;
        context.DatabaseName = database->DatabaseName();
        processor.ExecuteAll(context);
        out = std::to_string(context.StatementRows < 0 ? 0 : context.StatementRows) + " rows affected\n";
    } else {
        TNimbQuery query;
        query.SetDatabaseName(database->DatabaseName());
        query.SetSQLText(text);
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
                query.GetFieldValue(value, query.Fields()[f].FieldNo() - 1);
                if (f)
                    out += '\t';
                out += CellText(value);
            }
            out += '\n';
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
    std::fputs("  sql FILE \"STATEMENTS\" [--password P]\n"
               "                                   run SQL; rows print as a header line and tab-separated\n"
               "                                   lines (NULL as \\N), other statements \"N rows affected\"\n",
               out);
}

int RunSqlCommand(int argc, char **argv)
{
    const TCommandLine line = ParseCommandLine(argc, argv, {"--password"});
    if (!line.error.empty())
        return Fail(line.error);
    if (line.args.size() != 2)
        return Fail("usage: nimb sql FILE \"STATEMENTS\" [--password P]");
    try {
        return Run(line.args[0], line.args[1], line.Value("--password"));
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
