// Table files and headers: create, the header bytes, name rules, open codes,
// damaged files, older layouts, delete, rename and dataset store modes.
#include "tests/engine/storage/StorageTestSupport.h"

#include "platform/core/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

namespace smulo::test {
namespace {

// Copies the four bytes at offset `at` into an int32 in host byte order; memcpy avoids an
// unaligned read. Nothing checks bounds, so callers keep `at + 4` within the string.
int32_t Get32(const std::string &s, size_t at)
{
    int32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Same as Get32 for an eight-byte double, such as the version stored at offset 268 of a current
// header or at 40 of an older one.
double GetDouble(const std::string &s, size_t at)
{
    double v;
    std::memcpy(&v, s.data() + at, 8);
    return v;
}

// Overwrites bytes in place without growing the string, so `at + 4` must already lie inside it;
// the damage cases rely on this to change one header value.
void Put32(std::string &s, size_t at, int32_t v)
{
    std::memcpy(s.data() + at, &v, 4);
}

void PutDouble(std::string &s, size_t at, double v)
{
    std::memcpy(s.data() + at, &v, 8);
}

// Turns "threw an Exception" and "did not throw" into one string, so a test can compare either
// outcome with a single EXPECT_EQ. Exceptions of other types are not caught and fail the test.
std::string ExceptionText(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return "(no exception)";
}

// A current data file is a 284-byte table header followed by one 267-byte field header per stored
// field. Twelve definitions give only eleven field headers, because the AutoInc "Nr" becomes the
// row id. The empty file is therefore 284 + 11 * 267 = 3221 bytes.
TEST(TableFiles, RecipeTableHeaderBytes)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    CreateRecipeTable(fs, "recepten");
    // Without BLOB fields a table is two files.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "recepten.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "recepten.idx"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "recepten.bif"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "recepten.bdf"));

    const std::string dat = ReadWholeFile(dir.Path() / "recepten.dat");
    ASSERT_EQ(dat.size(), 284u + 11 * 267u);
    // The offsets checked here are 0 for LastRowID, 4 for the name length, 5 to 259 for the name
    // bytes, 260 for the field count and 264 for the record count. The version double sits at 268
    // and the byte at 276 equals TableHeader().IDFieldMode.
    EXPECT_EQ(Get32(dat, 0), 0);       // LastRowID
    EXPECT_EQ(dat[4], 2);              // IDFieldName length
    EXPECT_EQ(dat.substr(5, 2), "Nr"); // the AutoInc field names the row id
    EXPECT_EQ(dat.substr(7, 253), std::string(253, '\0'));
    EXPECT_EQ(Get32(dat, 260), 11); // Nr has no field header
    EXPECT_EQ(Get32(dat, 264), 0);
    EXPECT_EQ(GetDouble(dat, 268), 4.5);
    EXPECT_EQ(static_cast<uint8_t>(dat[276]), 0xF0);
    EXPECT_EQ(dat[277], 0);
    EXPECT_EQ(dat[278], 0);
    EXPECT_EQ(dat[279], 0);
    EXPECT_EQ(Get32(dat, 280), 0);

    struct Expect {
        const char *name;
        int type;
        int size;
    };
    // Each field header holds a length byte and 255 name bytes, the type code at +256, two zero
    // bytes, the size as int32 at +259, a byte at +263 and three zero bytes. String sizes are
    // stored as the declared size plus one (120 becomes 121), and booleans take 2 bytes.
    const Expect fields[] = {{"Naam", 1, 121},  {"Type", 1, 41},      {"Soort", 1, 41},  {"Menugang", 1, 41},
                             {"Keuken", 1, 41}, {"Bron", 1, 81},      {"Sterren", 3, 4}, {"Snel", 5, 2},
                             {"Slank", 5, 2},   {"Gemarkeerd", 5, 2}, {"Datum", 11, 8}};
    for (size_t i = 0; i < 11; ++i) {
        const size_t at = 284 + i * 267;
        const std::string name = fields[i].name;
        SCOPED_TRACE(name);
        EXPECT_EQ(static_cast<size_t>(dat[at]), name.size());
        EXPECT_EQ(dat.substr(at + 1, name.size()), name);
        EXPECT_EQ(dat.substr(at + 1 + name.size(), 255 - name.size()), std::string(255 - name.size(), '\0'));
        EXPECT_EQ(dat[at + 256], fields[i].type);
        EXPECT_EQ(dat.substr(at + 257, 2), std::string(2, '\0'));
        EXPECT_EQ(Get32(dat, at + 259), fields[i].size);
        EXPECT_EQ(dat[at + 263], 0);
        EXPECT_EQ(dat.substr(at + 264, 3), std::string(3, '\0'));
    }

    TNimbDataManager m(&fs, "recepten");
    ASSERT_EQ(m.OpenTable(), 0) << m.LastOpenError();
    EXPECT_EQ(m.IDFieldName(), "Nr");
    // DataSize is the sum of the stored sizes: 121 + 164 + 81 + 4 + 6 + 8 = 384. Eleven fields
    // need 2 null bytes, and RecordSize adds 32 bytes after the data.
    EXPECT_EQ(m.DataSize(), 121 + 4 * 41 + 81 + 4 + 3 * 2 + 8);
    EXPECT_EQ(m.NullBytes(), 2);
    EXPECT_EQ(m.RecordSize(), m.DataSize() + 32);
    EXPECT_EQ(m.BufferSize(), m.RecordSize() + 8);
    // Lookup ignores case, and the row id field is numbered after the stored fields, so "NR" gives
    // 11 and "sterren" gives 6. An unknown name throws instead of returning a sentinel.
    EXPECT_EQ(m.InternalGetFieldNo("sterren"), 6);
    EXPECT_EQ(m.InternalGetFieldNo("NR"), 11);
    EXPECT_EQ(ExceptionText([&] { m.InternalGetFieldNo("Foto"); }),
              "Error in TNimbDataManager.InternalGetFieldNo - field \"Foto\" not found!");
    // The first record gets row id 1 from LastRowID + 1.
    auto image = RecipeImage(m, m.LastRowID() + 1);
    // With an empty table LastRowID is 0, so this image gets row id 1. AppendRecord is passed the
    // image and 0.
    m.AppendRecord(image.data(), 0);
    EXPECT_EQ(m.RowID(m.GetRecord(0)), 1);
    m.CloseTable();
    // CloseTable writes the header back. The file then holds LastRowID 1 at offset 0 and
    // RecordCount 1 at 264, 279 and 280 have changed from 0 to 1, and exactly one RecordSize of
    // data follows the field headers.
    const std::string after = ReadWholeFile(dir.Path() / "recepten.dat");
    EXPECT_EQ(Get32(after, 0), 1);
    EXPECT_EQ(Get32(after, 264), 1);
    EXPECT_EQ(Get32(after, 280), 1);
    EXPECT_EQ(after[279], 1); // low byte of ChangeCount
    EXPECT_EQ(after.size(), 284u + 11 * 267u + static_cast<size_t>(m.RecordSize()));
}

// Checks the stored type code and size for each kind of field, plus the running offsets. There are
// 16 field headers for 17 definitions, since the first AutoInc "a1" becomes the row id while "a2"
// is stored like an integer (type 3, size 4). The memo takes no bytes in the record, and only "s",
// added with Required true, keeps that flag.
TEST(TableFiles, FieldSizesAndRequired)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    TFieldDefs defs;
    defs.Add("s", ftString, 10, true);
    defs.Add("si", ftSmallint);
    defs.Add("i", ftInteger);
    defs.Add("w", ftWord);
    defs.Add("b", ftBoolean);
    defs.Add("f", ftFloat);
    defs.Add("c", ftCurrency);
    defs.Add("bcd", ftBCD);
    defs.Add("d", ftDate);
    defs.Add("t", ftTime);
    defs.Add("dt", ftDateTime);
    defs.Add("by", ftBytes, 5);
    defs.Add("a1", ftAutoInc);
    defs.Add("a2", ftAutoInc); // a further AutoInc is an integer
    defs.Add("m", ftMemo);
    defs.Add("ws", ftWideString, 10);
    defs.Add("li", ftLargeint);
    TIndexDefs indexes;
    TNimbDataManager m(&fs, "alles");
    m.CreateTable(defs, indexes, 1000, false);
    // A table with a BLOB field has four files.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "alles.bif"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "alles.bdf"));
    ASSERT_EQ(m.OpenTable(), 0) << m.LastOpenError();
    const int expected[][2] = {{1, 11}, {2, 2},  {3, 4},  {4, 2},  {5, 2}, {6, 8},  {7, 8},   {8, 8},
                               {9, 8},  {10, 8}, {11, 8}, {12, 5}, {3, 4}, {16, 0}, {24, 12}, {25, 8}};
    ASSERT_EQ(m.FieldCount(), 16);
    int offset = 0;
    // Offsets are the running sum of earlier sizes. For example "si" starts at 11, after the
    // 11-byte string, and "i" starts at 13.
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.FieldHeader(i).FieldType, expected[i][0]);
        EXPECT_EQ(m.FieldHeader(i).FieldSize, expected[i][1]);
        EXPECT_EQ(m.FieldHeader(i).Offset, offset);
        offset += expected[i][1];
    }
    EXPECT_TRUE(m.FieldHeader(0).Required);
    EXPECT_FALSE(m.FieldHeader(1).Required);
    EXPECT_EQ(m.IDFieldName(), "a1");
    EXPECT_TRUE(m.HasBlobFields());
}

