// BLOB streams of the table dataset over a recipe table in a container file:
// the NULL rules, values of a record being inserted or edited before they are
// posted, what posting writes, read-only refusals, stream positions, streams
// that outlive their record, and BLOB rows of deleted records.
#include "tests/engine/dataset/table/TableTestSupport.h"

#include "engine/dataset/NTblExcept.h"
#include "platform/core/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace smulo {
namespace {

using test::AppendRecipe;
using test::ErrorOf;
using test::RecipeFile;

// Sizes the buffer from Size(), rewinds to 0 because the stream may already have been read or
// written, then trims to what Read returned, so a short read yields a shorter string rather than
// trailing zero bytes.
std::string ReadAll(TStream &stream)
{
    std::string bytes(static_cast<size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
    return bytes;
}

std::string Value(TDataSet &table, const char *field)
{
    // Reads through the field layer rather than a stream, so it shows what the dataset reports,
    // unposted values included.
    return table.FieldByName(field).AsString();
}

void WriteValue(TDataSet &table, const char *field, const std::string &bytes)
{
    // The stream is destroyed when this function returns; the tests check the field only after
    // that, since closing the stream is what settles the value.
    std::unique_ptr<TStream> stream = table.CreateBlobStream(table.FieldByName(field), bmWrite);
    stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// A photo-like value: no graphic signature, several BLOB blocks long.
std::string Photo(char seed, size_t size = 3000)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 31 % 97);
    return bytes;
}

TEST(BlobStream, EmptyValueIsNullAndOneByteIsNot)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Soep");
    TField &foto = table.FieldByName("Foto");
    // A freshly appended record has no photo, so the field starts NULL.
    ASSERT_TRUE(foto.IsNull());

    table.Edit();
    WriteValue(table, "Foto", "x");
    EXPECT_FALSE(foto.IsNull());
    // Modified() marks the BLOB as written in this edit, which is what posting later relies on to
    // store it.
    EXPECT_TRUE(dynamic_cast<TBlobField &>(foto).Modified());
    // Writing zero bytes yields NULL, never an empty non-NULL value.
    WriteValue(table, "Foto", "");
    EXPECT_TRUE(foto.IsNull());
    // A write stream closed without writing empties the value too.
    WriteValue(table, "Foto", "y");
    // Opening a write stream discards "y" at once; resetting it without writing leaves the value
    // NULL.
    table.CreateBlobStream(foto, bmWrite).reset();
    EXPECT_TRUE(foto.IsNull());
    WriteValue(table, "Foto", "z");
    table.Post();
    EXPECT_FALSE(foto.IsNull());

    // Truncating through a read-write stream to nothing makes it NULL again.
    table.Edit();
    {
        std::unique_ptr<TStream> stream = table.CreateBlobStream(foto, bmReadWrite);
        EXPECT_EQ(ReadAll(*stream), "z");
        // The stream is closed at the end of the block, and only then is NULL checked.
        stream->SetSize(0);
    }
    EXPECT_TRUE(foto.IsNull());
    table.Post();
    table.Close();
    // Reopening rereads from the file, proving that Post stored NULL; AsString of a NULL BLOB
    // gives "".
    table.Open();
    EXPECT_TRUE(table.FieldByName("Foto").IsNull());
    EXPECT_EQ(Value(table, "Foto"), "");
}

TEST(BlobStream, RecordBeingInsertedReadsOnlyWhatWasWrittenToIt)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    table.Append();
    table.FieldByName("Naam").SetAsString("Soep");
    WriteValue(table, "Foto", Photo('a'));
    WriteValue(table, "Bereiding", "Kook de soep.");
    table.Post();

    // The record holding a photo is current when Insert is called; the new record's BLOBs must not
    // fall back to its stored values.
    table.Insert(); // on the record with a photo
    TField &foto = table.FieldByName("Foto");
    EXPECT_TRUE(foto.IsNull());
    EXPECT_EQ(ReadAll(*table.CreateBlobStream(foto, bmRead)), "");
    // A read-write stream on the new record also starts empty instead of copying the current
    // record's value.
    EXPECT_EQ(ReadAll(*table.CreateBlobStream(foto, bmReadWrite)), "");
    table.FieldByName("Naam").SetAsString("Stoofpot");
    WriteValue(table, "Foto", Photo('b'));
    EXPECT_EQ(Value(table, "Foto"), Photo('b'));
    // Bereiding was never written, so it reads empty while inserting and is NULL after posting.
    EXPECT_EQ(Value(table, "Bereiding"), "");
    table.Post();

    EXPECT_EQ(Value(table, "Naam"), "Stoofpot");
    EXPECT_EQ(Value(table, "Foto"), Photo('b'));
    EXPECT_TRUE(table.FieldByName("Bereiding").IsNull());
    // The earlier record keeps all three of its values after the insert is posted.
    table.First();
    EXPECT_EQ(Value(table, "Naam"), "Soep");
    EXPECT_EQ(Value(table, "Foto"), Photo('a'));
    EXPECT_EQ(Value(table, "Bereiding"), "Kook de soep.");
}

