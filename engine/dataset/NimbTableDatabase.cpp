// TNimbDatabase: the database component, its connection and its
// database-wide operations.
#include "engine/dataset/NTblExcept.h"
#include "engine/dataset/NimbTableDatabaseInternal.h"
#include "engine/dataset/NimbTableDataset.h"
#include "platform/data/DataText.h"

#include <algorithm>

namespace smulo {

namespace {

// Whether the container file at `path` says (in its header) that it is
// password protected. A file that is no readable container says no.
bool FileHeaderEncrypted(const std::string &path)
{
    // Opens the container read-only with the normal mode's extent and page sizes and no password,
    // only to read its header flag. Any exception from opening, such as a missing file or one that
    // is not a container, counts as not encrypted.
    try {
        TPageFileManager container(path, -1, ExtentPageCountOfMode(dfmNormal), PageSizeOfMode(dfmNormal), false, "", "",
                                   "", kNSFSModeReadOnly);
        return container.IsEncrypted();
    } catch (const std::exception &) {
        return false;
    }
}

// A registered in-memory container of that path.
bool MemoryContainerRegistered(const std::string &path)
{
    // Looks the path up in PFSManager()'s register in container mode. A file system of another
    // type, or one kept on disk, gives false, so an in-memory container that was never created
    // reads as missing.
    auto *pfs = dynamic_cast<TNSFSPlainFileSystem *>(PFSManager().FindPFS(path, smContainer));
    return pfs != nullptr && pfs->InMemory();
}

// A function-local static is built on first call, and C++ makes that thread-safe, so the lock
// exists before any handler is installed or read.
TCriticalSection &TableRepairLock()
{
    static TCriticalSection lock;
    return lock;
}

TNimbTableRepairHandler &TableRepairHandlerSlot()
{
    // Stays empty until SetTableRepairHandler is called; while it is empty, RepairTables uses
    // TNimbTable::RepairTable for each table.
    static TNimbTableRepairHandler handler;
    return handler;
}

// Returns a copy taken under the lock, so replacing the handler while a repair runs does not
// change the handler that repair already holds.
TNimbTableRepairHandler TableRepairHandler()
{
    TCriticalSectionGuard guard(TableRepairLock());
    return TableRepairHandlerSlot();
}

// Holds the session lock of a database's session, when it has one.
class TDatabaseSessionLock {
public:
    // With a null session both the constructor and the destructor do nothing, so callers need not
    // test for a session first.
    explicit TDatabaseSessionLock(TNimbSession *session) : session_(session)
    {
        if (session_ != nullptr)
            session_->LockSession();
    }
    ~TDatabaseSessionLock()
    {
        if (session_ != nullptr)
            session_->UnlockSession();
    }
    TDatabaseSessionLock(const TDatabaseSessionLock &) = delete;
    TDatabaseSessionLock &operator=(const TDatabaseSessionLock &) = delete;

private:
    TNimbSession *session_;
};

} // namespace

// Stores the handler under the same lock that TableRepairHandler reads under; an empty function
// removes the installed handler.
void SetTableRepairHandler(TNimbTableRepairHandler handler)
{
    TCriticalSectionGuard guard(TableRepairLock());
    TableRepairHandlerSlot() = std::move(handler);
}

TNimbDatabase::TNimbDatabase(void *owner) : owner_(owner)
{
    TNimbEngineState *engine = EngineState();
    // Raises 1077 before anything is registered, so a database that fails here never appears in
    // the engine's list.
    if (engine == nullptr)
        throw NTblException(1077);
    // The default session is the fallback. Under the list lock the database joins the engine list,
    // and the first auto-named session of the same owner is chosen; its SessionName is copied so
    // that a later Open resolves to the same session.
    TNimbSession *target = engine->sessions.DefaultSession();
    {
        TCriticalSectionGuard guard(engine->sessions.listLock_);
        engine->databases.push_back(this);
        if (owner_ != nullptr) {
            for (TNimbSession *session : engine->sessions.sessions_) {
                if (session->Owner() == owner_ && session->AutoSessionName()) {
                    target = session;
                    sessionName_ = session->SessionName();
                    break;
                }
            }
        }
    }
    // The list lock has been released by this point; joining the session's database list happens
    // under the session lock.
    TCriticalSectionGuard lock(engine->sessions.sessionLock_);
    SetSession(target);
}

TNimbDatabase::~TNimbDatabase()
{
    destroying_ = true;
    // Without engine state there is no session list to leave, so only the session pointer is
    // dropped.
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr) {
        session_ = nullptr;
        return;
    }
    TCriticalSectionGuard lock(engine->sessions.sessionLock_);
    // Errors from Close are swallowed because a destructor must not throw; leaving the session and
    // the engine list still happens afterwards.
    try {
        Close();
    } catch (...) {
    }
    if (session_ != nullptr)
        session_->RemoveDatabase(this);
    session_ = nullptr;
    // Leaves the engine-wide list last, under its lock; erase-remove drops every entry of this
    // pointer.
    TCriticalSectionGuard guard(engine->sessions.listLock_);
    auto &list = engine->databases;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TNimbDatabase::SetSession(TNimbSession *session)
{
    // Choosing the current session again returns early, so the database is never added to a
    // session twice. Otherwise it leaves the old session's list before joining the new one, and
    // null leaves any session.
    if (session == session_)
        return;
    if (session_ != nullptr)
        session_->RemoveDatabase(this);
    session_ = session;
    if (session_ != nullptr)
        session_->AddDatabase(this);
}

void TNimbDatabase::MoveToSession(TNimbSession *session)
{
    TNimbSession *old = session_;
    // A temporary database belongs to the session that made it; it moves along.
    std::unique_ptr<TNimbDatabase> ownership;
    // The owning unique_ptr is taken out of the old session before the switch, so the temporary
    // database stays alive and belongs to one session at a time.
    if (old != nullptr) {
        auto owned = std::find_if(old->ownedDatabases_.begin(), old->ownedDatabases_.end(),
                                  [&](const auto &p) { return p.get() == this; });
        if (owned != old->ownedDatabases_.end()) {
            ownership = std::move(*owned);
            old->ownedDatabases_.erase(owned);
        }
    }
    SetSession(session);
    // A name clash in the new session raises. The database then returns to the old session, gets
    // its ownership back, and the error passes on unchanged.
    try {
        CheckDatabaseName();
    } catch (...) {
        SetSession(old);
        if (ownership)
            old->ownedDatabases_.push_back(std::move(ownership));
        throw;
    }
    if (ownership)
        session->ownedDatabases_.push_back(std::move(ownership));
}

void TNimbDatabase::CheckInactive()
{
    // Raises 1080 with the component name; setters call this for settings that must not change on
    // a live connection.
    if (Connected())
        throw NTblException(1080, name_);
}

void TNimbDatabase::CheckDatabaseName()
{
    // With no session or an empty DatabaseName there is nothing to clash with.
    if (session_ == nullptr || databaseName_.empty())
        return;
    // Iterates over a copy, because freeing a temporary database below runs its destructor, which
    // calls RemoveDatabase on this session.
    std::vector<TNimbDatabase *> others = session_->databases_;
    for (TNimbDatabase *other : others) {
        // Names compare ignoring case, so "Sales" and "SALES" clash.
        if (other == this || !SameText(other->databaseName_, databaseName_))
            continue;
        // Two HandleShared databases may share a name; Open lets the second one borrow the first
        // one's connection.
        if (handleShared_ && other->handleShared_)
            continue;
        // A clash with a non-temporary database, or with a temporary one still referenced through
        // OpenDatabase, raises 1082.
        if (!other->temporary_ || other->refCount_ > 0)
            throw NTblException(1082, name_, {databaseName_});
        // An idle database the session made on demand gives way.
        auto &owned = session_->ownedDatabases_;
        // The idle temporary database is destroyed when `doomed` goes out of scope at the end of
        // the block; one missing from the owned list is left in place.
        auto it = std::find_if(owned.begin(), owned.end(), [&](const auto &p) { return p.get() == other; });
        if (it != owned.end()) {
            std::unique_ptr<TNimbDatabase> doomed = std::move(*it);
            owned.erase(it);
        }
    }
}

// ---- properties ----------------------------------------------------------------

void TNimbDatabase::SetConnected(bool value)
{
    // Open and Close each return at once when the database is already in the requested state.
    if (value)
        Open();
    else
        Close();
}

void TNimbDatabase::SetDatabaseFileName(const std::string &value)
{
    // An unchanged name keeps the connection. A changed one closes first, so a live connection
    // never points at a different file. A non-empty name clears directory_ so Open takes the
    // container branch; an empty name leaves the directory alone.
    if (value == databaseFileName_)
        return;
    Close();
    databaseFileName_ = value;
    if (!value.empty())
        directory_.clear();
}

void TNimbDatabase::SetDatabaseName(const std::string &value)
{
    // The session lock covers both the check and the rename, so no other database of the session
    // can take the name in between. On a clash the old name is restored before the error passes
    // on.
    TDatabaseSessionLock lock(session_);
    CheckInactive();
    if (value == databaseName_)
        return;
    const std::string old = databaseName_;
    databaseName_ = value;
    try {
        CheckDatabaseName();
    } catch (...) {
        databaseName_ = old;
        throw;
    }
}

void TNimbDatabase::SetInMemory(bool value)
{
    // Only allowed while disconnected; the manager's in-memory mode is set by the first database
    // that attaches.
    CheckInactive();
    inMemory_ = value;
}

void TNimbDatabase::SetKeepConnection(bool value)
{
    keepConnection_ = value;
    // Switching this off with no references left closes at once; with references, the connection
    // stays until they end.
    if (!value && refCount_ == 0)
        Close();
}

void TNimbDatabase::SetSessionName(const std::string &value)
{
    CheckInactive();
    sessionName_ = value;
}

void TNimbDatabase::SetDirectory(const std::string &value)
{
    // Unlike SetDatabaseFileName this does not close the database; it only clears the file name so
    // that a later Open uses the folder.
    directory_ = value;
    if (!value.empty())
        databaseFileName_.clear();
}

std::string TNimbDatabase::ContainerPath() const
{
    // The canonical form makes "data/x.db" and its absolute path give the same key, so both share
    // one manager.
    return CanonicalLocation(databaseFileName_);
}

bool TNimbDatabase::Encrypted()
{
    TDatabaseSessionLock lock(session_);
    // The open container answers only when connected to a single-file store whose container file
    // system exists. Otherwise (disconnected, a folder, or a container that failed to open) the
    // file header is read, and there is no answer of true without a file on disk.
    if (Connected() && handle_->SingleFile()) {
        if (handle_->ContainerFileSystem() != nullptr)
            return handle_->Encrypted();
    }
    if (databaseFileName_.empty())
        return false;
    const std::string path = ContainerPath();
    if (!RegularFileExists(path))
        return false;
    return FileHeaderEncrypted(path);
}

// ---- connecting ------------------------------------------------------------------

void TNimbDatabase::Connect()
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        throw NTblException(1077, name_);
    // Finds or creates the manager of this location under the manager register lock.
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    TNimbDatabaseManager *manager = FindDatabaseManager(*this);
    const bool created = manager == nullptr;
    if (created)
        manager = CreateDatabaseManager(*this);
    try {
        manager->ConnectDatabase(this);
    } catch (...) {
        // A manager created here that has nothing attached after the failure is freed. A manager
        // that existed before is left as it was.
        if (created && manager->DatabaseCount() == 0 && manager->DatasetCount() == 0)
            FreeDatabaseManager(manager);
        throw;
    }
    // handle_ is set only after a successful attach, so Connected() stays false when connecting
    // fails.
    handle_ = manager;
    borrowedHandle_ = false;
}

