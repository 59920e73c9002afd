// TNimbDatabaseManager (the shared connection of a location), its register,
// and the register of storage managers behind qzGetDataManager.
#include "engine/dataset/NimbTableDatabaseInternal.h"
#include "platform/core/Exception.h"
#include "platform/data/DataText.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace smulo {

namespace fs = std::filesystem;

namespace {

// Linear search by equality; every register here holds pointers, so this checks whether that exact
// object is listed.
template <typename T> bool Contains(const std::vector<T> &list, const T &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Temporary tables live in a folder of this process under the system's
// temporary folder, so that two processes never share a temporary file. The
// folder goes when the process ends.
struct TTemporaryFolder {
    std::string Path;
    // The id of the process that made the folder. A child created by fork inherits this static
    // object, and the check below keeps the child from removing its parent's folder at exit.
    pid_t Owner = 0;
    ~TTemporaryFolder()
    {
        std::error_code ec;
        // Removal errors go into `ec` and are ignored, so a destructor run at process end never
        // throws.
        if (!Path.empty() && Owner == ::getpid())
            fs::remove_all(Path, ec);
    }
};

std::string TemporaryFolder()
{
    // Built once, on the first call; later calls return the same path. If the system temporary
    // folder cannot be found it falls back to /tmp. For process 4242 this gives
    // "<temp>/smulo-4242". A mkdir failure, such as when the folder already exists, is ignored.
    static TTemporaryFolder folder = [] {
        std::error_code ec;
        fs::path path = fs::temp_directory_path(ec);
        if (ec || path.empty())
            path = "/tmp";
        path /= "smulo-" + std::to_string(::getpid());
        ::mkdir(path.c_str(), 0700);
        return TTemporaryFolder{path.string(), ::getpid()};
    }();
    return folder.Path;
}

std::string WithoutTrailingSlash(std::string text)
{
    // Keeps a lone "/": "/data//" becomes "/data", and "/" stays "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The file-system register finds names ignoring letter case; on Linux two
// paths that differ only in case are two places. A registered file system
// of `name` whose own name differs from it (other than in a trailing "/")
// belongs to another place and must not be used or released for this one.
bool RegisteredUnderOtherCase(const std::string &name, int storeMode)
{
    // Disk and temporary places are looked up with exactly one trailing slash ("/data" and
    // "/data/" both query "/data/"); other modes use the name as given. The answer is true only
    // when a file system is found and its slash-stripped name differs, as with a registered
    // "/Data/" when "/data" is asked.
    TAbstractPlainFileSystem *found = PFSManager().FindPFS(
        storeMode == smDisk || storeMode == smTemporary ? WithoutTrailingSlash(name) + "/" : name, storeMode);
    return found != nullptr && WithoutTrailingSlash(found->Name()) != WithoutTrailingSlash(name);
}

void RefuseOtherCase(const std::string &name, int storeMode)
{
    // Throws rather than returning, so a caller never gets a file system that belongs to a place
    // differing only in letter case.
    if (RegisteredUnderOtherCase(name, storeMode))
        throw Exception("TNimbDatabaseManager.GetFileSystem - \"" + name +
                        "\" cannot be used while a place whose name differs only in letter case is open.");
}

std::string ParentFolder(const std::string &path)
{
    // A bare file name has no parent, so "db.nsf" yields "." and "/x/db.nsf" yields "/x".
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

} // namespace

// An empty path stands for the current folder. The path is made absolute, then symlinks and "." or
// ".." parts are resolved as far as the path exists. If that fails, plain lexical normalisation is
// used instead. Trailing slashes are stripped so that "/data/" and "/data" give one key.
std::string CanonicalLocation(const std::string &path)
{
    std::error_code ec;
    fs::path p = path.empty() ? fs::current_path(ec) : fs::path(path);
    fs::path absolute = fs::absolute(p, ec);
    if (ec)
        absolute = p;
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec)
        canonical = absolute.lexically_normal();
    std::string text = canonical.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool DirectoryExists(const std::string &path)
{
    struct stat st {};
    // stat follows symlinks, so a link to a folder counts as a folder. An empty path is always
    // false.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RegularFileExists(const std::string &path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string LocationKeyOf(const TNimbDatabase &database)
{
    // The order of checks decides the key. A directory always wins. Next, the name MEMORY without
    // a file gives "MEMORY". Then a file gives its canonical path. Anything else maps to the
    // current folder, so "MEMORY" with a file name is keyed by that file.
    if (!database.Directory().empty())
        return CanonicalLocation(database.Directory());
    if (IsMemoryName(database.DatabaseName()) && database.DatabaseFileName().empty())
        return "MEMORY";
    if (!database.DatabaseFileName().empty())
        return CanonicalLocation(database.DatabaseFileName());
    // A plain name without a file: the current folder.
    return CanonicalLocation("");
}

// ---- the database-manager register -------------------------------------------------

TNimbDatabaseManager *FindDatabaseManager(TNimbDatabase &database)
{
    // Returns null once the engine is gone, so callers cannot tell "ended" from "not found".
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        return nullptr;
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    const std::string key = LocationKeyOf(database);
    // The newest manager is searched first. A manager matches when its key equals the location, or
    // when one of its attached databases has a name that equals the key in any letter case.
    for (auto it = engine->databaseManagers.rbegin(); it != engine->databaseManagers.rend(); ++it) {
        TNimbDatabaseManager *manager = it->get();
        if (manager->LocationKey() == key)
            return manager;
        for (int i = 0; i < manager->DatabaseCount(); ++i)
            if (SameText(manager->Databases(i)->DatabaseName(), key))
                return manager;
    }
    return nullptr;
}

TNimbDatabaseManager *CreateDatabaseManager(TNimbDatabase &database)
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        throw Exception("TNimbDatabaseManager - the engine has ended.");
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    // Appends without looking for an existing manager of the same key. The register owns the
    // object, and the returned pointer stays valid until FreeDatabaseManager.
    engine->databaseManagers.push_back(std::make_unique<TNimbDatabaseManager>(database));
    TNimbDatabaseManager *manager = engine->databaseManagers.back().get();
    // Marks the manager as owned by the register, which lets FreeIfUnused release it.
    manager->registered_ = true;
    return manager;
}

void FreeDatabaseManager(TNimbDatabaseManager *manager)
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        return;
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    auto &list = engine->databaseManagers;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto &p) { return p.get() == manager; });
    if (it == list.end())
        return;
    // The object is destroyed when `doomed` leaves scope, while the register lock is still held.
    // Its destructor then takes the data-manager lock, so that lock is always taken after this
    // one. A pointer not in the register is ignored.
    std::unique_ptr<TNimbDatabaseManager> doomed = std::move(*it);
    list.erase(it);
    doomed->registered_ = false;
}

