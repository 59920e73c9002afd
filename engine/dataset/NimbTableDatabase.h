// The connection layer of the engine: sessions, databases and database
// managers, between the datasets above and the plain file systems below.
//
// - TNimbSessionList (Sessions()) is the one process-wide register of
//   sessions; it holds the engine-wide session lock, one re-entrant critical
//   section that serialises every dataset and database operation of every
//   thread. The session named "Default" always exists.
// - TNimbSession is a name space of databases. LockSession/UnlockSession (or
//   the guard TNimbSessionLock) enter and leave the session lock.
// - TNimbDatabase is the component the application configures and connects:
//   a container file (DatabaseFileName), a folder (a DatabaseName holding a
//   path marker "/", ":" or "\\") or memory (DatabaseName "MEMORY").
// - TNimbDatabaseManager is the shared connection of one storage location:
//   every database and every dataset that uses a location attaches to the
//   same manager, which obtains the location's plain file systems from
//   PFSManager().
// - qzGetDataManager hands out the one TNimbDataManager (table storage) of a
//   table at a location.
//
// Locations. A location key is the canonical absolute path of the container
// file or folder (compared exactly: letter case matters on Linux), or
// "MEMORY". Two databases on one file therefore share one manager, whatever
// their names.
//
// Datasets. This layer never sees the dataset classes: a dataset takes part
// through the small interface TNimbDatabaseUser (joining a database's list,
// a manager's list), and optionally TNimbSessionClient (automatic session
// names of its owner).
//
// Owners. Components may name an owner (a form, a data module): an opaque
// pointer that only groups components for automatic session names.
//
// Locks, outermost first: the session lock, the database-manager register
// lock, the data-manager register lock, a data manager's own lock, the lock
// of PFSManager(). Session list access takes the list's own lock.
#pragma once

#include "engine/container/NTblFileManage.h" // TDatabaseFileMode, TStoreMode, plain file systems
#include "platform/core/CriticalSection.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace smulo {

class TNimbDataManager;
class TNimbDatabase;
class TNimbDatabaseManager;
class TNimbSession;
class TNimbSessionList;

// The kind of work a progress event reports.
enum TqzProgressProcess : int {
    qzppImport = 0,
    qzppExport = 1,
    qzppRestructure = 2,
    qzppRepair = 3,
    qzppChangeCompression = 4,
    qzppCompactDB = 5,
    qzppRepairDB = 6,
    qzppChangeEncryption = 7,
    qzppChangeEncryptionDB = 8,
    qzppAddingRecords = 9,
};

// Progress of a long operation: the sender (the raising component), the
// percentage done, the kind of work, and a Cancel flag the handler may set
// (databases honour it; datasets pass a flag they ignore).
using TProgressEvent =
    std::function<void(void *sender, double percentDone, TqzProgressProcess progressProcess, bool &cancel)>;
// A session's password request (stored; the engine does not raise it).
using TNTblPasswordEvent = std::function<void(void *sender, bool &continueWork)>;
using TNimbSessionNotifyEvent = std::function<void(TNimbSession &session)>;

// What a database and a database manager ask of a dataset that uses them.
// TNimbDataset implements it; this layer keeps plain pointers and never owns
// a user. A user must leave every list it joined before it is destroyed.
class TNimbDatabaseUser {
public:
    virtual ~TNimbDatabaseUser() = default;
    // Stop using the database: close when active; in any case leave the
    // database's dataset list (RemoveDatasetUse) and the manager's list
    // (RemoveDataset). Called by CloseDatasets and when a manager's database
    // disconnects. Must not raise.
    virtual void ReleaseDatabaseUse() = 0;
    // The dataset's own read-only setting; a read-only manager forces it on.
    virtual bool ReadOnlyUse() const = 0;
    virtual void SetReadOnlyUse(bool value) = 0;
    // Whether the dataset keeps its table in memory (store mode 3).
    virtual bool InMemoryUse() const = 0;
    // Whether the dataset is open.
    virtual bool ActiveUse() const = 0;
    // Writes everything the dataset buffers for its table (records, BLOB and
    // table headers) so that the files are complete. Used before a copy of
    // the database is saved.
    virtual void FlushUse() = 0;
    // The database the dataset uses, or null.
    virtual TNimbDatabase *UsedDatabase() const = 0;
};