void TNimbDatabase::Disconnect()
{
    TNimbDatabaseManager *manager = handle_;
    if (manager == nullptr)
        return;
    TNimbEngineState *engine = EngineState();
    // Without engine state there is no register to leave; only the pointer is dropped.
    if (engine == nullptr) {
        handle_ = nullptr;
        return;
    }
    // Databases that borrowed this connection lose it with this one.
    if (!borrowedHandle_ && session_ != nullptr) {
        // Every borrower of this manager is closed before the manager is detached, so no database
        // keeps a pointer to a manager that may free itself.
        std::vector<TNimbDatabase *> others = session_->databases_;
        for (TNimbDatabase *other : others)
            if (other != this && other->borrowedHandle_ && other->handle_ == manager)
                other->Close();
    }
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    // The handle and the forced read-only flag are cleared before detaching, because
    // DisconnectDatabase may free the manager.
    handle_ = nullptr;
    forcedReadOnly_ = false;
    manager->DisconnectDatabase(this);
}

void TNimbDatabase::Open()
{
    // The session lock is one for all sessions: held from the start, so that
    // moving between sessions is serialised too.
    TCriticalSectionGuard engineLock(Sessions().SessionLock());
    // Checked under the engine-wide lock, so two threads cannot both connect the same database.
    if (Connected())
        return;
    // Raises 1081 when nothing names the database, unless it is temporary.
    if (databaseName_.empty() && !temporary_)
        throw NTblException(1081, name_);
    // An empty name picks the default session and an unknown one raises 1072. Moving to another
    // session may raise 1082 on a name clash.
    TNimbSession *session = Sessions().SessionByName(sessionName_);
    if (session != session_)
        MoveToSession(session);
    session->SetActive(true);

    // A HandleShared database borrows the connection of a connected HandleShared database in the
    // session with the same name, ignoring case. Nothing new connects, and borrowedHandle_ keeps
    // Close from detaching the lender's manager.
    if (handleShared_) {
        for (TNimbDatabase *other : session->databases_) {
            if (other != this && other->Connected() && other->handleShared_ &&
                SameText(other->databaseName_, databaseName_)) {
                handle_ = other->handle_;
                borrowedHandle_ = true;
                session->DBNotification(true, this);
                return;
            }
        }
    }

    TNimbSessionLock lock(*session);
    // A DatabaseName such as "/srv/data" or "C:\\data" is used as the folder and overrides
    // Directory.
    if (HasPathMarker(databaseName_))
        directory_ = databaseName_;
    if (!directory_.empty()) {
        // A missing folder is reported, never created.
        if (!DirectoryExists(directory_))
            throw Exception("TNimbDatabase.Open - Directory \"" + directory_ + "\" doesn't exist.");
        Connect();
    } else if (!databaseFileName_.empty()) {
        const std::string path = ContainerPath();
        // A missing container, or an in-memory one not yet registered, is created first;
        // CreateDatabase connects and disconnects on its own.
        const bool exists = inMemory_ ? MemoryContainerRegistered(path) : RegularFileExists(path);
        if (!exists)
            CreateDatabase();
        Connect();
        // Any failure after connecting disconnects again, so Open leaves the database
        // disconnected.
        try {
            if (!Encrypted())
                password_.clear();
            // A wrong password or a damaged header leaves the container file system missing, which
            // is reported here.
            if (handle_->GetFileSystem(smContainer) == nullptr)
                throw Exception("TNimbDatabase.Open - Invalid password or corrupted database file.");
            // A read-only manager forces this database read-only; the flag ends in Disconnect.
            if (handle_->ReadOnly())
                forcedReadOnly_ = true;
        } catch (...) {
            Disconnect();
            throw;
        }
    } else {
        // With neither a folder nor a file, the manager connects by name alone, e.g. the "MEMORY"
        // store.
        Connect();
    }
    session->DBNotification(true, this);
}