int DatabaseManagerCount()
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        return 0;
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    return static_cast<int>(engine->databaseManagers.size());
}

// ---- TNimbDatabaseManager -------------------------------------------------------------

TNimbDatabaseManager::TNimbDatabaseManager(TNimbDatabase &database)
{
    // A file name without a directory makes a single-file container, even when the name is MEMORY.
    // A directory, or any name other than MEMORY, makes a folder on disk. Only MEMORY with neither
    // a file nor a directory gives a memory store.
    if (!database.DatabaseFileName().empty() && database.Directory().empty()) {
        key_ = CanonicalLocation(database.DatabaseFileName());
        singleFile_ = true;
        storeMode_ = smContainer;
        fileMode_ = database.DatabaseFileMode();
    } else if (!IsMemoryName(database.DatabaseName()) || !database.Directory().empty()) {
        key_ = LocationKeyOf(database);
        storeMode_ = smDisk;
    } else {
        key_ = "MEMORY";
        storeMode_ = smMemory;
        fileMode_ = database.DatabaseFileMode();
    }
    readOnly_ = database.ReadOnly();
    inMemory_ = database.InMemory() || storeMode_ == smMemory;
    TNimbSession *session = database.Session();
    // Attaching a database activates its session if it is inactive, and keeps the session's
    // handle.
    if (session != nullptr) {
        if (!session->Active())
            session->SetActive(true);
        sessionHandle_ = session->Handle();
    }
}

