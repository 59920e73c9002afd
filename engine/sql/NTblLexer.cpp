// Tokenizing of SQL texts; see NTblLexer.h.
#include "engine/sql/NTblLexer.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblCommon.h"
#include "engine/sql/NTblExprContext.h"
#include "engine/sql/NTblStrFunc.h"
#include "platform/core/Exception.h"
#include "platform/core/FormatSettings.h"
#include "platform/data/Params.h"

#include <cstdio>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace smulo {

namespace {

// Keyword texts indexed by keyword code, so a token's KeywordCode is its position here;
// kNotKeyword is both the entry count and the code of a token that is no keyword.
const char *const kKeywords[kNotKeyword] = {
"ABSOLUTE", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "AS", "ASC", "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH", "BY", "CASCADE", "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH", "CHARACTER_LENGTH", "CHECK", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONNECT", "CONNECTION", "CONSTRAINT", "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING", "COUNT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS", "DISCONNECT", "DISTINCT", "DOMAIN", "DOUBLE", "DROP", "ELSE", "END", "END-EXEC", "ESCAPE", "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FIRST", "FLOAT", "FOR", "FOREIGN", "FOUND", "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO", "GRANT", "GROUP", "HAVING", "HOUR", "IDENTITY", "IMMEDIATE", "IN", "INDICATOR", "INITIALLY", "INNER", "INPUT", "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "ISNULL", "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST", "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL", "LOWER", "MATCH", "MAX", "MEMORY", "MIN", "MINUS", "MINUTE", "MODULE", "MONTH", "NAMES", "NATIONAL", "NATURAL", "NCHAR", "NEXT", "NO", "NOT", "NULL", "NULLIF", "NUMERIC", "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN", "OPTION", "OR", "ORDER", "OUTER", "OUTPUT", "OVERLAPS", "PAD", "PARTIAL", "POSITION", "PRECISION", "PREPARE", "PRESERVE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ", "REAL", "REFERENCES", "RELATIVE", "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "SCHEMA", "SCROLL", "SECOND", "SECTION", "SELECT", "SESSION", "SESSION_USER", "SET", "SIZE", "SMALLINT", "SOME", "SPACE", "SQL", "SQLCODE", "SQLERROR", "SQLSTATE", "SUBSTRING", "SUM", "SYSTEM_USER", "TABLE", "TEMPORARY", "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING", "TRANSACTION", "TRANSLATE", "TRANSLATION", "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "UPPER", "USAGE", "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW", "WHEN", "WHENEVER", "WHERE", "WITH", "WORK", "WRITE", "YEAR", "ZONE", "PASSWORD", "BLOBCOMPRESSIONLEVEL", "BLOBBLOCKSIZE", "LASTAUTOINC", "MODIFY", "NEW", "INDEX", "NOCASE", "LTRIM", "RTRIM", "POS", "LENGTH", "SYSDATE", "NOW", "TODATE", "TOSTRING", "AUTOINDEXES", "NOAUTOINDEXES", "QUARTER", "WEEKDAY", "DAYOFWEEK", "DAYNAME", "MONTHNAME", "MSECOND", "ABS", "CEILING", "CEIL", "FLOOR", "MOD", "POWER", "POW", "RANDOM", "RAND", "ROUND", "SIGN", "TRUNCATE", "TRUNC", "SHL", "SHR", "XOR", "HEX"};

const std::unordered_map<std::string, int> &KeywordMap()
{
    // Built once on first use from the table, mapping each upper-case keyword text to its index;
    // lookups must pass upper-case text.
    static const std::unordered_map<std::string, int> map = [] {
        std::unordered_map<std::string, int> m;
        for (int i = 0; i < kNotKeyword; ++i)
            m.emplace(kKeywords[i], i);
        return m;
    }();
    return map;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Only blank, tab, carriage return and line feed count as white space; any other control character
// is appended to a token.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Characters that end an open token whatever it is.
bool IsPlainDelimiter(char c)
{
    // strchr also finds the terminating '\0' of its own string, so a NUL character would match
    // without the explicit test.
    return std::strchr("><=(),/*:|;!&%^~", c) != nullptr && c != '\0';
}

// Turns one SQL text into commands of tokens in a single left-to-right pass, keeping at most one
// open token that later characters can extend; line and column are tracked for every character so
// that errors and tokens report where they start.
class TTokenizer {
public:
    explicit TTokenizer(const std::string &text) : text_(text) {}

    // Each character first handles commands and comments, then decides whether it ends the open
    // token, then either skips white space, starts a new token or extends the open one.
    std::vector<TSQLCommand> Run()
    {
        const size_t n = text_.size();
        size_t i = 0;
        while (i < n) {
            const char c = text_[i];
            // A semicolon separates commands and is not kept as a token; EndCommand checks
            // parentheses and strings of the command just closed.
            if (c == ';') {
                EndCommand();
                Step(c);
                ++i;
                continue;
            }
            // A comment runs to the end of its line and ends any open token, just as white space
            // would.
            if (c == '-' && i + 1 < n && text_[i + 1] == '-') {
                // A comment ends an open token like white space.
                FinishToken();
                while (i < n && text_[i] != '\n')
                    ++i;
                // The newline is consumed here, so the line count must be advanced by hand instead
                // of through Step.
                if (i < n) {
                    ++i;
                    ++line_;
                    column_ = 1;
                }
                continue;
            }
            if (c == '/' && i + 1 < n && text_[i + 1] == '*') {
                FinishToken();
                i += 2;
                column_ += 2;
                // Characters inside the block comment still go through Step so that line numbers
                // of later tokens stay right; an unclosed block comment swallows the rest of the
                // text.
                while (i < n && !(text_[i] == '*' && i + 1 < n && text_[i + 1] == '/'))
                    Step(text_[i++]);
                if (i < n) {
                    i += 2;
                    column_ += 2;
                }
                continue;
            }
            const bool space = IsSpace(c);
            bool delimiter = false;
            if (open_) {
                const TToken &t = Current();
                // Rules by example: "t.col" splits at the dot but "1.5" keeps it; ".5" goes on as
                // a number; "a-b" splits at '-'; "1e-5" keeps '-' because the previous character
                // was 'e', while "3-1" splits.
                delimiter = IsPlainDelimiter(c) || (c == '.' && t.Kind != tkInteger) ||
                            (t.Kind == tkDot && !IsDigit(c)) ||
                            (t.Kind == tkIdentifier && (c == '+' || c == '-')) ||
                            ((t.Kind == tkInteger) && (c == '+' || c == '-') && prev_ != 'e' && prev_ != 'E');
            }
            if (open_ && (space || delimiter))
                FinishToken();
            // prev_ records the space too, so a sign after "1e " is not read as an exponent sign.
            if (space) {
                Step(c);
                prev_ = c;
                ++i;
                continue;
            }
            if (!open_) {
                i = StartToken(i);
                continue;
            }
            // Append to the open token.
            TToken &t = Current();
            // Hexadecimal letters are allowed here because the same token kind carries "$FF" and
            // "0x1F"; a decimal number with letters such as "12g" raises 44 at that character.
            if (t.Kind == tkInteger || t.Kind == tkFloat) {
                const bool ok = IsDigit(c) || c == '.' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                                c == '+' || c == '-' || c == 'x';
                if (!ok)
                    throw NTblException(44, {}, {std::string(1, c), line_, column_});
                // "0x1F" starts as the integer "0"; the 'x' drops that leading zero and marks the
                // token hexadecimal, leaving "1F" for Classify to convert to 31.
                if (c == 'x' && t.Kind == tkInteger) {
                    t.Text.clear();
                    hex_ = true;
                } else {
                    t.Text += c;
                }
            } else if (t.Kind == tkDot && IsDigit(c)) {
                // A lone dot followed by a digit becomes a number, so ".5" is the integer token
                // ".5", which Classify then marks as a float.
                t.Kind = tkInteger;
                t.Text += c;
            } else {
                t.Text += c;
            }
            Step(c);
            prev_ = c;
            ++i;
        }
        EndCommand();
        return std::move(commands_);
    }

private:
    // Carriage returns do not move the column, so CR LF and LF line ends give the same positions.
    void Step(char c)
    {
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if (c != '\r') {
            ++column_;
        }
    }

    // Only valid while a token is open, since it reads the last token of the last command.
    TToken &Current() { return commands_.back().Tokens.back(); }

    // A command is created lazily by its first token, so texts with only white space, comments or
    // semicolons yield no commands; the parenthesis depth counts per command.
    void OpenCommand()
    {
        if (!commandOpen_) {
            commands_.emplace_back();
            commandOpen_ = true;
            depth_ = 0;
        }
    }

    // Starts a token at text_[i]; answers the index after what it consumed.
    size_t StartToken(size_t i)
    {
        const size_t n = text_.size();
        const char c = text_[i];
        OpenCommand();
        TToken token;
        token.Line = line_;
        token.Column = column_;
        token.Text = std::string(1, c);
        hex_ = false;
        // Every token, including quoted ones, goes through here, so the per-statement token limit
        // covers all of them; keepOpen decides whether later characters may extend the token.
        auto push = [&](uint8_t kind, bool keepOpen) {
            if (commands_.back().Tokens.size() >= kMaxStatementTokens)
                throw Exception("The SQL statement at line " +
                                std::to_string(commands_.back().Tokens.front().Line) + " has more than " +
                                std::to_string(kMaxStatementTokens) + " tokens.");
            token.Kind = kind;
            commands_.back().Tokens.push_back(std::move(token));
            open_ = keepOpen;
        };
        // Quoted strings and bracketed names are read whole here, without the quote characters,
        // and are never reclassified as keywords.
        if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            stringLine_ = line_;
            stringColumn_ = column_;
            token.Text.clear();
            Step(c);
            ++i;
            bool closed = false;
            while (i < n) {
                const char d = text_[i];
                if (d == close) {
                    // A doubled closing character stands for one literal character: 'it''s' gives
                    // it's and [a]]b] gives a]b.
                    if (i + 1 < n && text_[i + 1] == close) {
                        token.Text += close;
                        Step(d);
                        Step(d);
                        i += 2;
                        continue;
                    }
                    Step(d);
                    ++i;
                    closed = true;
                    break;
                }
                token.Text += d;
                Step(d);
                ++i;
            }
            // An unclosed string has consumed the rest of the text, so the flag is raised as error
            // 3 when the command ends.
            unterminated_ = !closed;
            push(c == '[' ? tkBracketedName : tkString, false);
            prev_ = close;
            return i;
        }
        Step(c);
        prev_ = c;
        ++i;
        // take appends the next character to the current token for two-character operators such as
        // "<=", "||" and "&&".
        auto nextIs = [&](char d) { return i < n && text_[i] == d; };
        auto take = [&]() {
            token.Text += text_[i];
            Step(text_[i]);
            prev_ = text_[i];
            ++i;
        };
        switch (c) {
        // '$' starts a hexadecimal integer with empty text that stays open for its digits; "$FF"
        // is classified to "255".
        case '$':
            token.Text.clear();
            hex_ = true;
            push(tkInteger, true);
            return i;
        case '!':
            if (nextIs('='))
                take();
            push(tkIdentifier, false);
            return i;
        case '~':
        case '&':
        case '%':
        case '^':
            if (c == '&' && nextIs('&'))
                take();
            push(tkIdentifier, false);
            return i;
        // The latest '(' is remembered as the place reported by error 1 when the command ends with
        // the depth still positive.
        case '(':
            ++depth_;
            openLine_ = token.Line;
            openColumn_ = token.Column;
            push(tkOpenParen, false);
            return i;
        // The depth may go negative here; error 2 then points at the latest ')'.
        case ')':
            --depth_;
            closeLine_ = token.Line;
            closeColumn_ = token.Column;
            push(tkCloseParen, false);
            return i;
        case ',':
            push(tkComma, false);
            return i;
        default:
            break;
        }
        uint8_t kind = tkIdentifier;
        if (c == '.')
            kind = tkDot;
        else if (IsDigit(c))
            kind = tkInteger;
        bool finished = false;
        // Operator tokens are finished at once so that the next character always starts a new
        // token, for example "a=-1" gives "a", "=", "-" and "1".
        if (c == '-' || c == '+' || c == '*' || c == '/' || c == '=') {
            if (c == '=' && nextIs('='))
                take();
            finished = true;
        } else if (c == '|') {
            if (nextIs('|'))
                take();
            finished = true;
        } else if (c == '<') {
            // "<>", "<=" and "<<" are one token each, as are ">=" and ">>" below.
            if (nextIs('=') || nextIs('>') || nextIs('<'))
                take();
            finished = true;
        } else if (c == '>') {
            if (nextIs('=') || nextIs('>'))
                take();
            finished = true;
        } else if (c == ':' ) {
            // A parameter marker: the name follows.
            finished = false;
        }
        // Identifiers, numbers, dots and ':' markers stay open to collect more characters and are
        // classified by FinishToken; finished operators are classified here.
        push(kind, !finished);
        if (finished)
            Classify(commands_.back().Tokens.back());
        return i;
    }

    // Gives a closed token its final kind: a float, a decimal text for hexadecimal input, a
    // parameter or a keyword.
    void Classify(TToken &t)
    {
        if (t.Kind == tkInteger) {
            // Hexadecimal tokens are exempt because 'e' and 'E' are hex digits there, not
            // exponents.
            if (t.Text.find('.') != std::string::npos || t.Text.find('e') != std::string::npos ||
                t.Text.find('E') != std::string::npos)
                if (!hex_)
                    t.Kind = tkFloat;
            if (hex_) {
                uint64_t v = 0;
                for (const char d : t.Text) {
                    int digit = 0;
                    if (d >= '0' && d <= '9')
                        digit = d - '0';
                    else if (d >= 'a' && d <= 'f')
                        digit = d - 'a' + 10;
                    else if (d >= 'A' && d <= 'F')
                        digit = d - 'A' + 10;
                    // Each digit shifts the value by four bits: "1F" gives 1, then 16 + 15 = 31,
                    // stored back as the decimal text "31".
                    v = (v << 4) | static_cast<uint64_t>(digit);
                }
                t.Text = std::to_string(static_cast<int64_t>(v));
            }
        } else if (t.Kind == tkDot) {
            // stays a dot
        } else if (t.Kind == tkIdentifier) {
            // ":id" becomes the parameter "id"; a lone ':' stays an identifier.
            if (t.Text.size() > 1 && t.Text[0] == ':') {
                t.Text.erase(0, 1);
                t.Kind = tkParameter;
            } else {
                // Keyword matching ignores case: "select" and "Select" both get the code of
                // SELECT.
                const auto &map = KeywordMap();
                const auto it = map.find(AsciiUpperCase(t.Text));
                if (it != map.end()) {
                    t.Kind = tkKeyword;
                    t.KeywordCode = static_cast<int16_t>(it->second);
                }
            }
        }
        // Cleared so that the next token does not inherit the hexadecimal mark.
        hex_ = false;
    }

    // Called before white space, comments, delimiters and command ends, so that an open token is
    // classified exactly once.
    void FinishToken()
    {
        if (!open_)
            return;
        open_ = false;
        Classify(Current());
    }

    // Checks run only when a command was opened, and in the order: unclosed '(' first, then stray
    // ')', then unclosed string.
    void EndCommand()
    {
        FinishToken();
        if (!commandOpen_) {
            if (unterminated_)
                throw NTblException(3, {}, {stringLine_, stringColumn_});
            return;
        }
        commandOpen_ = false;
        // Error 1 and error 2 report the positions of the most recent '(' and ')' of the command.
        if (depth_ > 0)
            throw NTblException(1, {}, {openLine_, openColumn_});
        if (depth_ < 0)
            throw NTblException(2, {}, {closeLine_, closeColumn_});
        if (unterminated_)
            throw NTblException(3, {}, {stringLine_, stringColumn_});
    }

    // Held by reference: the text must outlive the tokenizer, which holds for the temporary made
    // in the TNimbLexer constructor.
    const std::string &text_;
    std::vector<TSQLCommand> commands_;
    bool open_ = false;
    bool commandOpen_ = false;
    bool hex_ = false;
    bool unterminated_ = false;
    int depth_ = 0;
    int line_ = 1, column_ = 1;
    int openLine_ = 0, openColumn_ = 0, closeLine_ = 0, closeColumn_ = 0;
    int stringLine_ = 0, stringColumn_ = 0;
    // The character before the current one, used only to tell an exponent sign from a minus or
    // plus sign.
    char prev_ = 0;
};

// The place right after the last token of `command`, for messages about
// the end of a command.
void EndPosition(const TSQLCommand &command, TToken &token)
{
    // For an empty command the token keeps its reset position. Otherwise the column is the last
    // token's start plus its text length.
    if (command.Tokens.empty())
        return;
    const TToken &last = command.Tokens.back();
    token.Line = last.Line;
    token.Column = last.Column + static_cast<int>(last.Text.size());
}

} // namespace