void TNimbDatabase::Close()
{
    if (!Connected())
        return;
    // Runs under the session lock. Datasets are released before the connection goes, so none keeps
    // using a manager that may be freed.
    TDatabaseSessionLock lock(session_);
    if (session_ != nullptr)
        session_->DBNotification(false, this);
    CloseDatasets();
    // A borrowed handle is only forgotten; the lending database keeps its manager connected.
    if (borrowedHandle_) {
        handle_ = nullptr;
        borrowedHandle_ = false;
        forcedReadOnly_ = false;
    } else {
        Disconnect();
    }
    handle_ = nullptr;
    // Every reference counted through OpenDatabase ends with the connection.
    refCount_ = 0;
}

void TNimbDatabase::CloseDatasets()
{
    while (!datasets_.empty()) {
        // Releases from the last entry back. ReleaseDatabaseUse is expected to call
        // RemoveDatasetUse; when the same entry is still last afterwards, it is popped here so the
        // loop ends.
        TNimbDatabaseUser *dataset = datasets_.back();
        try {
            dataset->ReleaseDatabaseUse();
        } catch (...) {
        }
        // A dataset that did not leave is taken off the list all the same.
        if (!datasets_.empty() && datasets_.back() == dataset)
            datasets_.pop_back();
    }
}