TEST(BlobStream, UnpostedValuesSurviveRereadsAndCancelRestoresTheStoredOnes)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    table.Append();
    table.FieldByName("Naam").SetAsString("Soep");
    WriteValue(table, "Foto", Photo('a'));
    table.Post();

    table.Edit();
    EXPECT_EQ(Value(table, "Foto"), Photo('a'));
    // The 100-byte value replaces the 3000-byte one only in the pending edit.
    WriteValue(table, "Foto", Photo('c', 100));
    // Reading other fields, the same field and the record count does not
    // drop what was written.
    EXPECT_EQ(Value(table, "Naam"), "Soep");
    EXPECT_EQ(Value(table, "Bereiding"), "");
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(Value(table, "Foto"), Photo('c', 100));
    {
        // Appending through a read-write stream keeps what was written.
        std::unique_ptr<TStream> stream = table.CreateBlobStream(table.FieldByName("Foto"), bmReadWrite);
        // Seeking to soEnd and writing appends to the pending value, not to the stored photo.
        stream->Seek(0, TSeekOrigin::soEnd);
        stream->WriteBuffer("!", 1);
    }
    EXPECT_EQ(Value(table, "Foto"), Photo('c', 100) + "!");
    // Cancel drops every pending BLOB write and the stored photo is read again.
    table.Cancel();
    EXPECT_EQ(Value(table, "Foto"), Photo('a'));

    table.Edit();
    WriteValue(table, "Foto", "nieuw");
    table.Post();
    table.Close();
    table.Open();
    // Close and Open reread the file, so "nieuw" must have been stored by Post.
    EXPECT_EQ(Value(table, "Foto"), "nieuw");
}

TEST(BlobStream, PostingWritesOnlyTheFieldsThatWereWritten)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    table.Append();
    table.FieldByName("Naam").SetAsString("Soep");
    WriteValue(table, "Foto", "oud");
    WriteValue(table, "Bereiding", "Kook.");
    table.Post();

    table.Edit();
    // Reading only caches the value; it does not mark Foto as written, so Post must not write this
    // "oud" back.
    EXPECT_EQ(Value(table, "Foto"), "oud"); // cached, not written
    WriteValue(table, "Bereiding", "Kook lang.");

    // Meanwhile another component replaces the photo.
    TNimbTable &other = file.NewTable("recepten");
    other.Open();
    other.Edit();
    WriteValue(other, "Foto", "ander");
    other.Post();

    // Only Bereiding was written, so Post stores only it; storing the cached photo as well would
    // put "oud" back over "ander".
    table.Post();
    // Refresh makes the second component reread both fields from the file.
    other.Refresh();
    EXPECT_EQ(Value(other, "Foto"), "ander");
    EXPECT_EQ(Value(other, "Bereiding"), "Kook lang.");
}