// Answers -1 for any text that is not a keyword; the text must already be upper case.
int KeywordCodeOf(const std::string &upperText)
{
    const auto &map = KeywordMap();
    const auto it = map.find(upperText);
    return it == map.end() ? -1 : it->second;
}

// Codes outside the table, kNotKeyword included, give an empty text.
const char *KeywordText(int code)
{
    return code >= 0 && code < kNotKeyword ? kKeywords[code] : "";
}

namespace {

// The typed value of a parameter: a null of its type when it holds none.
TNTblValue ParameterValue(const TParam &param)
{
    // Picks the type first, then reads the parameter with the matching accessor; a null parameter
    // still gets a type so that later type checks work.
    TNTblValue v;
    TFieldType type = param.DataType();
    // Without a declared type, the type is inferred from the variant's type; anything unmatched is
    // treated as a string.
    if (type == ftUnknown && !param.IsNull()) {
        switch (param.Value().VarType()) {
        case varSmallint: type = ftSmallint; break;
        case varInteger: type = ftInteger; break;
        case varWord: type = ftWord; break;
        case varInt64: type = ftLargeint; break;
        case varDouble: type = ftFloat; break;
        case varCurrency: type = ftCurrency; break;
        case varDate: type = ftDateTime; break;
        case varBoolean: type = ftBoolean; break;
        case varOleStr: type = ftWideString; break;
        case varArray | varByte: type = ftBlob; break;
        default: type = ftString; break;
        }
    }
    // A null parameter of unknown type becomes an integer null, like the NULL literal.
    if (type == ftUnknown)
        type = ftInteger; // like the NULL literal
    if (type == ftBCD)
        type = ftFloat;
    if (type == ftFixedChar)
        type = ftString;
    // A null auto-increment parameter becomes an integer null, matching how its value would be
    // stored.
    if (param.IsNull()) {
        v.SetNull(type == ftAutoInc ? ftInteger : type);
        return v;
    }
    switch (type) {
    case ftString: v.SetString(param.AsString()); break;
    case ftMemo:
    case ftFmtMemo: v.SetString(param.AsString(), type); break;
    case ftWideString: v.SetWideString(param.AsWideString()); break;
    case ftSmallint: v.SetSmallInt(static_cast<int16_t>(param.AsInteger())); break;
    case ftWord: v.SetWord(static_cast<uint16_t>(param.AsInteger())); break;
    case ftInteger:
    case ftAutoInc: v.SetInteger(param.AsInteger()); break;
    case ftLargeint: v.SetLargeInt(param.AsLargeInt()); break;
    case ftBoolean: v.SetBoolean(param.AsBoolean()); break;
    case ftFloat: v.SetFloat(param.AsFloat()); break;
    case ftCurrency: v.SetCurrency(param.AsFloat()); break;
    case ftDate: v.SetDate(param.AsDateTime()); break;
    case ftTime: v.SetTime(param.AsDateTime()); break;
    case ftDateTime: v.SetDateTime(param.AsDateTime()); break;
    // Every remaining type, such as a blob, is read as bytes; if that leaves the value null, the
    // null is given the blob type.
    default: {
        const std::vector<uint8_t> bytes = param.AsBlob();
        v.SetBlob(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
        if (v.IsNull())
            v.SetNull(ftBlob);
        break;
    }
    }
    return v;
}

// Replaces a parameter token with a literal token of the matching kind, keeping the typed value in
// token.Value next to its text.
void Substitute(TToken &token, const TParams &params)
{
    const TParam &param = const_cast<TParams &>(params).ParamByName(token.Text);
    auto value = std::make_shared<TNTblValue>(ParameterValue(param));
    const TFieldType type = value->DataType();
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        token.Kind = tkInteger;
        token.Text = value->IsNull() ? std::string() : value->AsText();
        // Types other than ftInteger are widened to a large integer for their text, so a word
        // 65535 is written as "65535".
        if (!value->IsNull() && type != ftInteger) {
            TNTblValue wide(*value);
            ConvertTo(wide, ftLargeint);
            token.Text = std::to_string(wide.AsLargeInt());
        }
        break;
    case ftFloat:
    case ftCurrency: {
        token.Kind = tkFloat;
        char buffer[40] = "";
        // Seventeen significant digits let the text convert back to the same double; a null leaves
        // the text empty.
        if (!value->IsNull())
            std::snprintf(buffer, sizeof buffer, "%.17g", value->AsFloat());
        token.Text = buffer;
        break;
    }
    default:
        token.Kind = tkString;
        // Wide strings keep both the wide and the narrow text, so either form can be read later.
        if (type == ftWideString) {
            token.WideText = value->AsWideString();
            token.Text = value->AsString();
        } else if (type == ftString || type == ftMemo || type == ftFmtMemo) {
            token.Text = value->AsString();
        } else if (!value->IsNull() && (type == ftDate || type == ftTime || type == ftDateTime)) {
            token.Text = type == ftDate ? DateToStr(value->AsDateTime())
                         : type == ftTime ? TimeToStr(value->AsDateTime())
                                          : DateTimeToStr(value->AsDateTime());
        } else if (!value->IsNull() && type == ftBoolean) {
            token.Text = value->AsBoolean() ? "true" : "false";
        } else {
            token.Text.clear();
        }
        break;
    }
    // Marks the token as no keyword even if its text spells one, so a string parameter valued
    // 'SELECT' is never read as SQL.
    token.KeywordCode = kNotKeyword;
    token.Value = std::move(value);
}

} // namespace