void TNimbDatabase::AddDatasetUse(TNimbDatabaseUser *dataset)
{
    // Null and duplicates are ignored, so each dataset is listed once.
    if (dataset != nullptr && std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end())
        datasets_.push_back(dataset);
}

void TNimbDatabase::RemoveDatasetUse(TNimbDatabaseUser *dataset)
{
    // Removing a dataset that is not listed does nothing.
    datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), dataset), datasets_.end());
}

void TNimbDatabase::DoProgress(TqzProgressProcess process, double percent)
{
    // Without a handler, cancel_ is left as it was; a handler can set it through the reference.
    if (onProgress_)
        onProgress_(this, percent, process, cancel_);
}

// ---- database-wide operations ----------------------------------------------------

void TNimbDatabase::CreateDatabase()
{
    // Needs a file name and a disconnected database. The temporary connection is dropped on both
    // success and failure.
    if (databaseFileName_.empty())
        throw Exception("DatabaseFileName property is blank.");
    if (Connected())
        throw Exception("CreateDatabase error. Database is connected.");
    TDatabaseSessionLock lock(session_);
    Connect();
    try {
        handle_->CreateDatabase();
    } catch (...) {
        Disconnect();
        throw;
    }
    Disconnect();
}

void TNimbDatabase::CreateDatabase(const std::string &fileName)
{
    // A changed name closes a connected database before creating; with the same name, a connected
    // database still raises.
    SetDatabaseFileName(fileName);
    CreateDatabase();
}

