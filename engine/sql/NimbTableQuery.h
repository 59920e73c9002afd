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
//
// Parameters: a marker ":name" in the text takes the value of the parameter
// of that name as a typed constant (never as text that is read again), so a
// float or date-time parameter keeps every digit and millisecond and a
// NULL parameter is NULL of its type. With ParamCheck on (the default)
// every change of the text rebuilds Params from its markers, keeping the
// values of the names that remain. With a DataSource, every parameter that
// was not given a value takes the value of the master's field of its name
// at each run, and the query reopens when the master moves to another
// record.
#pragma once

#include "engine/dataset/NimbTable.h"
#include "platform/data/DataSource.h"
#include "platform/data/Params.h"

#include <memory>
#include <string>
#include <vector>

namespace smulo {

class TNimbResultTable;
class TNimbLiveSelect;
class TSQLScriptProcessor;
class TNimbQueryDataLink;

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

    TParams &Params() { return params_; }
    // Copies the values of `source`'s parameters by name (the list stays).
    void SetParams(const TParams &source) { params_.AssignValues(source); }
    // Raises EDatabaseError "Parameter '<name>' not found" when there is none.
    TParam &ParamByName(std::string_view name) { return params_.ParamByName(name); }
    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool value) { paramCheck_ = value; }

    // The master whose current record gives unbound parameters their values;
    // a source that leads back to this query raises 1056.
    TDataSource *DataSource() const;
    void SetDataSource(TDataSource *source);
    TDataSource *GetDataSource() const override;
    // The master opened, closed or moved: an open query runs again.
    void MasterChanged();

protected:
    void OpenCursor() override;
    void CloseCursor() override;
    bool GetCanModify() override;
    bool RestrictRecordSet(std::vector<uint8_t> &include) override;
    bool RecordPassesRestrictions(int recordNo) override;
    bool HasRestrictions() const override;

private:
    void TakeMasterValues();
    void RestoreOwnLocation();
    void SaveOwnLocation();
    void ForgetLive();
    void OpenLiveTable();
    TNimbLiveSelect *BoundLive();

    std::vector<std::string> sql_;
    TParams params_;
    bool paramCheck_ = true;
    std::unique_ptr<TNimbQueryDataLink> dataLink_;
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