// Without an AutoInc field the manager makes up a row id name of "id" plus digits and marks the
// header with mode 0xFC instead of 0xF0. Both tables share one memory file system under different
// names.
TEST(TableFiles, GeneratedRowIdNameAndRecordLayout)
{
    TempDir dir;
    TMemoryPlainFileSystem fs("m");
    for (int fieldCount : {9, 200}) {
        TFieldDefs defs;
        for (int i = 0; i < fieldCount; ++i)
            defs.Add("F" + std::to_string(i), ftInteger);
        TIndexDefs indexes;
        TNimbDataManager m(&fs, "t" + std::to_string(fieldCount));
        m.CreateTable(defs, indexes, 1000, false);
        ASSERT_EQ(m.OpenTable(), 0) << m.LastOpenError();
        SCOPED_TRACE(fieldCount);
        EXPECT_EQ(m.TableHeader().IDFieldMode, 0xFC);
        EXPECT_EQ(m.IDFieldName().substr(0, 2), "id");
        EXPECT_GT(m.IDFieldName().size(), 2u);
        EXPECT_EQ(m.IDFieldName().find_first_not_of("0123456789", 2), std::string::npos);
        EXPECT_EQ(m.DataSize(), 4 * fieldCount);
        // Nine fields give 2 null bytes and 32 extra bytes; 200 fields give 25 null bytes and 42
        // extra. This matches max(NullBytes + 17, 32), the rule OldTable uses for its record size.
        EXPECT_EQ(m.NullBytes(), fieldCount == 9 ? 2 : 25);
        EXPECT_EQ(m.RecordSize(), m.DataSize() + (fieldCount == 9 ? 32 : 42));
    }
}