bool TNimbDatabase::CompactDatabase(std::string &log)
{
    // Clears the log and cancel_ on each call, so an earlier cancel does not end this run.
    log.clear();
    cancel_ = false;
    if (databaseFileName_.empty())
        throw Exception("TNimbDatabase.CompactDatabase - DatabaseFileName property is blank.");
    if (Connected())
        throw Exception("TNimbDatabase.CompactDatabase -  Database is connected.");
    TDatabaseSessionLock lock(session_);
    DoProgress(qzppCompactDB, 0);
    Connect();
    try {
        TNimbDatabaseManager *manager = handle_;
        // A store that is not a container has nothing to compact; the result is true.
        if (!manager->SingleFile()) {
            Disconnect();
            return true;
        }
        // Counts the datasets on the manager, including those of other databases on the same file.
        if (manager->DatasetCount() > 0)
            throw Exception("TNimbDatabase.CompactDatabase - Some datasets are connected.");
        // Reads the header again to tell a wrong password from other failures to open.
        if (manager->GetFileSystem(smContainer) == nullptr) {
            if (FileHeaderEncrypted(ContainerPath()))
                throw Exception("TNimbDatabase.CompactDatabase - Invalid password.");
            throw Exception("TNimbDatabase.CompactDatabase - PFSHandle = nil.");
        }
        // A share of 1 maps the container's percentages straight onto 0 to 100.
        bool result = RepairContainer(log, qzppCompactDB, 1);
        DoProgress(qzppCompactDB, 100);
        if (cancel_) {
            result = false;
            log += "\r\nCompactDatabase cancelled. Original database file restored.";
        }
        Disconnect();
        return result;
    } catch (...) {
        Disconnect();
        throw;
    }
}

bool TNimbDatabase::RepairContainer(std::string &log, TqzProgressProcess process, double share)
{
    TNimbDatabaseManager *manager = handle_;
    auto *container = dynamic_cast<TNSFSPlainFileSystem *>(manager->GetFileSystem(smContainer));
    if (container == nullptr)
        throw Exception("TNimbDatabase.RepairContainer - the container is not open.");
    // Idle storage managers of the location may still hold its files.
    FreeDataManagersOf(manager);
    // PFSManager's lock, the innermost in the lock order, is held for the whole rebuild and
    // released on both paths.
    PFSManager().Lock();
    bool result = false;
    try {
        // Merges the two cancel flags both ways: once the handler or the container sets one, it
        // stays set and is passed back. With share 0.5, 60 percent is reported as 30.
        result = container->RepairContainer(log, [&](TNSingleFileSystem *, bool &cancel, double percent) {
            cancel_ = cancel_ || cancel;
            if (share > 0) // a share of 0: a step the caller does not count
                DoProgress(process, percent * share);
            cancel = cancel_;
        });
    } catch (...) {
        PFSManager().Unlock();
        throw;
    }
    PFSManager().Unlock();
    return result;
}