TNimbLexer::TNimbLexer(const std::string &text, const TParams *params)
    : text_(text), context_(std::make_shared<TNTblExprContext>())
{
    // The length is checked before tokenizing, so an oversized text raises before any work is
    // done.
    if (text_.size() > kMaxSQLTextLength)
        throw Exception("The SQL text is too long: " + std::to_string(text_.size()) + " characters, at most " +
                        std::to_string(kMaxSQLTextLength) + ".");
    commands_ = TTokenizer(text_).Run();
    if (!params)
        return;
    // Parameters are replaced only after every command is tokenized, so each parameter is looked
    // up in params by name in every command that uses it.
    for (auto &command : commands_)
        for (auto &token : command.Tokens)
            if (token.Kind == tkParameter)
                Substitute(token, *params);
}

// Wraps ready tokens as a single command; an empty vector leaves no commands at all.
TNimbLexer::TNimbLexer(std::vector<TToken> tokens) : context_(std::make_shared<TNTblExprContext>())
{
    if (tokens.empty())
        return;
    TSQLCommand command;
    command.Tokens = std::move(tokens);
    commands_.push_back(std::move(command));
}

TNimbLexer::~TNimbLexer() = default;

// Rewinds the cursor of the command it moves to; when no command is left it answers false and
// current_ stays as it was.
bool TNimbLexer::NextCommand()
{
    if (current_ + 1 >= CommandCount())
        return false;
    ++current_;
    commands_[static_cast<size_t>(current_)].Cursor = 0;
    return true;
}

