// The query dataset; see NimbTableQuery.h.
#include "engine/sql/NimbTableQuery.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblSQLProcessor.h"
#include "platform/data/Fields.h"

namespace smulo {

TNimbQuery::TNimbQuery(void *owner) : TNimbTable(owner) {}

TNimbQuery::~TNimbQuery()
{
    try {
        Close();
    } catch (...) {
    }
    result_.reset();
    ForgetLive();
}

void TNimbQuery::SetSQL(const std::vector<std::string> &lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    if (text == SQLText() && lines.size() == sql_.size())
        return;
    Close();
    sql_ = lines;
}

void TNimbQuery::SetSQLText(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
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
    TSQLScriptProcessor processor(SQLText());
    TNimbSQLContext context;
    context.SessionName = SessionName();
    context.DatabaseName = showingResult_ ? ownDatabaseName_ : DatabaseName();
    context.DatabaseFileName = showingResult_ ? ownDatabaseFileName_ : DatabaseFileName();
    context.InMemory = showingResult_ ? ownInMemory_ : InMemory();
    try {
        processor.ExecuteAll(context);
    } catch (...) {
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
    ownTableName_ = tableName_;
    ownDatabaseName_ = databaseName_;
    ownDatabaseFileName_ = databaseFileName_;
    ownInMemory_ = inMemory_;
    showingResult_ = true;
}

void TNimbQuery::ForgetLive()
{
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
    if (liveBoundTo_ != DataManager()) {
        live_->Bind(*DataManager());
        liveBoundTo_ = DataManager();
    }
    return live_.get();
}

bool TNimbQuery::GetCanModify()
{
    return live_ && requestLive_ && TNimbTable::GetCanModify();
}

bool TNimbQuery::HasRestrictions() const
{
    return (live_ && live_->HasCondition()) || TNimbTable::HasRestrictions();
}

bool TNimbQuery::RestrictRecordSet(std::vector<uint8_t> &include)
{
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
    return !live || live->Matches(recordNo);
}

void TNimbQuery::OpenCursor()
{
    TNimbSessionLock lock(Session());
    result_.reset();
    ForgetLive();
    std::unique_ptr<TNimbResultTable> result;
    auto processor = std::make_unique<TSQLScriptProcessor>(SQLText());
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

    if (std::unique_ptr<TNimbLiveSelect> live = processor->TakeLastLive()) {
        SaveOwnLocation();
        tableName_ = live->TableName;
        databaseName_ = live->InMemory ? std::string() : live->DatabaseName;
        databaseFileName_ = live->InMemory ? std::string() : live->DatabaseFileName;
        inMemory_ = live->InMemory;
        live_ = std::move(live);
        liveProcessor_ = std::move(processor);
        try {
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
            TNimbTable::OpenCursor();
        } catch (...) {
            ForgetLive();
            RestoreOwnLocation();
            throw;
        }
        return;
    }

    result = processor->TakeLastResult();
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
        RestoreOwnLocation();
        result_.reset();
        throw;
    }
}

void TNimbQuery::CloseCursor()
{
    TNimbSessionLock lock(Session());
    try {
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