TNimbDatabaseManager::~TNimbDatabaseManager()
{
    // Storage managers are freed first so their tables are flushed before the container handle
    // goes. The handle is left alone if it belongs to a case variant of the key.
    FreeDataManagersOf(this);
    if (singleFile_ && !inMemory_ && !RegisteredUnderOtherCase(key_, smContainer))
        PFSManager().ReleasePFSHandle(key_);
}

void TNimbDatabaseManager::Attach(TNimbDatabase *database)
{
    // Adding the same database twice has no effect.
    if (!Contains(databases_, database))
        databases_.push_back(database);
}

void TNimbDatabaseManager::Detach(TNimbDatabase *database)
{
    databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}

void TNimbDatabaseManager::FreeIfUnused()
{
    // After the call that frees this object, no member may be touched. Callers hold
    // databaseManagerLock, and FreeDatabaseManager takes it again. This only works if
    // TCriticalSection can be re-entered by the thread that holds it.
    if (databases_.empty() && datasets_.empty() && registered_)
        FreeDatabaseManager(this); // `this` is gone now
}

void TNimbDatabaseManager::ConnectDatabase(TNimbDatabase *database)
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        return;
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    // The first database sets the manager's read-only, in-memory and file modes. Later databases
    // must fit them.
    if (databases_.empty()) {
        readOnly_ = database->ReadOnly();
        inMemory_ = database->InMemory() || storeMode_ == smMemory;
        fileMode_ = database->DatabaseFileMode();
        Attach(database);
        // The container opens now; when it cannot (a wrong password, a damaged
        // header) the database's Open reports it.
        if (singleFile_ && !inMemory_) {
            try {
                GetFileSystem(smContainer);
            } catch (...) {
                // Detaching on failure leaves the manager with no databases, as it was, before the
                // error goes on to the caller.
                Detach(database);
                throw;
            }
        }
        if (readOnly_)
            database->forcedReadOnly_ = true;
    } else if (!Contains(databases_, database)) {
        // The in-memory flag must match unless the store is a memory store, since in that case the
        // flag is always true. A database that is already attached falls through to no action.
        if (database->InMemory() != inMemory_ && storeMode_ != smMemory)
            throw Exception(
                "TNimbDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
        if (readOnly_)
            database->forcedReadOnly_ = true;
        Attach(database);
    }
}

void TNimbDatabaseManager::DisconnectDatabase(TNimbDatabase *database)
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        return;
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    if (!Contains(databases_, database))
        return;
    // The loop runs over a copy because ReleaseDatabaseUse may remove users from datasets_, so
    // each user is checked again before use. Only users of this database are released, and their
    // errors are swallowed.
    std::vector<TNimbDatabaseUser *> users = datasets_;
    for (TNimbDatabaseUser *user : users) {
        if (!Contains(datasets_, user) || user->UsedDatabase() != database)
            continue;
        try {
            user->ReleaseDatabaseUse();
        } catch (...) {
        }
        datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), user), datasets_.end());
    }
    // The database is detached only after its users are gone. While it is still listed, a
    // RemoveDataset call made during the loop cannot free the manager.
    Detach(database);
    FreeIfUnused();
}

void TNimbDatabaseManager::AddDataset(TNimbDatabaseUser *dataset)
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr || dataset == nullptr)
        return;
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    // Datasets opened through a read-only manager are put in read-only use. A null dataset is
    // ignored.
    if (readOnly_)
        dataset->SetReadOnlyUse(true);
    if (!Contains(datasets_, dataset))
        datasets_.push_back(dataset);
}

void TNimbDatabaseManager::RemoveDataset(TNimbDatabaseUser *dataset)
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        return;
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    if (!Contains(datasets_, dataset))
        return;
    datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), dataset), datasets_.end());
    // Removing the last dataset of a manager with no databases frees it.
    FreeIfUnused();
}