// A component that names a session (a dataset): automatic session names
// rename every client of the session's owner. Clients register themselves
// with RegisterSessionClient while they exist.
class TNimbSessionClient {
public:
    virtual ~TNimbSessionClient() = default;
    virtual void *SessionClientOwner() const = 0;
    virtual std::string SessionClientName() const = 0;
    virtual void SetSessionClientName(const std::string &sessionName) = 0;
};

// Registers a client; when an auto-named session of the client's owner
// exists, the client takes its name at once. Unregister before destruction.
void RegisterSessionClient(TNimbSessionClient *client);
void UnregisterSessionClient(TNimbSessionClient *client);

// The handle of an active session: identity only.
class TNimbSessionManager {
public:
    TNimbSessionManager() = default;
    TNimbSessionManager(const TNimbSessionManager &) = delete;
    TNimbSessionManager &operator=(const TNimbSessionManager &) = delete;
    const std::vector<std::string> &Strings() const { return strings_; }

private:
    std::vector<std::string> strings_;
};

// The engine's current session handle (the one the last MakeCurrent chose),
// or null.
TNimbSessionManager *CurrentSessionHandle();

// A named name space of databases. Creating a session registers it with
// Sessions(); destroying it stops it and removes it.
class TNimbSession {
public:
    // owner: groups components for AutoSessionName (may be null). Raises 1079
    // when another session of the same owner has AutoSessionName on (nothing
    // is registered then).
    explicit TNimbSession(void *owner = nullptr);
    ~TNimbSession();
    TNimbSession(const TNimbSession &) = delete;
    TNimbSession &operator=(const TNimbSession &) = delete;

    // The component name; with AutoSessionName on, renaming re-derives the
    // session name.
    const std::string &Name() const { return name_; }
    void SetName(const std::string &name);
    void *Owner() const { return owner_; }

    // Starting: OnStartup, 1076 for an empty SessionName, the default session
    // first. Stopping closes the session's databases (frees temporary ones).
    bool Active() const { return handle_ != nullptr; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    // SessionName = Name + "_" + the lowest free number (from 1). Raises 1073
    // on an active session and 1078 when the owner has another session.
    bool AutoSessionName() const { return autoSessionName_; }
    void SetAutoSessionName(bool value);
    bool KeepConnections() const { return keepConnections_; }
    void SetKeepConnections(bool value) { keepConnections_ = value; }
    const std::string &SessionName() const { return sessionName_; }
    // Raises 1074 (automatic name), 1073 (active), 1075 (taken by another
    // session, compared ignoring case).
    void SetSessionName(const std::string &value);
    const TNTblPasswordEvent &OnPassword() const { return onPassword_; }
    void SetOnPassword(TNTblPasswordEvent handler) { onPassword_ = std::move(handler); }
    const TNimbSessionNotifyEvent &OnStartup() const { return onStartup_; }
    void SetOnStartup(TNimbSessionNotifyEvent handler) { onStartup_ = std::move(handler); }

    bool IsDefault() const { return default_; }
    TNimbSessionManager *Handle() const { return handle_; }

    // Enter / leave the engine-wide session lock (nested, any thread). The
    // first entry of a nesting makes this session current (starting it); if
    // that fails the lock is left and the error passes on.
    void LockSession();
    void UnlockSession();
    // Starts an inactive session; makes an active one's handle current.
    void MakeCurrent();

    // A connected database of that name (see DoFindDatabase), created as a
    // Temporary database of this session when there is none; its reference
    // count is raised by one. A failed open frees a database created here.
    TNimbDatabase *OpenDatabase(const std::string &databaseName, const std::string &databaseFileName, void *owner);
    // Lowers the reference count; at zero without KeepConnection a temporary
    // database is freed, another one closed.
    void CloseDatabase(TNimbDatabase *database);
    // The first database whose DatabaseName equals `databaseName` (ignoring
    // case); for an empty name a Temporary database whose DatabaseFileName
    // equals `databaseFileName` exactly. Null when none.
    TNimbDatabase *FindDatabase(const std::string &databaseName, const std::string &databaseFileName);
    // A HandleShared database of `owner` with that name first, then FindDatabase.
    TNimbDatabase *DoFindDatabase(const std::string &databaseName, const std::string &databaseFileName, void *owner);
    int DatabaseCount() const { return static_cast<int>(databases_.size()); }
    TNimbDatabase *Databases(int index) const { return databases_.at(static_cast<size_t>(index)); }

    // A database of the session opened or is about to close (no listeners;
    // kept for components that want them).
    void DBNotification(bool opened, TNimbDatabase *database);

private:
    friend class TNimbDatabase;
    friend class TNimbSessionList;
    friend struct TNimbEngineState;
    // The default session, created by the session list itself.
    struct TDefaultTag {};
    TNimbSession(TDefaultTag, TNimbSessionList &list);
    void StartSession();
    void StopSession();
    void UpdateAutoSessionName();
    void AddDatabase(TNimbDatabase *database);
    void RemoveDatabase(TNimbDatabase *database);

    TNimbSessionList *list_;
    std::string name_;
    void *owner_;
    std::string sessionName_;
    bool autoSessionName_ = false;
    bool keepConnections_ = true;
    bool default_ = false;
    bool updatingAutoName_ = false;
    int autoSessionNumber_ = -1;
    int lockCount_ = 0;
    TNimbSessionManager *handle_ = nullptr;
    std::unique_ptr<TNimbSessionManager> ownHandle_;
    std::vector<TNimbDatabase *> databases_;
    // Temporary databases this session created and owns.
    std::vector<std::unique_ptr<TNimbDatabase>> ownedDatabases_;
    TNTblPasswordEvent onPassword_;
    TNimbSessionNotifyEvent onStartup_;
};

// Enters the session lock of a session for the lifetime of the object.
class TNimbSessionLock {
public:
    explicit TNimbSessionLock(TNimbSession &session) : session_(session) { session_.LockSession(); }
    ~TNimbSessionLock() { session_.UnlockSession(); }
    TNimbSessionLock(const TNimbSessionLock &) = delete;
    TNimbSessionLock &operator=(const TNimbSessionLock &) = delete;

private:
    TNimbSession &session_;
};

// The process-wide register of sessions (thread-safe). The first session
// added is the default one.
class TNimbSessionList {
public:
    TNimbSessionList(const TNimbSessionList &) = delete;
    TNimbSessionList &operator=(const TNimbSessionList &) = delete;

