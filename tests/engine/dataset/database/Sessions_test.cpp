// Sessions: the session list, names and their errors, automatic session
// names, starting and stopping, temporary databases, and the session lock
// taken by several threads.
#include "engine/dataset/NTblExcept.h"
#include "engine/dataset/NimbTableDatabase.h"
#include "tests/engine/dataset/database/DatabaseTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace smulo {
namespace {

using test::ErrorText;

// The default session is found with an empty name and with any letter case. For an unknown name
// FindSession returns nullptr, while SessionByName throws error 01072, as the NameErrors cases
// show.
TEST(Sessions, DefaultSessionAlwaysExistsAndIsFoundByEmptyOrAnyCaseName)
{
    TNimbSession &def = DefaultSession();
    EXPECT_TRUE(def.IsDefault());
    EXPECT_EQ(def.SessionName(), "Default");
    EXPECT_EQ(Sessions().FindSession(""), &def);
    EXPECT_EQ(Sessions().FindSession("dEfAuLt"), &def);
    EXPECT_EQ(Sessions().SessionByName("DEFAULT"), &def);
    EXPECT_EQ(Sessions().FindSession("nobody"), nullptr);

    TNimbSession other;
    other.SetSessionName("Werk");
    EXPECT_EQ(Sessions().FindSession("werk"), &other);
    // Starting a session starts the default one first and makes its own handle current.
    other.Open();
    EXPECT_TRUE(def.Active());
    ASSERT_NE(other.Handle(), nullptr);
    EXPECT_NE(other.Handle(), def.Handle());
    // The current session handle follows the most recently opened session. After Close it falls
    // back to the default session's handle rather than to null.
    EXPECT_EQ(CurrentSessionHandle(), other.Handle());
    other.Close();
    EXPECT_EQ(other.Handle(), nullptr);
    EXPECT_EQ(CurrentSessionHandle(), def.Handle());
}

TEST(Sessions, NameErrors)
{
    TNimbSession a;
    a.SetName("SessionA");
    a.SetSessionName("Eerste");
    TNimbSession b;
    b.SetName("SessionB");

    struct Case {
        const char *what;
        std::function<void()> action;
        const char *message;
    };
    // The expected texts start with the component name given by SetName. The unknown-session case
    // has no such prefix because it goes through the session list, not through a component.
    const std::vector<Case> cases = {
        {"unknown session", [] { Sessions().SessionByName("Onbekend"); },
         "Invalid session name 'Onbekend' - Native error: 01072"},
        {"duplicate name, other case", [&] { b.SetSessionName("EERSTE"); },
         "SessionB: Duplicate session name 'EERSTE' - Native error: 01075"},
        {"duplicate of the default session", [&] { b.SetSessionName("default"); },
         "SessionB: Duplicate session name 'default' - Native error: 01075"},
        {"start without a name", [&] { b.Open(); }, "SessionB: Session name missing - Native error: 01076"},
        {"rename an active session",
         [&] {
             // Opening a succeeds because a has a name; only the rename fails. a therefore stays
             // active, and the auto-name case after it relies on that.
             a.Open();
             a.SetSessionName("Ander");
         },
         "SessionA: Cannot perform this operation on an active session - Native error: 01073"},
        {"auto name on an active session", [&] { a.SetAutoSessionName(true); },
         "SessionA: Cannot perform this operation on an active session - Native error: 01073"},
    };
    // The cases run in order on the same a and b, so their effects carry over. Both duplicate-name
    // attempts must leave b without a name, or the start-without-a-name case would not fail.
    for (const Case &c : cases)
        EXPECT_EQ(ErrorText(c.action), c.message) << c.what;
    // None of the failed calls changed anything: a keeps "Eerste", and b is still unnamed and
    // inactive.
    EXPECT_EQ(a.SessionName(), "Eerste");
    EXPECT_TRUE(b.SessionName().empty());
    EXPECT_FALSE(b.Active());

    // A failed start leaves the session inactive; with a name it starts.
    b.SetSessionName("Tweede");
    b.Open();
    EXPECT_TRUE(b.Active());
}

TEST(Sessions, OnStartupRunsBeforeTheNameCheck)
{
    TNimbSession s;
    int started = 0;
    // The handler runs inside Open and names the session there. Without it, Open on an unnamed
    // session fails with 01076, as in NameErrors.
    s.SetOnStartup([&](TNimbSession &session) {
        ++started;
        session.SetSessionName("GezetBijStart");
    });
    s.Open();
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(s.Active());
    EXPECT_EQ(s.SessionName(), "GezetBijStart");
}

TEST(Sessions, AutomaticNamesUseTheLowestFreeNumber)
{
    int formA = 0, formB = 0, formC = 0;
    // Each session gets its own owner address, so the rule of one auto-named session per owner
    // does not block a, b or c.
    auto a = std::make_unique<TNimbSession>(&formA);
    a->SetName("Session1");
    a->SetAutoSessionName(true);
    // The automatic name is the component name, an underscore and the lowest number that no other
    // auto-named session holds. Here that is 1.
    EXPECT_EQ(a->SessionName(), "Session1_1");
    EXPECT_EQ(ErrorText([&] { a->SetSessionName("Anders"); }),
              "Session1: Cannot modify SessionName while AutoSessionName is enabled - Native error: 01074");

    auto b = std::make_unique<TNimbSession>(&formB);
    b->SetName("Sessie");
    b->SetAutoSessionName(true);
    // b gets 2 because a still holds 1.
    EXPECT_EQ(b->SessionName(), "Sessie_2");

    // Renaming the component re-derives the name.
    b->SetName("Werk");
    EXPECT_EQ(b->SessionName(), "Werk_2");

    // A freed number is used again.
    a->SetAutoSessionName(false);
    auto c = std::make_unique<TNimbSession>(&formC);
    c->SetName("Derde");
    c->SetAutoSessionName(true);
    EXPECT_EQ(c->SessionName(), "Derde_1");
    c.reset();
    a->SetAutoSessionName(true);
    EXPECT_EQ(a->SessionName(), "Session1_1");

    // Another session on the owner of an auto-named session is refused...
    EXPECT_EQ(ErrorText([&] { TNimbSession extra(&formA); }),
              "Cannot add a session to the form or data-module while session 'Session1_1' has AutoSessionName "
              "enabled - Native error: 01079");
    // The three are the default session plus a and b. c was destroyed, and the refused extra never
    // joined the list.
    EXPECT_EQ(Sessions().Count(), 3); // the refused one is not registered
    // ... and an owner with two sessions cannot turn the automatic name on.
    int formD = 0;
    TNimbSession d1(&formD);
    TNimbSession d2(&formD);
    d1.SetName("D1");
    // d1 and d2 share formD, so enabling fails and AutoSessionName stays false.
    EXPECT_EQ(ErrorText([&] { d1.SetAutoSessionName(true); }),
              "D1: Cannot enable AutoSessionName property with more than one session on a form or data-module - "
              "Native error: 01078");
    EXPECT_FALSE(d1.AutoSessionName());
}

TEST(Sessions, ComponentsOfTheOwnerFollowTheAutomaticName)
{
    // Client implements the session-client interface with a settable owner and name, so the test
    // can see which clients the auto-named session renames.
    struct Client : TNimbSessionClient {
        void *owner = nullptr;
        std::string name;
        void *SessionClientOwner() const override { return owner; }
        std::string SessionClientName() const override { return name; }
        void SetSessionClientName(const std::string &value) override { name = value; }
    };
    int form = 0, otherForm = 0;
    Client early;
    early.owner = &form;
    Client stranger;
    stranger.owner = &otherForm;
    // early and earlyDatabase join before the automatic name is turned on, yet both receive "S_1".
    // stranger belongs to another owner and keeps its empty name.
    RegisterSessionClient(&early);
    RegisterSessionClient(&stranger);
    TNimbDatabase earlyDatabase(&form);

    TNimbSession session(&form);
    session.SetName("S");
    session.SetAutoSessionName(true);
    EXPECT_EQ(early.name, "S_1");
    EXPECT_EQ(earlyDatabase.SessionName(), "S_1");
    EXPECT_EQ(stranger.name, "");

    // Components created later on the same owner join the session.
    Client late;
    late.owner = &form;
    RegisterSessionClient(&late);
    // late receives the name as soon as it registers, with no further SetAutoSessionName call.
    EXPECT_EQ(late.name, "S_1");
    TNimbDatabase lateDatabase(&form);
    EXPECT_EQ(lateDatabase.Session(), &session);
    EXPECT_EQ(lateDatabase.SessionName(), "S_1");

    // Unregistering before the locals go out of scope leaves no registered client pointing at a
    // destroyed object.
    UnregisterSessionClient(&early);
    UnregisterSessionClient(&stranger);
    UnregisterSessionClient(&late);
}

TEST(Sessions, OpenDatabaseMakesTemporaryDatabasesAndCloseDatabaseFreesThem)
{
    test::TempDir dir;
    TNimbSession session;
    session.SetSessionName("Tijdelijk");
    // With KeepConnections off, the temporary databases that OpenDatabase creates are freed by
    // CloseDatabase once their last use ends.
    session.SetKeepConnections(false);

    // No database with this name exists yet, so OpenDatabase creates a temporary one, connects it
    // and counts one use.
    TNimbDatabase *db = session.OpenDatabase(dir.Path().string(), "", nullptr);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->Temporary());
    EXPECT_TRUE(db->Connected());
    EXPECT_FALSE(db->KeepConnection());
    EXPECT_EQ(db->RefCount(), 1);
    EXPECT_EQ(db->Session(), &session);
    EXPECT_EQ(session.DatabaseCount(), 1);
    // A second use finds the same database by name (any case).
    EXPECT_EQ(session.OpenDatabase(dir.Path().string(), "", nullptr), db);
    EXPECT_EQ(db->RefCount(), 2);