// Each bad field or index name must make CreateTable throw this exact text and leave no "t.dat"
// behind. The messages are compared verbatim, including the shared tail.
TEST(TableFiles, NameRulesAndCreateErrors)
{
    const std::string tail = ". Make sure that the name doen't contain a period (.),bracket ([]) leading or trailing "
                             "space, or non-printable character such as a carriage return";
    struct Case {
        std::string field;
        TFieldType type;
        int size;
        std::string index;
        std::string message;
    };
    const std::string long254(254, 'a');
    const Case cases[] = {
        {long254, ftInteger, 0, "", "Field name must have <= 253 chars. Please shorten field name \"" + long254 + "\""},
        {"a.b", ftInteger, 0, "", "Invalid field name \"a.b\"" + tail},
        {"a[1]", ftInteger, 0, "", "Invalid field name \"a[1]\"" + tail},
        {" a", ftInteger, 0, "", "Invalid field name \" a\"" + tail},
        {"a\r", ftInteger, 0, "", "Invalid field name \"a\r\"" + tail},
        {"", ftInteger, 0, "", "TNimbDataManager.CreateTable - field name is empty."},
        {"s", ftString, 0, "", "Error in TNimbDataManager.CreateTable - illegal string size !"},
        {"b", ftBytes, 0, "", "Error in TNimbDataManager.CreateTable - illegal ftBytes size !"},
        {"w", ftWideString, -1, "", "Error in TNimbDataManager.CreateTable - illegal wide string size !"},
        {"v", ftParadoxOle, 0, "", "Error in TNimbDataManager.CreateTable - Unsupported DB type!"},
        {"ok", ftInteger, 0, std::string(254, 'i'),
         "Index name must have <= 253 chars. Please shorten index name \"" + std::string(254, 'i') + "\""},
        {"ok", ftInteger, 0, "bad]", "Invalid index name \"bad]\"" + tail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh memory file system for every case keeps a file written by one case from hiding a
        // failure in the next.
        TMemoryPlainFileSystem fs("m");
        TFieldDefs defs;
        defs.Add(c.field, c.type, c.size);
        TIndexDefs indexes;
        // For the index cases the field "ok" is valid, so only the index name can cause the error.
        if (!c.index.empty())
            indexes.Add(c.index, "ok");
        TNimbDataManager m(&fs, "t");
        EXPECT_EQ(ExceptionText([&] { m.CreateTable(defs, indexes, 1000, false); }), c.message);
        EXPECT_FALSE(fs.FileExists("t.dat"));
    }
    // 253 characters are accepted.
    TMemoryPlainFileSystem fs("m");
    TFieldDefs defs;
    defs.Add(std::string(253, 'x'), ftInteger);
    TIndexDefs indexes;
    // 253 characters is the largest name accepted; the 254-character case above is refused.
    TNimbDataManager m(&fs, "t");
    m.CreateTable(defs, indexes, 1000, false);
    ASSERT_EQ(m.OpenTable(), 0);
    EXPECT_EQ(m.FieldHeader(0).FieldName, std::string(253, 'x'));
}

TEST(TableFiles, EmptyIndexNameIsRefused)
{
    TMemoryPlainFileSystem fs("m");
    TFieldDefs defs;
    defs.Add("a", ftInteger);
    TIndexDefs indexes;
    indexes.Add("", "a");
    TNimbDataManager m(&fs, "t");
    EXPECT_EQ(ExceptionText([&] { m.CreateTable(defs, indexes, 1000, false); }),
              "Index name cannot be not blank. Please set non-blank index name.");
}

// A small current-format table file with one integer field and `records`
// records, built through the manager.
std::string MakeSmallTable(const TempDir &dir, int records, const std::string &idName = "ID")
{
    // Returns the bytes of klein.dat after CloseTable, so the header counts match the records. ID
    // becomes the row id, which leaves one stored field header ("Waarde"). The header is therefore
    // 284 + 267 = 551 bytes, and the records follow it.
    TDiskPlainFileSystem fs(dir.Path().string());
    TFieldDefs defs;
    defs.Add(idName, ftAutoInc);
    defs.Add("Waarde", ftInteger);
    TIndexDefs indexes;
    TNimbDataManager m(&fs, "klein");
    m.CreateTable(defs, indexes, 1000, false);
    EXPECT_EQ(m.OpenTable(), 0);
    for (int i = 1; i <= records; ++i) {
        std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()), 0);
        const int32_t v = i * 10;
        // Waarde is the only stored field, so it starts at offset 0 of the image. Its value is i *
        // 10, and the row id is i.
        std::memcpy(image.data(), &v, 4);
        m.SetRowID(image.data(), i);
        m.AppendRecord(image.data(), 0);
    }
    m.CloseTable();
    return ReadWholeFile(dir.Path() / "klein.dat");
}