// Outside the command range it answers a shared static empty command, reset on each such call, so
// a caller's changes to it do not last.
TSQLCommand &TNimbLexer::Command()
{
    static TSQLCommand empty;
    if (current_ < 0 || current_ >= CommandCount()) {
        empty = TSQLCommand{};
        return empty;
    }
    return commands_[static_cast<size_t>(current_)];
}

// A cursor past the last token answers false with an empty token placed at the end of the command,
// which RaiseAtToken reports as "<end>".
bool TNimbLexer::CurrentToken(TToken &token) const
{
    if (current_ < 0 || current_ >= CommandCount()) {
        token = TToken{};
        return false;
    }
    const TSQLCommand &c = commands_[static_cast<size_t>(current_)];
    if (c.Cursor < 0 || c.Cursor >= c.Count()) {
        token = TToken{};
        EndPosition(c, token);
        return false;
    }
    token = c.Tokens[static_cast<size_t>(c.Cursor)];
    return true;
}

// Reads the token after the cursor without moving it.
bool TNimbLexer::PeekToken(TToken &token) const
{
    if (current_ < 0 || current_ >= CommandCount()) {
        token = TToken{};
        return false;
    }
    const TSQLCommand &c = commands_[static_cast<size_t>(current_)];
    if (c.Cursor + 1 >= c.Count()) {
        token = TToken{};
        EndPosition(c, token);
        return false;
    }
    token = c.Tokens[static_cast<size_t>(c.Cursor + 1)];
    return true;
}