    // Each CloseDatabase drops one use: going from 2 to 1 keeps the database in the session, and
    // going from 1 to 0 frees it. db must not be touched after the second call.
    session.CloseDatabase(db);
    EXPECT_EQ(session.DatabaseCount(), 1);
    session.CloseDatabase(db); // the last use frees it
    EXPECT_EQ(session.DatabaseCount(), 0);

    // A failed open frees the database it created.
    EXPECT_EQ(ErrorText([&] { session.OpenDatabase(dir.File("ontbreekt/map"), "", nullptr); }),
              "TNimbDatabase.Open - Directory \"" + dir.File("ontbreekt/map") + "\" doesn't exist.");
    EXPECT_EQ(session.DatabaseCount(), 0);

    // With KeepConnections the database stays until the session stops.
    session.SetKeepConnections(true);
    TNimbDatabase *kept = session.OpenDatabase("MEMORY", "", nullptr);
    EXPECT_TRUE(kept->InMemory());
    session.CloseDatabase(kept);
    EXPECT_EQ(session.DatabaseCount(), 1);
    EXPECT_TRUE(kept->Connected());
    // Stopping the session removes even the kept database, so kept is no longer valid after this.
    session.Close();
    EXPECT_EQ(session.DatabaseCount(), 0);
}

TEST(Sessions, StoppingASessionClosesItsDatabases)
{
    test::TempDir dir;
    TNimbSession session;
    session.SetSessionName("Stop");
    // db names its session "stop" while the session is called "Stop". The lookup ignores case, and
    // db.Open starts the session.
    TNimbDatabase db;
    db.SetDatabaseName("stopdb");
    db.SetDatabaseFileName(dir.File("stop.smu"));
    db.SetSessionName("stop");
    db.Open();
    EXPECT_EQ(db.Session(), &session);
    EXPECT_TRUE(session.Active());
    // Closing the session disconnects db but leaves it linked to that session, so the next Open
    // restarts the same session.
    session.Close();
    EXPECT_FALSE(db.Connected());
    // It connects again on demand, starting the session.
    db.Open();
    EXPECT_TRUE(session.Active());
    EXPECT_TRUE(db.Connected());
}

