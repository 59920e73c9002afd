// TNimbTable: table properties, creating and deleting a table, Exists, the
// in-memory and temporary switches, flushing.
#include "engine/dataset/NimbTableDataset.h"

#include "platform/data/DatabaseError.h"

#include <atomic>

namespace smulo {

namespace {

const char *const kTableExtensions[] = {".dat", ".idx", ".bif", ".bdf"};

// Holds a usage flag of a dataset for a scope.
class TDBFlagHold {
public:
    TDBFlagHold(TNimbDataset &dataset, int flag) : dataset_(dataset), flag_(flag), took_(!dataset.DBFlag(flag))
    {
        if (took_)
            dataset_.SetDBFlag(flag_, true);
    }
    ~TDBFlagHold()
    {
        if (took_) {
            try {
                dataset_.SetDBFlag(flag_, false);
            } catch (...) {
            }
        }
    }
    TDBFlagHold(const TDBFlagHold &) = delete;
    TDBFlagHold &operator=(const TDBFlagHold &) = delete;

private:
    TNimbDataset &dataset_;
    int flag_;
    bool took_;
};

// Releases a storage manager that was obtained only for one operation.
class TDataManagerHold {
public:
    explicit TDataManagerHold(TNimbDataManager *dm) : dm_(dm) {}
    ~TDataManagerHold()
    {
        try {
            qzReleaseDataManager(dm_);
        } catch (...) {
        }
    }
    TDataManagerHold(const TDataManagerHold &) = delete;
    TDataManagerHold &operator=(const TDataManagerHold &) = delete;

private:
    TNimbDataManager *dm_;
};

} // namespace

TNimbTable::TNimbTable(void *owner) : TNimbDataset(owner) {}

TNimbTable::~TNimbTable()
{
    try {
        Close();
    } catch (...) {
    }
}

void TNimbTable::SetTableName(const std::string &value)
{
    if (value == tableName_)
        return;
    CheckInactive();
    tableName_ = value;
    indexDefsDue_ = true;
}

void TNimbTable::SetDatabaseName(const std::string &value)
{
    Close();
    databaseName_ = value;
    if (!value.empty())
        databaseFileName_.clear();
}

void TNimbTable::SetDatabaseFileName(const std::string &value)
{
    Close();
    databaseFileName_ = value;
    if (!Name().empty())
        databaseName_.clear();
}

void TNimbTable::SetIndexName(const std::string &value)
{
    SelectIndexByName(value);
}

void TNimbTable::SetIndexFieldNames(const std::string &value)
{
    SelectIndexByFields(value);
}

TCompressionLevel TNimbTable::BLOBCompression() const
{
    if (DataManager())
        return static_cast<TCompressionLevel>(DataManager()->TableHeader().BLOBCompression);
    return blobCompression_;
}

void TNimbTable::SetBLOBCompression(TCompressionLevel value)
{
    CheckInactive();
    blobCompression_ = value;
}

int TNimbTable::BLOBBlockSize() const
{
    if (DataManager())
        return DataManager()->BLOBBlockSize();
    return blobBlockSize_;
}

void TNimbTable::SetBLOBBlockSize(int value)
{
    CheckInactive();
    blobBlockSize_ = value;
}

bool TNimbTable::Encrypted() const
{
    if (DataManager())
        return DataManager()->Encrypted();
    return encrypted_;
}

void TNimbTable::SetReadOnly(bool value)
{
    if (value == readOnly_)
        return;
    Close();
    readOnly_ = value;
}

// Requires an inactive table.
void TNimbTable::SetExclusive(bool value)
{
    CheckInactive();
    exclusive_ = value;
}

void TNimbTable::SetInMemory(bool value)
{
    if (value == inMemory_)
        return;
    // When inactive, only the flags change; the in-memory and temporary modes exclude each other.
    if (!Active()) {
        inMemory_ = value;
        if (value)
            temporary_ = false;
        return;
    }
    // The session lock is held for the whole switch, and the table must be in browse mode.
    TNimbSessionLock lock(Session());
    CheckBrowseMode();
    // The database stays in use across the switch, so that a memory store
    // keeps its files.
    TDBFlagHold hold(*this, dbfTable);
    TNimbDatabaseManager *manager = DatabaseManager();
    const int memory = smMemory;
    const int own = smDatabase;
    // To disk: every existing file is copied from the memory store to the database store, the
    // table is closed, and the memory copies are deleted; the final Open then reads from disk.
    if (!value) {
        // Save the memory copy first; when that fails the table stays in memory.
        DataManager()->FlushBuffers();
        for (const char *extension : kTableExtensions)
            if (manager->FileExists(tableName_ + extension, memory))
                manager->CopyFile(tableName_ + extension, memory, own);
        Close();
        for (const char *extension : kTableExtensions)
            if (manager->FileExists(tableName_ + extension, memory))
                manager->DeleteFile(tableName_ + extension, memory);
        inMemory_ = false;
    } else {
        // The files are copied closed; when that fails the table is opened
        // on disk again and the partial copy removed.
        DataManager()->FlushBuffers();
        Close();
        try {
            for (const char *extension : kTableExtensions)
                if (manager->FileExists(tableName_ + extension, own))
                    manager->CopyFile(tableName_ + extension, own, memory);
        } catch (...) {
            // Each delete is tried on its own, so one failure does not leave other partial copies
            // behind; inMemory_ is still false when the table reopens.
            for (const char *extension : kTableExtensions) {
                try {
                    if (manager->FileExists(tableName_ + extension, memory))
                        manager->DeleteFile(tableName_ + extension, memory);
                } catch (...) {
                }
            }
            Open();
            throw;
        }
        inMemory_ = true;
        temporary_ = false;
    }
    Open();
}

void TNimbTable::SetTemporary(bool value)
{
    if (value == temporary_)
        return;
    // The table reopens only if it was open before; choosing temporary turns off in-memory.
    const bool wasActive = Active();
    Close();
    temporary_ = value;
    if (value)
        inMemory_ = false;
    if (wasActive)
        Open();
}

bool TNimbTable::Exists()
{
    if (Active())
        return true;
    TNimbSessionLock lock(Session());
    // The memory store is used only when the table is in-memory and no database file is named.
    const int storeMode = inMemory_ && databaseFileName_.empty() ? smMemory : smDatabase;
    const std::string fileName = tableName_ + ".dat";
    // An existing session database is preferred. Otherwise a transient one is built, freed on
    // return, and its connection is kept so the open-and-close below manages it.
    TNimbDatabase *database = Session().FindDatabase(databaseName_, databaseFileName_);
    std::unique_ptr<TNimbDatabase> temporary;
    if (!database) {
        // Shared by all tables, so transient names run "temp1", "temp2" and so on across calls.
        static std::atomic<int> counter{0};
        temporary = std::make_unique<TNimbDatabase>(Owner());
        if (!databaseFileName_.empty()) {
            temporary->SetDatabaseName("temp" + std::to_string(++counter));
            temporary->SetDatabaseFileName(databaseFileName_);
        } else {
            // With no name, an in-memory table uses "MEMORY"; with neither a name nor in-memory,
            // the answer is false.
            const std::string name = databaseName_.empty() && inMemory_ ? "MEMORY" : databaseName_;
            if (name.empty())
                return false;
            temporary->SetDatabaseName(name);
        }
        temporary->SetSessionName(SessionName());
        temporary->SetKeepConnection(true);
        database = temporary.get();
    }
    // A connected database is asked directly, without being opened or closed.
    if (database->Connected())
        return database->Handle()->FileExists(fileName, storeMode);
    // A missing database gives false without being opened.
    if (!database->DatabaseExists())
        return false;
    // Opened only for the check and closed on both the success and the failure path.
    database->Open();
    bool exists = false;
    try {
        exists = database->Handle()->FileExists(fileName, storeMode);
    } catch (...) {
        database->Close();
        throw;
    }
    database->Close();
    return exists;
}

void TNimbTable::CreateTable()
{
    InternalCreateTable();
}

void TNimbTable::CreateTable(const std::string &fileName)
{
    // Drops the last extension: "orders.dat" becomes "orders", and a name without a dot is kept as
    // it is.
    const size_t dot = fileName.rfind('.');
    SetTableName(dot == std::string::npos ? fileName : fileName.substr(0, dot));
    InternalCreateTable();
}

void TNimbTable::InternalCreateTable()
{
    TNimbSessionLock lock(Session());
    if (Active())
        throw Exception("TNimbDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
    // An in-memory table with no database set is given "MEMORY", and the name stays in
    // databaseName_.
    if (inMemory_ && databaseName_.empty() && databaseFileName_.empty())
        databaseName_ = "MEMORY";
    if (blobBlockSize_ < 1)
        throw Exception("TNimbDataSet.InternalCreateTable - BlobBlockSize must be > 0");
    if (password_.size() > 255)
        throw Exception("TNimbDataSet.InternalCreateTable - the password is longer than 255 characters.");
    TDBFlagHold hold(*this, dbfTable);
    // Temporary wins over in-memory, which wins over the database store.
    const int storeMode = temporary_ ? smTemporary : inMemory_ ? smMemory : smDatabase;
    // The first manager is only used to check for other users and to delete an old table. It is
    // released at the end of the block, before a fresh manager is taken for the create.
    TNimbDataManager *dm = qzGetDataManager(tableName_, DatabaseManager(), storeMode);
    {
        TDataManagerHold release(dm);
        if (dm->DatasetCount() > 0)
            throw Exception("TNimbDataSet.InternalCreateTable - Table is busy, table " + tableName_);
        if (dm->TableExists())
            dm->DeleteTable();
    }
    dm = qzGetDataManager(tableName_, DatabaseManager(), storeMode);
    TDataManagerHold release(dm);
    dm->SetBLOBCompression(static_cast<uint8_t>(blobCompression_));
    dm->SetBlobBlockSize(blobBlockSize_);
    dm->SetEncrypted(encrypted_);
    dm->SetPassword(password_);
    // Read-only when either the table or its database manager is read-only.
    dm->SetReadOnly(readOnly_ || DatabaseManager()->ReadOnly());
    // Every data field (fkData) without a definition gets one, so the created table includes
    // fields that were defined only as TField objects; other field kinds are skipped.
    for (int i = 0; i < FieldCount(); ++i) {
        TField &field = Fields()[i];
        if (field.FieldKind() == fkData && FieldDefs().IndexOf(field.FieldName()) < 0)
            FieldDefs().Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
    }
    dm->CreateTable(FieldDefs(), indexDefs_, cacheSizing_, autoIndexes_);
    indexDefsDue_ = true;
}

void TNimbTable::InternalDeleteTable()
{
    TNimbSessionLock lock(Session());
    if (Active())
        throw Exception("Error in TNimbDataset.InternalDeleteTable - table is opened.");
    TDBFlagHold hold(*this, dbfDeleteTable);
    const int storeMode = temporary_ ? smTemporary : inMemory_ ? smMemory : smDatabase;
    TNimbDataManager *dm = qzGetDataManager(tableName_, DatabaseManager(), storeMode);
    TDataManagerHold release(dm);
    // Temporary tables belong to one dataset; only shared tables can be busy.
    if (!temporary_ && dm->DatasetCount() > 0)
        throw Exception("TNimbDataSet.InternalDeleteTable - Table is busy, table " + tableName_);
    dm->DeleteTable();
}

void TNimbTable::DeleteTable()
{
    InternalDeleteTable();
}

void TNimbTable::FlushBuffers()
{
    TNimbSessionLock lock(Session());
    // Does nothing while no data manager is attached.
    if (DataManager())
        DataManager()->FlushBuffers();
}

void TNimbTable::GetTableNames(std::vector<std::string> &names)
{
    TNimbSessionLock lock(Session());
    // The table flag is held while the database manager fills names.
    TDBFlagHold hold(*this, dbfTable);
    DatabaseManager()->GetTableNames(names);
}

} // namespace smulo