    // Empty name: the default session; otherwise the first session whose
    // SessionName equals `name` ignoring case, or null.
    TNimbSession *FindSession(const std::string &name);
    // As FindSession; a missing session raises 1072 "Invalid session name '%s'".
    TNimbSession *SessionByName(const std::string &name);
    TNimbSession *DefaultSession() const { return default_; }
    int Count();
    TNimbSession *Sessions(int index);
    // The engine-wide session lock.
    TCriticalSection &SessionLock() { return sessionLock_; }

private:
    friend class TNimbSession;
    friend class TNimbDatabase;
    friend struct TNimbEngineState;
    friend void RegisterSessionClient(TNimbSessionClient *client);
    friend void UnregisterSessionClient(TNimbSessionClient *client);
    TNimbSessionList();
    ~TNimbSessionList();
    void Add(TNimbSession *session);
    void Remove(TNimbSession *session);
    int TakeAutoSessionNumber();
    void ReturnAutoSessionNumber(int number);

    TCriticalSection listLock_;
    TCriticalSection sessionLock_;
    std::vector<TNimbSession *> sessions_;
    // Sessions the list created (the default session) and frees.
    std::vector<std::unique_ptr<TNimbSession>> owned_;
    std::vector<bool> autoNumbers_;
    TNimbSession *default_ = nullptr;
};

// The session list of this process, created with its default session on
// first use.
TNimbSessionList &Sessions();
// Shorthand for Sessions().DefaultSession().
TNimbSession &DefaultSession();

// A database component: where the data lives and how to connect to it.
// Operations that connect or read the storage run under the session lock.
class TNimbDatabase {
public:
    // owner: groups components for AutoSessionName (may be null); the
    // database joins the default session (or the auto-named session of its
    // owner).
    explicit TNimbDatabase(void *owner = nullptr);
    // Closes and leaves the session.
    ~TNimbDatabase();
    TNimbDatabase(const TNimbDatabase &) = delete;
    TNimbDatabase &operator=(const TNimbDatabase &) = delete;

    const std::string &Name() const { return name_; }
    void SetName(const std::string &name) { name_ = name; }
    void *Owner() const { return owner_; }

