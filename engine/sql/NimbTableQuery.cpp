// The query dataset; see NimbTableQuery.h.
#include "engine/sql/NimbTableQuery.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblSQLProcessor.h"

namespace smulo {

TNimbQuery::TNimbQuery(void *owner) : TNimbTable(owner) {}

TNimbQuery::~TNimbQuery()
{
    try {
        Close();
    } catch (...) {
    }
    result_.reset();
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

void TNimbQuery::OpenCursor()
{
    TNimbSessionLock lock(Session());
    result_.reset();
    std::unique_ptr<TNimbResultTable> result;
    {
        TSQLScriptProcessor processor(SQLText());
        TNimbSQLContext context;
        context.SessionName = SessionName();
        context.DatabaseName = DatabaseName();
        context.DatabaseFileName = DatabaseFileName();
        context.InMemory = InMemory();
        try {
            processor.ExecuteAll(context);
        } catch (...) {
            if (context.RowsAffected != -1)
                rowsAffected_ = context.RowsAffected;
            throw;
        }
        if (context.RowsAffected != -1)
            rowsAffected_ = context.RowsAffected;
        result = processor.TakeLastResult();
        if (!result)
            throw NTblException(1088, Name());
    }
    ownTableName_ = tableName_;
    ownDatabaseName_ = databaseName_;
    ownDatabaseFileName_ = databaseFileName_;
    ownInMemory_ = inMemory_;
    showingResult_ = true;
    tableName_ = result->TableName();
    databaseName_ = result->DatabaseName();
    databaseFileName_.clear();
    inMemory_ = true;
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
        RestoreOwnLocation();
        result_.reset();
        throw;
    }
    RestoreOwnLocation();
    result_.reset();
}

} // namespace smulo
