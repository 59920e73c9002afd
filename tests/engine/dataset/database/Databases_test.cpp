// Databases and database managers: where a database lives (container file,
// folder, memory), sharing a location, the read-only and in-memory rules,
// passwords, the storage-manager register, saving a copy, and the errors of
// the database-wide operations.
#include "engine/dataset/NTblExcept.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "engine/dataset/NimbTableDatabase.h"
#include "tests/engine/dataset/database/DatabaseTestSupport.h"
#include "tests/engine/storage/StorageTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace smulo {
namespace {

using test::ErrorText;
using test::FakeUser;
using test::TempDir;

// A host file whose first part holds a container header.
bool IsContainerFile(const std::string &path)
{
    // Reads the whole file and needs at least 288 bytes so that both 8-byte markers can be
    // compared, one at offset 0 and one at offset 280 (280 + 8 = 288). A shorter file counts as no
    // container without any comparison being made.
    const std::string bytes = test::ReadWholeFile(path);
    return bytes.size() >= 288 && bytes.compare(0, 8, "QZMVHFSS") == 0 && bytes.compare(280, 8, "QZSFSSGN") == 0;
}

// Creates table `name` with the recipe fields at the database's location
// and appends rows 1..rows.
void FillTable(TNimbDatabase &db, const std::string &name, int rows, int storeMode = smDatabase)
{
    // The storage manager is looked up by table name, location and store mode. If OpenTable does
    // not return 0, the ASSERT returns from this void helper only, and the calling test goes on
    // with a failure recorded.
    TNimbDataManager *m = qzGetDataManager(name, db.Handle(), storeMode);
    TFieldDefs defs;
    test::RecipeFields(defs);
    TIndexDefs indexes;
    m->CreateTable(defs, indexes, 1000, false);
    ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
    // Rows get ids 1..rows, so rows = 0 creates an empty table and appends nothing. Each image is
    // built from the manager, so its layout follows the table's fields.
    for (int id = 1; id <= rows; ++id) {
        auto image = test::RecipeImage(*m, id);
        m->AppendRecord(image.data(), 0);
    }
    // Closing and then releasing pairs off the open and get above, so TearDown's storage-manager
    // count can reach zero.
    m->CloseTable();
    qzReleaseDataManager(m);
}

// The names of rows 1.. of table `name`, read through a fresh storage manager.
std::vector<std::string> ReadNames(TNimbDatabase &db, const std::string &name, int storeMode = smDatabase)
{
    // Reads through a manager of its own, not one a test may hold.
    std::vector<std::string> names;
    TNimbDataManager *m = qzGetDataManager(name, db.Handle(), storeMode);
    // When the table does not open, the result is a single marker string that carries the open
    // error. A comparison against the expected names then fails and shows the reason instead of
    // throwing.
    if (m->OpenTable() != 0) {
        qzReleaseDataManager(m);
        return {"(cannot open: " + m->LastOpenError() + ")"};
    }
    // Records are read by position 0..RecordCount-1. The tests expect that order to be the order
    // in which FillTable appended them.
    for (int i = 0; i < m->RecordCount(); ++i)
        names.push_back(test::NaamOf(*m, m->GetRecord(i)));
    m->CloseTable();
    qzReleaseDataManager(m);
    return names;
}

// Each test gets a fresh temporary folder through dir.
class Databases : public ::testing::Test {
protected:
    // Runs after the locals of the test body are destroyed, so any non-zero count means a manager
    // outlived every database that used it. dir is a member, so it is destroyed only after this
    // check.
    void TearDown() override
    {
        EXPECT_EQ(DatabaseManagerCount(), 0) << "a database manager outlived its databases";
        EXPECT_EQ(DataManagerCount(), 0) << "a storage manager outlived its location";
    }
    TempDir dir;
};

TEST_F(Databases, MissingContainerFileIsCreatedAndReopens)
{
    const std::string path = dir.File("recepten.smu");
    {
        TNimbDatabase db;
        db.SetDatabaseName("recepten");
        db.SetDatabaseFileName(path);
        EXPECT_FALSE(db.DatabaseExists());
        EXPECT_FALSE(db.TableExists("recepten")); // asking creates nothing
        EXPECT_FALSE(std::filesystem::exists(path));
        // Open on a missing file creates the container, as the marker check on the file shows
        // next.
        db.Open();
        ASSERT_TRUE(db.Connected());
        EXPECT_TRUE(IsContainerFile(path));
        EXPECT_TRUE(db.DatabaseExists());
        EXPECT_EQ(db.Handle()->StoreMode(), smContainer);
        EXPECT_TRUE(db.Handle()->SingleFile());
        // The location key is the canonical path, which the sharing tests below compare.
        EXPECT_EQ(db.Handle()->LocationKey(), CanonicalLocation(path));
        FillTable(db, "recepten", 3);
        EXPECT_TRUE(db.TableExists("recepten"));
        EXPECT_FALSE(db.TableExists("type"));
        std::vector<std::string> tables;
        db.Handle()->GetTableNames(tables);
        EXPECT_EQ(tables, std::vector<std::string>{"recepten"});
    }
    // Closed and reopened by another database: the table is there.
    TNimbDatabase again;
    again.SetDatabaseName("weer");
    again.SetDatabaseFileName(path);
    // Table names match ignoring case: RECEPTEN finds the table created as recepten.
    EXPECT_TRUE(again.TableExists("RECEPTEN"));
    EXPECT_FALSE(again.Connected()); // TableExists leaves the state as it was
    again.Open();
    // The three rows written before the first database went out of scope come back in append
    // order.
    EXPECT_EQ(ReadNames(again, "recepten"), (std::vector<std::string>{"Recept 1", "Recept 2", "Recept 3"}));
}

TEST_F(Databases, MissingFoldersAreReported)
{
    const std::string missing = dir.File("nergens");
    TNimbDatabase db;
    db.SetDatabaseName("recepten");
    db.SetDatabaseFileName(missing + "/recepten.smu");
    // The message names the missing parent folder of the file. Open leaves the database
    // disconnected.
    EXPECT_EQ(ErrorText([&] { db.Open(); }), "TNimbDatabaseManager.CreateDatabase - Cannot create database file \"" +
                                                 missing + "/recepten.smu\" as the directory \"" + missing +
                                                 "\" does not exist");
    EXPECT_FALSE(db.Connected());

    // A name that is a path makes a folder store, even with a file name set.
    TNimbDatabase folder;
    folder.SetDatabaseName(missing);
    folder.SetDatabaseFileName(dir.File("ongebruikt.smu"));
    // The folder check fails before the file name is used, so ongebruikt.smu is never created.
    EXPECT_EQ(ErrorText([&] { folder.Open(); }), "TNimbDatabase.Open - Directory \"" + missing + "\" doesn't exist.");
    EXPECT_FALSE(folder.Connected());
    EXPECT_FALSE(std::filesystem::exists(dir.File("ongebruikt.smu")));
}

TEST_F(Databases, FolderStoreKeepsTablesAsFiles)
{
    TNimbDatabase db;
    // The trailing /. still names the same folder; the location key below is the canonical folder
    // path without it.
    db.SetDatabaseName(dir.Path().string() + "/.");
    db.Open();
    ASSERT_TRUE(db.Connected());
    EXPECT_EQ(db.Handle()->StoreMode(), smDisk);
    EXPECT_FALSE(db.Handle()->SingleFile());
    EXPECT_EQ(db.Handle()->LocationKey(), CanonicalLocation(dir.Path().string()));
    FillTable(db, "type", 2);
    // In a folder store each table is a pair of files, .dat and .idx, directly in the folder.
    EXPECT_TRUE(std::filesystem::exists(dir.File("type.dat")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("type.idx")));
    EXPECT_TRUE(db.TableExists("type"));
    EXPECT_TRUE(db.DatabaseExists());
    EXPECT_EQ(ReadNames(db, "type"), (std::vector<std::string>{"Recept 1", "Recept 2"}));
}

TEST_F(Databases, MemoryStoreAndInMemoryTablesLiveInMemory)
{
    TNimbDatabase db;
    // The database name memory gives the memory store, whose location key is the fixed text MEMORY
    // rather than a path.
    db.SetDatabaseName("memory");
    db.Open();
    EXPECT_EQ(db.Handle()->StoreMode(), smMemory);
    EXPECT_EQ(db.Handle()->LocationKey(), "MEMORY");
    EXPECT_TRUE(db.DatabaseExists());
    FillTable(db, "kladblok", 4);
    EXPECT_TRUE(db.TableExists("kladblok"));
    EXPECT_EQ(ReadNames(db, "kladblok").size(), 4u);

    // On a folder store, store mode 3 keeps a table in memory beside the disk.
    TNimbDatabase folder;
    folder.SetDatabaseName(dir.Path().string());
    folder.Open();
    FillTable(folder, "geheugen", 2, smMemory);
    EXPECT_FALSE(std::filesystem::exists(dir.File("geheugen.dat")));
    // FileExists with smMemory looks in the in-memory side store, where the .dat exists although
    // the disk has none.
    EXPECT_TRUE(folder.Handle()->FileExists("geheugen.dat", smMemory));
    // Copying the files to the database's own store makes them durable.
    for (const char *ext : {".idx", ".dat"})
        folder.Handle()->CopyFile(std::string("geheugen") + ext, smMemory, smDatabase);
    // ReadNames uses the default smDatabase here, so it reads the copies now on disk.
    EXPECT_EQ(ReadNames(folder, "geheugen"), (std::vector<std::string>{"Recept 1", "Recept 2"}));
    // CopyFile raises when the source is absent from the given store, rather than returning a
    // result.
    EXPECT_EQ(ErrorText([&] { folder.Handle()->CopyFile("niets.dat", smMemory, smDatabase); }),
              "TNimbDatabaseManager.CopyFile - file \"niets.dat\" does not exist.");
}

TEST_F(Databases, TemporaryTablesLiveInAFolderOfThisProcess)
{
    TNimbDatabase db;
    db.SetDatabaseName("tijdelijk");
    db.SetDatabaseFileName(dir.File("tijdelijk.smu"));
    db.Open();
    // With store mode smTemporary the table goes to a folder of this process: the temp directory
    // joined with smulo- and the process id, named with a trailing slash.
    FillTable(db, "@TABLE1", 3, smTemporary);
    TAbstractPlainFileSystem *temporary = db.Handle()->GetFileSystem(smTemporary);
    ASSERT_NE(temporary, nullptr);
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("smulo-" + std::to_string(::getpid()))).string() + "/";
    EXPECT_EQ(temporary->Name(), folder);
    EXPECT_TRUE(db.Handle()->FileExists("@TABLE1.dat", smTemporary));
    EXPECT_FALSE(db.TableExists("@TABLE1")); // not in the database itself
    EXPECT_EQ(ReadNames(db, "@TABLE1", smTemporary).size(), 3u);
    // DeleteFile in the temporary store removes the real file from that folder and reports true.
    EXPECT_TRUE(db.Handle()->DeleteFile("@TABLE1.dat", smTemporary));
    EXPECT_FALSE(std::filesystem::exists(folder + "@TABLE1.dat"));
}

