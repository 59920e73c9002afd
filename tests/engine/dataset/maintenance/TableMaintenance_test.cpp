// Table maintenance: restructuring keeps the data of the fields that stay,
// importing copies any dataset with its row ids, repairing rebuilds a
// damaged table record by record and keeps the original when records were
// lost, and RepairDatabase repairs or deletes the tables of a recipe file.
#include "tests/engine/dataset/table/TableTestSupport.h"

#include "platform/core/Exception.h"
#include "platform/data/DataSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace smulo {
namespace {

using test::AppendRecipe;
using test::Column;
using test::ErrorOf;
using test::RecipeFile;

using Names = std::vector<std::string>;

// A table in a folder database, so that its files can be damaged directly.
class FolderTable {
public:
    // Creates the folder returned by Folder() up front, so that tables given it as their database
    // name have a directory to put their files in.
    FolderTable() { std::filesystem::create_directories(Folder()); }
    std::string Folder() const { return dir_.File("db"); }
    // Builds the path of one file of a table inside the folder, such as "recepten.dat". Tests use
    // it to check whether helper or backup files exist and to read, cut or overwrite a table's
    // files directly.
    std::string File(const std::string &name) const { return Folder() + "/" + name; }
    // Returns a new, unopened table object bound to the folder. Each call gives a separate object,
    // so a second call can act as another user of a table that the first object holds open.
    std::unique_ptr<TNimbTable> Table(const std::string &name = "recepten") const
    {
        auto table = std::make_unique<TNimbTable>();
        table->SetDatabaseName(Folder());
        table->SetTableName(name);
        return table;
    }
    // Creates "recepten" with ID, Naam, Sterren and Foto and the given rows.
    void Create(const std::vector<std::pair<std::string, std::string>> &rows) const
    {
        // Sterren is set to the length of the name, so "Soep" stores 4 and "Brood" and "Taart"
        // store 5. The expected rows in the tests below depend on these values.
        auto table = Table();
        table->FieldDefs().Add("ID", ftAutoInc);
        table->FieldDefs().Add("Naam", ftString, 40);
        table->FieldDefs().Add("Sterren", ftInteger);
        table->FieldDefs().Add("Foto", ftBlob);
        // Several tests delete this case-insensitive index by the name "Naam" or sort by it, so
        // the name must stay as it is.
        table->IndexDefs().Add("Naam", "Naam", {ixCaseInsensitive});
        table->CreateTable();
        table->Open();
        for (const auto &[name, photo] : rows) {
            table->Append();
            table->FieldByName("Naam").SetAsString(name);
            table->FieldByName("Sterren").SetAsInteger(static_cast<int>(name.size()));
            // An empty photo leaves Foto unwritten, and BlobText then reads it back as "". Rows
            // therefore ends such a record with a bare colon, as in "1:Soep:4:".
            if (!photo.empty()) {
                // The stream is released at the end of this block, before Post, the same order the
                // crash test keeps by calling reset before Post.
                auto stream = table->CreateBlobStream(table->FieldByName("Foto"), bmWrite);
                stream->WriteBuffer(photo.data(), static_cast<int64_t>(photo.size()));
            }
            table->Post();
        }
    }

private:
    test::TempDir dir_;
};

std::string BlobText(TDataSet &table, const std::string &field)
{
    // The string is sized from the stream's Size and filled with one ReadBuffer call. An empty or
    // never-written value returns "" and skips the read.
    auto stream = table.CreateBlobStream(table.FieldByName(field), bmRead);
    std::string text(static_cast<size_t>(stream->Size()), '\0');
    if (!text.empty())
        stream->ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
}

// Every record as "ID:Naam:Sterren:Foto" in row-id order.
Names Rows(TNimbTable &table)
{
    Names rows;
    // The loop follows whatever index is current on the table. Callers that need row-id order open
    // the table fresh or clear the index name first.
    for (table.First(); !table.Eof(); table.Next())
        rows.push_back(table.FieldByName("ID").AsString() + ":" + table.FieldByName("Naam").AsString() + ":" +
                       table.FieldByName("Sterren").AsString() + ":" + BlobText(table, "Foto"));
    return rows;
}

TEST(TableRestructure, KeepsDataAcrossAddedRemovedRetypedAndRenamedFields)
{
    FolderTable folder;
    folder.Create({{"Soep", "jpeg1"}, {"Brood", ""}, {"Taart", "jpeg3"}});
    {
        // Remove the middle record so that the row ids have a gap.
        auto table = folder.Table();
        table->Open();
        // Clearing the index name puts the records in row-id order, so First then Next lands on
        // Brood (row id 2) rather than on the second name in Naam order.
        table->SetIndexName("");
        table->First();
        table->Next();
        table->Delete();
    }
    auto table = folder.Table();
    // Loads the stored field definitions. The ASSERT below checks that the restructure definitions
    // then contain Sterren before the test edits them.
    table->FieldDefs().Update();
    TFieldDefs &defs = table->RestructureFieldDefs();
    ASSERT_GE(defs.IndexOf("Sterren"), 0);
    defs.Find("Sterren").SetDataType(ftFloat); // retyped
    defs.Find("Naam").SetName("Titel");        // renamed in place, same type
    defs.Add("Keuken", ftString, 30);          // added
    TIndexDefs &indexes = table->RestructureIndexDefs();
    // The Naam index would point at a field that no longer exists once Naam is renamed to Titel,
    // so it is replaced by an index on Titel.
    indexes.Delete(indexes.IndexOf("Naam")); // its field is renamed
    indexes.Add("Titel", "Titel", {});
    std::vector<double> progress;
    // The callback records every progress value. With two records left, the test expects exactly
    // 0, 50 and 100 percent, each reported as a restructure step.
    table->SetOnProgress([&](TNimbDataset &, double percent, TqzProgressProcess process) {
        EXPECT_EQ(process, qzppRestructure);
        progress.push_back(percent);
    });
    table->RestructureTable(false, "", clNone, 512);
    EXPECT_EQ(progress, (std::vector<double>{0, 50, 100}));

    table->Open();
    ASSERT_NE(table->FindField("Titel"), nullptr);
    EXPECT_EQ(table->FindField("Naam"), nullptr);
    EXPECT_EQ(table->FieldByName("Sterren").DataType(), ftFloat);
    EXPECT_EQ(table->FieldByName("Keuken").DataType(), ftString);
    Names rows;
    for (table->First(); !table->Eof(); table->Next())
        rows.push_back(table->FieldByName("ID").AsString() + ":" + table->FieldByName("Titel").AsString() + ":" +
                       table->FieldByName("Sterren").AsString() + ":" + BlobText(*table, "Foto") + ":" +
                       (table->FieldByName("Keuken").IsNull() ? "null" : "?"));
    // Row ids 1 and 3 keep their gap, and the retyped Sterren values still print as 4 and 5.
    // Keuken is null for records that existed before the field was added.
    EXPECT_EQ(rows, (Names{"1:Soep:4:jpeg1:null", "3:Taart:5:jpeg3:null"}));
    table->SetIndexName("Titel");
    EXPECT_EQ(Column(*table, "Titel"), (Names{"Soep", "Taart"}));
    // A new record continues after the largest row id.
    table->Append();
    table->FieldByName("Titel").SetAsString("Vla");
    table->Post();
    EXPECT_EQ(table->FieldByName("ID").AsInteger(), 4);
    table->Close();
    // No helper table is left behind.
    for (const char *leftover : {"recepten_rebuild.dat", "recepten_swap.dat", "recepten_backup.dat"})
        EXPECT_FALSE(std::filesystem::exists(folder.File(leftover))) << leftover;
}

TEST(TableRestructure, AFailedCopyLeavesTheOldTableAsItWas)
{
    FolderTable folder;
    folder.Create({{"Soep", ""}, {"Brood", ""}});
    auto table = folder.Table();
    table->FieldDefs().Update();
    // Text that is not a number cannot go into an integer field.
    table->RestructureFieldDefs().Find("Naam").SetDataType(ftInteger);
    // The size is reset to 0 because an integer field carries no length, unlike the 40-character
    // string it replaces.
    table->RestructureFieldDefs().Find("Naam").SetSize(0);
    // Clears the restructured indexes, so the restructure is not also asked to build the Naam
    // index over the retyped field.
    table->RestructureIndexDefs().Clear();
    // Only the start of the error text is matched with find, because the message continues past
    // the shown prefix.
    EXPECT_NE(ErrorOf([&] {
                  table->RestructureTable(false, "", clNone, 512);
              }).find("Error in TNimbDataset.RestructureTable - error while saving data. Restructure aborted. "),
              std::string::npos);
    table->Open();
    // The old layout and both records are intact: Naam is still text, and the empty photos give
    // the trailing colon.
    EXPECT_EQ(Rows(*table), (Names{"1:Soep:4:", "2:Brood:5:"}));
    EXPECT_FALSE(std::filesystem::exists(folder.File("recepten_rebuild.dat")));
}

TEST(TableDelete, RefusesAnOpenOrBusyTableAndKeepsIt)
{
    FolderTable folder;
    folder.Create({{"Soep", ""}});
    auto table = folder.Table();
    table->Open();
    // The same object that holds the table open is refused with one message.
    EXPECT_EQ(ErrorOf([&] { table->DeleteTable(); }), "Error in TNimbDataset.InternalDeleteTable - table is opened.");
    // A second object that never opened the table is refused with a different "busy" message,
    // because the first object still holds it.
    auto other = folder.Table();
    EXPECT_EQ(ErrorOf([&] { other->DeleteTable(); }),
              "TNimbDataSet.InternalDeleteTable - Table is busy, table recepten");
    table->Close();
    EXPECT_TRUE(std::filesystem::exists(folder.File("recepten.dat")));
    // Once the first object closes, the second object's delete goes through and the data file
    // disappears.
    other->DeleteTable();
    EXPECT_FALSE(std::filesystem::exists(folder.File("recepten.dat")));
}

TEST(TableRestructure, RefusesAnOpenOrBusyTable)
{
    FolderTable folder;
    folder.Create({{"Soep", ""}});
    auto table = folder.Table();
    table->Open();
    EXPECT_EQ(ErrorOf([&] { table->RestructureTable(false, "", clNone, 512); }),
              "Error in TNimbDataset.InternalRestructureTable - table is opened.");
    auto other = folder.Table();
    EXPECT_EQ(ErrorOf([&] { other->RestructureTable(false, "", clNone, 512); }),
              "TNimbDataSet.InternalRestructureTable - Table is busy, table recepten");
    std::string log;
    // Repair is refused with the same "busy" rule as restructure while another object has the
    // table open.
    EXPECT_EQ(ErrorOf([&] { other->RepairTable(log); }),
              "TNimbDataSet.InternalRepairTable - Table is busy, table recepten");
    // After both refusals, the open object still reads the unchanged record.
    EXPECT_EQ(Rows(*table), (Names{"1:Soep:4:"}));
}

TEST(TableImport, CopiesADatasetWithItsRowIdsAndBlobs)
{
    FolderTable folder;
    folder.Create({{"a", ""},
                   {"b", ""},
                   {"c", ""},
                   {"d", ""},
                   {"e", "foto-e"},
                   {"f", ""},
                   {"g", ""},
                   {"h", ""},
                   {"i", "foto-i"},
                   {"j", ""},
                   {"k", ""},
                   {"l", "foto-l"}});
    auto source = folder.Table();
    source->Open();
    source->SetIndexName("");
    // Keep the row ids 5, 9 and 12.
    for (source->First(); !source->Eof();) {
        // Delete is expected to leave the cursor on the following record, so Next is called only
        // for kept rows. Otherwise the loop would skip a record after each delete. The kept rows
        // are e, i and l, the only ones with photos.
        const int id = source->FieldByName("ID").AsInteger();
        if (id == 5 || id == 9 || id == 12)
            source->Next();
        else
            source->Delete();
    }
    TDataSource dataSource;
    dataSource.SetDataSet(source.get());
    auto target = folder.Table("kopie");
    // The log starts as "old", so the empty log expected below shows that a successful import
    // clears it rather than leaving old text.
    std::string log = "old";
    TIndexDefs indexes;
    indexes.Add("Naam", "Naam", {ixCaseInsensitive});
    // Target "kopie" does not exist yet. The import creates it from the source's fields and the
    // given index definitions and leaves it open.
    EXPECT_TRUE(target->ImportTable(&dataSource, &indexes, log));
    EXPECT_EQ(log, "");
    EXPECT_TRUE(target->Active());
    // Row ids stay 5, 9 and 12 instead of being renumbered 1 to 3. Sterren is 1 because every name
    // is one letter long.
    EXPECT_EQ(Rows(*target), (Names{"5:e:1:foto-e", "9:i:1:foto-i", "12:l:1:foto-l"}));
    // The copied ID column keeps its auto-increment type, so later appends continue numbering from
    // the imported ids.
    EXPECT_EQ(target->FieldByName("ID").DataType(), ftAutoInc);
    target->SetIndexName("Naam");
    EXPECT_EQ(Column(*target, "Naam"), (Names{"e", "i", "l"}));

    // Import errors.
    auto closed = folder.Table("leeg");
    // The arguments are checked in order: a null data source first, then a data source with no
    // dataset set, and only after that whether the target is open.
    EXPECT_EQ(ErrorOf([&] { closed->ImportTable(nullptr, nullptr, log); }),
              "Error in TNimbDataset.ImportTable - dataSource 0 pointer.");
    TDataSource empty;
    EXPECT_EQ(ErrorOf([&] { closed->ImportTable(&empty, nullptr, log); }),
              "Error in TNimbDataset.ImportTable - dataSet 0 pointer.");
    // The target is still open from the successful import above, so a second import into it is
    // refused.
    EXPECT_EQ(ErrorOf([&] { target->ImportTable(&dataSource, nullptr, log); }),
              "Error in TNimbDataset.InternalImportTable - table is opened.");
}

TEST(TableSave, WritesTheInMemoryTableBackToTheFile)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    // Soep is appended before in-memory mode is switched on, so it is already in the file.
    AppendRecipe(table, "Soep");
    // From here on, changes stay in memory until SaveTable writes them back.
    table.SetInMemory(true);
    AppendRecipe(table, "Brood");
    // The save writes Brood to the file, so a separate table object opened later sees both Soep
    // and Brood.
    table.SaveTable();
    // What comes after the save stays in memory.
    AppendRecipe(table, "Vla");
    table.Close();
    TNimbTable &disk = file.NewTable("recepten");
    disk.Open();
    EXPECT_EQ(Column(disk, "Naam"), (Names{"Soep", "Brood"}));
}