bool TNimbDatabase::RepairDatabase(std::string &log, bool deleteCorruptedTables)
{
    log.clear();
    cancel_ = false;
    if (Connected())
        throw Exception("TNimbDatabase.RepairDatabase -  Database is connected.");
    TDatabaseSessionLock lock(session_);
    DoProgress(qzppRepairDB, 0);
    Connect();
    bool result = true;
    try {
        TNimbDatabaseManager *manager = handle_;
        // Only a database with a file name runs the container steps; folders and memory go
        // straight to the tables.
        const bool container = !databaseFileName_.empty();
        if (container) {
            if (!manager->SingleFile()) {
                Disconnect();
                return true;
            }
            if (manager->DatasetCount() > 0)
                throw Exception("TNimbDatabase.RepairDatabase - Some datasets are connected.");
            if (manager->GetFileSystem(smContainer) == nullptr) {
                if (FileHeaderEncrypted(ContainerPath()))
                    throw Exception("TNimbDatabase.RepairDatabase - Invalid password.");
                throw Exception("TNimbDatabase.RepairDatabase -  PFSHandle = nil.");
            }
            // The container rebuild reports 0 to 50; RepairTables reports 50 to 100.
            result = RepairContainer(log, qzppRepairDB, 0.5);
            DoProgress(qzppRepairDB, 50);
        }
        // A cancel skips the tables. A failed table makes the result false without stopping the
        // later steps.
        if (!cancel_ && !RepairTables(log, deleteCorruptedTables))
            result = false;
        // Every table was rebuilt beside the old one: the space the old ones
        // held goes back, so that a repair does not grow the file.
        if (container && !cancel_) {
            std::string compactLog;
            // This second pass uses a share of 0, so it reports no progress; its log follows the
            // table log.
            if (!RepairContainer(compactLog, qzppRepairDB, 0.0))
                result = false;
            log += compactLog;
        }
        DoProgress(qzppRepairDB, 100);
        if (cancel_) {
            result = false;
            log += "\r\nRepairDatabase cancelled. Original database file restored.";
        }
    } catch (...) {
        Disconnect();
        throw;
    }
    Disconnect();
    return result;
}

bool TNimbDatabase::RepairTables(std::string &log, bool deleteCorruptedTables)
{
    TNimbDatabaseManager *manager = handle_;
    std::vector<std::string> names;
    // Rebuilds a crash cut short are finished or undone first; their helper
    // tables then no longer exist.
    RecoverAllTableMaintenance(manager);
    // Recovery runs before listing the tables, so no helper table of an interrupted rebuild shows
    // up as a table.
    manager->GetTableNames(names);
    // The handler is copied once, so every table in this run uses the same one.
    const TNimbTableRepairHandler handler = TableRepairHandler();
    bool allWhole = true;
    // A cancel is checked before each table, so it ends the run between tables.
    for (size_t i = 0; i < names.size() && !cancel_; ++i) {
        const std::string &name = names[i];
        std::string tableLog;
        bool whole = true;
        // Each table gets a fresh TNimbTable addressed by session and database name; the file name
        // is set only for an unnamed database, so the table reaches the same location.
        TNimbTable table;
        table.SetSessionName(sessionName_);
        table.SetDatabaseName(databaseName_);
        if (databaseName_.empty())
            table.SetDatabaseFileName(databaseFileName_);
        table.SetTableName(name);
        if (handler) {
            whole = handler(*this, name, tableLog, cancel_);
            // A cancel from the handler stops the run before this table is logged.
            if (cancel_)
                break;
        } else {
            // An encrypted table is repaired with the password its owner
            // gives; without one the repair ends as cancelled.
            TNimbDataManager *dm = qzGetDataManager(name, manager);
            bool asked = true;
            try {
                // The table is opened only when no dataset uses it. For -2 or -3 from OpenTable,
                // the password query repeats until CheckTablePassword accepts.
                const int opened = dm->DatasetCount() == 0 ? dm->OpenTable() : 0;
                if (opened == -2 || opened == -3) {
                    while (!dm->CheckTablePassword(dm->Password())) {
                        if (!qzTablePasswordQuery(*dm, "\"" + name + "\"")) {
                            asked = false;
                            break;
                        }
                    }
                    // The accepted password is handed to the table that does the repair.
                    table.SetPassword(dm->Password());
                }
                dm->CloseTable();
            } catch (const std::exception &) {
                // The repair itself reports what is wrong with the table.
            }
            // The data manager is released whether or not the checks above raised.
            qzReleaseDataManager(dm);
            if (!asked) {
                cancel_ = true;
                break;
            }
            try {
                // A raising repair counts as not whole, and its message joins the table log.
                whole = table.RepairTable(tableLog);
            } catch (const std::exception &e) {
                whole = false;
                tableLog += e.what();
            }
        }
        if (!whole) {
            allWhole = false;
            log += "Table \"" + name + "\" repaired with errors. Error log:\r\n" + tableLog + "\r\n";
            // A failure to delete is logged rather than raised, so the remaining tables are still
            // repaired.
            if (deleteCorruptedTables) {
                try {
                    table.DeleteTable();
                    log += "Table deleted.\r\n";
                } catch (const std::exception &e) {
                    log += std::string("The table cannot be deleted: ") + e.what() + "\r\n";
                }
            }
        }
        // Spreads the tables over 50 to 100: with 4 tables, finishing the second reports 50 + 2/4
        // * 50 = 75.
        DoProgress(qzppRepairDB, 50 + static_cast<double>(i + 1) / static_cast<double>(names.size()) * 50);
    }
    return allWhole;
}