// Builds a new manager for each call so no state carries over between opens. It returns the
// OpenTable code and, if asked, LastOpenError.
int OpenCode(const TempDir &dir, std::string *message = nullptr)
{
    TDiskPlainFileSystem fs(dir.Path().string());
    TNimbDataManager m(&fs, "klein");
    const int code = m.OpenTable();
    if (message)
        *message = m.LastOpenError();
    return code;
}

TEST(TableFiles, OpenResultCodes)
{
    TempDir dir;
    // Code -1 means the table files are missing; damaged files give -4 instead.
    EXPECT_EQ(OpenCode(dir), -1); // no files
    MakeSmallTable(dir, 3);
    EXPECT_EQ(OpenCode(dir), 0);
}

TEST(TableFiles, DamagedDataFilesGiveClearErrors)
{
    TempDir dir;
    const std::string good = MakeSmallTable(dir, 3);
    struct Case {
        const char *what;
        std::function<void(std::string &)> damage;
        std::string message; // expected prefix of the message
    };
    // Each case damages a copy of the good file at one known spot. Version is at 268, record count
    // at 264 and field count at 260, while 284+256 and 284+259 are Waarde's type and size. Only
    // the start of the message is compared, because some messages continue with further detail.
    const Case cases[] = {
        {"newer version", [](std::string &s) { PutDouble(s, 268, 4.6); },
         "Error in TNimbDataManager.OpenTable - Invalid db engine version in file klein.dat (version = 4.60, "
         "internalCurrentVersion = 4.50) !"},
        {"version below 1", [](std::string &s) { PutDouble(s, 268, 0.5); },
         "Error opening table - invalid version = 0.5"},
        {"version not a number", [](std::string &s) { PutDouble(s, 268, std::nan("")); },
         "Error opening table - invalid version = "},
        {"record count beyond the file", [](std::string &s) { Put32(s, 264, 1000); },
         "Error in TNimbDataManager.OpenTable - file klein.dat is damaged: RecordCount = 1000"},
        {"negative record count", [](std::string &s) { Put32(s, 264, -5); },
         "Error in TNimbDataManager.OpenTable - invalid record count = -5"},
        {"field count beyond the file", [](std::string &s) { Put32(s, 260, 100000); },
         "Error in TNimbDataManager.OpenTable - invalid field count = 100000"},
        {"negative field count", [](std::string &s) { Put32(s, 260, -1); },
         "Error in TNimbDataManager.OpenTable - invalid field count = -1"},
        {"unknown field type", [](std::string &s) { s[284 + 256] = 13; },
         "Error in TNimbDataManager.OpenTable - field \"Waarde\" of file klein.dat has an invalid type 13"},
        {"impossible field size", [](std::string &s) { Put32(s, 284 + 259, 7); },
         "Error in TNimbDataManager.OpenTable - field \"Waarde\" of file klein.dat has an invalid type 3 or size 7"},
        {"truncated in the field headers", [](std::string &s) { s.resize(300); },
         "Error in TNimbDataManager.OpenTable - invalid field count = 1"},
        {"truncated in the header", [](std::string &s) { s.resize(100); }, "Error opening table - invalid version"},
        {"truncated in the records", [](std::string &s) { s.resize(s.size() - 10); },
         "Error in TNimbDataManager.OpenTable - file klein.dat is damaged"},
        {"empty file", [](std::string &s) { s.clear(); },
         "Error in TNimbDataManager.OpenTable - file klein.dat is too short"},
    };
    // Every damaged file must give -4 and a message starting with the expected text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        c.damage(bad);
        WriteWholeFile(dir.Path() / "klein.dat", bad);
        std::string message;
        EXPECT_EQ(OpenCode(dir, &message), -4);
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    }
    // Writing the good bytes back shows that the failed opens have not spoiled what the directory
    // needs to open again.
    WriteWholeFile(dir.Path() / "klein.dat", good);
    EXPECT_EQ(OpenCode(dir), 0);
}