TEST(TableSave, RefusesAClosedOrDiskTable)
{
    FolderTable folder;
    folder.Create({{"Soep", ""}});
    auto table = folder.Table();
    // A closed table is refused first; only an open one is then checked for in-memory mode.
    EXPECT_EQ(ErrorOf([&] { table->SaveTable(); }), "TNimbDataset.InternalSaveTable - table is not opened.");
    table->Open();
    EXPECT_EQ(ErrorOf([&] { table->SaveTable(); }), "TNimbDataset.InternalSaveTable - table is not in in-memory mode.");
}

// The layout of the table's records: header size and record size.
struct Layout {
    // Offset of the first record in the data file.
    int headerSize;
    // Bytes taken by each record in the data file, so record i starts at headerSize + i *
    // recordSize.
    int recordSize;
    // Offset inside a record where its 4-byte row id is written, used by the repair tests that
    // overwrite row ids.
    int dataSize;
};

Layout LayoutOf(const FolderTable &folder)
{
    // Opens a throwaway table object just to read the sizes from its data manager.
    auto table = folder.Table();
    table->Open();
    TNimbDataManager *dm = table->DataManager();
    return {dm->HeaderSize(), dm->RecordSize(), dm->DataSize()};
}

TEST(TableRepair, GivesDuplicateAndMissingRowIdsTheNextFreeOnes)
{
    FolderTable folder;
    folder.Create({{"Soep", "s"}, {"Brood", "b"}, {"Taart", "t"}});
    const Layout layout = LayoutOf(folder);
    // Write the row ids 3, 3, 0 into the records.
    std::string data = test::ReadWholeFile(folder.File("recepten.dat"));
    // The three records get the row ids 3, 3 and 0. The first keeps 3, the duplicate 3 should
    // become 4, and the 0 should become 5, as the expected rows show.
    const int32_t ids[] = {3, 3, 0};
    // Each id goes at headerSize + i * recordSize + dataSize, the row-id slot of record i, and
    // takes 4 bytes.
    for (int i = 0; i < 3; ++i)
        std::memcpy(&data[static_cast<size_t>(layout.headerSize + i * layout.recordSize + layout.dataSize)], &ids[i],
                    4);
    test::WriteWholeFile(folder.File("recepten.dat"), data);

    auto table = folder.Table();
    std::string log;
    EXPECT_TRUE(table->RepairTable(log)) << log;
    // No record is lost here, so the repair reports success with an empty log and leaves no
    // backup, as checked at the end of the test.
    EXPECT_EQ(log, "");
    table->Open();
    EXPECT_EQ(Rows(*table), (Names{"3:Soep:4:s", "4:Brood:5:b", "5:Taart:5:t"}));
    table->Append();
    table->FieldByName("Naam").SetAsString("Vla");
    table->Post();
    // After the repair the largest row id is 5, so the next append gets 6.
    EXPECT_EQ(table->FieldByName("ID").AsInteger(), 6);
    table->Close();
    EXPECT_FALSE(std::filesystem::exists(folder.File("recepten_backup.dat")));
}