    // ---- properties
    bool Connected() const { return handle_ != nullptr; }
    void SetConnected(bool value);
    TDatabaseFileMode DatabaseFileMode() const { return databaseFileMode_; }
    void SetDatabaseFileMode(TDatabaseFileMode value) { databaseFileMode_ = value; }
    // Closes the database first; a non-empty name clears Directory.
    const std::string &DatabaseFileName() const { return databaseFileName_; }
    void SetDatabaseFileName(const std::string &value);
    // Raises 1080 while connected, 1082 when another database of the session
    // has the name (a free Temporary one is freed instead).
    const std::string &DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string &value);
    // Whether the container is password protected: the open container's flag,
    // else the file's header; false without a file.
    bool Encrypted();
    bool InMemory() const { return inMemory_; }
    void SetInMemory(bool value);
    const std::string &Password() const { return password_; }
    void SetPassword(const std::string &value) { password_ = value; }
    // True when asked for, or while connected to a location that is
    // read-only (another database's setting, or a file that cannot be
    // written); the forced part ends with the connection.
    bool ReadOnly() const { return readOnly_ || forcedReadOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    const TProgressEvent &OnProgress() const { return onProgress_; }
    void SetOnProgress(TProgressEvent handler) { onProgress_ = std::move(handler); }
    bool HandleShared() const { return handleShared_; }
    void SetHandleShared(bool value) { handleShared_ = value; }
    // Off with no user left closes the database.
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool value);
    // Empty: the default session. Raises 1080 while connected.
    const std::string &SessionName() const { return sessionName_; }
    void SetSessionName(const std::string &value);

    // ---- internal state
    // The folder of a directory store; a non-empty value clears DatabaseFileName.
    const std::string &Directory() const { return directory_; }
    void SetDirectory(const std::string &value);
    // Created by a session on demand (and owned by it).
    bool Temporary() const { return temporary_; }
    void SetTemporary(bool value) { temporary_ = value; }
    int RefCount() const { return refCount_; }
    bool Cancel() const { return cancel_; }
    void SetCancel(bool value) { cancel_ = value; }
    // The connection (null while disconnected).
    TNimbDatabaseManager *Handle() const { return handle_; }
    // The session the database lives in.
    TNimbSession *Session() const { return session_; }

    // ---- operations
    // Connects. Raises 1081 (no name), the "doesn't exist." message for a
    // missing folder, "TNimbDatabase.Open - Invalid password or corrupted
    // database file." for a container that does not open. A missing container
    // file (in an existing folder) is created first. A failure leaves the
    // database disconnected.
    void Open();
    // Closes every dataset of the database and disconnects.
    void Close();
    // Creates the container named by DatabaseFileName (replacing a file of
    // that name); the database must be disconnected.
    void CreateDatabase();
    void CreateDatabase(const std::string &fileName);
    // Compacts / repairs the container file of a disconnected database; the
    // log receives the report (lines end in CR LF). False when cancelled or
    // not successful. Repairing then rebuilds every table with
    // TNimbTable::RepairTable (an encrypted table with the password the
    // password window gives; Cancel there cancels the repair) unless a
    // handler is installed (SetTableRepairHandler): a table that does not
    // come through, or whose repair raises, is reported in the log ("Table
    // "<name>" repaired with errors. Error log:" ...), deleted when
    // deleteCorruptedTables is set, and makes the result false.
    bool CompactDatabase(std::string &log);
    bool RepairDatabase(std::string &log, bool deleteCorruptedTables);
    // Flushes every writable dataset and writes a complete copy of the
    // container to `fileName` (created or overwritten). Raises on failure.
    bool SaveDatabaseToFile(const std::string &fileName);
    // Whether the table's files exist in this database; Connected is as it was.
    bool TableExists(const std::string &tableName);
    bool DatabaseExists();
    // Every dataset of the database stops using it (from last to first).
    void CloseDatasets();
    int DatasetCount() const { return static_cast<int>(datasets_.size()); }
    TNimbDatabaseUser *Datasets(int index) const { return datasets_.at(static_cast<size_t>(index)); }
    // The dataset list (the usage flags of a dataset join and leave it).
    void AddDatasetUse(TNimbDatabaseUser *dataset);
    void RemoveDatasetUse(TNimbDatabaseUser *dataset);
    // Raises OnProgress with the Cancel flag.
    void DoProgress(TqzProgressProcess process, double percent);

private:
    friend class TNimbSession;
    friend class TNimbDatabaseManager;
    friend struct TNimbEngineState;
    void Connect();
    void Disconnect();
    bool RepairTables(std::string &log, bool deleteCorruptedTables);
    // Rebuilds the container in place (compaction and repair), reporting its
    // progress as `process` with the percentage times `share`.
    bool RepairContainer(std::string &log, TqzProgressProcess process, double share);
    void CheckInactive();
    void CheckDatabaseName();
    void SetSession(TNimbSession *session);
    void MoveToSession(TNimbSession *session);
    std::string ContainerPath() const;