TEST_F(Databases, TwoDatabasesOnOneFileShareAManagerAndTheReadOnlyRule)
{
    const std::string path = dir.File("gedeeld.smu");
    TNimbDatabase first;
    first.SetDatabaseName("eerste");
    first.SetDatabaseFileName(path);
    // first is read-only before it opens. Because it opens first, its setting becomes the rule of
    // the shared manager.
    first.SetReadOnly(true);
    TNimbDatabase second;
    second.SetDatabaseName("tweede");
    // The same file, named another way.
    second.SetDatabaseFileName(dir.Path().string() + "/./gedeeld.smu");

    // A read-only database cannot create its file; create it writable first.
    {
        TNimbDatabase maker;
        // maker is destroyed at the end of this scope, so the file exists but none of maker's
        // connection is left when first opens.
        maker.CreateDatabase(path);
    }
    first.Open();
    EXPECT_FALSE(second.ReadOnly());
    second.Open();
    // Both file names canonicalise to one location, so both databases share one manager, which
    // counts two databases.
    EXPECT_EQ(first.Handle(), second.Handle());
    EXPECT_EQ(DatabaseManagerCount(), 1);
    EXPECT_EQ(first.Handle()->DatabaseCount(), 2);
    // second now reports read-only although it was never set so. The manager it joined was opened
    // read-only by first.
    EXPECT_TRUE(second.ReadOnly());

    // A dataset attached to a read-only manager becomes read-only.
    FakeUser user;
    user.Use(second);
    EXPECT_TRUE(user.readOnly);

    // Closing the first keeps the manager for the second.
    first.Close();
    EXPECT_EQ(DatabaseManagerCount(), 1);
    EXPECT_EQ(user.releases, 0);
    second.Close();
    // The last close calls ReleaseDatabaseUse on each attached user; FakeUser counts it and leaves
    // both lists, and the manager goes away.
    EXPECT_EQ(user.releases, 1);
    EXPECT_FALSE(user.active);
    EXPECT_EQ(DatabaseManagerCount(), 0);
    // The forced setting ends with the connection: alone, the second writes.
    EXPECT_FALSE(second.ReadOnly());
    second.Open();
    EXPECT_FALSE(second.ReadOnly());
    EXPECT_FALSE(second.Handle()->ReadOnly());
    // first keeps the read-only setting it was given explicitly.
    EXPECT_TRUE(first.ReadOnly());
}