TEST(TableFiles, LongerDataFileIsCutAtOpen)
{
    TempDir dir;
    const std::string good = MakeSmallTable(dir, 3);
    // Bytes past the header and the records are cut away on open, leaving the file identical to
    // the good one.
    WriteWholeFile(dir.Path() / "klein.dat", good + std::string(100, 'x'));
    EXPECT_EQ(OpenCode(dir), 0);
    EXPECT_EQ(ReadWholeFile(dir.Path() / "klein.dat"), good);
}

// A long AutoInc name whose bytes at offset 40 spell a plausible old version
// must not make a current table look old.
TEST(TableFiles, LongIdNameIsNotTakenForAnOldVersion)
{
    // Bytes 35..42 of the name lie at offsets 40..47 of the header; these
    // read as the double 2.53 (0x4004414141414141).
    std::string name(60, 'n');
    // The two asserts make sure the probe really falls in the range the test treats as a plausible
    // old version; otherwise the test would prove nothing.
    const uint8_t bytes[8] = {'A', 'A', 'A', 'A', 'A', 'A', 0x04, '@'};
    std::memcpy(name.data() + 35, bytes, 8);
    double probe;
    std::memcpy(&probe, name.data() + 35, 8);
    ASSERT_GT(probe, 1.11);
    ASSERT_LT(probe, 4.49);
    TempDir dir;
    const std::string file = MakeSmallTable(dir, 2, name);
    // Confirms that the name bytes land at offset 40 of the file, where the older layout keeps its
    // version.
    EXPECT_EQ(GetDouble(file, 40), probe);
    TDiskPlainFileSystem fs(dir.Path().string());
    TNimbDataManager m(&fs, "klein");
    ASSERT_EQ(m.OpenTable(), 0) << m.LastOpenError();
    EXPECT_EQ(m.IDFieldName(), name);
    // The version comes from offset 268 of the current layout, not from the name bytes at 40.
    EXPECT_EQ(m.TableHeader().Version, 4.5);
    EXPECT_EQ(m.RecordCount(), 2);
}