void TNimbDatabaseManager::CreateDatabase()
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        return;
    TCriticalSectionGuard guard(engine->databaseManagerLock);
    if (!datasets_.empty())
        throw Exception("TNimbDatabaseManager.CreateDatabase - Some datasets are connected.");
    // Only single-file containers have anything to create; folder and memory stores return
    // quietly.
    if (!singleFile_)
        return;
    const std::string folder = ParentFolder(key_);
    if (!DirectoryExists(folder))
        throw Exception("TNimbDatabaseManager.CreateDatabase - Cannot create database file \"" + key_ +
                        "\" as the directory \"" + folder + "\" does not exist");
    RefuseOtherCase(key_, smContainer);
    // Open tables and the container handle are closed before the file is recreated. The password
    // comes from the attached databases.
    FreeDataManagersOf(this);
    PFSManager().ReleasePFSHandle(key_);
    if (!PFSManager().CreateContainer(key_, Password(), fileMode_, inMemory_))
        throw Exception("TNimbDatabaseManager.CreateDatabase - Cannot create database file \"" + key_ + "\"");
}

int TNimbDatabaseManager::ResolveStoreMode(int storeMode) const
{
    // smDatabase means "the manager's own store". For an in-memory single file, smMemory also maps
    // to its container. For example, smMemory on such a manager yields smContainer. Other modes
    // pass through unchanged.
    if (storeMode == smDatabase)
        return storeMode_;
    if (storeMode == smMemory && singleFile_ && inMemory_)
        return storeMode_;
    return storeMode;
}

TAbstractPlainFileSystem *TNimbDatabaseManager::GetFileSystem(int storeMode)
{
    const int mode = ResolveStoreMode(storeMode);
    bool readOnly = readOnly_;
    // The temporary folder is private to this process, so it skips the case check.
    if (mode != smTemporary)
        RefuseOtherCase(key_, mode);
    switch (mode) {
    case smContainer: {
        if (!singleFile_)
            return nullptr;
        TAbstractPlainFileSystem *pfs =
            PFSManager().GetPFSHandle(key_, Password(), fileMode_, inMemory_, readOnly, smContainer);
        if (pfs != nullptr && readOnly)
            readOnly_ = true;
        return pfs;
    }
    case smDisk:
        return PFSManager().GetPFSHandle(key_, "", fileMode_, false, readOnly, smDisk);
    case smMemory:
        return PFSManager().GetPFSHandle(key_, "", fileMode_, true, readOnly, smMemory);
    case smTemporary:
        // Every manager shares the one per-process temporary folder.
        return PFSManager().GetPFSHandle(TemporaryFolder(), "", fileMode_, false, readOnly, smTemporary);
    default:
        // The message reports the requested mode, not the resolved one.
        throw Exception("TNimbDatabaseManager.GetFileSystem - unknown store mode " + std::to_string(storeMode) + ".");
    }
}

TNSFSPlainFileSystem *TNimbDatabaseManager::ContainerFileSystem()
{
    if (!singleFile_)
        return nullptr;
    // Only looks the container up; it never opens one. The result is null when the container is
    // not open or is not an NSFS file system.
    return dynamic_cast<TNSFSPlainFileSystem *>(PFSManager().FindPFS(key_, smContainer));
}

void TNimbDatabaseManager::GetTableNames(std::vector<std::string> &names)
{
    // The list is cleared first, so it is empty if this throws. Only names ending in ".dat" are
    // listed.
    names.clear();
    TAbstractPlainFileSystem *pfs = GetFileSystem(smDatabase);
    if (pfs == nullptr)
        throw Exception("TNimbDatabaseManager.GetTableNames - cannot open the storage of " + key_);
    pfs->GetFileList(".dat", names);
}

bool TNimbDatabaseManager::DatabaseExists()
{
    switch (storeMode_) {
    case smContainer:
        // An in-memory container exists only while its open file system is still held in memory. A
        // file container must be a regular file, and a disk store must be a folder. Memory stores
        // always exist.
        if (inMemory_) {
            TNSFSPlainFileSystem *pfs = ContainerFileSystem();
            return pfs != nullptr && pfs->InMemory();
        }
        return RegularFileExists(key_);
    case smDisk:
        return DirectoryExists(key_);
    default:
        return true;
    }
}