TEST(TableRepair, ATruncatedRecordAreaKeepsTheReadableRecordsAndTheOriginal)
{
    FolderTable folder;
    folder.Create({{"Soep", "s"}, {"Brood", "b"}, {"Taart", "t"}});
    const Layout layout = LayoutOf(folder);
    // The last record loses its second half.
    std::filesystem::resize_file(folder.File("recepten.dat"),
                                 static_cast<uintmax_t>(layout.headerSize + 2 * layout.recordSize + 4));
    // The cut is header + 2 records + 4 bytes, so the third record keeps only its first 4 bytes.
    // These damaged bytes are saved to compare with the backup.
    const std::string damaged = test::ReadWholeFile(folder.File("recepten.dat"));

    auto table = folder.Table();
    std::string log;
    // Losing a record makes the repair report failure, even though the first two records are
    // rebuilt and readable.
    EXPECT_FALSE(table->RepairTable(log));
    table->Open();
    EXPECT_EQ(Rows(*table), (Names{"1:Soep:4:s", "2:Brood:5:b"}));
    table->Close();
    // The log states both the record count from the header and the number of whole records found
    // in the file.
    EXPECT_NE(log.find("RecordCount = 3, the file holds 2 whole records"), std::string::npos) << log;
    EXPECT_NE(log.find("Original table is copied as \"recepten_backup\""), std::string::npos) << log;
    // The original stays as it was found.
    EXPECT_EQ(test::ReadWholeFile(folder.File("recepten_backup.dat")), damaged);
}

