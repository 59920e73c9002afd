// The query dataset; see NimbTableQuery.h.
#include "engine/sql/NimbTableQuery.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblSQLProcessor.h"
#include "platform/data/Fields.h"

namespace smulo {

// The query's link to its master data source.
class TNimbQueryDataLink : public TDataLink {
public:
    // The query owns this link through dataLink_ and resets it in its destructor, which keeps the
    // reference valid.
    explicit TNimbQueryDataLink(TNimbQuery &query) : query_(query) {}

protected:
    void ActiveChanged() override { query_.MasterChanged(); }
    // A null field means the master moved to another record; edits to single fields do not rerun
    // the query.
    void RecordChanged(TField *field) override
    {
        if (!field)
            query_.MasterChanged();
    }
    void CheckBrowseMode() override
    {
        if (query_.Active())
            query_.CheckBrowseMode();
    }

private:
    TNimbQuery &query_;
};

TNimbQuery::TNimbQuery(void *owner) : TNimbTable(owner) {}

void TNimbQuery::SetDataSource(TDataSource *source)
{
    // A source that leads back to this query is refused before the link is touched. A null source
    // drops the link altogether.
    if (source && IsLinkedTo(source))
        throw NTblException(1056, Name());
    if (!source) {
        dataLink_.reset();
        return;
    }
    if (!dataLink_)
        dataLink_ = std::make_unique<TNimbQueryDataLink>(*this);
    dataLink_->SetDataSource(source);
}

TDataSource *TNimbQuery::DataSource() const
{
    // Through the link: a source that is destroyed first leaves the link empty.
    return dataLink_ ? dataLink_->DataSource() : nullptr;
}

TDataSource *TNimbQuery::GetDataSource() const
{
    TDataSource *source = DataSource();
    // Without a master, the table's own source is used.
    return source ? source : TNimbTable::GetDataSource();
}

void TNimbQuery::MasterChanged()
{
    TDataSource *source = DataSource();
    if (!Active() || !source)
        return;
    TDataSet *master = source->DataSet();
    // Controls are enabled again on both the normal path and the exception path.
    DisableControls();
    try {
        // The query reopens only while the master is active and not in dsSetKey.
        if (master && master->Active() && master->State() != dsSetKey) {
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

void TNimbQuery::TakeMasterValues()
{
    TDataSource *source = DataSource();
    if (!source || !source->DataSet())
        return;
    TDataSet &master = *source->DataSet();
    // Only unbound parameters take the master's field of the same name, so values set by the
    // caller win.
    for (int i = 0; i < params_.Count(); ++i) {
        TParam &param = params_[i];
        if (param.Bound())
            continue;
        const TField &field = master.FieldByName(param.Name());
        // The name is saved before AssignField and put back afterwards, and Bound is cleared
        // again. The parameter therefore keeps its name and takes the master's value again on the
        // next run.
        const std::string name = param.Name();
        param.AssignField(field);
        param.SetName(name);
        param.SetBound(false);
    }
}

TNimbQuery::~TNimbQuery()
{
    // Close errors are swallowed because a destructor must not throw. The result, the live state
    // and the link are then released.
    try {
        Close();
    } catch (...) {
    }
    result_.reset();
    ForgetLive();
    dataLink_.reset();
}

void TNimbQuery::SetSQL(const std::vector<std::string> &lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    // Both the text and the line count must match for the call to do nothing: {"a\nb"} and
    // {"a","b"} join to the same text but still replace the lines.
    if (text == SQLText() && lines.size() == sql_.size())
        return;
    Close();
    sql_ = lines;
    if (paramCheck_) {
        TParams fresh;
        // Params are rebuilt from the markers of the new text, and the old values are carried over
        // by name.
        fresh.ParseSQL(text, true);
        fresh.AssignValues(params_);
        params_.Assign(fresh);
    }
}

void TNimbQuery::SetSQLText(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        // The text is split at each '\n': "a\nb" gives {"a","b"}, a trailing newline gives a last
        // empty line, and "" gives {""}.
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    SetSQL(lines);
}

std::string TNimbQuery::SQLText() const
{
    std::string text;
    for (size_t i = 0; i < sql_.size(); ++i)
        text += (i ? "\n" : "") + sql_[i];
    return text;
}

void TNimbQuery::ExecSQL()
{
    TNimbSessionLock lock(Session());
    TakeMasterValues();
    TSQLScriptProcessor processor(SQLText(), &params_);
    TNimbSQLContext context;
    context.SessionName = SessionName();
    // While a table is shown, the location fields hold that table, so the query's own saved
    // location is used instead.
    context.DatabaseName = showingResult_ ? ownDatabaseName_ : DatabaseName();
    context.DatabaseFileName = showingResult_ ? ownDatabaseFileName_ : DatabaseFileName();
    context.InMemory = showingResult_ ? ownInMemory_ : InMemory();
    try {
        processor.ExecuteAll(context);
    } catch (...) {
        // The count is kept even when a statement fails; -1 means none was reported, and then the
        // previous count stays.
        if (context.RowsAffected != -1)
            rowsAffected_ = context.RowsAffected;
        throw;
    }
    if (context.RowsAffected != -1)
        rowsAffected_ = context.RowsAffected;
}

void TNimbQuery::RestoreOwnLocation()
{
    if (!showingResult_)
        return;
    showingResult_ = false;
    tableName_ = ownTableName_;
    databaseName_ = ownDatabaseName_;
    databaseFileName_ = ownDatabaseFileName_;
    inMemory_ = ownInMemory_;
}

void TNimbQuery::SaveOwnLocation()
{
    // This must run before the location fields are overwritten, or the saved location would be
    // that of the shown table.
    ownTableName_ = tableName_;
    ownDatabaseName_ = databaseName_;
    ownDatabaseFileName_ = databaseFileName_;
    ownInMemory_ = inMemory_;
    showingResult_ = true;
}

void TNimbQuery::ForgetLive()
{
    // Removes the fields added for the select list and drops the live form together with the
    // processor it came from.
    ClearShape();
    for (TField *field : liveFields_)
        RemoveField(*field);
    liveFields_.clear();
    liveBoundTo_ = nullptr;
    live_.reset();
    liveProcessor_.reset();
}

TNimbLiveSelect *TNimbQuery::BoundLive()
{
    if (!live_ || !DataManager())
        return nullptr;
    // The condition is bound again whenever the storage manager changes, and nullptr is returned
    // while there is no live form or no manager.
    if (liveBoundTo_ != DataManager()) {
        live_->Bind(*DataManager());
        liveBoundTo_ = DataManager();
    }
    return live_.get();
}

bool TNimbQuery::GetCanModify()
{
    // Distinct records and a row window are views of the table that a
    // posted record would not stay in: those stay read-only.
    return live_ && requestLive_ && !ShapeActive() && TNimbTable::GetCanModify();
}

bool TNimbQuery::HasRestrictions() const
{
    return (live_ && live_->HasCondition()) || TNimbTable::HasRestrictions();
}

bool TNimbQuery::RestrictRecordSet(std::vector<uint8_t> &include)
{
    // The table's own restrictions apply first, and the live WHERE condition then narrows the same
    // include list further.
    const bool restricted = TNimbTable::RestrictRecordSet(include);
    TNimbLiveSelect *live = BoundLive();
    if (!live || !live->HasCondition())
        return restricted;
    live->Restrict(include);
    return true;
}

bool TNimbQuery::RecordPassesRestrictions(int recordNo)
{
    if (!TNimbTable::RecordPassesRestrictions(recordNo))
        return false;
    TNimbLiveSelect *live = BoundLive();
    // A record must pass both the table's restrictions and the live condition.
    return !live || live->Matches(recordNo);
}

void TNimbQuery::OpenCursor()
{
    TNimbSessionLock lock(Session());
    // Whatever a previous open left is dropped before the statements run again.
    result_.reset();
    ForgetLive();
    std::unique_ptr<TNimbResultTable> result;
    TakeMasterValues();
    auto processor = std::make_unique<TSQLScriptProcessor>(SQLText(), &params_);
    // Persistent fields of the caller fix what is shown: then the base table
    // is shown only when they all exist there, which a result table keeps
    // simpler to guarantee.
    if (Fields().Count() == 0)
        processor->AllowLiveLast();
    TNimbSQLContext context;
    context.SessionName = SessionName();
    context.DatabaseName = DatabaseName();
    context.DatabaseFileName = DatabaseFileName();
    context.InMemory = InMemory();
    try {
        processor->ExecuteAll(context);
    } catch (...) {
        if (context.RowsAffected != -1)
            rowsAffected_ = context.RowsAffected;
        throw;
    }
    if (context.RowsAffected != -1)
        rowsAffected_ = context.RowsAffected;

    // Live path: the query switches its location to the base table. An in-memory table has no
    // database name or file.
    if (std::unique_ptr<TNimbLiveSelect> live = processor->TakeLastLive()) {
        SaveOwnLocation();
        tableName_ = live->TableName;
        databaseName_ = live->InMemory ? std::string() : live->DatabaseName;
        databaseFileName_ = live->InMemory ? std::string() : live->DatabaseFileName;
        inMemory_ = live->InMemory;
        live_ = std::move(live);
        // The processor is kept as long as live_ is, because live_ came from its statements.
        liveProcessor_ = std::move(processor);
        try {
            // With a select list, one field is created per column and labelled with its alias, and
            // a column missing from the table raises 33. With no list, the table's own fields are
            // shown.
            if (!live_->Columns.empty()) {
                InternalInitFieldDefs();
                for (const auto &[name, label] : live_->Columns) {
                    const TFieldDef *def = FieldDefs().FindDef(name);
                    if (!def)
                        throw NTblException(33, {}, {name});
                    std::unique_ptr<TField> field = CreateFieldForType(def->DataType(), def->Size(), def->Name());
                    field->SetRequired(def->Required());
                    field->SetDisplayLabel(label);
                    liveFields_.push_back(&AddField(std::move(field)));
                }
            }
            OpenLiveTable();
        } catch (...) {
            // A failed live open undoes the live state and the location, leaving the query closed
            // as before.
            ForgetLive();
            RestoreOwnLocation();
            throw;
        }
        return;
    }

    result = processor->TakeLastResult();
    // The processor is released once its result table is taken.
    processor.reset();
    if (!result)
        throw NTblException(1088, Name());
    SaveOwnLocation();
    tableName_ = result->TableName();
    databaseName_ = result->DatabaseName();
    databaseFileName_ = result->Table().DatabaseFileName();
    inMemory_ = result->Table().InMemory();
    result_ = std::move(result);
    try {
        TNimbTable::OpenCursor();
    } catch (...) {
        // A failed open drops the result table, so no result table exists while the query is
        // closed.
        RestoreOwnLocation();
        result_.reset();
        throw;
    }
}

// Opens the base table with the statement's order, distinct fields and row
// window; the visible list is built once, when all of them are in place.
void TNimbQuery::OpenLiveTable()
{
    // Refresh stays suspended while the order, row window and distinct fields are set, so the
    // visible list is rebuilt once, at ResumeRefresh.
    SuspendRefresh();
    try {
        TNimbTable::OpenCursor();
        try {
            if (!live_->OrderFields.empty())
                SetOrderFields(live_->OrderFields, live_->DescendingFields);
            SetRowWindow(live_->FirstRow, live_->Limit);
            SetDistinctFields(live_->DistinctFields);
            ResumeRefresh();
        } catch (...) {
            // If a setting fails, the base cursor is closed again before the outer handler resumes
            // refresh.
            TNimbTable::CloseCursor();
            throw;
        }
    } catch (...) {
        ResumeRefresh(); // nothing more when a failed rebuild resumed already
        throw;
    }
}

void TNimbQuery::CloseCursor()
{
    TNimbSessionLock lock(Session());
    try {
        // The live state, location and result are cleared whether or not the base close throws.
        TNimbTable::CloseCursor();
    } catch (...) {
        ForgetLive();
        RestoreOwnLocation();
        result_.reset();
        throw;
    }
    ForgetLive();
    RestoreOwnLocation();
    result_.reset();
}

} // namespace smulo