bool TNimbDatabaseManager::Encrypted()
{
    TNSFSPlainFileSystem *pfs = ContainerFileSystem();
    // Reports false when the container is not open.
    return pfs != nullptr && pfs->FileSystem().IsEncrypted();
}

std::string TNimbDatabaseManager::Password() const
{
    // Temporary databases are skipped. The first attached database whose name or file matches the
    // key, in any letter case or after canonicalisation, gives the password. For example, file
    // "db.nsf" opened in /x matches key "/x/db.nsf". The result is empty when none match.
    for (const TNimbDatabase *database : databases_) {
        if (database->Temporary())
            continue;
        if (SameText(database->DatabaseName(), key_) ||
            (!database->DatabaseFileName().empty() &&
             (SameText(database->DatabaseFileName(), key_) || CanonicalLocation(database->DatabaseFileName()) == key_)))
            return database->Password();
    }
    return {};
}

// ---- file operations ---------------------------------------------------------------

namespace {

TAbstractPlainFileSystem *NeedFileSystem(TNimbDatabaseManager &manager, int storeMode, const char *operation)
{
    // Turns a null file system into an error that names the operation and the location.
    TAbstractPlainFileSystem *pfs = manager.GetFileSystem(storeMode);
    if (pfs == nullptr)
        throw Exception(std::string("TNimbDatabaseManager.") + operation + " - cannot open the storage of " +
                        manager.LocationKey());
    return pfs;
}

} // namespace

TAbstractFile *TNimbDatabaseManager::OpenFile(const std::string &fileName, int storeMode, bool create, bool readOnly,
                                              bool exclusive)
{
    return NeedFileSystem(*this, storeMode, "OpenFile")->OpenFile(fileName, create, readOnly, exclusive);
}

void TNimbDatabaseManager::CloseFile(TAbstractFile *file)
{
    // A file is closed through the file system that owns it; a file with no owner is left alone.
    if (file != nullptr && file->Owner() != nullptr)
        file->Owner()->CloseFile(file);
}

bool TNimbDatabaseManager::DeleteFile(const std::string &fileName, int storeMode)
{
    return NeedFileSystem(*this, storeMode, "DeleteFile")->DeleteFile(fileName);
}

bool TNimbDatabaseManager::RenameFile(const std::string &oldName, const std::string &newName, int storeMode)
{
    return NeedFileSystem(*this, storeMode, "RenameFile")->RenameFile(oldName, newName);
}

bool TNimbDatabaseManager::FileExists(const std::string &fileName, int storeMode)
{
    return NeedFileSystem(*this, storeMode, "FileExists")->FileExists(fileName);
}

void TNimbDatabaseManager::CopyFile(const std::string &fileName, int fromStoreMode, int toStoreMode)
{
    TAbstractPlainFileSystem *from = NeedFileSystem(*this, fromStoreMode, "CopyFile");
    TAbstractPlainFileSystem *to = NeedFileSystem(*this, toStoreMode, "CopyFile");
    // Both modes may resolve to the same file system, as smDatabase and smDisk do on a disk
    // manager. Copying would then read and write the same file, so nothing is done.
    if (from == to)
        return;
    if (!from->FileExists(fileName))
        throw Exception("TNimbDatabaseManager.CopyFile - file \"" + fileName + "\" does not exist.");
    // A memory file stays listed while the table uses it: read it in place
    // and leave its position and flags as they were.
    TAbstractFile *source = from->StoreMode() == smMemory ? from->FindOpenFile(fileName) : nullptr;
    const bool borrowed = source != nullptr;
    int32_t position = 0;
    if (borrowed)
        position = source->GetPosition();
    else
        source = from->OpenFile(fileName, false, true, false);
    TAbstractFile *target = nullptr;
    try {
        target = to->OpenFile(fileName, true, false, false);
        target->CopyFrom(*source, 0);
        target->Flush();
    } catch (...) {
        // Cleanup on failure mirrors the success path. The target is closed, and a borrowed source
        // gets its position back and stays open.
        if (target != nullptr)
            to->CloseFile(target);
        if (borrowed)
            source->SetPosition(position);
        else
            from->CloseFile(source);
        throw;
    }
    to->CloseFile(target);
    if (borrowed)
        source->SetPosition(position);
    else
        from->CloseFile(source);
}

