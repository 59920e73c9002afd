// nimb tables / schema / create-table / append / dump.
#include "tools/nimb/TableCommands.h"

#include "tools/nimb/CommandLine.h"

#include "engine/dataset/NimbTable.h"
#include "platform/core/CodePage.h"
#include "platform/core/DateTimeUtils.h"
#include "platform/core/Exception.h"
#include "platform/core/Streams.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace smulo::nimb {

namespace {

// The subcommands RunTableCommand handles; IsTableCommand checks a name against this list before
// dispatch, so a name added here also needs a branch there.
constexpr std::string_view kCommands[] = {"tables", "schema", "create-table", "append", "dump"};

// Settings gathered from the command line, shared read-only by every subcommand below.
struct Options {
    std::vector<std::string> args;
    std::string password;      // the container's
    std::string tablePassword; // the table's
    std::string blobDir;       // dump: where BLOB values go
    std::string index;         // dump: the index whose order is listed
    std::string filter;        // dump: the filter text records must satisfy
    // Set whenever --filter appears at all, so an empty filter text still turns filtering on,
    // which a check of filter.empty() could not tell apart.
    bool hasFilter = false;
    // Non-empty when the command line could not be parsed; RunTableCommand reports it before
    // running any subcommand.
    std::string error;
};

Options ParseOptions(int argc, char **argv)
{
    // The listed options take a value; the remaining words stay in args, whose first entry is FILE
    // for every subcommand.
    const TCommandLine line =
        ParseCommandLine(argc, argv, {"--password", "--table-password", "--blob-dir", "--index", "--filter"});
    Options o;
    o.args = line.args;
    o.password = line.Value("--password");
    o.tablePassword = line.Value("--table-password");
    o.blobDir = line.Value("--blob-dir");
    o.index = line.Value("--index");
    o.filter = line.Value("--filter");
    o.hasFilter = line.values.count("--filter") > 0;
    o.error = line.error;
    return o;
}

// Terminal text (UTF-8) as engine text (Windows-1252); false when a
// character has no Windows-1252 byte or the text is not UTF-8.
bool ToEngineText(const std::string &utf8, std::string &out)
{
    // Converts and then converts back: the round trip equals the input only when every character
    // has a Windows-1252 byte, so "é" passes while a character outside that code page yields
    // different UTF-8 and returns false.
    out = Utf8ToWin1252(utf8);
    return Win1252ToUtf8(out) == utf8;
}

std::string ToTerminal(const std::string &text)
{
    // Engine text is always Windows-1252 here; every name or value printed to the terminal passes
    // through this first.
    return Win1252ToUtf8(text);
}

// The database of FILE: a folder of table files or a container file (which
// must exist). Read commands open it read-only.
std::unique_ptr<TNimbDatabase> OpenPlace(const std::string &file, const std::string &password, bool write)
{
    // Errors from the filesystem queries land in ec instead of throwing, so an unreadable path
    // simply counts as not a directory or not existing.
    std::error_code ec;
    auto database = std::make_unique<TNimbDatabase>();
    if (std::filesystem::is_directory(file, ec)) {
        // A database name holding a path marker is a folder store.
        database->SetDatabaseName(std::filesystem::absolute(file, ec).string() + "/");
    } else {
        if (!std::filesystem::exists(file, ec))
            throw std::runtime_error("file " + file + " does not exist");
        // A container file gets a plain database name and the file path separately, unlike the
        // folder case, where the name itself is the path.
        database->SetDatabaseName("nimb");
        database->SetDatabaseFileName(file);
    }
    database->SetPassword(password);
    // Read commands pass write = false so the container is opened read-only; only create-table and
    // append ask for write access.
    database->SetReadOnly(!write);
    database->Open();
    return database;
}

// A table component on `database` (closed) for the table named `name`.
std::unique_ptr<TNimbTable> TableOf(TNimbDatabase &database, const std::string &name, const Options &o, bool write)
{
    // The table name is converted to engine text up front, so a name that Windows-1252 cannot hold
    // fails with a clear message before the engine sees it.
    std::string tableName;
    if (!ToEngineText(name, tableName))
        throw std::runtime_error("the table name cannot be stored as Windows-1252 text");
    auto table = std::make_unique<TNimbTable>();
    table->SetDatabaseName(database.DatabaseName());
    table->SetTableName(tableName);
    table->SetReadOnly(!write);
    table->SetPassword(o.tablePassword);
    // The table is returned unopened: CreateTable needs it closed to check Exists and fill
    // FieldDefs, and Tables uses it only to list names.
    return table;
}

std::unique_ptr<TNimbTable> OpenTable(TNimbDatabase &database, const std::string &name, const Options &o, bool write)
{
    auto table = TableOf(database, name, o, write);
    try {
        // Engine errors are recognised by their message text; two known cases become short
        // messages naming the option to use, and any other engine error is rethrown unchanged.
        table->Open();
    } catch (const Exception &e) {
        const std::string &text = e.Message();
        if (text.find("\" does not exist.") != std::string::npos)
            throw std::runtime_error("table " + name + " does not exist");
        if (text.find("invalid password") != std::string::npos ||
            text.find("no password specified") != std::string::npos)
            throw std::runtime_error("wrong or missing table password for " + name + " (--table-password)");
        throw;
    }
    // Opening can succeed yet leave the table unmodifiable; append must fail here rather than
    // later on the first Post.
    if (write && !table->CanModify())
        throw std::runtime_error("table " + name + " can only be opened read-only");
    return table;
}

// The kind words printed by schema; ParseFields accepts the same words back, so schema output can
// be reused for create-table (bcd is printed but not accepted there).
const char *KindWord(TFieldType t)
{
    switch (t) {
    case ftString:
        return "string";
    case ftSmallint:
        return "smallint";
    case ftInteger:
        return "integer";
    case ftWord:
        return "word";
    case ftBoolean:
        return "boolean";
    case ftFloat:
        return "float";
    case ftCurrency:
        return "currency";
    case ftBCD:
        return "bcd";
    case ftDate:
        return "date";
    case ftTime:
        return "time";
    case ftDateTime:
        return "datetime";
    case ftBytes:
        return "bytes";
    case ftAutoInc:
        return "autoinc";
    case ftBlob:
        return "blob";
    case ftMemo:
        return "memo";
    case ftGraphic:
        return "graphic";
    case ftFmtMemo:
        return "fmtmemo";
    case ftWideString:
        return "widestring";
    case ftLargeint:
        return "largeint";
    default:
        return "unknown";
    }
}

// The size as declared when the field was created.
int DeclaredSize(const TNTblFieldHeader &f)
{
    // A string field's stored size includes a one-byte terminator, so FieldSize 41 reports 40, the
    // number given at creation; a wide string reserves two bytes for its terminator.
    if (f.FieldType == ftString)
        return f.FieldSize - 1;
    if (f.FieldType == ftWideString)
        return f.FieldSize - 2;
    return f.FieldSize;
}

int Tables(const Options &o)
{
    if (o.args.size() != 1)
        return Fail("usage: nimb tables FILE");
    auto database = OpenPlace(o.args[0], o.password, false);
    std::vector<std::string> names;
    // A table component with an empty name is never opened; it serves only to ask the database for
    // its table names, which are sorted for stable output.
    TableOf(*database, "", o, false)->GetTableNames(names);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        std::printf("%s\n", ToTerminal(n).c_str());
    return 0;
}

int Schema(const Options &o)
{
    if (o.args.size() != 2)
        return Fail("usage: nimb schema FILE TABLE");
    auto database = OpenPlace(o.args[0], o.password, false);
    auto table = OpenTable(*database, o.args[1], o, false);
    const TNimbDataManager *m = table->DataManager();
    // The autoinc row id is not one of the ordinary fields, so it is printed first by hand, with
    // size 4 and not required, matching the extra first column append expects.
    if (m->TableHeader().IDFieldMode == TNimbDataManager::kIDFieldModeAutoInc)
        std::printf("%s\tautoinc\t4\t0\n", ToTerminal(m->IDFieldName()).c_str());
    for (int i = 0; i < m->FieldCount(); ++i) {
        const TNTblFieldHeader &f = m->FieldHeader(i);
        // One tab-separated line per field: name, kind, declared size, and 1 or 0 for required.
        std::printf("%s\t%s\t%d\t%d\n", ToTerminal(f.FieldName).c_str(), KindWord(f.FieldType), DeclaredSize(f),
                    f.Required ? 1 : 0);
    }
    return 0;
}

bool ParseInt(const std::string &text, long long low, long long high, long long &value)
{
    // An empty text would make strtoll return 0 with no error, so it is rejected first.
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    // All three tests are needed: errno catches overflow (ERANGE), *end catches trailing text such
    // as "12x", and the bounds check the caller's range.
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// FIELDS: "Name:kind[:size][:required],...".
void ParseFields(const std::string &fieldList, TFieldDefs &defs)
{
    size_t start = 0;
    bool first = true;
    // Using <= lets a list ending in a comma, or an empty list, produce one last empty item, which
    // then fails the NAME:KIND check rather than being skipped.
    while (start <= fieldList.size()) {
        const size_t comma = fieldList.find(',', start);
        const std::string item =
            fieldList.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // With no comma left, start moves past the end so the loop stops after this item.
        start = comma == std::string::npos ? fieldList.size() + 1 : comma + 1;
        std::vector<std::string> parts;
        size_t p = 0;
        for (;;) {
            const size_t colon = item.find(':', p);
            // An item is split on every colon; "Naam:string:120:required" gives four parts, and a
            // trailing "required" is removed below, leaving three.
            parts.push_back(item.substr(p, colon == std::string::npos ? std::string::npos : colon - p));
            if (colon == std::string::npos)
                break;
            p = colon + 1;
        }
        if (parts.size() < 2)
            throw std::runtime_error("field \"" + item + "\" needs NAME:KIND");
        std::string name;
        if (!ToEngineText(parts[0], name))
            throw std::runtime_error("field name \"" + parts[0] + "\" cannot be stored as Windows-1252 text");
        bool required = false;
        // Only the last part may be "required", so "Naam:string:required" leaves two parts and is
        // then rejected because a string needs a size.
        if (parts.back() == "required") {
            required = true;
            parts.pop_back();
        }
        std::string kind = parts[1];
        // Kind words are matched without regard to case, so "Integer" and "INTEGER" both work; the
        // error message quotes the word as typed.
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
        struct Kind {
            const char *word;
            TFieldType type;
            bool sized;
        };
        // Static and constant, so the table is built once; sized marks the kinds that need the
        // third part.
        static const Kind kinds[] = {
            {"string", ftString, true},
            {"smallint", ftSmallint, false},
            {"integer", ftInteger, false},
            {"word", ftWord, false},
            {"boolean", ftBoolean, false},
            {"float", ftFloat, false},
            {"currency", ftCurrency, false},
            {"date", ftDate, false},
            {"time", ftTime, false},
            {"datetime", ftDateTime, false},
            {"bytes", ftBytes, true},
            {"autoinc", ftAutoInc, false},
            {"widestring", ftWideString, true},
            {"largeint", ftLargeint, false},
            {"memo", ftMemo, false},
            {"blob", ftBlob, false},
            {"graphic", ftGraphic, false},
            {"fmtmemo", ftFmtMemo, false},
        };
        const Kind *found = nullptr;
        for (const Kind &k : kinds)
            if (kind == k.word)
                found = &k;
        if (!found)
            throw std::runtime_error("field \"" + parts[0] + "\": unknown kind \"" + parts[1] + "\"");
        // The engine's row id column is given as the first field, so an autoinc anywhere else is
        // refused.
        if (found->type == ftAutoInc && !first)
            throw std::runtime_error("field \"" + parts[0] + "\": the autoinc field must be the first field");
        long long size = 0;
        if (found->sized) {
            // Sizes run from 1 to 1048576 (1 << 20); the check happens before the cast to int in
            // defs.Add, so the value always fits.
            if (parts.size() != 3 || !ParseInt(parts[2], 1, 1 << 20, size))
                throw std::runtime_error("field \"" + parts[0] + "\": " + found->word + " needs a size, as in " +
                                         parts[0] + ":" + found->word + ":40");
        } else if (parts.size() != 2) {
            throw std::runtime_error("field \"" + parts[0] + "\": " + found->word + " takes no size");
        }
        defs.Add(name, found->type, static_cast<int>(size), required);
        // Cleared after the first item, so only the first item may be autoinc.
        first = false;
    }
}

int CreateTable(const Options &o)
{
    if (o.args.size() != 3)
        return Fail("usage: nimb create-table FILE TABLE FIELDS");
    auto database = OpenPlace(o.args[0], o.password, true);
    auto table = TableOf(*database, o.args[1], o, true);
    // Checked before parsing FIELDS, so an existing table is reported even when the field list is
    // also bad.
    if (table->Exists())
        return Fail("table " + o.args[1] + " exists already");
    ParseFields(o.args[2], table->FieldDefs());
    // Setting a table password both encrypts the new table and becomes the password needed to open
    // it later.
    table->SetEncrypted(!o.tablePassword.empty());
    table->CreateTable();
    return 0;
}

// One tab-separated line split into values; `\N` alone is NULL (nullopt).
bool SplitLine(const std::string &line, std::vector<std::string> &values, std::vector<bool> &nulls, std::string &error)
{
    // Starts with one empty value, so n tabs yield n + 1 values and an empty line yields one empty
    // value, not zero.
    values.assign(1, "");
    nulls.assign(1, false);
    bool escapedOnlyN = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A raw tab always separates values; a tab inside a value must be written as \t.
        if (c == '\t') {
            values.emplace_back();
            nulls.push_back(false);
            escapedOnlyN = false;
            continue;
        }
        if (c != '\\') {
            values.back() += c;
            continue;
        }
        // A backslash needs a following character; a lone one at the end is rejected instead of
        // being kept literally.
        if (i + 1 >= line.size()) {
            error = "a backslash ends the line";
            return false;
        }
        const char e = line[++i];
        switch (e) {
        case 't':
            values.back() += '\t';
            break;
        case 'n':
            values.back() += '\n';
            break;
        case 'r':
            values.back() += '\r';
            break;
        case '\\':
            values.back() += '\\';
            break;
        case 'N':
            // \N counts only as the whole value: text before it is caught here, and text after it
            // by the checks below.
            if (!values.back().empty()) {
                error = "\\N must stand alone";
                return false;
            }
            escapedOnlyN = true;
            nulls.back() = true;
            break;
        default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
        // An escape other than \N after \N in the same value is rejected here; plain characters
        // after \N are caught by the final loop.
        if (e != 'N' && escapedOnlyN) {
            error = "\\N must stand alone";
            return false;
        }
    }
    // Catches values such as "\Nabc", where plain text followed the \N marker.
    for (size_t i = 0; i < values.size(); ++i)
        if (nulls[i] && !values[i].empty()) {
            error = "\\N must stand alone";
            return false;
        }
    return true;
}

bool ParseDate(const std::string &text, int32_t &day)
{
    int y, mo, d;
    char tail;
    // The %c catches trailing text: "2024-05-01x" fills four items and is rejected, while an exact
    // date fills three.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) != 3)
        return false;
    TDateTime dt;
    // TryEncodeDate rejects impossible dates such as month 13 or 31 February before conversion.
    if (!TryEncodeDate(y, mo, d, dt))
        return false;
    // Only the day number is kept; StoreValue and FieldText store and read it as a 4-byte value.
    day = DateTimeToTimeStamp(dt).Date;
    return true;
}

bool ParseTime(const std::string &text, int32_t &ms)
{
    int h = 0, mi = 0, s = 0, milli = 0;
    char tail;
    // Two to four items give HH:MM, HH:MM:SS or HH:MM:SS.mmm; parts not given stay 0 from their
    // initial values.
    const int n = std::sscanf(text.c_str(), "%2d:%2d:%2d.%3d%c", &h, &mi, &s, &milli, &tail);
    if (n < 2 || n > 4)
        return false;
    TDateTime t;
    if (!TryEncodeTime(h, mi, s, milli, t))
        return false;
    // Milliseconds since midnight, e.g. 01:02:03.004 gives ((1*60+2)*60+3)*1000+4 = 3723004.
    ms = ((h * 60 + mi) * 60 + s) * 1000 + milli;
    return true;
}

// Stores `text` as the value of field `f` in `image`; an error text on failure.
std::string StoreValue(const TNimbDataManager &m, int fieldNo, const std::string &utf8, uint8_t *image)
{
    // Fills only this field's slot in the record image; the slot is zeroed first so shorter values
    // leave zero padding, which also ends strings.
    const TNTblFieldHeader &f = m.FieldHeader(fieldNo);
    uint8_t *slot = image + f.Offset;
    std::memset(slot, 0, static_cast<size_t>(f.FieldSize));
    long long n = 0;
    switch (f.FieldType) {
    case ftString: {
        std::string text;
        if (!ToEngineText(utf8, text))
            return "the text cannot be stored as Windows-1252 text";
        if (static_cast<int>(text.size()) > f.FieldSize - 1)
            return "the text is longer than " + std::to_string(f.FieldSize - 1) + " characters";
        if (text.find('\0') != std::string::npos)
            return "the text holds a zero character";
        std::memcpy(slot, text.data(), text.size());
        // The text is copied before the NULL check, but the caller treats the "\x01" result as
        // NULL, so the empty text is what counts.
        if (text.empty())
            return "\x01"; // an empty string is NULL
        return "";
    }
    case ftWideString: {
        std::string text;
        if (!ToEngineText(utf8, text))
            return "the text cannot be stored as Windows-1252 text";
        const std::u16string wide = Win1252ToUtf16(text);
        // Each UTF-16 unit takes two bytes and two bytes stay for the terminator, so FieldSize 42
        // holds up to 20 characters.
        if (static_cast<int>(wide.size() * 2) > f.FieldSize - 2)
            return "the text is longer than " + std::to_string((f.FieldSize - 2) / 2) + " characters";
        std::memcpy(slot, wide.data(), wide.size() * 2);
        // Same "\x01" marker as for strings: an empty wide string is stored as NULL.
        return wide.empty() ? "\x01" : "";
    }
    case ftSmallint:
        // ParseInt checks the kind's range, so the narrowing cast below cannot wrap; "40000" is
        // refused for smallint but taken for word.
        if (!ParseInt(utf8, INT16_MIN, INT16_MAX, n))
            return "not a smallint: " + utf8;
        {
            const int16_t v = static_cast<int16_t>(n);
            std::memcpy(slot, &v, 2);
        }
        return "";
    case ftWord:
        if (!ParseInt(utf8, 0, UINT16_MAX, n))
            return "not a word: " + utf8;
        {
            const uint16_t v = static_cast<uint16_t>(n);
            std::memcpy(slot, &v, 2);
        }
        return "";
    case ftInteger:
        if (!ParseInt(utf8, INT32_MIN, INT32_MAX, n))
            return "not an integer: " + utf8;
        {
            const int32_t v = static_cast<int32_t>(n);
            std::memcpy(slot, &v, 4);
        }
        return "";
    case ftLargeint:
        if (!ParseInt(utf8, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), n))
            return "not a largeint: " + utf8;
        std::memcpy(slot, &n, 8);
        return "";
    case ftBoolean: {
        std::string t = utf8;
        std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
        // Accepted words are compared lowercased; true sets only the first byte, and the zeroed
        // slot already stands for false.
        if (t == "1" || t == "true" || t == "ja")
            slot[0] = 1;
        else if (t != "0" && t != "false" && t != "nee")
            return "not a boolean (0/1, true/false, ja/nee): " + utf8;
        return "";
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
        errno = 0;
        char *end = nullptr;
        const double v = std::strtod(utf8.c_str(), &end);
        // Infinity and NaN are refused, as is an empty text or any text strtod does not fully
        // consume; currency and BCD are stored here as an 8-byte double too.
        if (utf8.empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
            return "not a number: " + utf8;
        std::memcpy(slot, &v, 8);
        return "";
    }
    case ftDate: {
        int32_t day = 0;
        if (!ParseDate(utf8, day))
            return "not a date (YYYY-MM-DD): " + utf8;
        std::memcpy(slot, &day, 4);
        return "";
    }
    case ftTime: {
        int32_t ms = 0;
        if (!ParseTime(utf8, ms))
            return "not a time (HH:MM[:SS[.mmm]]): " + utf8;
        std::memcpy(slot, &ms, 4);
        return "";
    }
    case ftDateTime: {
        // Date and time may be split by a space or a "T"; with neither, the whole text is a date
        // and the time part stays 0.
        const size_t space = utf8.find_first_of(" T");
        TTimeStamp ts;
        if (!ParseDate(utf8.substr(0, space), ts.Date) ||
            (space != std::string::npos && !ParseTime(utf8.substr(space + 1), ts.Time)))
            return "not a date and time (YYYY-MM-DD HH:MM[:SS]): " + utf8;
        // A date-time is stored as an 8-byte millisecond count built from the day number and the
        // time of day.
        const double v = TimeStampToMSecs(ts);
        std::memcpy(slot, &v, 8);
        return "";
    }
    case ftBytes: {
        // The field must be filled exactly: FieldSize 4 needs eight hex digits; shorter or longer
        // text is refused.
        if (utf8.size() != static_cast<size_t>(f.FieldSize) * 2)
            return "bytes are " + std::to_string(f.FieldSize * 2) + " hexadecimal digits";
        for (int i = 0; i < f.FieldSize; ++i) {
            unsigned v;
            if (std::sscanf(utf8.substr(static_cast<size_t>(i) * 2, 2).c_str(), "%2x", &v) != 1)
                return "not hexadecimal: " + utf8;
            slot[i] = static_cast<uint8_t>(v);
        }
        return "";
    }
    default:
        // Memo and BLOB kinds never get here, since append sends them to BlobValue; other kinds
        // fall through to this message.
        return std::string("fields of kind ") + KindWord(f.FieldType) + " cannot be filled yet";
    }
}

bool IsBlobKind(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

bool IsTextKind(TFieldType t)
{
    return t == ftMemo || t == ftFmtMemo;
}

// The bytes of a memo or BLOB column: "@PATH" loads a file; in memo columns
// other text is the value itself ("@@" stands for a leading "@").
std::string BlobValue(TFieldType type, const std::string &text, std::string &bytes)
{
    // "@@" escapes a leading "@" only in memo columns; the text after the first "@" is stored as
    // it is, so "@@x" stores "@x".
    if (text.size() >= 2 && text[0] == '@' && text[1] == '@' && IsTextKind(type))
        return ToEngineText(text.substr(1), bytes) ? "" : "the text cannot be stored as Windows-1252 text";
    // In any BLOB kind "@PATH" loads the file's bytes unchanged, with no code-page conversion,
    // even in a memo column.
    if (!text.empty() && text[0] == '@') {
        std::ifstream in(text.substr(1), std::ios::binary);
        if (!in)
            return "cannot read file " + text.substr(1);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            return "cannot read file " + text.substr(1);
        return "";
    }
    // Binary BLOB columns accept no inline text; only a file reference or \N.
    if (!IsTextKind(type))
        return "a BLOB column takes @PATH or \\N";
    // Memo text is converted to Windows-1252 like string fields; an empty result later makes the
    // value NULL.
    return ToEngineText(text, bytes) ? "" : "the text cannot be stored as Windows-1252 text";
}

int Append(const Options &o)
{
    if (o.args.size() != 2)
        return Fail("usage: nimb append FILE TABLE < rows");
    auto database = OpenPlace(o.args[0], o.password, true);
    auto table = OpenTable(*database, o.args[1], o, true);
    const TNimbDataManager *m = table->DataManager();
    // With an autoinc table the row id is an extra first column, so each line holds FieldCount + 1
    // values.
    const bool autoInc = m->TableHeader().IDFieldMode == TNimbDataManager::kIDFieldModeAutoInc;
    const size_t columns = static_cast<size_t>(m->FieldCount()) + (autoInc ? 1 : 0);

    // Every line is checked before the first record is written.
    std::vector<std::vector<uint8_t>> images;
    // BLOB bytes cannot live in the fixed-size record image, so they are kept per line and
    // attached in the write loop below.
    std::vector<std::vector<std::pair<int, std::string>>> blobValues; // per line: field, bytes
    std::string line;
    int lineNo = 0;
    // Starting from the table's highest row id, so new \N rows continue after existing records.
    int32_t lastRowID = m->LastRowID();
    while (std::getline(std::cin, line)) {
        ++lineNo;
        // Strips a trailing carriage return so files with CRLF line endings read the same as LF
        // files.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        std::vector<std::string> values;
        std::vector<bool> nulls;
        std::string error;
        if (!SplitLine(line, values, nulls, error))
            return Fail(where + error);
        if (values.size() != columns)
            return Fail(where + std::to_string(values.size()) + " values, the table has " + std::to_string(columns) +
                        " columns");
        std::vector<uint8_t> image(static_cast<size_t>(m->RecordSize()), 0);
        size_t column = 0;
        int32_t rowID = 0;
        // Tables without autoinc number every row themselves; an autoinc table does so only where
        // the id column is \N.
        bool engineNumbers = !autoInc;
        if (autoInc) {
            long long id = 0;
            if (nulls[0])
                engineNumbers = true;
            else if (!ParseInt(values[0], 1, INT32_MAX, id))
                return Fail(where + "the row id must be a positive integer or \\N: " + values[0]);
            rowID = static_cast<int32_t>(id);
            column = 1;
        }
        std::vector<std::pair<int, std::string>> lineBlobs;
        for (int i = 0; i < m->FieldCount(); ++i, ++column) {
            const TNTblFieldHeader &f = m->FieldHeader(i);
            bool isNull = nulls[column];
            if (!isNull && IsBlobKind(f.FieldType)) {
                std::string bytes;
                const std::string result = BlobValue(f.FieldType, values[column], bytes);
                if (!result.empty())
                    return Fail(where + "field " + ToTerminal(f.FieldName) + ": " + result);
                // An empty file or empty memo text becomes NULL, so the required check below
                // treats it as missing.
                isNull = bytes.empty();
                if (!isNull)
                    lineBlobs.emplace_back(i, std::move(bytes));
            } else if (!isNull) {
                const std::string result = StoreValue(*m, i, values[column], image.data());
                // "\x01" is StoreValue's marker for an empty string, which counts as NULL rather
                // than as an error.
                if (result == "\x01")
                    isNull = true;
                else if (!result.empty())
                    return Fail(where + "field " + ToTerminal(f.FieldName) + ": " + result);
            }
            if (isNull && f.Required)
                return Fail(where + "field " + ToTerminal(f.FieldName) + " must have a value");
            // The null flag is set for every field, both ways, since the image starts all zero.
            m->SetNull(image.data(), i, isNull);
        }
        // Rows are numbered in line order: \N takes the highest row id so far + 1.
        if (engineNumbers) {
            // Stops before ++lastRowID would overflow past INT32_MAX.
            if (lastRowID == INT32_MAX)
                return Fail(where + "the table has no row ids left");
            // Example: with last id 10 and lines "\N", "20", "\N" the rows get 11, 20 and 21,
            // since the explicit 20 raises lastRowID.
            rowID = ++lastRowID;
        } else {
            lastRowID = std::max(lastRowID, rowID);
        }
        m->SetRowID(image.data(), rowID);
        images.push_back(std::move(image));
        blobValues.push_back(std::move(lineBlobs));
    }
    // The records go in through the table dataset: the stored slots become
    // the fields' native values (a padded copy, so that every kind reads
    // whole), the row id goes through the row-id column.
    const int fieldCount = m->FieldCount();
    // Runs only once every line has passed, so a bad line anywhere leaves the table without any
    // new records.
    for (size_t k = 0; k < images.size(); ++k) {
        const uint8_t *image = images[k].data();
        table->Append();
        for (int i = 0; i < fieldCount; ++i) {
            const TNTblFieldHeader &f = m->FieldHeader(i);
            TField &field = table->Fields()[i];
            // BLOB fields are set separately below; a NULL field is left alone, so the new record
            // keeps it empty.
            if (IsBlobKind(f.FieldType) || m->IsNull(image, i))
                continue;
            // Two bytes of padding beyond the larger of the slot and the field's data size, so a
            // field reading more than the slot sees zeros.
            std::vector<uint8_t> native(static_cast<size_t>(std::max(f.FieldSize, field.DataSize())) + 2, 0);
            std::memcpy(native.data(), image + f.Offset, static_cast<size_t>(f.FieldSize));
            // A boolean is read as two bytes elsewhere (FieldText uses uint16), so either byte
            // being set makes the first byte true.
            if (f.FieldType == ftBoolean)
                native[0] = native[0] || native[1];
            field.SetData(native.data());
        }
        for (const auto &[fieldNo, bytes] : blobValues[k])
            dynamic_cast<TBlobField &>(table->Fields()[fieldNo])
                .SetAsBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        TNimbFieldValue rowID;
        rowID.FieldType = ftAutoInc;
        rowID.IsNull = false;
        rowID.Data.resize(4);
        const int32_t id = m->RowID(image);
        std::memcpy(rowID.Data.data(), &id, 4);
        // Index fieldCount is the column after the ordinary fields, where the row id goes; it is
        // set on every record so append's numbering is kept.
        table->SetFieldValue(rowID, fieldCount);
        table->Post();
    }
    // Buffers are flushed and the table closed only after the last Post, so all records are
    // written together.
    table->FlushBuffers();
    table->Close();
    return 0;
}

// A value in the escaped form append reads.
std::string Escape(const std::string &text)
{
    std::string out;
    // Reverses SplitLine's escapes for tab, newline, carriage return and backslash, so dump output
    // can be fed back to append.
    for (const char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char *format, ...)
{
    // Output longer than 127 characters is cut off by vsnprintf, which leaves room for the
    // terminating zero; every caller's format stays far shorter.
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string DateText(int32_t day)
{
    int y, mo, d;
    // Day numbers below 1 are shown as day 1, so a zeroed or broken date still prints as a valid
    // date.
    DecodeDate(TimeStampToDateTime(TTimeStamp{0, day < 1 ? 1 : day}), y, mo, d);
    return Printf("%04d-%02d-%02d", y, mo, d);
}

std::string TimeText(int32_t ms)
{
    if (ms < 0)
        ms = 0;
    // Negative times print as midnight; hours wrap modulo 24, e.g. 3723004 ms prints 01:02:03.004.
    return Printf("%02d:%02d:%02d.%03d", ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// The text of field `i` of `image` as append reads it (not NULL).
std::string FieldText(const TNimbDataManager &m, const uint8_t *image, int i)
{
    const TNTblFieldHeader &f = m.FieldHeader(i);
    const uint8_t *p = image + f.Offset;
    // Copies sizeof v bytes from the slot into a value of the type given, so each case reads
    // exactly its kind's width.
    auto load = [p](auto v) {
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    switch (f.FieldType) {
    case ftString: {
        const char *s = reinterpret_cast<const char *>(p);
        // strnlen stops at the field size, so a string filling its slot without a terminator is
        // still read only within the field.
        return ToTerminal(std::string(s, strnlen(s, static_cast<size_t>(f.FieldSize))));
    }
    case ftWideString: {
        std::u16string w;
        for (int k = 0; k + 1 < f.FieldSize; k += 2) {
            // Wide text is read as little-endian two-byte units, stopping at the first zero unit
            // or at the field's end.
            const char16_t c = static_cast<char16_t>(p[k] | (p[k + 1] << 8));
            if (c == 0)
                break;
            w.push_back(c);
        }
        return ToTerminal(Utf16ToWin1252(w));
    }
    case ftSmallint:
        return std::to_string(load(int16_t{}));
    case ftWord:
        return std::to_string(load(uint16_t{}));
    case ftInteger:
        return std::to_string(load(int32_t{}));
    case ftLargeint:
        return std::to_string(load(int64_t{}));
    case ftBoolean:
        return load(uint16_t{}) ? "true" : "false";
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        // %.17g prints enough digits for the double to read back as the same value in append.
        return Printf("%.17g", load(double{}));
    case ftDate:
        return DateText(load(int32_t{}));
    case ftTime:
        return TimeText(load(int32_t{}));
    case ftDateTime: {
        const TTimeStamp ts = MSecsToTimeStamp(load(double{}));
        // Printed with a space between date and time, a form StoreValue's date-time parsing reads
        // back.
        return DateText(ts.Date) + " " + TimeText(ts.Time);
    }
    case ftBytes: {
        std::string hex;
        for (int k = 0; k < f.FieldSize; ++k)
            hex += Printf("%02x", p[k]);
        return hex;
    }
    default:
        return "";
    }
}

int Dump(const Options &o)
{
    if (o.args.size() != 2)
        return Fail("usage: nimb dump FILE TABLE [--index NAME] [--filter TEXT] [--blob-dir DIR]");
    std::string indexName, filter;
    // Both texts must convert; an absent index or filter is empty and always converts.
    if (!ToEngineText(o.index, indexName) || !ToEngineText(o.filter, filter))
        return Fail("the index name or filter cannot be stored as Windows-1252 text");
    auto database = OpenPlace(o.args[0], o.password, false);
    auto table = OpenTable(*database, o.args[1], o, false);
    if (!indexName.empty())
        table->SetIndexName(indexName);
    if (o.hasFilter) {
        // As the main window filters: without regard to case.
        table->SetFilterOptions({foCaseInsensitive});
        table->SetFilter(filter);
        // The filter takes effect before First below, so records that do not match are never
        // visited.
        table->SetFiltered(true);
    }
    const TNimbDataManager *m = table->DataManager();
    if (!o.blobDir.empty()) {
        std::error_code ec;
        // Errors are collected in ec; the is_directory test afterwards decides success, so an
        // already existing folder is accepted.
        std::filesystem::create_directories(o.blobDir, ec);
        if (!std::filesystem::is_directory(o.blobDir, ec))
            return Fail("cannot create folder " + o.blobDir);
    }
    const bool autoInc = m->TableHeader().IDFieldMode == TNimbDataManager::kIDFieldModeAutoInc;
    // Records in the order of the index (row id order without one).
    std::string out;
    for (table->First(); !table->Eof(); table->Next()) {
        // The record image leads the dataset's record buffer.
        std::vector<uint8_t> image(table->ActiveBuffer(), table->ActiveBuffer() + m->RecordSize());
        const int32_t rowID = m->RowID(image.data());
        // Without autoinc the row id is not printed, so lines match the column count append
        // expects; it is still used to name BLOB files.
        std::string line = autoInc ? std::to_string(rowID) : "";
        for (int i = 0; i < m->FieldCount(); ++i) {
            if (i > 0 || autoInc)
                line += '\t';
            const TNTblFieldHeader &f = m->FieldHeader(i);
            if (IsBlobKind(f.FieldType)) {
                TMemoryStream value;
                // BLOB values come from the field, not from the record image, which holds no BLOB
                // bytes.
                const std::vector<uint8_t> bytes = dynamic_cast<TBlobField &>(table->Fields()[i]).AsBytes();
                value.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
                // An empty BLOB prints as \N, matching append, which stores empty BLOB input as
                // NULL.
                if (value.Size() == 0) {
                    line += "\\N";
                } else if (!o.blobDir.empty()) {
                    const std::string path =
                        (std::filesystem::path(o.blobDir) / (std::to_string(rowID) + "_" + ToTerminal(f.FieldName)))
                            .string();
                    std::ofstream file(path, std::ios::binary | std::ios::trunc);
                    file.write(reinterpret_cast<const char *>(value.Memory()),
                               static_cast<std::streamsize>(value.Size()));
                    if (!file)
                        return Fail("cannot write " + path);
                    line += "@" + Escape(path);
                } else if (IsTextKind(f.FieldType)) {
                    const std::string text = ToTerminal(value.ToString());
                    // A memo starting with "@" gets another "@" in front, so append reads "@@…" as
                    // text instead of a file path.
                    line += (!text.empty() && text[0] == '@' ? "@" : "") + Escape(text);
                } else {
                    // Binary BLOBs without --blob-dir print only their byte count, which append
                    // would not take back.
                    line += std::to_string(value.Size());
                }
                continue;
            }
            if (m->IsNull(image.data(), i))
                line += "\\N";
            else
                line += Escape(FieldText(*m, image.data(), i));
        }
        out += line;
        out += '\n';
        // Output is collected and written in chunks of just over 64 KiB, so large tables do not
        // build one huge string.
        if (out.size() > (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The flush result catches write errors such as a full disk or a closed pipe, turning them
    // into a non-zero exit.
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the output");
}

} // namespace

bool IsTableCommand(std::string_view command)
{
    // Exact match against kCommands; callers use this to decide whether RunTableCommand should
    // handle argv[1].
    return std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
}

void PrintTableUsage(std::FILE *out)
{
    // The help text for these subcommands, written to the stream the caller gives.
    std::fputs("  tables FILE                      names of the tables\n"
               "  schema FILE TABLE                fields: name, kind, size, required (tab-separated)\n"
               "  create-table FILE TABLE FIELDS   FIELDS like ID:autoinc,Naam:string:120:required,Sterren:integer\n"
               "  append FILE TABLE < ROWS         one record per line, values tab-separated in schema order;\n"
               "                                   \\N is NULL (in the autoinc column: the next row id),\n"
               "                                   \\t \\n \\r \\\\ escape; text is UTF-8; in a memo or BLOB\n"
               "                                   column @PATH loads a file (memo: @@ starts a text with @)\n"
               "  dump FILE TABLE [--blob-dir DIR]  every record as append reads it, in row id order; memo\n"
               "                                   as text, BLOB as its byte count (with --blob-dir: written\n"
               "                                   to DIR/<row id>_<field> and shown as @PATH)\n"
               "       [--index NAME]              in the order of index NAME\n"
               "       [--filter TEXT]             only records satisfying the filter TEXT, without regard\n"
               "                                   to case, e.g. (naam like \"%soep%\") and (Sterren >= '3')\n"
               "    FILE is a recipe file or a folder of table files; --password PW opens a protected\n"
               "    recipe file, --table-password PW an encrypted table (create-table: encrypts it)\n",
               out);
}

int RunTableCommand(int argc, char **argv)
{
    const Options o = ParseOptions(argc, argv);
    if (!o.error.empty())
        return Fail(o.error);
    // argv[1] is the subcommand; any name not matched below runs Append, so only names that pass
    // IsTableCommand should reach here.
    const std::string_view command = argv[1];
    try {
        if (command == "tables")
            return Tables(o);
        if (command == "schema")
            return Schema(o);
        if (command == "create-table")
            return CreateTable(o);
        if (command == "dump")
            return Dump(o);
        return Append(o);
    } catch (const Exception &e) {
        // Engine errors carry Windows-1252 text, so they are converted before printing; other
        // exceptions, such as the runtime_error messages above, are printed as they are.
        return Fail(ToTerminal(e.Message())); // engine text is Windows-1252
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
}

} // namespace smulo::nimb
