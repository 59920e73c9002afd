// The entry of the SQL processor: TSQLScriptProcessor cuts a text into its
// statements, parses all of them first (a syntax error anywhere runs
// nothing), then runs them in order. The result of the last statement, when
// it yields rows, is handed to the caller (the query dataset).
#pragma once

#include "engine/sql/NTblSQLCommand.h"

#include <memory>
#include <string>
#include <vector>

namespace smulo {

class TSQLScriptProcessor {
public:
    // Parses every statement of `text`; raises the lexer's and parsers'
    // errors (1001 for a text without statements). With `params` the
    // parameter markers take the values of the parameters of their names.
    explicit TSQLScriptProcessor(const std::string &text, const TParams *params = nullptr);
    // The statements of a lexer made elsewhere (a sub-query's tokens).
    explicit TSQLScriptProcessor(std::unique_ptr<TNimbLexer> lexer);
    ~TSQLScriptProcessor();
    TSQLScriptProcessor(const TSQLScriptProcessor &) = delete;
    TSQLScriptProcessor &operator=(const TSQLScriptProcessor &) = delete;

    int StatementCount() const { return static_cast<int>(statements_.size()); }
    // Runs the statements in order; each but the last is freed after it ran.
    // Statements before a failing one stay done.
    void ExecuteAll(TNimbSQLContext &context);
    // Whether the last statement yields rows.
    bool LastIsCursor() const;
    // The last statement's result after ExecuteAll (null when it has none);
    // the caller takes it over.
    std::unique_ptr<TNimbResultTable> TakeLastResult();
    // Lets the last statement, when it is a SELECT its base table can show,
    // run as that table's live form instead of filling a result table; call
    // before ExecuteAll. TakeLastLive hands that form over (null when the
    // last statement filled a result table).
    void AllowLiveLast();
    std::unique_ptr<TNimbLiveSelect> TakeLastLive();

private:
    void ParseAll();
    std::unique_ptr<TNimbLexer> lexer_;
    std::vector<std::unique_ptr<TNimbSQLCommand>> statements_;
};

} // namespace smulo