TEST_F(Databases, ALocationKeyIsTheExactCanonicalPath)
{
    // Letter case matters: two files whose names differ in case are two locations.
    TNimbDatabase lower;
    lower.SetDatabaseName("a");
    lower.SetDatabaseFileName(dir.File("boek.smu"));
    TNimbDatabase upper;
    upper.SetDatabaseName("b");
    upper.SetDatabaseFileName(dir.File("BOEK.smu"));
    lower.Open();
    FillTable(lower, "t", 1);
    // The file-system register below finds names ignoring case: the second
    // file is refused rather than written into the first.
    EXPECT_EQ(ErrorText([&] { upper.Open(); }),
              "TNimbDatabaseManager.GetFileSystem - \"" + CanonicalLocation(dir.File("BOEK.smu")) +
                  "\" cannot be used while a place whose name differs only in letter case is open.");
    EXPECT_FALSE(upper.Connected());
    // The refusal comes before the upper-case file is created, and the first location's data is
    // untouched.
    EXPECT_FALSE(std::filesystem::exists(dir.File("BOEK.smu")));
    EXPECT_EQ(ReadNames(lower, "t"), std::vector<std::string>{"Recept 1"});
    lower.Close();
    upper.Open(); // alone it is a place of its own
    // Opened alone, the upper-case file is a separate container, so it has no table t.
    EXPECT_FALSE(upper.TableExists("t"));
    upper.Close();
    // lower is reopened so that an open manager exists for the link below to match.
    lower.Open();

    // A symbolic link leads to the same location.
    std::filesystem::create_symlink(dir.File("boek.smu"), dir.File("link.smu"));
    TNimbDatabase linked;
    linked.SetDatabaseName("c");
    linked.SetDatabaseFileName(dir.File("link.smu"));
    linked.Open();
    // The link resolves to the same canonical path, so the existing manager is reused. Both
    // databases close when they are destroyed, before TearDown counts.
    EXPECT_EQ(linked.Handle(), lower.Handle());
}