// ---- the data-manager register --------------------------------------------------------

void FreeDataManagersOf(TNimbDatabaseManager *databaseManager)
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        return;
    // Managers are moved out under the lock and destroyed after it is released. Flushing their
    // tables therefore never holds the data-manager lock.
    std::vector<std::unique_ptr<TNimbDataManager>> doomed;
    {
        TCriticalSectionGuard guard(engine->dataManagerLock);
        auto &list = engine->dataManagers;
        for (auto it = list.begin(); it != list.end();) {
            if (it->DatabaseManager == databaseManager) {
                doomed.push_back(std::move(it->Manager));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closing flushes the tables; a failure has already been reported by the
    // storage manager's message hook.
    for (auto &manager : doomed) {
        try {
            manager.reset();
        } catch (...) {
        }
    }
}

TNimbDataManager *qzGetDataManager(const std::string &tableName, TNimbDatabaseManager *databaseManager, int storeMode)
{
    if (databaseManager == nullptr)
        throw Exception("qzGetDataManager - nil pointer to DatabaseManager.");
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        throw Exception("qzGetDataManager - the engine has ended.");
    // Recovery runs before the register lock is taken.
    RecoverTableBeforeUse(databaseManager, tableName, storeMode);
    TCriticalSectionGuard guard(engine->dataManagerLock);
    TAbstractPlainFileSystem *pfs = databaseManager->GetFileSystem(storeMode);
    TNimbDataManager *busy = nullptr;
    auto &list = engine->dataManagers;
    // Entries are searched newest first, by location key and by table name in any letter case. An
    // entry with the same file system and database manager is returned as it stands.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->LocationKey != databaseManager->LocationKey() || !SameText(it->Manager->TableName(), tableName))
            continue;
        if (it->FileSystem == pfs && it->DatabaseManager == databaseManager)
            return it->Manager.get();
        // Otherwise the newest entry that still has datasets is shared. If managers A and B both
        // use "/data" and A's "orders" entry has two datasets, B gets A's manager, not a second
        // one on the same table.
        if (busy == nullptr && it->Manager->DatasetCount() > 0)
            busy = it->Manager.get();
    }
    if (busy != nullptr)
        return busy;
    // A null file system is an error only when nothing can be reused.
    if (pfs == nullptr)
        throw Exception("qzGetDataManager - cannot open the storage of table \"" + tableName + "\".");
    TNimbDataManagerEntry entry;
    entry.Manager = std::make_unique<TNimbDataManager>(pfs, tableName);
    entry.DatabaseManager = databaseManager;
    entry.LocationKey = databaseManager->LocationKey();
    entry.FileSystem = pfs;
    list.push_back(std::move(entry));
    return list.back().Manager.get();
}

void qzReleaseDataManager(TNimbDataManager *dataManager)
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr || dataManager == nullptr)
        return;
    std::unique_ptr<TNimbDataManager> doomed;
    {
        TCriticalSectionGuard guard(engine->dataManagerLock);
        auto &list = engine->dataManagers;
        auto it = std::find_if(list.begin(), list.end(), [&](const auto &e) { return e.Manager.get() == dataManager; });
        // A manager still used by datasets, or one not in the register, is kept. The rest are
        // destroyed outside the lock, as in FreeDataManagersOf.
        if (it == list.end() || it->Manager->DatasetCount() > 0)
            return;
        doomed = std::move(it->Manager);
        list.erase(it);
    }
    doomed.reset();
}

int DataManagerCount()
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        return 0;
    TCriticalSectionGuard guard(engine->dataManagerLock);
    return static_cast<int>(engine->dataManagers.size());
}

} // namespace smulo
