// TNimbQuery: the dataset through which the application runs SQL text. It
// hands its text to the SQL processor (TSQLScriptProcessor); ExecSQL runs the
// statements, Open runs them and shows the rows of the last one.
//
// A SELECT over one table that the table can show itself (no grouping, no
// aggregates or computed items, no column twice; ORDER BY and DISTINCT over
// columns an index can hold) opens that base table live: the WHERE
// condition restricts the visible records, ORDER BY selects an index of
// that order (made for the query when the table has none, dropped when it
// closes), DISTINCT becomes the table's distinct fields, TOP its row window,
// and the select list becomes the shown fields, labelled with their aliases.
// It can be edited only when RequestLive is on and it has no DISTINCT or
// TOP.
//
// Every other SELECT writes its rows into an in-memory result table named
// "@TABLE" and digits; the query opens that table like a table dataset and
// owns it while open; such a result is read-only. The result table is
// dropped when the query closes, and also on every path where an open
// fails; while a query is closed no result table of it exists.
#pragma once

#include "engine/dataset/NimbTable.h"

#include <memory>
#include <string>
#include <vector>

namespace smulo {

class TNimbResultTable;
class TNimbLiveSelect;
class TSQLScriptProcessor;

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

    // Whether an open query on its base table may be edited (off by default).
    bool RequestLive() const { return requestLive_; }
    void SetRequestLive(bool value) { requestLive_ = value; }
    // Whether the open query shows its base table itself.
    bool ShowsBaseTable() const { return live_ != nullptr; }

protected:
    void OpenCursor() override;
    void CloseCursor() override;
    bool GetCanModify() override;
    bool RestrictRecordSet(std::vector<uint8_t> &include) override;
    bool RecordPassesRestrictions(int recordNo) override;
    bool HasRestrictions() const override;

private:
    void RestoreOwnLocation();
    void SaveOwnLocation();
    void ForgetLive();
    void OpenLiveTable();
    TNimbLiveSelect *BoundLive();

    std::vector<std::string> sql_;
    int rowsAffected_ = -1;
    std::unique_ptr<TNimbResultTable> result_;
    bool requestLive_ = false;
    // The base table's live form while open, the statements it came from,
    // the storage manager its condition is bound to and the shown fields
    // the query added for it.
    std::unique_ptr<TSQLScriptProcessor> liveProcessor_;
    std::unique_ptr<TNimbLiveSelect> live_;
    const void *liveBoundTo_ = nullptr;
    std::vector<TField *> liveFields_;
    // The query's own location, kept while it shows a result table.
    bool showingResult_ = false;
    std::string ownTableName_;
    std::string ownDatabaseName_;
    std::string ownDatabaseFileName_;
    bool ownInMemory_ = false;
};

} // namespace smulo