TEST_F(Databases, InMemoryModeMustAgreeOnOneLocation)
{
    const std::string path = dir.File("geheugen.smu");
    TNimbDatabase mem;
    mem.SetDatabaseName("mem");
    mem.SetDatabaseFileName(path);
    mem.SetInMemory(true);
    mem.Open();
    EXPECT_TRUE(mem.DatabaseExists());
    EXPECT_FALSE(std::filesystem::exists(path)); // the container lives in memory
    FillTable(mem, "t", 2, smMemory);            // store mode 3 is the in-memory container itself
    EXPECT_TRUE(mem.TableExists("t"));

    TNimbDatabase disk;
    disk.SetDatabaseName("disk");
    disk.SetDatabaseFileName(path);
    // Another database on the same path but with the other in-memory setting is refused. The
    // manager count stays at one.
    EXPECT_EQ(ErrorText([&] { disk.Open(); }),
              "TNimbDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
    EXPECT_FALSE(disk.Connected());
    EXPECT_EQ(DatabaseManagerCount(), 1);

    // It compacts in memory too.
    mem.Close();
    // Compaction needs the database closed; even then it writes nothing at the path.
    std::string log;
    EXPECT_TRUE(mem.CompactDatabase(log)) << log;
    EXPECT_FALSE(std::filesystem::exists(path));
    mem.Open();
    // After the close and the compaction, table t is still readable from the memory store on
    // reopening.
    EXPECT_EQ(ReadNames(mem, "t", smMemory).size(), 2u);

    // Saving writes the memory container to a file that opens on disk.
    const std::string saved = dir.File("bewaard.smu");
    EXPECT_TRUE(mem.SaveDatabaseToFile(saved));
    mem.Close();
    // disk, refused earlier, now opens the saved file as an ordinary on-disk container, and the
    // default store mode reads its table.
    disk.SetDatabaseFileName(saved);
    disk.Open();
    EXPECT_EQ(ReadNames(disk, "t"), (std::vector<std::string>{"Recept 1", "Recept 2"}));
}

TEST_F(Databases, PropertyAndNameErrors)
{
    TNimbDatabase db;
    db.SetName("Database1");
    // Without a database name Open raises, and the text starts with the component's own name.
    EXPECT_EQ(ErrorText([&] { db.Open(); }), "Database1: Database name missing - Native error: 01081");
    db.SetDatabaseName("recepten");
    db.SetDatabaseFileName(dir.File("r.smu"));
    db.Open();
    // Each of the three setters below raises this same text while connected. The file-name setter
    // instead closes the database, as shown further down.
    const std::string open = "Database1: Cannot perform this operation on an open database - Native error: 01080";
    EXPECT_EQ(ErrorText([&] { db.SetDatabaseName("ander"); }), open);
    EXPECT_EQ(ErrorText([&] { db.SetInMemory(true); }), open);
    EXPECT_EQ(ErrorText([&] { db.SetSessionName("ander"); }), open);
    // The maintenance operations refuse a connected database, each with its own text.
    EXPECT_EQ(ErrorText([&] { db.CreateDatabase(); }), "CreateDatabase error. Database is connected.");
    EXPECT_EQ(ErrorText([&] {
                  std::string log;
                  db.CompactDatabase(log);
              }),
              "TNimbDatabase.CompactDatabase -  Database is connected.");
    EXPECT_EQ(ErrorText([&] {
                  std::string log;
                  db.RepairDatabase(log, false);
              }),
              "TNimbDatabase.RepairDatabase -  Database is connected.");

    // Changing the file name closes the database.
    db.SetDatabaseFileName(dir.File("s.smu"));
    EXPECT_FALSE(db.Connected());

    // Names are unique in a session (ignoring case).
    TNimbDatabase other;
    other.SetName("Database2");
    EXPECT_EQ(ErrorText([&] { other.SetDatabaseName("RECEPTEN"); }),
              "Database2: Duplicate database name 'RECEPTEN' - Native error: 01082");
    // A refused name leaves the property empty.
    EXPECT_TRUE(other.DatabaseName().empty());
    // ... unless both share handles; the second then borrows the first's connection.
    db.SetHandleShared(true);
    other.SetHandleShared(true);
    // With both marked shared, the duplicate name is accepted. On Open, other takes db's manager,
    // which still counts one database.
    other.SetDatabaseName("RECEPTEN");
    db.Open();
    other.Open();
    EXPECT_EQ(other.Handle(), db.Handle());
    EXPECT_EQ(db.Handle()->DatabaseCount(), 1);
    // Closing the owner of the connection closes the borrower too.
    db.Close();
    EXPECT_FALSE(other.Connected());

    TNimbDatabase blank;
    // Without a file name, create, save and compact all raise before doing anything.
    EXPECT_EQ(ErrorText([&] { blank.CreateDatabase(); }), "DatabaseFileName property is blank.");
    EXPECT_EQ(ErrorText([&] { blank.SaveDatabaseToFile(dir.File("x.smu")); }), "DatabaseFileName property is blank.");
    EXPECT_EQ(ErrorText([&] {
                  std::string log;
                  blank.CompactDatabase(log);
              }),
              "TNimbDatabase.CompactDatabase - DatabaseFileName property is blank.");
}

TEST_F(Databases, TemporaryDatabaseGivesWayToANamedOne)
{
    TNimbSession &session = DefaultSession();
    // Opening through the session creates a temporary database that holds this name.
    TNimbDatabase *temporary = session.OpenDatabase("wijkt", dir.File("w.smu"), nullptr);
    ASSERT_TRUE(temporary->Temporary());
    TNimbDatabase named;
    named.SetName("Named");
    // In use: refused.
    EXPECT_EQ(ErrorText([&] { named.SetDatabaseName("WIJKT"); }),
              "Named: Duplicate database name 'WIJKT' - Native error: 01082");
    session.CloseDatabase(temporary); // KeepConnections: stays, idle
    const int before = session.DatabaseCount();
    // Taking the name of an idle temporary database removes that database from the session. The
    // count drops by one, and a lookup that ignores case finds the named component.
    named.SetDatabaseName("WIJKT");
    EXPECT_EQ(session.DatabaseCount(), before - 1);
    EXPECT_EQ(session.FindDatabase("wijkt", ""), &named);
}

TEST_F(Databases, PasswordsAndTheEncryptedFlag)
{
    const std::string path = dir.File("geheim.smu");
    {
        TNimbDatabase maker;
        maker.SetPassword("sesam");
        maker.CreateDatabase(path);
        EXPECT_TRUE(maker.Encrypted()); // from the file's header
    }
    TNimbDatabase wrong;
    wrong.SetDatabaseName("fout");
    wrong.SetDatabaseFileName(path);
    wrong.SetPassword("verkeerd");
    // A wrong password fails Open and leaves no manager behind. Encrypted can still be asked while
    // disconnected.
    EXPECT_EQ(ErrorText([&] { wrong.Open(); }), "TNimbDatabase.Open - Invalid password or corrupted database file.");
    EXPECT_FALSE(wrong.Connected());
    EXPECT_TRUE(wrong.Encrypted());
    EXPECT_EQ(DatabaseManagerCount(), 0);

    TNimbDatabase right;
    right.SetDatabaseName("goed");
    right.SetDatabaseFileName(path);
    right.SetPassword("sesam");
    right.Open();
    EXPECT_TRUE(right.Encrypted()); // the container's own flag
    // The manager keeps the password that opened it.
    EXPECT_EQ(right.Handle()->Password(), "sesam");
    FillTable(right, "t", 1);
    right.Close();

    // A password given for a plain container is dropped.
    TNimbDatabase plain;
    plain.SetDatabaseName("open");
    plain.SetDatabaseFileName(dir.File("open.smu"));
    plain.Open();
    EXPECT_FALSE(plain.Encrypted());
    plain.Close();
    // The password is set while closed. After reopening a plain container it reads back empty.
    plain.SetPassword("overbodig");
    plain.Open();
    EXPECT_TRUE(plain.Password().empty());

    // A file that is no container is reported, never opened.
    test::WriteWholeFile(dir.File("rommel.smu"), std::string(5000, 'x'));
    TNimbDatabase junk;
    junk.SetDatabaseName("rommel");
    junk.SetDatabaseFileName(dir.File("rommel.smu"));
    // Encrypted on a file that is no container reports false rather than raising.
    EXPECT_FALSE(junk.Encrypted());
    EXPECT_EQ(ErrorText([&] { junk.Open(); }), "TNimbDatabase.Open - Invalid password or corrupted database file.");
    // The failed Open leaves every byte of the file as it was.
    EXPECT_EQ(test::ReadWholeFile(dir.File("rommel.smu")), std::string(5000, 'x'));
}

TEST_F(Databases, StorageManagersAreSharedPerTableAndLocation)
{
    const std::string path = dir.File("delen.smu");
    TNimbDatabase a;
    a.SetDatabaseName("a");
    a.SetDatabaseFileName(path);
    a.Open();
    TNimbDatabase b;
    b.SetDatabaseName("b");
    b.SetDatabaseFileName(path);
    b.Open();
    // A null location raises instead of returning a manager.
    EXPECT_EQ(ErrorText([] { qzGetDataManager("t", nullptr); }), "qzGetDataManager - nil pointer to DatabaseManager.");

    TNimbDataManager *m1 = qzGetDataManager("recepten", a.Handle());
    // b shares a's location, and table names match ignoring case, so RECEPTEN through b returns
    // the same manager as m1.
    EXPECT_EQ(qzGetDataManager("RECEPTEN", b.Handle()), m1);
    EXPECT_NE(qzGetDataManager("type", a.Handle()), m1);
    // Another store mode of the same table is another storage manager.
    TNimbDataManager *memory = qzGetDataManager("recepten", a.Handle(), smMemory);
    EXPECT_NE(memory, m1);
    // Three managers: recepten and type in the database store, and recepten in memory. The
    // repeated get of m1 added none.
    EXPECT_EQ(DataManagerCount(), 3);
    qzReleaseDataManager(memory);
    EXPECT_EQ(DataManagerCount(), 2);

    // Closing the location frees its storage managers.
    a.Close();
    b.Close();
    // m1 and the type manager were never released, yet closing the last database of the location
    // frees them.
    EXPECT_EQ(DataManagerCount(), 0);
}

TEST_F(Databases, SaveDatabaseToFileFlushesDatasetsAndWritesAContainerThatOpens)
{
    const std::string path = dir.File("bron.smu");
    TNimbDatabase db;
    db.SetDatabaseName("bron");
    db.SetDatabaseFileName(path);
    db.Open();
    FillTable(db, "recepten", 5);

    // A dataset with unflushed work: its flush runs before the copy is made.
    TNimbDataManager *m = qzGetDataManager("recepten", db.Handle());
    ASSERT_EQ(m->OpenTable(), 0);
    auto image = test::RecipeImage(*m, 6);
    // The appended record stays unflushed here; only writer's onFlush calls FlushBuffers.
    m->AppendRecord(image.data(), 0);
    FakeUser writer;
    writer.onFlush = [&] { m->FlushBuffers(); };
    FakeUser reader;
    // reader is read-only, and the counts below show that a read-only user is not flushed.
    reader.readOnly = true;
    writer.Use(db);
    reader.Use(db);

    const std::string copy = dir.File("kopie.smu");
    EXPECT_TRUE(db.SaveDatabaseToFile(copy));
    EXPECT_EQ(writer.flushes, 1);
    EXPECT_EQ(reader.flushes, 0);
    // Saving onto the file the database itself uses raises, and the text names that path.
    EXPECT_EQ(ErrorText([&] { db.SaveDatabaseToFile(path); }),
              "TNimbDatabase.SaveDatabaseToFile - a database cannot be saved onto its own file \"" + path + "\".");
    // The users leave and the manager is released before Close, so Close releases no FakeUser and
    // TearDown finds no storage manager.
    writer.Leave();
    reader.Leave();
    m->CloseTable();
    qzReleaseDataManager(m);
    db.Close();

    TNimbDatabase opened;
    opened.SetDatabaseName("kopie");
    opened.SetDatabaseFileName(copy);
    opened.Open();
    const auto names = ReadNames(opened, "recepten");
    ASSERT_EQ(names.size(), 6u);
    // The sixth record, which existed only unflushed, reached the copy through writer's flush.
    EXPECT_EQ(names.back(), "Recept 6");
    opened.Close();

    // A disconnected database connects for the copy and is disconnected after.
    EXPECT_TRUE(db.SaveDatabaseToFile(dir.File("tweede.smu")));
    EXPECT_FALSE(db.Connected());
    EXPECT_TRUE(IsContainerFile(dir.File("tweede.smu")));
}

TEST_F(Databases, CloseDatasetsReleasesEveryUserFromLastToFirst)
{
    TNimbDatabase db;
    db.SetDatabaseName("lijst");
    db.SetDatabaseFileName(dir.File("lijst.smu"));
    db.Open();
    // a is attached first, so it is Datasets(0), and both appear on the database's list and on the
    // manager's list.
    FakeUser a, b;
    a.Use(db);
    b.Use(db);
    EXPECT_EQ(db.DatasetCount(), 2);
    EXPECT_EQ(db.Handle()->DatasetCount(), 2);
    EXPECT_EQ(db.Datasets(0), &a);
    // CloseDatasets calls ReleaseDatabaseUse on each user, and each FakeUser removes itself from
    // both lists. Afterwards the list is empty, each user was released once, and the database
    // stays connected.
    db.CloseDatasets();
    EXPECT_EQ(db.DatasetCount(), 0);
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(b.releases, 1);
    EXPECT_TRUE(db.Connected());
}

TEST_F(Databases, MaintenanceRefusesWhileTablesAreOpenElsewhere)
{
    const std::string path = dir.File("onderhoud.smu");
    TNimbDatabase user;
    user.SetDatabaseName("gebruik");
    user.SetDatabaseFileName(path);
    user.Open();
    FakeUser dataset;
    // An attached dataset on user's connection makes the location busy for any other database.
    dataset.Use(user);

    TNimbDatabase maintenance;
    maintenance.SetDatabaseName("onderhoud");
    maintenance.SetDatabaseFileName(path);
    std::string log = "oud";
    // The refusal still clears the log first: it held "oud" and comes back empty.
    EXPECT_EQ(ErrorText([&] { maintenance.CompactDatabase(log); }),
              "TNimbDatabase.CompactDatabase - Some datasets are connected.");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ErrorText([&] { maintenance.RepairDatabase(log, true); }),
              "TNimbDatabase.RepairDatabase - Some datasets are connected.");
    EXPECT_EQ(ErrorText([&] { maintenance.CreateDatabase(); }),
              "TNimbDatabaseManager.CreateDatabase - Some datasets are connected.");
    // The operations always disconnect.
    EXPECT_FALSE(maintenance.Connected());
    // After the refusals, the shared manager counts only user again.
    EXPECT_EQ(user.Handle()->DatabaseCount(), 1);

    // Progress starts at 0 with the database as sender.
    std::vector<double> seen;
    maintenance.SetOnProgress([&](void *sender, double percent, TqzProgressProcess process, bool &) {
        EXPECT_EQ(sender, &maintenance);
        EXPECT_EQ(process, qzppCompactDB);
        seen.push_back(percent);
    });
    ErrorText([&] { maintenance.CompactDatabase(log); });
    // Only the initial 0 report comes before the refusal.
    EXPECT_EQ(seen, std::vector<double>{0});
}

