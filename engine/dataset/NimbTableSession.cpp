// Sessions, the session list and the engine's process-wide state.
#include "engine/dataset/NTblExcept.h"
#include "engine/dataset/NimbTableDatabaseInternal.h"
#include "engine/sql/NTblStrFunc.h"
#include "platform/data/DataText.h"

#include <algorithm>
#include <atomic>

namespace smulo {

namespace {

// Set only at the very end of the engine state's destructor. From then on EngineState returns
// null, so code that runs later during program exit never reaches the destroyed static object.
std::atomic<bool> gEngineEnded{false};

// Removes every element equal to value with erase-remove; does nothing when the value is absent.
template <typename T> void EraseValue(std::vector<T> &list, const T &value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

} // namespace

// ---- engine state ----------------------------------------------------------

TNimbEngineState *EngineState()
{
    // Once teardown has finished, callers get nullptr and must check for it instead of touching
    // the destroyed static.
    if (gEngineEnded.load())
        return nullptr;
    // Function-local static: it is built on the first call and destroyed at exit, in reverse order
    // of construction relative to other statics.
    static TNimbEngineState state;
    return &state;
}

TNimbEngineState::TNimbEngineState()
{
    // What the engine's teardown uses must outlive it: the file-system
    // register and the string order that compares names.
    PFSManager();
    // The result is discarded. The call only makes sure the statics behind these two functions
    // finish construction before this object does, so the language destroys them after it.
    CompareText("a", "b");
    // The tag constructor adds the session to the list, which makes it default_ because the list
    // is still empty; owned_ holds it so the list frees it.
    std::unique_ptr<TNimbSession> session(new TNimbSession(TNimbSession::TDefaultTag{}, sessions));
    sessions.owned_.push_back(std::move(session));
}

TNimbEngineState::~TNimbEngineState()
{
    // Stop every session (closing its databases), then free what is left.
    std::vector<TNimbSession *> all = sessions.sessions_;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        // Errors are swallowed so that one failing session does not keep the others from stopping.
        try {
            (*it)->StopSession();
        } catch (...) {
        }
    }
    // Managers are emptied from the last to the first.
    while (!dataManagers.empty())
        dataManagers.pop_back();
    while (!databaseManagers.empty())
        databaseManagers.pop_back();
    // Surviving databases lose their handle and session pointers, so any later use of them finds
    // null instead of freed objects.
    for (TNimbDatabase *database : databases) {
        database->handle_ = nullptr;
        database->session_ = nullptr;
    }
    // Emptying each session's database list means a session destroyed afterwards, which takes the
    // destructor's else branch, walks no database pointers.
    for (TNimbSession *session : all)
        session->databases_.clear();
    // Set last: a session destructor that runs after this point sees a null EngineState and only
    // unlinks its pointers.
    gEngineEnded.store(true);
}

bool IsMemoryName(const std::string &name)
{
    // Compared with SameText; OpenDatabase uses this test to mark a new database as in-memory.
    return SameText(name, "MEMORY");
}

bool HasPathMarker(const std::string &name)
{
    // True for any name containing '/', ':' or '\'. For example "C:\data" gives true and "Main"
    // gives false.
    return name.find_first_of("/:\\") != std::string::npos;
}

// ---- session clients -----------------------------------------------------------

void RegisterSessionClient(TNimbSessionClient *client)
{
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr || client == nullptr)
        return;
    TCriticalSectionGuard guard(engine->sessions.listLock_);
    // A client is listed only once, even when it registers repeatedly.
    if (std::find(engine->clients.begin(), engine->clients.end(), client) == engine->clients.end())
        engine->clients.push_back(client);
    // A client whose owner already has an auto-named session takes that session's generated name
    // straight away.
    void *owner = client->SessionClientOwner();
    if (owner == nullptr)
        return;
    for (TNimbSession *session : engine->sessions.sessions_)
        if (session->Owner() == owner && session->AutoSessionName())
            client->SetSessionClientName(session->SessionName());
}

void UnregisterSessionClient(TNimbSessionClient *client)
{
    TNimbEngineState *engine = EngineState();
    // After teardown this does nothing; a null or unknown client is simply not found by
    // EraseValue.
    if (engine == nullptr)
        return;
    TCriticalSectionGuard guard(engine->sessions.listLock_);
    EraseValue(engine->clients, client);
}