// A record whose stored image no longer matches its check text cannot be
// read: the repair says which one, reports failure and keeps the original.
TEST(TableRepair, AnUnreadableRecordIsNamedAndTheOriginalKept)
{
    // Filled inside the block below from the table's data manager, while the table is still open.
    FolderTable folder;
    Layout layout{};
    {
        auto table = folder.Table();
        table->FieldDefs().Add("ID", ftAutoInc);
        table->FieldDefs().Add("Naam", ftString, 40);
        table->SetEncrypted(true);
        table->SetPassword("sesam");
        table->CreateTable();
        table->Open();
        for (const char *naam : {"Soep", "Brood", "Taart"}) {
            table->Append();
            table->FieldByName("Naam").SetAsString(naam);
            table->Post();
        }
        TNimbDataManager *dm = table->DataManager();
        layout = {dm->HeaderSize(), dm->RecordSize(), dm->DataSize()};
    }
    std::string data = test::ReadWholeFile(folder.File("recepten.dat"));
    // Flips bits of one byte 2 bytes into the second record, inside its Naam text. The stored
    // record then no longer matches what it was written as.
    data[static_cast<size_t>(layout.headerSize + layout.recordSize + 2)] ^= 0x5A; // inside record 2's text
    test::WriteWholeFile(folder.File("recepten.dat"), data);

    auto table = folder.Table();
    // The repair needs the password to read the encrypted records at all.
    table->SetPassword("sesam");
    std::string log;
    EXPECT_FALSE(table->RepairTable(log));
    // Records are numbered from 1 in the log, so the damaged second record is named "#2".
    EXPECT_NE(log.find("Invalid record #2"), std::string::npos) << log;
    EXPECT_NE(log.find("Original table is copied as \"recepten_backup\""), std::string::npos) << log;
    // The backup holds the damaged bytes exactly as written above.
    EXPECT_EQ(test::ReadWholeFile(folder.File("recepten_backup.dat")), data);
    table->Open();
    // The unreadable record is dropped and the other two survive.
    EXPECT_EQ(Column(*table, "Naam"), (Names{"Soep", "Taart"}));
}