TEST_F(Databases, ThreadsAppendingUnderTheSessionLockLoseNoRecord)
{
    TNimbDatabase db;
    db.SetDatabaseName("draden");
    db.SetDatabaseFileName(dir.File("draden.smu"));
    db.Open();
    // rows = 0 creates the table empty, so the ids start at 1.
    FillTable(db, "recepten", 0);
    TNimbDataManager *m = qzGetDataManager("recepten", db.Handle());
    ASSERT_EQ(m->OpenTable(), 0);
    constexpr int kThreads = 4;
    // 4 threads × 150 appends = 600 records expected, with ids 1..600.
    constexpr int kRows = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRows; ++i) {
                // The session lock is taken for each single append, so LastRowID and AppendRecord
                // of one iteration run with no other thread in between.
                TNimbSessionLock lock(*db.Session());
                // Read, decide, write: safe only under the lock.
                auto image = test::RecipeImage(*m, m->LastRowID() + 1);
                m->AppendRecord(image.data(), 0);
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    ASSERT_EQ(m->RecordCount(), kThreads * kRows);
    // Index 0 stays unused so that ids 1..600 index the vector directly. A repeated or
    // out-of-range id fails the assert.
    std::vector<bool> seen(kThreads * kRows + 1, false);
    for (int i = 0; i < m->RecordCount(); ++i) {
        const int32_t id = m->RowID(m->GetRecord(i));
        ASSERT_TRUE(id >= 1 && id <= kThreads * kRows && !seen[static_cast<size_t>(id)]) << id;
        seen[static_cast<size_t>(id)] = true;
    }
    m->CloseTable();
    qzReleaseDataManager(m);
}