TNimbSessionManager *CurrentSessionHandle()
{
    TNimbEngineState *engine = EngineState();
    // Set by StartSession, MakeCurrent and StopSession. It is null after teardown or when no
    // session has left a handle current.
    return engine ? engine->currentHandle : nullptr;
}

// ---- TNimbSessionList ------------------------------------------------------------

TNimbSessionList::TNimbSessionList() = default;

TNimbSessionList::~TNimbSessionList()
{
    // Detaching first matters: owned_.clear below destroys the default session, and a null list_
    // sends its destructor down the branch that never calls back into this half-destroyed list.
    for (TNimbSession *session : sessions_)
        session->list_ = nullptr;
    sessions_.clear();
    default_ = nullptr;
    owned_.clear();
}

void TNimbSessionList::Add(TNimbSession *session)
{
    TCriticalSectionGuard guard(listLock_);
    // Only the first session added becomes the default. After Remove clears default_, Add never
    // sets it again, because the list is then no longer empty.
    if (sessions_.empty())
        default_ = session;
    sessions_.push_back(session);
}

void TNimbSessionList::Remove(TNimbSession *session)
{
    TCriticalSectionGuard guard(listLock_);
    EraseValue(sessions_, session);
    if (default_ == session)
        default_ = nullptr;
}

TNimbSession *TNimbSessionList::FindSession(const std::string &name)
{
    TCriticalSectionGuard guard(listLock_);
    // An empty name means the default session, which may be null; other names match with SameText.
    if (name.empty())
        return default_;
    for (TNimbSession *session : sessions_)
        if (SameText(session->SessionName(), name))
            return session;
    return nullptr;
}

TNimbSession *TNimbSessionList::SessionByName(const std::string &name)
{
    TNimbSession *session = FindSession(name);
    // Throws 1072 with the name. An empty name also throws when there is no default session.
    if (session == nullptr)
        throw NTblException(1072, {}, {name});
    return session;
}

int TNimbSessionList::Count()
{
    TCriticalSectionGuard guard(listLock_);
    return static_cast<int>(sessions_.size());
}

TNimbSession *TNimbSessionList::Sessions(int index)
{
    TCriticalSectionGuard guard(listLock_);
    // at() throws std::out_of_range for a bad index; a negative index turns into a huge size_t and
    // fails the same way.
    return sessions_.at(static_cast<size_t>(index));
}

// Hands out the lowest free slot. With slots {taken, free, taken} it returns 1; when every slot is
// taken it appends one, so the first call ever returns 0.
int TNimbSessionList::TakeAutoSessionNumber()
{
    TCriticalSectionGuard guard(listLock_);
    for (size_t i = 0; i < autoNumbers_.size(); ++i) {
        if (!autoNumbers_[i]) {
            autoNumbers_[i] = true;
            return static_cast<int>(i);
        }
    }
    autoNumbers_.push_back(true);
    return static_cast<int>(autoNumbers_.size() - 1);
}

void TNimbSessionList::ReturnAutoSessionNumber(int number)
{
    TCriticalSectionGuard guard(listLock_);
    // Out-of-range numbers, such as the -1 of a session that never took a number, are ignored.
    if (number >= 0 && static_cast<size_t>(number) < autoNumbers_.size())
        autoNumbers_[static_cast<size_t>(number)] = false;
}

TNimbSessionList &Sessions()
{
    TNimbEngineState *engine = EngineState();
    // Error 1077 once the engine state has ended.
    if (engine == nullptr)
        throw NTblException(1077);
    return engine->sessions;
}

TNimbSession &DefaultSession()
{
    TNimbSession *session = Sessions().DefaultSession();
    // Also 1077 when the default session has been removed from the list.
    if (session == nullptr)
        throw NTblException(1077);
    return *session;
}

// ---- TNimbSession -----------------------------------------------------------------

TNimbSession::TNimbSession(TDefaultTag, TNimbSessionList &list) : list_(&list), name_("Session"), owner_(nullptr)
{
    // The default session is never checked for owner clashes and has a fixed session name.
    sessionName_ = "Default";
    default_ = true;
    list_->Add(this);
}

// Sessions() throws 1077 once the engine has ended, before anything else happens.
TNimbSession::TNimbSession(void *owner) : list_(&Sessions()), owner_(owner)
{
    // Rejects a second session for an owner that already has an auto-named session; the error
    // carries that session's name. Sessions without an owner skip this check.
    if (owner_ != nullptr) {
        TCriticalSectionGuard guard(list_->listLock_);
        for (TNimbSession *other : list_->sessions_)
            if (other->owner_ == owner_ && other->autoSessionName_)
                throw NTblException(1079, {}, {other->sessionName_});
    }
    list_->Add(this);
}

