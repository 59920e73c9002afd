// Parsing and running scripts of statements; see NTblSQLProcessor.h.
#include "engine/sql/NTblSQLProcessor.h"

#include "engine/sql/NTblSQLDDL.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblExprContext.h"
#include "platform/core/Exception.h"

namespace smulo {

namespace {

// Reads the current token of the lexer's command.
class TCommandReader : public TNimbParser {
public:
    using TNimbParser::TNimbParser;
};

} // namespace

TSQLScriptProcessor::TSQLScriptProcessor(const std::string &text, const TParams *params)
    : lexer_(std::make_unique<TNimbLexer>(text, params))
{
    // Parsing every statement in the constructor means a syntax error anywhere throws before
    // ExecuteAll can run any of them.
    ParseAll();
}

TSQLScriptProcessor::TSQLScriptProcessor(std::unique_ptr<TNimbLexer> lexer) : lexer_(std::move(lexer))
{
    ParseAll();
}

void TSQLScriptProcessor::ParseAll()
{
    // A text without commands raises 1001, and an empty command raises 1002.
    if (lexer_->CommandCount() == 0)
        throw NTblException(1001);
    while (lexer_->NextCommand()) {
        TCommandReader reader(*lexer_);
        if (reader.AtEnd())
            throw NTblException(1002);
        const TToken first = reader.Token();
        std::unique_ptr<TNimbSQLCommand> statement;
        // The error code for tokens left after a statement: 1006 for a SELECT or parenthesised
        // query, its own code for DELETE, INSERT and UPDATE, and whatever ParseDDLStatement sets
        // for CREATE, ALTER and DROP.
        int trailingError = 1006;
        if (first.Kind == tkKeyword) {
            switch (first.KeywordCode) {
            case kwSELECT:
                statement = std::make_unique<TNimbSQLUnion>(*lexer_);
                break;
            case kwDELETE:
                statement = std::make_unique<TNimbSQLDelete>(*lexer_);
                trailingError = 2067;
                break;
            case kwINSERT:
                statement = std::make_unique<TNimbSQLInsert>(*lexer_);
                trailingError = 2068;
                break;
            case kwUPDATE:
                statement = std::make_unique<TNimbSQLUpdate>(*lexer_);
                trailingError = 2069;
                break;
            default: {
                const int code = first.KeywordCode;
                // These three keywords are matched by their looked-up codes rather than by kw
                // constants.
                if (code == KeywordCodeOf("CREATE") || code == KeywordCodeOf("ALTER") ||
                    code == KeywordCodeOf("DROP")) {
                    statement = ParseDDLStatement(*lexer_, trailingError);
                    break;
                }
                // Any other leading keyword raises 1003 at the token.
                reader.RaiseAtToken(1003);
            }
            }
        } else if (first.Kind == tkOpenParen) {
            // An opening parenthesis starts a query, parsed like SELECT.
            statement = std::make_unique<TNimbSQLUnion>(*lexer_);
        } else {
            reader.RaiseAtToken(1059);
        }
        // Once the statement is parsed, any token left in its command is an error and raises the
        // statement's trailing code.
        statement->Reread();
        if (!statement->AtEnd())
            statement->RaiseAtToken(trailingError);
        statements_.push_back(std::move(statement));
    }
}

TSQLScriptProcessor::~TSQLScriptProcessor() = default;

void TSQLScriptProcessor::ExecuteAll(TNimbSQLContext &context)
{
    // The expressions of the text (sub-queries, LASTAUTOINC) run where the
    // statements run.
    TNTblExprContext &where = *lexer_->Context();
    where.SessionName = context.SessionName;
    where.DatabaseName = context.DatabaseName;
    where.DatabaseFileName = context.DatabaseFileName;
    where.InMemory = context.InMemory;
    where.Known = true;
    for (size_t i = 0; i < statements_.size(); ++i) {
        // The generation is advanced once before each statement runs.
        ++where.Generation;
        statements_[i]->Execute(context);
        // Each statement except the last is freed once it has run; the last is kept so its result
        // or live form can be taken.
        if (i + 1 < statements_.size())
            statements_[i].reset();
    }
}

bool TSQLScriptProcessor::LastIsCursor() const
{
    // Checks that the last entry is still held, besides checking that the list has entries.
    return !statements_.empty() && statements_.back() && statements_.back()->IsCursor();
}

std::unique_ptr<TNimbResultTable> TSQLScriptProcessor::TakeLastResult()
{
    if (statements_.empty() || !statements_.back())
        return nullptr;
    return statements_.back()->TakeResult();
}

void TSQLScriptProcessor::AllowLiveLast()
{
    if (statements_.empty() || !statements_.back())
        return;
    // Only a query statement accepts the live form; for any other last statement this does
    // nothing.
    if (auto *select = dynamic_cast<TNimbSQLUnion *>(statements_.back().get()))
        select->AllowLive();
}

std::unique_ptr<TNimbLiveSelect> TSQLScriptProcessor::TakeLastLive()
{
    if (statements_.empty() || !statements_.back())
        return nullptr;
    return statements_.back()->TakeLive();
}

} // namespace smulo