TEST_F(Databases, RepairReportsAndOptionallyDeletesTablesThatDoNotOpen)
{
    TNimbDatabase db;
    // A folder store, so the tables are plain files the test can damage directly.
    db.SetDatabaseName(dir.Path().string());
    db.Open();
    FillTable(db, "goed", 3);
    FillTable(db, "kapot", 3);
    db.Close();
    // Damage the header of one table.
    std::filesystem::resize_file(dir.File("kapot.dat"), 20);

    std::vector<double> progress;
    db.SetOnProgress([&](void *, double percent, TqzProgressProcess process, bool &) {
        EXPECT_EQ(process, qzppRepairDB);
        progress.push_back(percent);
    });
    std::string log;
    // Repair without deletion returns false, disconnects, and keeps the damaged file. The log
    // starts with the broken table's header, ends in CRLF, and never mentions goed.
    EXPECT_FALSE(db.RepairDatabase(log, false));
    EXPECT_FALSE(db.Connected());
    const std::string head = "Table \"kapot\" repaired with errors. Error log:\r\n";
    EXPECT_EQ(log.substr(0, head.size()), head) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_EQ(log.find("goed"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.File("kapot.dat")));
    // For these two tables the reports are 0, 75, 100, 100.
    EXPECT_EQ(progress, (std::vector<double>{0, 75, 100, 100}));

    // With deletion on, the broken table's files are removed and this run still returns false. The
    // next run finds nothing wrong, returns true and leaves the log empty.
    EXPECT_FALSE(db.RepairDatabase(log, true));
    EXPECT_NE(log.find("Table deleted.\r\n"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dir.File("kapot.dat")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("goed.dat")));
    EXPECT_TRUE(db.RepairDatabase(log, true));
    EXPECT_TRUE(log.empty());

    // An installed table repair decides, and may cancel.
    std::vector<std::string> asked;
    SetTableRepairHandler([&](TNimbDatabase &database, const std::string &table, std::string &tableLog, bool &cancel) {
        EXPECT_EQ(&database, &db);
        EXPECT_TRUE(database.Connected());
        asked.push_back(table);
        tableLog = "twee records overgeslagen";
        cancel = true;
        // The handler fills the table log and sets cancel. It is asked only about goed, the one
        // table left, and the whole log becomes the cancel-and-restore text.
        return false;
    });
    EXPECT_FALSE(db.RepairDatabase(log, false));
    // The handler is cleared here, so later repairs go back to the built-in behaviour.
    SetTableRepairHandler({});
    EXPECT_EQ(asked, std::vector<std::string>{"goed"});
    EXPECT_EQ(log, "\r\nRepairDatabase cancelled. Original database file restored.");
}