// A damaged BLOB header file costs only the values whose headers are gone:
// the repair rebuilds the headers from what is left and from the BLOB data
// file, names every value it could not recover and keeps the original.
TEST(TableRepair, ADamagedBlobHeaderFileKeepsTheValuesItStillDescribes)
{
    // Each photo starts with "foto " and its number and is padded to 300 + 37 * i bytes. For
    // example, row 1 gets 337 bytes of padding, so every value differs in content and length.
    FolderTable folder;
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 1; i <= 60; ++i)
        rows.emplace_back("Recept " + std::to_string(i), "foto " + std::to_string(i) + std::string(300 + 37 * i, 'f'));
    folder.Create(rows);
    const std::string bif = test::ReadWholeFile(folder.File("recepten.bif"));
    // Two rounds: one keeps the first 60% of the BLOB header file, the other empties it.
    for (const double keep : {0.6, 0.0}) {
        SCOPED_TRACE(keep);
        // Keeps the leading keep share of the original bytes. In the 0.0 round, this overwrites
        // whatever .bif the previous round restored.
        test::WriteWholeFile(folder.File("recepten.bif"), bif.substr(0, static_cast<size_t>(bif.size() * keep)));
        // Removes backups left by the previous round, so the existence check below proves this
        // round's repair made one.
        for (const char *ext : {".dat", ".idx", ".bif", ".bdf"})
            std::filesystem::remove(folder.File(std::string("recepten_backup") + ext));
        auto table = folder.Table();
        std::string log;
        EXPECT_FALSE(table->RepairTable(log));
        EXPECT_NE(log.find("The BLOB headers were rebuilt from recepten.bif and recepten.bdf"), std::string::npos)
            << log;
        EXPECT_TRUE(std::filesystem::exists(folder.File("recepten_backup.bif")));
        table->Open();
        int kept = 0;
        int index = 0;
        // index counts records from 0, so the log is searched for index + 1, the 1-based record
        // number.
        for (table->First(); !table->Eof(); table->Next(), ++index) {
            const std::string photo = BlobText(*table, "Foto");
            // Every value that came back empty must be named in the log, and every value that came
            // back must match its original photo exactly.
            if (photo.empty()) {
                EXPECT_NE(log.find("Record #" + std::to_string(index + 1) +
                                   ": the value of field Foto could not be recovered"),
                          std::string::npos)
                    << index;
            } else {
                EXPECT_EQ(photo, rows[static_cast<size_t>(index)].second);
                ++kept;
            }
        }
        // No record is dropped: only BLOB values can be lost when the header file is damaged.
        EXPECT_EQ(index, 60);
        // Only the round that keeps part of the header file must recover at least one photo. With
        // nothing kept, every value may be lost.
        if (keep > 0)
            EXPECT_GT(kept, 0) << log;
        table->Close();
        // The next round starts from the original files again.
        for (const char *ext : {".dat", ".idx", ".bif", ".bdf"})
            std::filesystem::copy_file(folder.File(std::string("recepten_backup") + ext),
                                       folder.File(std::string("recepten") + ext),
                                       std::filesystem::copy_options::overwrite_existing);
    }
}

TEST(TableRepair, LostBlobFilesAreRecreatedAndTheRecordsKept)
{
    FolderTable folder;
    folder.Create({{"Soep", "s"}, {"Brood", "b"}});
    std::filesystem::remove(folder.File("recepten.bif"));
    std::filesystem::remove(folder.File("recepten.bdf"));
    auto table = folder.Table();
    std::string log;
    // The result is not checked; the test cares only about the log and the data that remain
    // afterwards.
    table->RepairTable(log);
    EXPECT_NE(log.find("recepten.bif"), std::string::npos) << log;
    table->Open();
    // Both records survive with empty photos, since the BLOB files were recreated without their
    // old values.
    EXPECT_EQ(Rows(*table), (Names{"1:Soep:4:", "2:Brood:5:"}));
    table->SetIndexName("Naam");
    // The Naam index still works after the repair: Brood sorts before Soep.
    EXPECT_EQ(Column(*table, "Naam"), (Names{"Brood", "Soep"}));
}

TEST(TableRepair, MissingOrOpenTableIsRefused)
{
    FolderTable folder;
    folder.Create({{"Soep", ""}});
    std::string log;
    auto missing = folder.Table("geen");
    // A missing table is reported by its own name in quotes.
    EXPECT_EQ(ErrorOf([&] { missing->RepairTable(log); }),
              "Error in TNimbDataset.InternalRepairTable - table \"geen\" does not exist.");
    auto table = folder.Table();
    table->Open();
    EXPECT_EQ(ErrorOf([&] { table->RepairTable(log); }),
              "Error in TNimbDataset.InternalRepairTable - table is opened.");
}

// Cuts the last record of table `name` of the connected database `db` in
// half inside the container.
void CutLastRecord(TNimbDatabase &db, const std::string &name)
{
    // The table is opened only to read its sizes. It is closed again before its file is opened
    // through the database handle.
    TNimbTable table;
    table.SetDatabaseName(db.DatabaseName());
    table.SetTableName(name);
    table.Open();
    // End of the record area: header plus RecordCount whole records.
    const int64_t size = table.DataManager()->HeaderSize() +
                         static_cast<int64_t>(table.DataManager()->RecordCount()) * table.DataManager()->RecordSize();
    const int recordSize = table.DataManager()->RecordSize();
    table.Close();
    TAbstractFile *dat = db.Handle()->OpenFile(name + ".dat", smDatabase, false, false, false);
    // Truncates the file half a record short of that end, so only the last record is damaged.
    dat->SetSize(static_cast<int32_t>(size - recordSize / 2));
    db.Handle()->CloseFile(dat);
}