    std::string name_;
    void *owner_;
    TDatabaseFileMode databaseFileMode_ = dfmNormal;
    std::string databaseFileName_;
    std::string databaseName_;
    bool inMemory_ = false;
    std::string password_;
    bool readOnly_ = false;
    bool forcedReadOnly_ = false;
    TProgressEvent onProgress_;
    bool handleShared_ = false;
    bool keepConnection_ = true;
    std::string sessionName_;
    std::string directory_;
    bool temporary_ = false;
    int refCount_ = 0;
    bool cancel_ = false;
    bool destroying_ = false;
    bool borrowedHandle_ = false;
    std::vector<TNimbDatabaseUser *> datasets_;
    TNimbDatabaseManager *handle_ = nullptr;
    TNimbSession *session_ = nullptr;
};

// The shared connection of one storage location (internal to the engine;
// the register creates it when a database connects and frees it when the
// last database and dataset have left). Attaching and detaching run under
// the database-manager register lock; the rest under the session lock of
// the caller.
class TNimbDatabaseManager {
public:
    // Takes the location from `database` (not registered: the register
    // creates managers).
    explicit TNimbDatabaseManager(TNimbDatabase &database);
    // Leaves the register, frees the location's idle data managers and, for
    // a container on disk, releases its file system.
    ~TNimbDatabaseManager();
    TNimbDatabaseManager(const TNimbDatabaseManager &) = delete;
    TNimbDatabaseManager &operator=(const TNimbDatabaseManager &) = delete;

    // The canonical path of the container or folder, or "MEMORY".
    const std::string &LocationKey() const { return key_; }
    bool SingleFile() const { return singleFile_; }
    // 1 folder, 2 container, 3 memory.
    int StoreMode() const { return storeMode_; }
    TDatabaseFileMode FileMode() const { return fileMode_; }
    bool ReadOnly() const { return readOnly_; }
    bool InMemory() const { return inMemory_; }
    TNimbSessionManager *SessionHandle() const { return sessionHandle_; }

    // Attaches a database. The first one decides ReadOnly, InMemory and the
    // file mode and, for a container on disk, opens the container; a
    // container that does not open (wrong password, damage) leaves the file
    // system missing, which Open and the maintenance operations report. A
    // read-only manager makes the database read-only while it is connected,
    // and a read-only first database the manager. A later database
    // with another InMemory value raises "TNimbDatabaseManager.ConnectDatabase
    // - database is already open with other in-memory mode value.".
    void ConnectDatabase(TNimbDatabase *database);
    // Detaches a database (its datasets on this manager stop using it); the
    // manager frees itself when nothing is attached any more. `this` may be
    // gone afterwards.
    void DisconnectDatabase(TNimbDatabase *database);
    // Attaches a dataset (it becomes read-only with the manager). The store
    // of the location never changes with a dataset: a dataset that keeps its
    // table in memory asks for store mode 3 per table (qzGetDataManager), so
    // the other tables of a folder stay on disk. RemoveDataset detaches it
    // (the caller is closing) and frees the manager when nothing uses it any
    // more.
    void AddDataset(TNimbDatabaseUser *dataset);
    void RemoveDataset(TNimbDatabaseUser *dataset);
    int DatabaseCount() const { return static_cast<int>(databases_.size()); }
    TNimbDatabase *Databases(int index) const { return databases_.at(static_cast<size_t>(index)); }
    int DatasetCount() const { return static_cast<int>(datasets_.size()); }
    TNimbDatabaseUser *Datasets(int index) const { return datasets_.at(static_cast<size_t>(index)); }