TNimbSession::~TNimbSession()
{
    // Full cleanup runs only while the session is attached to a list and the engine is still
    // alive.
    if (list_ != nullptr && EngineState() != nullptr) {
        try {
            StopSession();
        } catch (...) {
        }
        if (autoSessionNumber_ >= 0)
            list_->ReturnAutoSessionNumber(autoSessionNumber_);
        // Frees the temporary databases that OpenDatabase created for this session.
        ownedDatabases_.clear();
        // Databases of the application stay: they return to the default
        // session with an empty SessionName.
        TNimbSession *fallback = default_ ? nullptr : list_->DefaultSession();
        std::vector<TNimbDatabase *> left = databases_;
        // The list is set aside and cleared, and each session_ is nulled, before reattaching, so
        // SetSession on the fallback does not pass back through this session.
        databases_.clear();
        for (TNimbDatabase *database : left) {
            database->session_ = nullptr;
            if (fallback != nullptr) {
                database->sessionName_.clear();
                database->SetSession(fallback);
            }
        }
        // Removing the default session leaves the list's default_ null.
        list_->Remove(this);
    } else {
        // The engine or list is gone, so only the database pointers are unlinked; nothing calls
        // into them.
        for (TNimbDatabase *database : databases_)
            database->session_ = nullptr;
        databases_.clear();
        ownedDatabases_.clear();
    }
}

void TNimbSession::SetName(const std::string &name)
{
    if (name == name_)
        return;
    // With auto naming on, the session name is regenerated from name_ (name "Orders" with number 0
    // gives "Orders_1"). If that fails, name_ is restored so the two names stay consistent.
    const std::string old = name_;
    name_ = name;
    if (autoSessionName_) {
        try {
            UpdateAutoSessionName();
        } catch (...) {
            name_ = old;
            throw;
        }
    }
}

void TNimbSession::SetActive(bool value)
{
    if (value == Active())
        return;
    if (value)
        StartSession();
    else
        StopSession();
}

void TNimbSession::StartSession()
{
    // The session lock is held for the whole start; StartSession of the default session below
    // enters it again from the same thread.
    TCriticalSectionGuard guard(list_->sessionLock_);
    if (Active())
        return;
    // The startup callback runs before the name check, so it can still set a session name while
    // the session is inactive.
    if (onStartup_)
        onStartup_(*this);
    if (sessionName_.empty())
        throw NTblException(1076, name_);
    // A non-default session needs the default session active first.
    if (!default_ && list_->DefaultSession() != nullptr)
        list_->DefaultSession()->SetActive(true);
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        throw NTblException(1077, name_);
    // The default session shares one engine-wide manager, created on first need; other sessions
    // each own a manager.
    if (default_) {
        if (!engine->globalHandle)
            engine->globalHandle = std::make_unique<TNimbSessionManager>();
        handle_ = engine->globalHandle.get();
    } else {
        ownHandle_ = std::make_unique<TNimbSessionManager>();
        handle_ = ownHandle_.get();
    }
    // The session just started becomes current.
    engine->currentHandle = handle_;
}

void TNimbSession::StopSession()
{
    if (list_ == nullptr || !Active())
        return;
    TCriticalSectionGuard guard(list_->sessionLock_);
    TNimbEngineState *engine = EngineState();
    // Makes this session's handle current while its databases close.
    if (engine != nullptr)
        engine->currentHandle = handle_;
    // From last to first; a database may leave the list while closing.
    for (size_t i = databases_.size(); i-- > 0;) {
        // Closing one database can remove several entries, so indexes past the new end are
        // skipped.
        if (i >= databases_.size())
            continue;
        TNimbDatabase *database = databases_[i];
        // Temporary databases owned by this session are destroyed rather than closed; all others
        // are only closed.
        if (database->Temporary()) {
            auto owned = std::find_if(ownedDatabases_.begin(), ownedDatabases_.end(),
                                      [&](const auto &p) { return p.get() == database; });
            if (owned != ownedDatabases_.end()) {
                std::unique_ptr<TNimbDatabase> doomed = std::move(*owned);
                ownedDatabases_.erase(owned);
                doomed.reset();
                continue;
            }
        }
        database->Close();
    }
    if (default_) {
        if (engine != nullptr) {
            // currentHandle is cleared only if it still points at the global manager that is about
            // to be freed.
            if (engine->currentHandle == engine->globalHandle.get())
                engine->currentHandle = nullptr;
            engine->globalHandle.reset();
        }
    } else {
        ownHandle_.reset();
        if (engine != nullptr) {
            TNimbSession *def = list_->DefaultSession();
            // After a non-default session stops, the default session's handle becomes current, or
            // null when it has none.
            engine->currentHandle = def != nullptr ? def->handle_ : nullptr;
        }
    }
    handle_ = nullptr;
}