bool TNimbDatabase::SaveDatabaseToFile(const std::string &fileName)
{
    if (databaseFileName_.empty())
        throw Exception("DatabaseFileName property is blank.");
    TDatabaseSessionLock lock(session_);
    // Works connected or not; a connection made here is dropped on both paths.
    const bool wasConnected = Connected();
    if (!wasConnected)
        Connect();
    try {
        TNimbDatabaseManager *manager = handle_;
        std::vector<TNimbDatabaseUser *> datasets;
        // Takes the manager's datasets, including those of other databases on this location, and
        // flushes each writable one so the copy is complete.
        for (int i = 0; i < manager->DatasetCount(); ++i)
            datasets.push_back(manager->Datasets(i));
        for (TNimbDatabaseUser *dataset : datasets)
            if (!dataset->ReadOnlyUse())
                dataset->FlushUse();
        // A store that is not a container writes nothing and still returns true.
        if (manager->SingleFile()) {
            // Compared in canonical form, so a relative path to the database's own file is refused
            // too.
            if (CanonicalLocation(fileName) == manager->LocationKey())
                throw Exception("TNimbDatabase.SaveDatabaseToFile - a database cannot be saved onto its own file \"" +
                                fileName + "\".");
            TAbstractPlainFileSystem *pfs = manager->GetFileSystem(smContainer);
            auto *container = dynamic_cast<TNSFSPlainFileSystem *>(pfs);
            if (container == nullptr)
                throw Exception("TNimbDatabase.SaveDatabaseToFile - Invalid password or corrupted database file.");
            container->FileSystem().SaveToFile(fileName);
        }
    } catch (...) {
        if (!wasConnected)
            Disconnect();
        throw;
    }
    if (!wasConnected)
        Disconnect();
    return true;
}

bool TNimbDatabase::TableExists(const std::string &tableName)
{
    TDatabaseSessionLock lock(session_);
    const bool wasConnected = Connected();
    if (!wasConnected) {
        // Asking must not create the storage.
        if (!DatabaseExists())
            return false;
        // Uses Open rather than Connect, so the session and the folder or file are resolved as for
        // any connection; DatabaseExists is checked first so that Open does not create a missing
        // container.
        Open();
    }
    bool exists = false;
    try {
        // A table exists when its ".dat" file does in the database store: "Orders" checks
        // "Orders.dat".
        exists = handle_->FileExists(tableName + ".dat", smDatabase);
    } catch (...) {
        if (!wasConnected)
            Close();
        throw;
    }
    if (!wasConnected)
        Close();
    return exists;
}

bool TNimbDatabase::DatabaseExists()
{
    TDatabaseSessionLock lock(session_);
    // A connected database asks its manager.
    if (Connected())
        return handle_->DatabaseExists();
    // This is the folder case: no file name, or a DatabaseName with a path marker, which overrides
    // Directory. With no folder at all, only a memory name counts as existing.
    if (databaseFileName_.empty() || HasPathMarker(databaseName_)) {
        std::string directory = directory_;
        if (HasPathMarker(databaseName_))
            directory = databaseName_;
        if (directory.empty())
            return IsMemoryName(databaseName_);
        return DirectoryExists(directory);
    }
    const std::string path = ContainerPath();
    // An in-memory container exists only once it is registered; otherwise the regular file on disk
    // decides.
    if (inMemory_)
        return MemoryContainerRegistered(path);
    return RegularFileExists(path);
}

} // namespace smulo