// An older-layout file: 56-byte header, 32-byte field headers.
std::string OldTable(double version, int nullBytes, int records)
{
    // The older layout has a 56-byte header and one 32-byte field header. It keeps the name at 4,
    // the field count at 28, the record count at 32, the version at 40, the mode at 48 and
    // ChangeCount at 52. In the field header the name starts at 56, the type at 56+21 and the size
    // at 56+24.
    std::string s(56 + 32, '\0');
    Put32(s, 0, records);
    s[4] = 2;
    s[5] = 'I';
    s[6] = 'D';
    Put32(s, 28, 1);
    Put32(s, 32, records);
    PutDouble(s, 40, version);
    s[48] = static_cast<char>(0xF0);
    Put32(s, 52, 7); // ChangeCount
    s[56] = 6;
    std::memcpy(s.data() + 57, "Waarde", 6);
    s[56 + 21] = 3; // ftInteger
    Put32(s, 56 + 24, 4);
    // The Waarde value sits at record offset 0 and the row id right after the data at offset 4.
    // For both null byte counts used (1 and 8), max(nullBytes + 17, 32) is 32, so each record is
    // 36 bytes.
    const int recordSize = 4 + std::max(nullBytes + 17, 32);
    for (int i = 1; i <= records; ++i) {
        std::string r(static_cast<size_t>(recordSize), '\0');
        Put32(r, 0, i * 10);
        Put32(r, 4, i);
        s += r;
    }
    return s;
}

TEST(TableFiles, OlderLayoutsAreReadAndTheOldestConverted)
{
    struct Case {
        double version;
        int nullBytes;
        bool converted;
    };
    // Version 2.5 is read and written in its own layout. Versions 1.5 and 1.2 are converted to the
    // current 4.5 layout, whose header is 284 + 267 bytes, and both then report 1 null byte.
    for (const Case c : {Case{2.5, 1, false}, Case{1.5, 1, true}, Case{1.2, 8, true}}) {
        SCOPED_TRACE(c.version);
        TempDir dir;
        WriteWholeFile(dir.Path() / "oud.dat", OldTable(c.version, c.nullBytes, 3));
        TDiskPlainFileSystem fs(dir.Path().string());
        {
            TNimbDataManager m(&fs, "oud");
            ASSERT_EQ(m.OpenTable(), 0) << m.LastOpenError();
            EXPECT_EQ(m.IDFieldName(), "ID");
            EXPECT_EQ(m.FieldHeader(0).FieldName, "Waarde");
            ASSERT_EQ(m.RecordCount(), 3);
            for (int i = 0; i < 3; ++i) {
                int32_t v;
                std::memcpy(&v, m.GetRecord(i), 4);
                EXPECT_EQ(v, (i + 1) * 10);
                EXPECT_EQ(m.RowID(m.GetRecord(i)), i + 1);
            }
            EXPECT_EQ(m.TableHeader().Version, c.converted ? 4.5 : c.version);
            EXPECT_EQ(m.HeaderSize(), c.converted ? 284 + 267 : 56 + 32);
            EXPECT_EQ(m.NullBytes(), 1);
            // Copies the first record, gives it row id 4 and appends it, so the file has to be
            // written in whichever layout it now has.
            std::vector<uint8_t> image(m.GetRecord(0), m.GetRecord(0) + m.RecordSize());
            m.SetRowID(image.data(), 4);
            m.AppendRecord(image.data(), 0);
            m.CloseTable();
        }
        const std::string after = ReadWholeFile(dir.Path() / "oud.dat");
        // A converted file keeps its record count at 264. A kept one updates the count at 32 and
        // raises ChangeCount at 52 from 7 to 8.
        if (c.converted) {
            EXPECT_EQ(GetDouble(after, 268), 4.5);
            EXPECT_EQ(Get32(after, 264), 4);
        } else {
            EXPECT_EQ(GetDouble(after, 40), c.version); // kept in its own layout
            EXPECT_EQ(Get32(after, 32), 4);
            EXPECT_EQ(Get32(after, 52), 8);
        }
        // Reopening shows the appended record with row id 4 survives in either layout.
        TNimbDataManager m(&fs, "oud");
        ASSERT_EQ(m.OpenTable(), 0) << m.LastOpenError();
        EXPECT_EQ(m.RecordCount(), 4);
        EXPECT_EQ(m.RowID(m.GetRecord(3)), 4);
    }
}

