// The lexer of the SQL processor: TNimbLexer cuts an SQL text into commands
// (separated by ";") and each command into tokens, all at once when it is
// constructed, and TNimbParser is the base of every parser that reads those
// tokens (the expression parser and the statements).
//
// A token is a name or operator run (Identifier, Keyword when the upper-cased
// text is a reserved word), a quoted string, a bracketed name, a number, a
// parameter marker (":name") or one of the punctuation tokens. Comments
// ("-- ..." to the end of the line and "/* ... */") separate tokens like
// white space. Lexer errors (codes 1, 2, 3, 44) are raised from the
// constructor; no partial command list survives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace smulo {

class TNTblValue;
class TParams;
struct TNTblExprContext;

enum TTokenKind : uint8_t {
    tkNone = 0,
    tkIdentifier = 1,
    tkString = 2,
    tkBracketedName = 3,
    tkInteger = 4,
    tkFloat = 5,
    tkKeyword = 6,
    tkParameter = 7,
    tkOpenParen = 8,
    tkCloseParen = 9,
    tkComma = 10,
    tkDot = 11,
};

// Limits that keep hostile text cheap to refuse: the longest SQL text the
// lexer takes and the most tokens one statement may have. Larger texts raise
// a plain error before anything is parsed.
constexpr size_t kMaxSQLTextLength = 1 << 20;
constexpr size_t kMaxStatementTokens = 10000;

// The code of a token that is not a keyword.
constexpr int kNotKeyword = 272;

struct TToken {
    uint8_t Kind = tkNone;
    int16_t KeywordCode = kNotKeyword;
    std::string Text;
    std::u16string WideText;
    // A substituted parameter: its typed value (the parsers take it as a
    // constant of that type; Text is its text form for messages).
    std::shared_ptr<const TNTblValue> Value;
    int Line = 0;
    int Column = 0;
};

struct TSQLCommand {
    std::vector<TToken> Tokens;
    int Count() const { return static_cast<int>(Tokens.size()); }
    int Cursor = 0;
};

// The code of the reserved word `upperText` (0-based position in the
// keyword table), -1 when it is not reserved.
int KeywordCodeOf(const std::string &upperText);
// The reserved word of `code` ("" outside the table).
const char *KeywordText(int code);

// Codes of the keywords the grammar reads.
enum TKeyword : int16_t {
    kwALL = 3, kwAND = 6, kwAS = 9, kwASC = 10, kwAVG = 14, kwBETWEEN = 16, kwBY = 20, kwCORRESPONDING = 43,
    kwCOUNT = 44, kwCROSS = 46, kwDELETE = 62, kwDESC = 63, kwDISTINCT = 68, kwEXCEPT = 76, kwEXISTS = 80,
    kwFALSE = 83, kwFROM = 90, kwFULL = 91, kwGROUP = 97, kwHAVING = 98, kwIN = 102, kwINNER = 105,
    kwINSERT = 108, kwINTERSECT = 111, kwINTO = 113, kwIS = 114, kwJOIN = 117, kwLEFT = 122, kwLIKE = 124,
    kwLOWER = 126, kwMAX = 128, kwMEMORY = 129, kwMIN = 130, kwMINUS = 131, kwNATURAL = 137, kwNOT = 141,
    kwNULL = 142, kwON = 147, kwOR = 151, kwORDER = 152, kwOUTER = 153, kwRIGHT = 173, kwSELECT = 180,
    kwSET = 183, kwSUM = 193, kwTOP = 203, kwTRIM = 208, kwTRUE = 209, kwUNION = 210, kwUNKNOWN = 212,
    kwUPDATE = 213, kwUPPER = 214, kwUSING = 217, kwVALUES = 219, kwWHERE = 225, kwPASSWORD = 231,
    kwLTRIM = 239, kwRTRIM = 240, kwMOD = 259,
};

class TNimbLexer {
public:
    // Tokenizes `text`. Without `params` parameter markers stay Parameter
    // tokens; with them each marker is replaced by its parameter's typed
    // value (a String, Integer or Float token carrying Value); a marker
    // without a parameter raises the list's "Parameter '<name>' not found".
    explicit TNimbLexer(const std::string &text, const TParams *params = nullptr);
    // One command made of `tokens` (a sub-query's), sharing nothing with the
    // lexer they came from.
    explicit TNimbLexer(std::vector<TToken> tokens);
    ~TNimbLexer();

    int CommandCount() const { return static_cast<int>(commands_.size()); }
    int CurrentCommandIndex() const { return current_; }
    // Moves to the next command; false when there is none.
    bool NextCommand();
    // The token at the cursor of the current command; false (kind 0) past the end.
    bool CurrentToken(TToken &token) const;
    bool PeekToken(TToken &token) const;
    bool Advance(TToken &token);
    int Position() const;
    bool SetPosition(int position, TToken &token);
    // The current command (its tokens may be rewritten by the statements).
    TSQLCommand &Command();
    const std::string &Text() const { return text_; }
    // The location the statements of this text run at (filled by the
    // processor); shared with the sub-query and LASTAUTOINC nodes.
    const std::shared_ptr<TNTblExprContext> &Context() const { return context_; }

private:
    std::string text_;
    std::shared_ptr<TNTblExprContext> context_;
    std::vector<TSQLCommand> commands_;
    int current_ = -1;
};

// The base of all parsers of the processor: the lexer and the current token.
class TNimbParser {
public:
    explicit TNimbParser(TNimbLexer &lexer) : lexer_(lexer) { lexer_.CurrentToken(token_); }
    virtual ~TNimbParser() = default;
    TNimbParser(const TNimbParser &) = delete;
    TNimbParser &operator=(const TNimbParser &) = delete;

    TNimbLexer &Lexer() const { return lexer_; }
    const TToken &Token() const { return token_; }
    // Advances into the current token; false at the end of the command.
    bool Next();
    void Reread() { lexer_.CurrentToken(token_); }
    int Position() const { return lexer_.Position(); }
    void SetPosition(int position) { lexer_.SetPosition(position, token_); }
    bool AtEnd() const { return token_.Kind == tkNone; }
    static bool IsKeyword(const TToken &token, int code)
    {
        return token.Kind == tkKeyword && (code == kNotKeyword || token.KeywordCode == code);
    }
    bool IsKeyword(int code) const { return IsKeyword(token_, code); }
    bool IsSymbol(const char *text) const
    {
        return (token_.Kind == tkIdentifier || token_.Kind == tkComma || token_.Kind == tkOpenParen ||
                token_.Kind == tkCloseParen || token_.Kind == tkDot) &&
               token_.Text == text;
    }
    // Raises error `code` with the current token's text, line and column
    // ("<end>" and the last line when there is no token).
    [[noreturn]] void RaiseAtToken(int code) const;
    [[noreturn]] void RaiseAtToken(int code, const std::string &expected) const;

protected:
    TNimbLexer &lexer_;
    TToken token_;
};

} // namespace smulo