TEST(BlobStream, ReadOnlyRefusalsAndWritesOutsideEditing)
{
    RecipeFile file;
    {
        TNimbTable &table = file.OpenRecipes();
        table.Append();
        table.FieldByName("Naam").SetAsString("Soep");
        WriteValue(table, "Bereiding", "Kook.");
        table.Post();

        // Browse state: a write would never be posted.
        EXPECT_EQ(ErrorOf([&] { table.CreateBlobStream(table.FieldByName("Foto"), bmWrite); }),
                  NTblException(1085, table.Name()).Message());
        // SetAsString on a BLOB field is refused the same way, and the stored text stays
        // unchanged.
        EXPECT_EQ(ErrorOf([&] { table.FieldByName("Bereiding").SetAsString("x"); }),
                  NTblException(1085, table.Name()).Message());
        EXPECT_EQ(Value(table, "Bereiding"), "Kook.");

        // A read stream refuses writes at the write, also while editing.
        table.Edit();
        std::unique_ptr<TStream> read = table.CreateBlobStream(table.FieldByName("Bereiding"), bmRead);
        // Creating a read stream while editing succeeds; the refusal comes only at the write
        // itself.
        EXPECT_EQ(ErrorOf([&] { read->WriteBuffer("x", 1); }),
                  "Error in TNimbBlobStream.Write - blob stream is read only!");
        // Only that some error is raised is checked here; its text is not pinned.
        EXPECT_NE(ErrorOf([&] { read->SetSize(0); }), "<no error>");
        // The stream is released before Cancel and Close, so none stays open when the table
        // closes.
        read.reset();
        table.Cancel();
        table.Close();
    }
    TNimbTable &readOnly = file.NewTable("recepten");
    // Read-only must be set before Open; writable modes are then refused when the stream is
    // created, not at the write.
    readOnly.SetReadOnly(true);
    readOnly.Open();
    for (TBlobStreamMode mode : {bmWrite, bmReadWrite})
        EXPECT_EQ(ErrorOf([&] { readOnly.CreateBlobStream(readOnly.FieldByName("Bereiding"), mode); }),
                  "Error in TNimbDataset.CreateBlobStream - Dataset is read only!");
    EXPECT_EQ(Value(readOnly, "Bereiding"), "Kook.");
}

TEST(BlobStream, EachStreamKeepsItsOwnPosition)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    table.Append();
    table.FieldByName("Naam").SetAsString("Soep");
    WriteValue(table, "Bereiding", "abcdef");
    table.Post();

    std::unique_ptr<TStream> first = table.CreateBlobStream(table.FieldByName("Bereiding"), bmRead);
    std::unique_ptr<TStream> second = table.CreateBlobStream(table.FieldByName("Bereiding"), bmRead);
    char bytes[4] = {};
    // Each stream tracks its own position: the first stops after 3 bytes while the second reads
    // everything from 0.
    ASSERT_EQ(first->Read(bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    EXPECT_EQ(ReadAll(*second), "abcdef");
    ASSERT_EQ(first->Read(bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), "def");
    // At the end of the value Read returns 0 rather than failing.
    EXPECT_EQ(first->Read(bytes, 3), 0);

    table.Edit();
    std::unique_ptr<TStream> writer = table.CreateBlobStream(table.FieldByName("Bereiding"), bmReadWrite);
    std::unique_ptr<TStream> reader = table.CreateBlobStream(table.FieldByName("Bereiding"), bmRead);
    writer->Seek(0, TSeekOrigin::soEnd);
    writer->WriteBuffer("gh", 2);
    // The writer's append leaves the reader at 0, yet the reader sees the appended bytes because
    // both streams work on the same pending value.
    EXPECT_EQ(reader->Position(), 0);
    EXPECT_EQ(ReadAll(*reader), "abcdefgh");
    // Both streams are released before Post so the posted value is final.
    writer.reset();
    reader.reset();
    table.Post();
    EXPECT_EQ(Value(table, "Bereiding"), "abcdefgh");
}

TEST(BlobStream, StreamThatOutlivesItsRecordNeitherWritesNorReadsAnotherRecord)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Eerste");
    AppendRecipe(table, "Tweede");
    table.First();
    table.Edit();
    // This write stream belongs to the first record's edit.
    std::unique_ptr<TStream> stream = table.CreateBlobStream(table.FieldByName("Bereiding"), bmWrite);
    stream->WriteBuffer("eerste", 6);
    table.FieldByName("Naam").SetAsString("Eerste!");
    // Post stores "eerste" although the stream is still open, as the last check confirms.
    table.Post();
    table.Next();
    table.Edit();
    // The old stream belongs to the posted record: its write is refused.
    EXPECT_NE(ErrorOf([&] { stream->WriteBuffer("fout", 4); }), "<no error>");
    // Reading through the stale stream still gives the first record's posted value.
    EXPECT_EQ(ReadAll(*stream), "eerste");
    stream.reset();
    table.Post();
    // The second record's Bereiding stays NULL: the refused write left nothing behind.
    EXPECT_TRUE(table.FieldByName("Bereiding").IsNull());
    table.First();
    EXPECT_EQ(Value(table, "Bereiding"), "eerste");
}