TEST(Sessions, ADatabaseOutlivingItsSessionReturnsToTheDefaultSession)
{
    test::TempDir dir;
    // db is declared outside the block so that it outlives the session destroyed at the closing
    // brace.
    TNimbDatabase db;
    {
        TNimbSession session;
        session.SetSessionName("Kort");
        db.SetDatabaseName("kort");
        db.SetDatabaseFileName(dir.File("kort.smu"));
        db.SetSessionName("Kort");
        db.Open();
        ASSERT_EQ(db.Session(), &session);
    }
    // Closed, and back in the default session with an empty SessionName.
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.Session(), &DefaultSession());
    EXPECT_TRUE(db.SessionName().empty());
    EXPECT_EQ(DatabaseManagerCount(), 0);
    db.Open();
    EXPECT_TRUE(db.Connected());
}

TEST(Sessions, ThreadsTakingTheSessionLockLoseNoUpdate)
{
    TNimbSession &session = DefaultSession();
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    // Each round reads counter, yields and then writes the value read plus 1. If two threads
    // overlapped, one update would be lost, so reaching 4 × 2000 = 8000 shows the lock serialised
    // every round.
    long counter = 0; // guarded only by the session lock
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                TNimbSessionLock outer(session);
                // inside counts threads holding the outer lock. A nonzero value before the
                // increment means two threads held it at once.
                if (inside.fetch_add(1) != 0)
                    overlap = true;
                {
                    // The thread already holds the session lock here, so this line blocks forever
                    // unless the lock is re-entrant.
                    TNimbSessionLock nested(session); // re-entrant
                    const long seen = counter;
                    std::this_thread::yield();
                    counter = seen + 1;
                }
                inside.fetch_sub(1);
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(Sessions, ThreadsConnectingDatabasesToOneFileShareOneManagerSafely)
{
    test::TempDir dir;
    // maker creates the file in its own scope and is destroyed before any thread starts, so none
    // of its state is shared with them.
    const std::string path = dir.File("samen.smu");
    {
        TNimbDatabase maker;
        maker.CreateDatabase(path);
    }
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread has its own session (Draad0 to Draad3) and its own database name, so only
        // the file path is shared between threads.
        threads.emplace_back([&, t] {
            try {
                TNimbSession session;
                session.SetSessionName("Draad" + std::to_string(t));
                for (int i = 0; i < kRounds; ++i) {
                    TNimbDatabase db;
                    db.SetDatabaseName("db" + std::to_string(t));
                    db.SetDatabaseFileName(path);
                    db.SetSessionName(session.SessionName());
                    db.Open();
                    // A round counts as a failure if the table check fails or the handle's
                    // location key differs from CanonicalLocation(path). An exception ends that
                    // thread's remaining rounds and counts as one failure.
                    if (!db.TableExists("niets") && db.Handle()->LocationKey() == CanonicalLocation(path))
                        db.Close();
                    else
                        ++failures;
                }
            } catch (const std::exception &) {
                ++failures;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Once every thread has closed its databases, a count of 0 shows that no shared manager stays
    // behind.
    EXPECT_EQ(DatabaseManagerCount(), 0);
}

} // namespace
} // namespace smulo