void TNimbSession::SetAutoSessionName(bool value)
{
    if (value == autoSessionName_)
        return;
    if (value) {
        // Turning auto naming on requires an inactive session (1073). With an owner, no other
        // session of that owner may exist at all (1078), which is stricter than the constructor's
        // check.
        if (Active())
            throw NTblException(1073, name_);
        if (owner_ != nullptr) {
            TCriticalSectionGuard guard(list_->listLock_);
            for (TNimbSession *other : list_->sessions_)
                if (other != this && other->owner_ == owner_)
                    throw NTblException(1078, name_);
        }
        TCriticalSectionGuard lock(list_->sessionLock_);
        // The number is taken under the session lock. If naming fails, the number is returned and
        // both flags are reset, so no slot leaks.
        autoSessionNumber_ = list_->TakeAutoSessionNumber();
        autoSessionName_ = true;
        try {
            UpdateAutoSessionName();
        } catch (...) {
            list_->ReturnAutoSessionNumber(autoSessionNumber_);
            autoSessionNumber_ = -1;
            autoSessionName_ = false;
            throw;
        }
    } else {
        // Turning auto naming off frees the number but keeps the generated sessionName_.
        list_->ReturnAutoSessionNumber(autoSessionNumber_);
        autoSessionNumber_ = -1;
        autoSessionName_ = false;
    }
}

void TNimbSession::UpdateAutoSessionName()
{
    // This flag lets SetSessionName pass its auto-name guard; it is reset on both the success and
    // the failure path.
    updatingAutoName_ = true;
    try {
        // Adds 1 to the slot number: name "Session" with slot 0 gives "Session_1".
        SetSessionName(Format("%s_%d", {name_, autoSessionNumber_ + 1}));
    } catch (...) {
        updatingAutoName_ = false;
        throw;
    }
    updatingAutoName_ = false;
    if (owner_ == nullptr)
        return;
    TNimbEngineState *engine = EngineState();
    if (engine == nullptr)
        return;
    std::vector<TNimbSessionClient *> clients;
    std::vector<TNimbDatabase *> databases;
    {
        // Copies are taken under the list lock, and the callbacks run outside it so they can call
        // back into the list.
        TCriticalSectionGuard guard(list_->listLock_);
        clients = engine->clients;
        databases = engine->databases;
    }
    // Only clients and databases of the same owner whose name differs are renamed.
    for (TNimbSessionClient *client : clients)
        if (client->SessionClientOwner() == owner_ && !SameText(client->SessionClientName(), sessionName_))
            client->SetSessionClientName(sessionName_);
    for (TNimbDatabase *database : databases)
        if (database->Owner() == owner_ && !SameText(database->SessionName(), sessionName_))
            database->SetSessionName(sessionName_);
}

void TNimbSession::SetSessionName(const std::string &value)
{
    // Order of checks: manual names are refused under auto naming (1074), then while active
    // (1073), then when the name is taken (1075).
    if (autoSessionName_ && !updatingAutoName_)
        throw NTblException(1074, name_);
    if (Active())
        throw NTblException(1073, name_);
    // An empty name is accepted without a duplicate check, but StartSession then refuses to start
    // (1076).
    if (!value.empty()) {
        TNimbSession *other = list_->FindSession(value);
        if (other != nullptr && other != this)
            throw NTblException(1075, name_, {value});
    }
    sessionName_ = value;
}

void TNimbSession::LockSession()
{
    // The lock is entered on every call and lockCount_ counts nesting; only the outermost lock
    // makes the session current. On failure both the count and the lock are undone.
    list_->sessionLock_.Enter();
    if (++lockCount_ == 1) {
        try {
            MakeCurrent();
        } catch (...) {
            --lockCount_;
            list_->sessionLock_.Leave();
            throw;
        }
    }
}

void TNimbSession::UnlockSession()
{
    // An unlock without a matching lock is ignored and does not leave the critical section.
    if (lockCount_ <= 0)
        return;
    --lockCount_;
    list_->sessionLock_.Leave();
}