TEST_F(Databases, CompactingGivesBackTheSpaceOfDeletedTables)
{
    const std::string path = dir.File("compact.smu");
    TNimbDatabase db;
    db.SetDatabaseName("compact");
    db.SetDatabaseFileName(path);
    db.Open();
    FillTable(db, "weg", 3000); // first, so that its pages lie before the others
    FillTable(db, "blijft", 50);
    // Deleting the 3000-row table leaves its space inside the container until compaction.
    TNimbDataManager *doomed = qzGetDataManager("weg", db.Handle());
    doomed->DeleteTable();
    qzReleaseDataManager(doomed);
    db.Close();
    const auto before = std::filesystem::file_size(path);

    std::vector<double> progress;
    db.SetOnProgress([&](void *, double percent, TqzProgressProcess process, bool &) {
        EXPECT_EQ(process, qzppCompactDB);
        progress.push_back(percent);
    });
    std::string log = "oud";
    EXPECT_TRUE(db.CompactDatabase(log)) << log;
    EXPECT_TRUE(log.empty()) << log;
    EXPECT_FALSE(db.Connected());
    // The file must shrink below half its earlier size, which requires giving back the deleted
    // table's space.
    EXPECT_LT(std::filesystem::file_size(path), before / 2);
    // There are at least three reports; the first is 0 and the last is 100.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    db.Open();
    EXPECT_EQ(ReadNames(db, "blijft").size(), 50u);
    EXPECT_FALSE(db.TableExists("weg"));
}

TEST_F(Databases, CancelledCompactionLeavesTheFileAsItWas)
{
    const std::string path = dir.File("afbreken.smu");
    TNimbDatabase db;
    db.SetDatabaseName("afbreken");
    db.SetDatabaseFileName(path);
    db.Open();
    FillTable(db, "t", 20);
    db.Close();
    // The bytes are kept so that the file after the cancelled run can be compared with them.
    const std::string bytes = test::ReadWholeFile(path);
    int calls = 0;
    db.SetOnProgress([&](void *, double, TqzProgressProcess, bool &cancel) {
        if (++calls == 2) // the first report of the container
            cancel = true;
    });
    std::string log;
    EXPECT_FALSE(db.CompactDatabase(log));
    const std::string tail = "\r\nCompactDatabase cancelled. Original database file restored.";
    ASSERT_GE(log.size(), tail.size());
    // The log ends with the restore message. The file is byte for byte as before, and no file with
    // _new appended to its path is left behind.
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    EXPECT_EQ(test::ReadWholeFile(path), bytes);
    EXPECT_FALSE(std::filesystem::exists(path + "_new"));
    EXPECT_FALSE(db.Connected());
}