TEST(TableFiles, ReadOnlyOldTableCannotBeConverted)
{
    TempDir dir;
    WriteWholeFile(dir.Path() / "oud.dat", OldTable(1.5, 1, 1));
    WriteWholeFile(dir.Path() / "oud.idx", ""); // a read-only table needs its index file
    TDiskPlainFileSystem fs(dir.Path().string());
    TNimbDataManager m(&fs, "oud");
    m.SetReadOnly(true);
    // Converting has to rewrite the file, so a read-only open of a 1.5 table fails with -4 instead
    // of opening it unconverted.
    EXPECT_EQ(m.OpenTable(), -4);
    EXPECT_EQ(m.LastOpenError(), "Error in TNimbDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
}

TEST(TableFiles, DeleteRenameAndExists)
{
    // The same rename and delete steps are run on the disk, container and memory file systems.
    for (Place place : {Place::Disk, Place::Container, Place::Memory}) {
        SCOPED_TRACE(PlaceName(place));
        TempDir dir;
        auto fs = MakeFileSystem(place, dir);
        auto m = CreateRecipeTable(*fs, "soort");
        ASSERT_EQ(m->OpenTable(), 0);
        auto image = RecipeImage(*m, 1);
        m->AppendRecord(image.data(), 0);
        EXPECT_TRUE(m->TableExists());
        // Renaming moves both files of the table and changes TableName, so the next OpenTable
        // finds the renamed files.
        m->RenameTable("Keuken2");
        EXPECT_FALSE(fs->FileExists("soort.dat"));
        EXPECT_FALSE(fs->FileExists("soort.idx"));
        EXPECT_TRUE(fs->FileExists("Keuken2.dat"));
        EXPECT_TRUE(fs->FileExists("Keuken2.idx"));
        EXPECT_EQ(m->TableName(), "Keuken2");
        ASSERT_EQ(m->OpenTable(), 0);
        EXPECT_EQ(m->RecordCount(), 1); // the rename closed (and flushed) the table first
        m->DeleteTable();
        EXPECT_FALSE(m->TableExists());
        EXPECT_FALSE(fs->FileExists("Keuken2.idx"));
        // After DeleteTable, OpenTable gives the same -1 as when no files ever existed.
        EXPECT_EQ(m->OpenTable(), -1);
    }
}

// A storage client whose mode flags and password are fixed at construction; the manager reads them
// when the client is connected.
class FakeDataset : public TNimbStorageClient {
public:
    FakeDataset(bool inMemory, bool temporary, std::string password = "")
        : inMemory_(inMemory), temporary_(temporary), password_(std::move(password))
    {
    }
    bool InMemory() const override { return inMemory_; }
    bool Temporary() const override { return temporary_; }
    std::string TablePassword() const override { return password_; }

private:
    bool inMemory_;
    bool temporary_;
    std::string password_;
};

TEST(TableFiles, DatasetsAndStoreModes)
{
    TMemoryPlainFileSystem fs("m");
    TNimbDataManager m(&fs, "t");
    // With no client connected there is no mode to detect, so the call throws.
    EXPECT_EQ(ExceptionText([&] { m.DetectFileStoreMode(); }),
              "TNimbDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = 0");
    FakeDataset disk1(false, false), disk2(false, false), memory(true, false), temp(false, true);
    m.ConnectDataset(&disk1);
    m.ConnectDataset(&disk2);
    // Two disk clients agree and give mode 0; a memory client alone gives 3 and a temporary one
    // gives 4.
    EXPECT_EQ(m.DetectFileStoreMode(), 0);
    // A client whose mode differs from those already connected is refused. Afterwards the memory
    // and temporary clients connect on their own, and the final count is 1.
    EXPECT_EQ(ExceptionText([&] { m.ConnectDataset(&memory); }),
              "TNimbDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
    EXPECT_EQ(ExceptionText([&] { m.ConnectDataset(&temp); }),
              "TNimbDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
    m.DisconnectDataset(&disk1);
    m.DisconnectDataset(&disk2);
    m.ConnectDataset(&memory);
    EXPECT_EQ(m.DetectFileStoreMode(), 3);
    m.DisconnectDataset(&memory);
    m.ConnectDataset(&temp);
    EXPECT_EQ(m.DetectFileStoreMode(), 4);
    EXPECT_EQ(m.DatasetCount(), 1);
}

} // namespace
} // namespace smulo::test

namespace smulo::test {
namespace {

// Random damage anywhere in T.dat gives a result code or an error, never a
// crash, a hang or a sanitizer report.
TEST(TableFiles, RandomDamageNeverCrashes)
{
    TempDir dir;
    const std::string good = MakeSmallTable(dir, 20);
    // A fixed seed makes all 300 rounds repeat exactly. Shifting off the low 8 bits drops the bits
    // of this power-of-two LCG whose cycles are shortest.
    uint32_t seed = 99;
    auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        // Each round changes 1 to 4 bytes.
        const int flips = 1 + static_cast<int>(next() % 4);
        for (int f = 0; f < flips; ++f) {
            // Mostly the header and field header, sometimes anywhere.
            const size_t limit = next() % 4 == 0 ? bad.size() : 284 + 2 * 267;
            bad[next() % limit] = static_cast<char>(next());
        }
        // One round in eight also cuts the file to a random shorter length, possibly zero.
        if (next() % 8 == 0)
            bad.resize(next() % bad.size());
        WriteWholeFile(dir.Path() / "klein.dat", bad);
        TDiskPlainFileSystem fs(dir.Path().string());
        TNimbDataManager m(&fs, "klein");
        // A refused open must still explain itself through LastOpenError.
        if (m.OpenTable() != 0) {
            EXPECT_FALSE(m.LastOpenError().empty());
            continue;
        }
        // After an accepted open the test reads every record, appends, deletes and closes. An
        // Exception is allowed, but any other outcome fails the test.
        try {
            for (int i = 0; i < m.RecordCount(); ++i)
                m.GetRecord(i);
            std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()), 0);
            m.SetRowID(image.data(), m.LastRowID() + 1);
            m.AppendRecord(image.data(), 0);
            if (m.RecordCount() > 1)
                m.qzDeleteRecord(0, 0);
            m.CloseTable();
        } catch (const Exception &) {
        }
    }
}

