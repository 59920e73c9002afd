// TNimbQuery: the dataset through which the application runs SQL text. It
// hands its text to the SQL processor (TSQLScriptProcessor); ExecSQL runs the
// statements, Open runs them and shows the rows of the last one.
//
// The rows of a SELECT are written by the processor into an in-memory result
// table named "@TABLE" and digits; the query opens that table like a table
// dataset and owns it while open. The result table is dropped when the query
// closes, and also on every path where an open fails; while a query is
// closed no result table of it exists.
#pragma once

#include "engine/dataset/NimbTable.h"

#include <memory>
#include <string>
#include <vector>

namespace smulo {

class TNimbResultTable;

class TNimbQuery : public TNimbTable {
public:
    explicit TNimbQuery(void *owner = nullptr);
    ~TNimbQuery() override;

    // The statement text as lines (joined with line breaks).
    const std::vector<std::string> &SQL() const { return sql_; }
    // A text different from the current one closes the query first; the
    // same text again changes nothing.
    void SetSQL(const std::vector<std::string> &lines);
    void SetSQLText(const std::string &text);
    std::string SQLText() const;

    // Runs every statement of the text; the query's state does not change.
    void ExecSQL();
    // Rows changed or deleted by the last UPDATE or DELETE; -1 before any.
    int RowsAffected() const { return rowsAffected_; }

protected:
    void OpenCursor() override;
    void CloseCursor() override;

private:
    void RestoreOwnLocation();

    std::vector<std::string> sql_;
    int rowsAffected_ = -1;
    std::unique_ptr<TNimbResultTable> result_;
    // The query's own location, kept while it shows a result table.
    bool showingResult_ = false;
    std::string ownTableName_;
    std::string ownDatabaseName_;
    std::string ownDatabaseFileName_;
    bool ownInMemory_ = false;
};

} // namespace smulo