TEST_F(Databases, RepairingAContainerChecksItsTablesToo)
{
    const std::string path = dir.File("herstel.smu");
    TNimbDatabase db;
    db.SetDatabaseName("herstel");
    db.SetDatabaseFileName(path);
    db.Open();
    FillTable(db, "recepten", 10);
    FillTable(db, "type", 2);
    db.Close();
    std::vector<double> progress;
    db.SetOnProgress([&](void *, double percent, TqzProgressProcess process, bool &) {
        EXPECT_EQ(process, qzppRepairDB);
        progress.push_back(percent);
    });
    std::string log;
    EXPECT_TRUE(db.RepairDatabase(log, false)) << log;
    EXPECT_TRUE(log.empty()) << log;
    ASSERT_GE(progress.size(), 5u);
    // The container's share ends at 50; the two tables bring 75 and 100.
    const std::vector<double> last(progress.end() - 4, progress.end());
    EXPECT_EQ(last, (std::vector<double>{50, 75, 100, 100}));
    for (double p : std::vector<double>(progress.begin(), progress.end() - 4))
        EXPECT_LE(p, 50);
    db.Open();
    EXPECT_EQ(ReadNames(db, "recepten").size(), 10u);

    // A damaged table inside the container is kept and reported, or deleted.
    TAbstractFile *file = db.Handle()->OpenFile("type.dat", smDatabase, false, false, false);
    file->SetSize(20);
    db.Handle()->CloseFile(file);
    db.Close();
    db.SetOnProgress({});
    // Without deletion the damaged table is reported first in the log and kept. With deletion it
    // is removed, and recepten stays.
    EXPECT_FALSE(db.RepairDatabase(log, false));
    EXPECT_EQ(log.rfind("Table \"type\" repaired with errors. Error log:\r\n", 0), 0u) << log;
    EXPECT_TRUE(db.TableExists("type"));
    EXPECT_FALSE(db.RepairDatabase(log, true));
    EXPECT_NE(log.find("Table deleted.\r\n"), std::string::npos) << log;
    EXPECT_FALSE(db.TableExists("type"));
    EXPECT_TRUE(db.TableExists("recepten"));
}

TEST_F(Databases, MaintenanceOfContainersThatDoNotOpen)
{
    const std::string path = dir.File("slot.smu");
    {
        TNimbDatabase maker;
        maker.SetPassword("sesam");
        maker.CreateDatabase(path);
    }
    TNimbDatabase db;
    db.SetDatabaseName("slot");
    db.SetDatabaseFileName(path);
    db.SetPassword("fout");
    std::string log;
    // With the wrong password, both operations raise before doing any work.
    EXPECT_EQ(ErrorText([&] { db.CompactDatabase(log); }), "TNimbDatabase.CompactDatabase - Invalid password.");
    EXPECT_EQ(ErrorText([&] { db.RepairDatabase(log, false); }), "TNimbDatabase.RepairDatabase - Invalid password.");
    db.SetPassword("sesam");
    // The right password lets the still-closed database compact successfully.
    EXPECT_TRUE(db.CompactDatabase(log)) << log;

    test::WriteWholeFile(dir.File("rommel.smu"), std::string(3000, 'r'));
    TNimbDatabase junk;
    junk.SetDatabaseName("rommel");
    junk.SetDatabaseFileName(dir.File("rommel.smu"));
    // A file without a container header makes both operations raise. The file keeps its bytes and
    // nothing connects.
    EXPECT_EQ(ErrorText([&] { junk.CompactDatabase(log); }), "TNimbDatabase.CompactDatabase - PFSHandle = nil.");
    EXPECT_EQ(ErrorText([&] { junk.RepairDatabase(log, true); }), "TNimbDatabase.RepairDatabase -  PFSHandle = nil.");
    EXPECT_EQ(test::ReadWholeFile(dir.File("rommel.smu")), std::string(3000, 'r'));
    EXPECT_FALSE(junk.Connected());
}

TEST_F(Databases, TheEngineFlushesEveryTableWhenTheProcessEnds)
{
    const std::string path = dir.File("einde.smu");
    {
        // The scope closes this database before the child runs, so the child opens the file
        // through the default session itself.
        TNimbDatabase db;
        db.SetDatabaseName("einde");
        db.SetDatabaseFileName(path);
        db.Open();
        FillTable(db, "recepten", 2);
    }
    // A child appends without flushing or closing anything, and ends.
    EXPECT_EXIT(
        {
            TNimbDatabase *db = DefaultSession().OpenDatabase("", path, nullptr);
            TNimbDataManager *m = qzGetDataManager("recepten", db->Handle());
            if (m->OpenTable() != 0)
                std::exit(2);
            for (int id = 3; id <= 5; ++id) {
                // Ids 3..5 follow FillTable's rows 1 and 2. If the table does not open, the child
                // exits with 2 and the death assertion fails.
                auto image = test::RecipeImage(*m, id);
                m->AppendRecord(image.data(), 0);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The parent reads after the child has ended. Five rows means the child's three appends
    // reached the file without any flush or close in the child.
    TNimbDatabase reader;
    reader.SetDatabaseName("lezer");
    reader.SetDatabaseFileName(path);
    reader.Open();
    EXPECT_EQ(ReadNames(reader, "recepten").size(), 5u);
}

} // namespace
} // namespace smulo