// In design mode a flush refuses to overwrite a table changed by someone else
// since it was opened.
TEST(TableFiles, DesignModeFlushRefusesOutsideChanges)
{
    TempDir dir;
    MakeSmallTable(dir, 2);
    TDiskPlainFileSystem fs(dir.Path().string());
    TNimbDataManager m(&fs, "klein");
    m.SetDesignMode(true);
    ASSERT_EQ(m.OpenTable(), 0);
    std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()), 0);
    m.SetRowID(image.data(), 3);
    m.AppendRecord(image.data(), 0);
    // The append is still pending in the log because design mode does not flush by itself.
    EXPECT_EQ(m.LogCount(), 1); // no automatic flush in design mode
    // Another program raises the stored counter.
    std::string bytes = ReadWholeFile(dir.Path() / "klein.dat");
    // Raising the stored counter at 280 by 5 makes the file differ from what the manager read at
    // open, which the flush then detects.
    Put32(bytes, 280, Get32(bytes, 280) + 5);
    WriteWholeFile(dir.Path() / "klein.dat", bytes);
    EXPECT_EQ(ExceptionText([&] { m.FlushBuffers(); }),
              "TNimbDataManager.FlushBuffers - Cannot write changes in table, as it was modified outside IDE.");
    // The close-time flush failure is shown, not raised.
    std::vector<std::string> shown;
    // The hook is cleared again after CloseTable because its lambda refers to the local vector
    // `shown`, which a later call would otherwise reach after it is gone.
    TNimbDataManager::SetMessageHook([&](const std::string &message) { shown.push_back(message); });
    m.CloseTable();
    TNimbDataManager::SetMessageHook({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "TNimbDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other "
                        "application.");
}

TEST(TableFiles, ConnectingWithAWrongTablePasswordIsRefused)
{
    TMemoryPlainFileSystem fs("m");
    TFieldDefs defs;
    defs.Add("a", ftInteger);
    TIndexDefs indexes;
    TNimbDataManager m(&fs, "geheim");
    // Password and encryption are set before CreateTable, so the table is created with them.
    m.SetPassword("goed");
    m.SetEncrypted(true);
    m.CreateTable(defs, indexes, 1000, false);
    ASSERT_EQ(m.OpenTable(), 0);
    std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()), 0);
    m.SetRowID(image.data(), 1);
    m.AppendRecord(image.data(), 0);
    FakeDataset right(false, false, "goed"), wrong(false, false, "fout");
    // A client with the matching password connects. One with another password is refused and is
    // not counted, so DatasetCount stays 1.
    m.ConnectDataset(&right);
    EXPECT_EQ(ExceptionText([&] { m.ConnectDataset(&wrong); }),
              "TNimbDataManager.ConnectDataset - Inavlid password for table \"geheim\"");
    EXPECT_EQ(m.DatasetCount(), 1);
}

} // namespace
} // namespace smulo::test