TEST(BlobStream, DeletedRecordTakesItsBlobRowAlong)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    const char *names[] = {"Een", "Twee", "Drie", "Vier"};
    for (int i = 0; i < 4; ++i) {
        table.Append();
        table.FieldByName("Naam").SetAsString(names[i]);
        WriteValue(table, "Foto", Photo(static_cast<char>('a' + i), 600 + 100 * i));
        WriteValue(table, "Bereiding", std::string("bereid ") + names[i]);
        table.Post();
    }
    table.First();
    // Records are found by name after reopening, since the delete changes their order.
    table.Delete(); // the last record moves into its place
    table.Close();
    table.Open();
    ASSERT_EQ(table.RecordCount(), 3);
    for (int i = 1; i < 4; ++i) {
        ASSERT_TRUE(table.Locate("Naam", Variant(std::string(names[i])), {}));
        // Each photo has its own length (700, 800, 900 bytes) and seed, so BLOB rows swapped
        // between records would show.
        EXPECT_EQ(Value(table, "Foto"), Photo(static_cast<char>('a' + i), 600 + 100 * i)) << names[i];
        EXPECT_EQ(Value(table, "Bereiding"), std::string("bereid ") + names[i]);
    }
    // New values reuse the freed blocks without disturbing the others.
    table.Append();
    table.FieldByName("Naam").SetAsString("Vijf");
    // After reopening, the older photos are read again to show that this write did not overwrite
    // their blocks.
    WriteValue(table, "Foto", Photo('e', 500));
    table.Post();
    table.Close();
    table.Open();
    for (int i = 1; i < 4; ++i) {
        ASSERT_TRUE(table.Locate("Naam", Variant(std::string(names[i])), {}));
        EXPECT_EQ(Value(table, "Foto"), Photo(static_cast<char>('a' + i), 600 + 100 * i)) << names[i];
    }
    ASSERT_TRUE(table.Locate("Naam", Variant(std::string("Vijf")), {}));
    EXPECT_EQ(Value(table, "Foto"), Photo('e', 500));
}

TEST(BlobStream, RecordUnderTestReadsItsOwnValueAndLeavesTheCacheAlone)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    const char *texts[] = {"Kook de soep.", "Bak de taart.", "Roer de soep om."};
    for (const char *text : texts) {
        table.Append();
        table.FieldByName("Naam").SetAsString(text);
        WriteValue(table, "Bereiding", text);
        table.Post();
    }
    // A filter handler reads each record's memo while another record is current.
    table.First();
    // Reading here caches the first record's memo, so the handler runs while a cached value
    // exists.
    EXPECT_EQ(Value(table, "Bereiding"), texts[0]); // cached for the current record
    std::vector<std::string> seen;
    // The handler reads through dataSet while another record is current; it must get the record
    // under test, not the cached memo.
    table.SetOnFilterRecord([&](TDataSet &dataSet, bool &accept) {
        const std::string text = dataSet.FieldByName("Bereiding").AsString();
        seen.push_back(text);
        accept = text.find("soep") != std::string::npos;
    });
    table.SetFiltered(true);
    std::vector<std::string> shown;
    for (table.First(); !table.Eof(); table.Next())
        shown.push_back(Value(table, "Bereiding"));
    // Only the first and third texts contain "soep", so the middle record is filtered out.
    EXPECT_EQ(shown, (std::vector<std::string>{texts[0], texts[2]}));
    // The handler saw the middle record's own text, so it read that record and not the cached one.
    EXPECT_NE(std::find(seen.begin(), seen.end(), texts[1]), seen.end());
    // Every text the handler saw is one of the stored texts, so no mixed or stale value reached
    // it.
    for (const std::string &text : seen)
        EXPECT_NE(std::find(std::begin(texts), std::end(texts), text), std::end(texts)) << text;
}

} // namespace
} // namespace smulo