TEST(DatabaseRepair, DamagedTableIsRepairedOrDeletedAndTheOriginalKept)
{
    // Runs once keeping the damaged table and once asking RepairDatabase to delete it.
    for (const bool deleteDamaged : {false, true}) {
        SCOPED_TRACE(deleteDamaged);
        test::TempDir dir;
        const std::string path = dir.File("recepten.smu");
        {
            TNimbDatabase source;
            // The container is opened under the name "bron" for building and later under "herstel"
            // for repair, both pointing at the same file path.
            source.SetDatabaseName("bron");
            source.SetDatabaseFileName(path);
            source.Open();
            TNimbTable recipes;
            recipes.SetDatabaseName("bron");
            recipes.SetTableName("recepten");
            test::DefineRecipeTable(recipes);
            recipes.CreateTable();
            recipes.Open();
            for (const char *name : {"Soep", "Brood", "Taart"})
                AppendRecipe(recipes, name);
            recipes.Close();
            TNimbTable other;
            other.SetDatabaseName("bron");
            other.SetTableName("categorie");
            other.FieldDefs().Add("Naam", ftString, 20);
            other.CreateTable();
            other.Open();
            other.AppendRecord({Variant(std::string("Soepen"))});
            other.Close();
            CutLastRecord(source, "recepten");
        }
        TNimbDatabase db;
        db.SetDatabaseName("herstel");
        db.SetDatabaseFileName(path);
        std::string log;
        // The database object is not open at this call; it is opened only afterwards to inspect
        // the result.
        const bool result = db.RepairDatabase(log, deleteDamaged);
        db.Open();
        TNimbTable recipes;
        recipes.SetDatabaseName("herstel");
        TNimbTable categories;
        categories.SetDatabaseName("herstel");
        categories.SetTableName("categorie");
        categories.Open();
        // The undamaged table comes through the repair unchanged.
        EXPECT_EQ(Column(categories, "Naam"), (Names{"Soepen"}));
        std::vector<std::string> names;
        // Any open table of the database can list the table names, and the list is used to find
        // the backup.
        categories.GetTableNames(names);
        categories.Close();
        // The lost record makes the whole repair report failure, in both rounds.
        EXPECT_FALSE(result);
        EXPECT_NE(log.find("Table \"recepten\" repaired with errors. Error log:\r\n"), std::string::npos) << log;
        // The backup of the damaged table is kept as a table in the container, whether or not the
        // damaged one is deleted.
        EXPECT_NE(std::find(names.begin(), names.end(), "recepten_backup"), names.end());
        recipes.SetTableName("recepten");
        if (deleteDamaged) {
            EXPECT_NE(log.find("Table deleted.\r\n"), std::string::npos);
            EXPECT_FALSE(recipes.Exists());
        } else {
            EXPECT_EQ(log.find("Table deleted."), std::string::npos);
            recipes.Open();
            // Without deletion, the repaired table keeps the two whole records; the cut Taart is
            // gone.
            EXPECT_EQ(Column(recipes, "Naam"), (Names{"Soep", "Brood"}));
        }
    }
}

// A password window that answers from a list (an empty list: Cancel).
class ScriptedPassDialog : public TPassDialog {
public:
    // Both vectors are held by reference, so the test can refill answers between runs and read the
    // prompts shown.
    ScriptedPassDialog(std::vector<std::string> &answers, Names &texts) : answers_(answers), texts_(texts) {}
    bool Execute(const std::string &text, std::string &password) override
    {
        // Every prompt is recorded, including the last one when Cancel is returned.
        texts_.push_back(text);
        if (answers_.empty())
            return false;
        // Answers are used from the front, so {"fout", "sesam"} tries the wrong password first.
        password = answers_.front();
        answers_.erase(answers_.begin());
        return true;
    }

private:
    std::vector<std::string> &answers_;
    Names &texts_;
};

TEST(DatabaseRepair, AnEncryptedTableIsRepairedWithThePasswordTheWindowGives)
{
    test::TempDir dir;
    const std::string path = dir.File("geheim.smu");
    {
        TNimbDatabase db;
        db.SetDatabaseName("geheim");
        db.SetDatabaseFileName(path);
        db.Open();
        TNimbTable table;
        table.SetDatabaseName("geheim");
        table.SetTableName("recepten");
        table.FieldDefs().Add("Naam", ftString, 20);
        table.SetEncrypted(true);
        table.SetPassword("sesam");
        table.CreateTable();
        table.Open();
        // The database and table go out of scope at the end of this block, before the repair opens
        // the file.
        table.AppendRecord({Variant(std::string("Soep"))});
    }
    std::vector<std::string> answers;
    Names texts;
    // Each time a password window is needed, a new dialog is made from the factory, and all of
    // them share answers and texts.
    SetPassDialogFactory([&] { return std::make_unique<ScriptedPassDialog>(answers, texts); });
    TNimbDatabase db;
    db.SetDatabaseName("geheim");
    db.SetDatabaseFileName(path);
    std::string log;
    // Cancel ends the repair.
    EXPECT_FALSE(db.RepairDatabase(log, true));
    // On cancel, the log gives exactly this text and the database file is put back as it was.
    EXPECT_EQ(log, "\r\nRepairDatabase cancelled. Original database file restored.");
    // The prompt names the table in quotes.
    EXPECT_EQ(texts, (Names{"\"recepten\""}));
    // A wrong password is asked again.
    answers = {"fout", "sesam"};
    texts.clear();
    // "fout" is rejected and the window is asked again, so two prompts are shown before "sesam"
    // succeeds.
    EXPECT_TRUE(db.RepairDatabase(log, true)) << log;
    EXPECT_EQ(texts.size(), 2u);
    // Resets the factory, so later code in the process does not get the scripted dialog, which
    // refers to locals of this test.
    SetPassDialogFactory({});
    db.Open();
    TNimbTable table;
    table.SetDatabaseName("geheim");
    table.SetTableName("recepten");
    table.SetPassword("sesam");
    table.Open();
    // The repaired table is still encrypted under the same password.
    EXPECT_TRUE(table.Encrypted());
    EXPECT_EQ(Column(table, "Naam"), (Names{"Soep"}));
    table.Close();
    table.SetPassword("fout");
    // Opening with the wrong password must throw, which shows that the table was not rebuilt
    // unencrypted.
    EXPECT_ANY_THROW(table.Open());
}