void TNimbSession::MakeCurrent()
{
    if (!Active()) {
        // Starting the session makes it current by itself.
        SetActive(true);
        return;
    }
    if (TNimbEngineState *engine = EngineState())
        engine->currentHandle = handle_;
}

TNimbDatabase *TNimbSession::FindDatabase(const std::string &databaseName, const std::string &databaseFileName)
{
    for (TNimbDatabase *database : databases_) {
        // Unnamed databases are skipped unless they are temporary.
        if (database->DatabaseName().empty() && !database->Temporary())
            continue;
        // With a name, the match uses SameText. Without one, only temporary databases match, by
        // exact file name: ("", "a.db") finds a temporary database opened on "a.db".
        if (!databaseName.empty()) {
            if (SameText(database->DatabaseName(), databaseName))
                return database;
        } else if (database->Temporary() && database->DatabaseFileName() == databaseFileName) {
            return database;
        }
    }
    return nullptr;
}

TNimbDatabase *TNimbSession::DoFindDatabase(const std::string &databaseName, const std::string &databaseFileName,
                                            void *owner)
{
    // A database of the same owner with a shared handle and the same name wins over the general
    // lookup.
    if (owner != nullptr) {
        for (TNimbDatabase *database : databases_)
            if (database->Owner() == owner && database->HandleShared() &&
                SameText(database->DatabaseName(), databaseName))
                return database;
    }
    return FindDatabase(databaseName, databaseFileName);
}

TNimbDatabase *TNimbSession::OpenDatabase(const std::string &databaseName, const std::string &databaseFileName,
                                          void *owner)
{
    TNimbSessionLock lock(*this);
    TNimbDatabase *database = DoFindDatabase(databaseName, databaseFileName, owner);
    TNimbDatabase *created = nullptr;
    // When none is found, a temporary database owned by this session is created with this
    // session's name and keep-connection setting; the name "MEMORY" makes it in-memory.
    if (database == nullptr) {
        auto fresh = std::make_unique<TNimbDatabase>(this);
        fresh->SetSession(this);
        fresh->sessionName_ = sessionName_;
        fresh->databaseName_ = databaseName;
        fresh->databaseFileName_ = databaseFileName;
        fresh->keepConnection_ = keepConnections_;
        fresh->temporary_ = true;
        fresh->inMemory_ = IsMemoryName(databaseName);
        created = fresh.get();
        ownedDatabases_.push_back(std::move(fresh));
        database = created;
    }
    try {
        database->Open();
    } catch (...) {
        // If Open fails, only a database created here is removed and freed; a database found
        // earlier stays as it was.
        if (created != nullptr) {
            auto owned = std::find_if(ownedDatabases_.begin(), ownedDatabases_.end(),
                                      [&](const auto &p) { return p.get() == created; });
            if (owned != ownedDatabases_.end())
                ownedDatabases_.erase(owned);
        }
        throw;
    }
    // The count grows only after a successful open; CloseDatabase undoes it.
    ++database->refCount_;
    return database;
}

void TNimbSession::CloseDatabase(TNimbDatabase *database)
{
    if (database == nullptr)
        return;
    TNimbSessionLock lock(*this);
    // The count never drops below 0. The database stays open while references remain or when it
    // keeps its connection.
    if (database->refCount_ > 0)
        --database->refCount_;
    if (database->refCount_ != 0 || database->KeepConnection())
        return;
    // A temporary database owned here is freed when the doomed pointer goes out of scope. The
    // destroying_ check stops this path for a database whose destruction is already under way.
    if (database->Temporary() && !database->destroying_) {
        auto owned = std::find_if(ownedDatabases_.begin(), ownedDatabases_.end(),
                                  [&](const auto &p) { return p.get() == database; });
        if (owned != ownedDatabases_.end()) {
            std::unique_ptr<TNimbDatabase> doomed = std::move(*owned);
            ownedDatabases_.erase(owned);
            return;
        }
    }
    database->Close();
}

void TNimbSession::DBNotification(bool, TNimbDatabase *) {}

void TNimbSession::AddDatabase(TNimbDatabase *database)
{
    // Adding the same database twice has no effect.
    if (std::find(databases_.begin(), databases_.end(), database) == databases_.end())
        databases_.push_back(database);
}

void TNimbSession::RemoveDatabase(TNimbDatabase *database)
{
    EraseValue(databases_, database);
}

} // namespace smulo