// Answers the token that becomes current: with three tokens and the cursor at 0 it gives token 1
// and moves the cursor to 1; from 2 it fails, gives the end token and moves the cursor to 3, never
// beyond the count.
bool TNimbLexer::Advance(TToken &token)
{
    const bool ok = PeekToken(token);
    if (current_ >= 0 && current_ < CommandCount()) {
        TSQLCommand &c = commands_[static_cast<size_t>(current_)];
        if (c.Cursor < c.Count())
            ++c.Cursor;
    }
    return ok;
}

int TNimbLexer::Position() const
{
    if (current_ < 0 || current_ >= CommandCount())
        return 0;
    return commands_[static_cast<size_t>(current_)].Cursor;
}

// Lets the parser backtrack to a position saved by Position. The position is not checked; one out
// of range makes CurrentToken answer false.
bool TNimbLexer::SetPosition(int position, TToken &token)
{
    if (current_ >= 0 && current_ < CommandCount())
        commands_[static_cast<size_t>(current_)].Cursor = position;
    return CurrentToken(token);
}

// Moves the parser on by one token, loading it into token_; answers false at the end of the
// command.
bool TNimbParser::Next()
{
    return lexer_.Advance(token_);
}

// A token of kind tkNone is the end marker from EndPosition, reported as "<end>" at the place just
// after the last token.
void TNimbParser::RaiseAtToken(int code) const
{
    if (token_.Kind == tkNone)
        throw NTblException(code, {}, {std::string("<end>"), token_.Line, token_.Column});
    throw NTblException(code, {}, {token_.Text, token_.Line, token_.Column});
}

// Same as above, with the expected text passed as the first message argument before the token
// found.
void TNimbParser::RaiseAtToken(int code, const std::string &expected) const
{
    if (token_.Kind == tkNone)
        throw NTblException(code, {}, {expected, std::string("<end>"), token_.Line, token_.Column});
    throw NTblException(code, {}, {expected, token_.Text, token_.Line, token_.Column});
}

} // namespace smulo