TEST(TableCrash, AnInterruptedExchangeIsFinishedOrUndoneWhenTheTableIsNextUsed)
{
    namespace fs = std::filesystem;
    struct Case {
        const char *state;
        std::function<void(const FolderTable &)> interrupt;
        Names expected;
    };
    auto move = [](const FolderTable &f, const std::string &from, const std::string &to) {
        fs::rename(f.File(from), f.File(to));
    };
    // Each case leaves the recepten, recepten_rebuild and recepten_swap files in one stage of an
    // exchange, with or without the recepten_rebuild.go marker. It also gives the rows expected
    // after the next Open: "1:oud:3:" for the old table or "1:nieuw:5:n" for the new one.
    const Case cases[] = {
        {"build cut short", [&](const FolderTable &f) { fs::remove(f.File("recepten_rebuild.idx")); }, {"1:oud:3:"}},
        {"old T.dat moved away",
         [&](const FolderTable &f) { move(f, "recepten.dat", "recepten_swap.dat"); },
         {"1:nieuw:5:n"}},
        {"old files half moved",
         [&](const FolderTable &f) {
             // Only the old .dat and .idx are moved to recepten_swap, so the BLOB files are still
             // the old ones.
             for (const char *ext : {".dat", ".idx"})
                 move(f, std::string("recepten") + ext, std::string("recepten_swap") + ext);
         },
         {"1:nieuw:5:n"}},
        {"new files half moved",
         [&](const FolderTable &f) {
             // All four old files go to recepten_swap first.
             for (const char *ext : {".dat", ".idx", ".bif", ".bdf"})
                 move(f, std::string("recepten") + ext, std::string("recepten_swap") + ext);
             // The marker is written before any new file is moved in, then only the BLOB files
             // follow.
             test::WriteWholeFile(f.File("recepten_rebuild.go"), "");
             // Only the new BLOB files are moved in; the new .dat and .idx are still named
             // recepten_rebuild.
             for (const char *ext : {".bdf", ".bif"})
                 move(f, std::string("recepten_rebuild") + ext, std::string("recepten") + ext);
         },
         {"1:nieuw:5:n"}},
        {"old files left to delete",
         [&](const FolderTable &f) {
             // Here every new file is already in place and one old swap file is removed, so the
             // interrupted state is old files partly deleted.
             for (const char *ext : {".dat", ".idx", ".bif", ".bdf"})
                 move(f, std::string("recepten") + ext, std::string("recepten_swap") + ext);
             for (const char *ext : {".bdf", ".bif", ".idx", ".dat"})
                 move(f, std::string("recepten_rebuild") + ext, std::string("recepten") + ext);
             fs::remove(f.File("recepten_swap.bdf"));
             // The marker is present, so the test expects the exchange to be completed, not
             // undone.
             test::WriteWholeFile(f.File("recepten_rebuild.go"), "");
         },
         {"1:nieuw:5:n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        FolderTable folder;
        folder.Create({{"oud", ""}});
        {
            auto rebuilt = folder.Table("recepten_rebuild");
            rebuilt->FieldDefs().Add("ID", ftAutoInc);
            rebuilt->FieldDefs().Add("Naam", ftString, 40);
            rebuilt->FieldDefs().Add("Sterren", ftInteger);
            rebuilt->FieldDefs().Add("Foto", ftBlob);
            rebuilt->CreateTable();
            rebuilt->Open();
            rebuilt->Append();
            rebuilt->FieldByName("Naam").SetAsString("nieuw");
            rebuilt->FieldByName("Sterren").SetAsInteger(5);
            auto stream = rebuilt->CreateBlobStream(rebuilt->FieldByName("Foto"), bmWrite);
            stream->WriteBuffer("n", 1);
            // The stream is released before Post, so the photo is written before the record is
            // posted.
            stream.reset();
            rebuilt->Post();
        }
        // Damages the state after both tables are complete and closed.
        c.interrupt(folder);
        auto table = folder.Table();
        // Opening must not throw, whatever stage the exchange was left in.
        ASSERT_NO_THROW(table->Open());
        EXPECT_EQ(Rows(*table), c.expected);
        // Whichever way the exchange was resolved, no rebuild or swap file and no marker may be
        // left.
        for (const char *ext : {".dat", ".idx", ".bif", ".bdf"}) {
            EXPECT_FALSE(fs::exists(folder.File(std::string("recepten_rebuild") + ext))) << ext;
            EXPECT_FALSE(fs::exists(folder.File(std::string("recepten_swap") + ext))) << ext;
        }
        EXPECT_FALSE(fs::exists(folder.File("recepten_rebuild.go")));
    }
}

// A child process runs `operation` on the recipe table of a container and is
// killed after `delay` (never, when negative); returns the child's run time.
std::chrono::microseconds RunKilled(const std::function<void()> &operation, std::chrono::microseconds delay)
{
    // The time includes forking and waiting, and an unkilled run gives the span that kill points
    // are spread over.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    // In the child, _exit ends the process without running the exit handlers or static destructors
    // copied from the parent. Exit code 2 marks an exception, 0 success.
    if (child == 0) {
        try {
            operation();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            ::_exit(2);
        }
        ::_exit(0);
    }
    // A negative delay means the child is never killed. Otherwise, a delay of 0 kills it almost at
    // once.
    if (delay.count() >= 0) {
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
    }
    // waitpid reaps the child in both cases. Only an unkilled child must have exited normally with
    // code 0.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (delay.count() < 0) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

TEST(TableCrash, AKilledRebuildLeavesTheOldOrTheNewTableWhole)
{
    struct Case {
        const char *name;
        std::function<void(TNimbTable &)> operation;
    };
    // Both operations rebuild the whole table. Repair throws when it reports failure, so an
    // unkilled repair must succeed to give exit code 0.
    const Case cases[] = {
        {"restructure",
         [](TNimbTable &table) {
             table.FieldDefs().Update();
             table.RestructureFieldDefs().Add("Keuken", ftString, 30);
             table.RestructureTable(false, "", clNone, 512);
         }},
        {"repair",
         [](TNimbTable &table) {
             std::string log;
             if (!table.RepairTable(log))
                 throw Exception(log);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.File("recepten.smu");
        auto open = [&](TNimbDatabase &db) {
            db.SetDatabaseName("crash");
            db.SetDatabaseFileName(path);
            db.Open();
        };
        Names expected;
        {
            TNimbDatabase db;
            open(db);
            TNimbTable table;
            table.SetDatabaseName("crash");
            table.SetTableName("recepten");
            table.FieldDefs().Add("ID", ftAutoInc);
            table.FieldDefs().Add("Naam", ftString, 40);
            table.FieldDefs().Add("Sterren", ftInteger);
            table.FieldDefs().Add("Foto", ftBlob);
            table.CreateTable();
            table.Open();
            // 300 records with photos of 700 + i bytes make the rebuild long enough to be killed
            // at many different points.
            for (int i = 0; i < 300; ++i) {
                table.Append();
                table.FieldByName("Naam").SetAsString("Recept " + std::to_string(i));
                table.FieldByName("Sterren").SetAsInteger(i % 5);
                auto stream = table.CreateBlobStream(table.FieldByName("Foto"), bmWrite);
                const std::string photo(700 + i, static_cast<char>('a' + i % 26));
                stream->WriteBuffer(photo.data(), static_cast<int64_t>(photo.size()));
                table.Post();
            }
            // expected holds the data as created; after any kill, the table must read back exactly
            // these rows.
            expected = Rows(table);
        }
        // The container bytes before any rebuild, restored before every run.
        const std::string pristine = test::ReadWholeFile(path);
        auto run = [&] {
            TNimbDatabase db;
            open(db);
            TNimbTable table;
            table.SetDatabaseName("crash");
            table.SetTableName("recepten");
            c.operation(table);
        };
        // One unkilled run measures how long the whole operation takes.
        const auto whole = RunKilled(run, std::chrono::microseconds(-1));
        int sawNew = 0;
        const int points = 24;
        // The last point is a run that is not killed: the new table is in
        // place only once its exchange is committed, at the very end.
        for (int k = 0; k <= points + 1; ++k) {
            // Points 0 to 24 kill at whole * k / 24, so with whole = 2400 µs, k = 6 kills after
            // 600 µs. Point 25 runs without a kill.
            SCOPED_TRACE(k);
            test::WriteWholeFile(path, pristine);
            std::filesystem::remove(path + "-journal"); // the pristine file had none
            // Each iteration runs the operation again from the restored container, not from the
            // previous iteration's result.
            RunKilled(run, k > points ? std::chrono::microseconds(-1) : whole * k / points);
            TNimbDatabase db;
            open(db);
            TNimbTable table;
            table.SetDatabaseName("crash");
            table.SetTableName("recepten");
            // Opening must succeed whether the kill left the old table or the new one.
            ASSERT_NO_THROW(table.Open());
            EXPECT_EQ(Rows(table), expected);
            // Counts runs that ended with the new structure. Only restructure adds Keuken.
            if (table.FindField("Keuken") != nullptr)
                ++sawNew;
            table.Close();
            std::vector<std::string> names;
            table.GetTableNames(names);
            // The table list must show only recepten, so no helper or backup table survives a
            // kill.
            EXPECT_EQ(names, (Names{"recepten"}));
        }
        if (std::string(c.name) == "restructure") {
            // The unkilled final run commits the restructure, so at least one run must show the
            // new field.
            EXPECT_GT(sawNew, 0);
        }
    }
}

} // namespace
} // namespace smulo