    // Creates the container of a single-file location (other stores: nothing).
    // Raises "... Some datasets are connected.", the missing-folder message,
    // or "... Cannot create database file ..." on failure.
    void CreateDatabase();
    // The plain file system of this location for store mode `storeMode`
    // (0: the manager's own; 3 of an in-memory container: the container; 4:
    // temporary files in the system's temporary folder). Null when the
    // container cannot be opened (wrong password, damaged header).
    TAbstractPlainFileSystem *GetFileSystem(int storeMode);
    // The container's plain file system (single-file stores), or null.
    TNSFSPlainFileSystem *ContainerFileSystem();
    // The names of all tables (".dat" files) of the manager's own store.
    void GetTableNames(std::vector<std::string> &names);
    bool DatabaseExists();
    // The container's own encrypted flag (false for other stores).
    bool Encrypted();
    // The Password of the first attached non-temporary database whose
    // DatabaseName or DatabaseFileName equals the key (ignoring case); else
    // empty.
    std::string Password() const;

    // File operations on a named file of the location in store mode
    // `storeMode` (as GetFileSystem). A missing file system raises
    // "TNimbDatabaseManager.<operation> - cannot open the storage of <key>".
    TAbstractFile *OpenFile(const std::string &fileName, int storeMode, bool create, bool readOnly, bool exclusive);
    void CloseFile(TAbstractFile *file);
    bool DeleteFile(const std::string &fileName, int storeMode);
    bool RenameFile(const std::string &oldName, const std::string &newName, int storeMode);
    bool FileExists(const std::string &fileName, int storeMode);
    // Copies the whole file from one store mode to another (replacing the
    // target). Raises when the source does not exist or a file cannot be
    // opened.
    void CopyFile(const std::string &fileName, int fromStoreMode, int toStoreMode);

private:
    friend TNimbDatabaseManager *CreateDatabaseManager(TNimbDatabase &database);
    friend void FreeDatabaseManager(TNimbDatabaseManager *manager);
    void Attach(TNimbDatabase *database);
    void Detach(TNimbDatabase *database);
    void FreeIfUnused();
    int ResolveStoreMode(int storeMode) const;

    std::string key_;
    bool singleFile_ = false;
    int storeMode_ = smDisk;
    TDatabaseFileMode fileMode_ = dfmNormal;
    bool readOnly_ = false;
    bool inMemory_ = false;
    TNimbSessionManager *sessionHandle_ = nullptr;
    std::vector<TNimbDatabase *> databases_;
    std::vector<TNimbDatabaseUser *> datasets_;
    bool registered_ = false;
};

// Repairs one table of a connected database in place of RepairTable: true
// when the table came through whole; tableLog receives its report; setting
// cancel ends the repair of the database.
using TNimbTableRepairHandler =
    std::function<bool(TNimbDatabase &database, const std::string &tableName, std::string &tableLog, bool &cancel)>;
void SetTableRepairHandler(TNimbTableRepairHandler handler);

// The number of database managers alive (all locations).
int DatabaseManagerCount();

// The one storage manager of table `tableName` at the location of
// `databaseManager` in store mode `storeMode` (0 the database's own, 3 in
// memory, 4 temporary: the dataset's InMemory and temporary settings, the
// same rule as TNimbDataManager::DetectFileStoreMode), created over
// databaseManager->GetFileSystem(storeMode) on first use. Table names
// compare ignoring case, location keys exactly. An existing manager with
// connected datasets is returned even for another store mode, so that its
// ConnectDataset refuses the mix. Raises "qzGetDataManager - nil pointer to
// DatabaseManager." and, when the store cannot be had, "qzGetDataManager -
// cannot open the storage of table <name>.".
TNimbDataManager *qzGetDataManager(const std::string &tableName, TNimbDatabaseManager *databaseManager,
                                   int storeMode = smDatabase);
// Frees the storage manager (closing its table) when no dataset is connected
// to it; otherwise nothing. Datasets call it after disconnecting.
void qzReleaseDataManager(TNimbDataManager *dataManager);
// The number of storage managers registered.
int DataManagerCount();

// Before a storage manager of a table is used: a rebuild of the table that a
// crash cut short is finished or undone (see RecoverTableMaintenance in
// NimbTableDataset.h). Never raises; tables this process is rebuilding are
// left alone.
void RecoverTableBeforeUse(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode);

// The canonical form of a path used as a location key: absolute, "." and
// ".." resolved, symbolic links of the existing part followed.
std::string CanonicalLocation(const std::string &path);

} // namespace smulo
