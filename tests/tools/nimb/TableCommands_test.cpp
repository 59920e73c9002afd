// The table subcommands of nimb, run as a user runs them: tables, schema,
// create-table and append, with exit codes, messages and the stored records.
#include "engine/container/NTblFileManage.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "engine/dataset/NimbTableDataset.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/nimb/NimbRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>

namespace smulo {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

using nimbtest::Nimb;
using nimbtest::Result;

// Reads a string field as a NUL-terminated char sequence starting at the field's offset in a raw
// record image.
std::string Text(const TNimbDataManager &m, const uint8_t *image, int field)
{
    return reinterpret_cast<const char *>(image + m.FieldHeader(field).Offset);
}

// memcpy reads the 4 bytes because the field offset in the record need not be aligned for int32_t;
// the bytes are read in host order.
int32_t Int(const TNimbDataManager &m, const uint8_t *image, int field)
{
    int32_t v;
    std::memcpy(&v, image + m.FieldHeader(field).Offset, 4);
    return v;
}

TEST(NimbTables, CreateDescribeAndFillARecipeTable)
{
    TempDir dir;
    const std::string file = "'" + dir.File("Recepten.smu") + "'";
    ASSERT_EQ(Nimb("create " + file).status, 0);
    // Fields are NAME:TYPE[:SIZE][:required]; ID is autoinc and Naam is required.
    Result r = Nimb("create-table " + file +
                    " recepten ID:autoinc,Naam:string:120:required,Sterren:integer,Snel:boolean,Datum:date,"
                    "Prijs:float");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(Nimb("create-table " + file + " type Naam:string:40").status, 0);
    // tables prints one table name per line.
    EXPECT_EQ(Nimb("tables " + file).out, "recepten\ntype\n");
    r = Nimb("schema " + file + " recepten");
    EXPECT_EQ(r.status, 0);
    // schema prints name, type, size in bytes and a 0/1 required flag for each field.
    EXPECT_EQ(r.out, "ID\tautoinc\t4\t0\nNaam\tstring\t120\t1\nSterren\tinteger\t4\t0\nSnel\tboolean\t2\t0\n"
                     "Datum\tdate\t8\t0\nPrijs\tfloat\t8\t0\n");

    r = Nimb("append " + file + " recepten", "\\N\tAppeltaart\t5\t1\t2024-03-01\t2.5\n"
                                             "7\tCrème brûlée\t\\N\tja\t\\N\t\\N\n"
                                             "\\N\tTab\\there\\\\\t-3\tfalse\t0001-01-01\t1e3\n");
    ASSERT_EQ(r.status, 0) << r.out;

    // The file is opened read-only through the engine to look at the stored bytes directly,
    // without going through nimb.
    TNSFSPlainFileSystem fs(dir.File("Recepten.smu"), "", dfmNormal, false, true, kNSFSModeReadOnly);
    TNimbDataManager m(&fs, "recepten");
    m.SetReadOnly(true);
    ASSERT_EQ(m.OpenTable(), 0) << m.LastOpenError();
    ASSERT_EQ(m.RecordCount(), 3);
    // Field indexes here leave out the autoinc ID, which RowID gives: 0 is Naam, 1 Sterren, 2
    // Snel, 3 Datum, 4 Prijs.
    const uint8_t *a = m.GetRecord(0);
    EXPECT_EQ(m.RowID(a), 1);
    EXPECT_EQ(Text(m, a, 0), "Appeltaart");
    EXPECT_EQ(Int(m, a, 1), 5);
    // A true boolean is stored as the byte 1 at its offset.
    EXPECT_EQ(a[m.FieldHeader(2).Offset], 1);
    EXPECT_EQ(Int(m, a, 3), 738946); // day number of 1 March 2024
    double price;
    std::memcpy(&price, a + m.FieldHeader(4).Offset, 8);
    EXPECT_EQ(price, 2.5);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(m.IsNull(a, i));
    const uint8_t *b = m.GetRecord(1);
    EXPECT_EQ(m.RowID(b), 7);
    // The literal is split after \xE9 because otherwise the following "e" would be read as part of
    // that hex escape.
    EXPECT_EQ(Text(m, b, 0), "Cr\xE8me br\xFBl\xE9"
                             "e"); // stored as Windows-1252
    EXPECT_TRUE(m.IsNull(b, 1));
    EXPECT_FALSE(m.IsNull(b, 2));
    // "ja" for Snel is stored as a value, not NULL, while the \N date is NULL.
    EXPECT_TRUE(m.IsNull(b, 3));
    const uint8_t *c = m.GetRecord(2);
    EXPECT_EQ(m.RowID(c), 8); // numbered after the highest row id
    EXPECT_EQ(Text(m, c, 0), "Tab\there\\");
    EXPECT_EQ(Int(m, c, 1), -3);
    // 0001-01-01 is stored as day 1, the same count that gives 738946 for 2024-03-01.
    EXPECT_EQ(Int(m, c, 3), 1);
}

TEST(NimbTables, BadInputIsRefusedWithTheLineAndNothingIsWritten)
{
    TempDir dir;
    // Given a folder instead of a database file, the tables are stored as separate files in that
    // folder, such as geheim.dat further on.
    const std::string folder = "'" + dir.Path().string() + "'";
    ASSERT_EQ(Nimb("create-table " + folder + " soort Naam:string:10:required,N:smallint").status, 0);
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"goed\t1\nΩmega\t2\n", "nimb: line 2: field Naam: the text cannot be stored as Windows-1252 text\n"},
        {"goed\t1\nte lange naam\t2\n", "nimb: line 2: field Naam: the text is longer than 10 characters\n"},
        {"goed\n", "nimb: line 1: 1 values, the table has 2 columns\n"},
        {"\\N\t1\n", "nimb: line 1: field Naam must have a value\n"},
        {"a\t40000\n", "nimb: line 1: field N: not a smallint: 40000\n"},
        {"a\\x\t1\n", "nimb: line 1: unknown escape \\x\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        const Result r = Nimb("append " + folder + " soort", c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.message);
    }
    // Opening the table through the engine shows zero records after all the refused appends, so
    // append checks the whole input before writing anything.
    TDiskPlainFileSystem fs(dir.Path().string());
    TNimbDataManager m(&fs, "soort");
    ASSERT_EQ(m.OpenTable(), 0);
    EXPECT_EQ(m.RecordCount(), 0);
    // No autoinc field was given, yet the table has an ID field whose name starts with "id".
    EXPECT_TRUE(m.IDFieldName().rfind("id", 0) == 0);
    m.CloseTable();

    // Field specifications are checked before a table is made: a blob with a size, an autoinc that
    // is not first, and a name containing a period are each refused.
    EXPECT_EQ(Nimb("create-table " + folder + " x Foto:blob:10").out, "nimb: field \"Foto\": blob takes no size\n");
    EXPECT_EQ(Nimb("create-table " + folder + " x A:integer,ID:autoinc").out,
              "nimb: field \"ID\": the autoinc field must be the first field\n");
    EXPECT_EQ(Nimb("create-table " + folder + " x A.B:integer").out,
              "nimb: Invalid field name \"A.B\". Make sure that the name doen't contain a period (.),bracket ([]) "
              "leading or trailing space, or non-printable character such as a carriage return\n");
    // An existing table is refused rather than replaced.
    EXPECT_EQ(Nimb("create-table " + folder + " soort A:integer").out, "nimb: table soort exists already\n");
    EXPECT_EQ(Nimb("schema " + folder + " geen").out, "nimb: table geen does not exist\n");
}

TEST(NimbTables, EncryptedTableNeedsItsPassword)
{
    TempDir dir;
    const std::string folder = "'" + dir.Path().string() + "'";
    // The password is quoted because & would otherwise end the command in the shell.
    ASSERT_EQ(Nimb("create-table " + folder + " geheim Naam:string:20 --table-password 'Zout&Peper'").status, 0);
    ASSERT_EQ(Nimb("append " + folder + " geheim --table-password 'Zout&Peper'", "Stoofvlees\n").status, 0);
    const Result wrong = Nimb("schema " + folder + " geheim --table-password fout");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "nimb: wrong or missing table password for geheim (--table-password)\n");
    // Leaving the table password out fails just as a wrong one does.
    EXPECT_EQ(Nimb("schema " + folder + " geheim").status, 1);
    EXPECT_EQ(Nimb("schema " + folder + " geheim --table-password 'Zout&Peper'").out, "Naam\tstring\t20\t0\n");
    // The plain text never shows in the table's data file, so the stored rows are encrypted.
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "geheim.dat").find("Stoofvlees"), std::string::npos);
}

TEST(NimbTables, MemoAndPhotoColumnsDumpAndLoadBack)
{
    TempDir dir;
    const std::string file = "'" + dir.File("Recepten.smu") + "'";
    ASSERT_EQ(Nimb("create " + file).status, 0);
    // Eleven fields cover memo, graphic, the date and time types, largeint, widestring and bytes;
    // kopie gets the same layout so dumps can be loaded into it.
    const std::string fields = " ID:autoinc,Naam:string:40,Bereiding:memo,Foto:graphic,Datum:datetime,Prijs:float,"
                               "Dag:date,Tijd:time,Groot:largeint,Wijd:widestring:10,Ruw:bytes:2";
    ASSERT_EQ(Nimb("create-table " + file + " recepten" + fields).status, 0);
    ASSERT_EQ(Nimb("create-table " + file + " kopie" + fields).status, 0);
    std::string photo;
    // 70000 bytes of varied values, including zeros, stand for a binary image.
    for (int i = 0; i < 70000; ++i)
        photo += static_cast<char>((i * 7919) % 251);
    WriteWholeFile(dir.File("foto.jpg"), photo);
    WriteWholeFile(dir.File("tekst.txt"), "Bak 40 minuten.\r\nLaat afkoelen.");
    // @PATH loads a column's value from a file; the memo in row 3 comes from a file with a CRLF
    // line ending, and "@@thuis" in row 2 is not taken as a path.
    const std::string input = "\\N\tAppeltaart\tSchil de appels\\ten snijd\\\\ ze\\nfijn\t@" + dir.File("foto.jpg") +
                              "\t2024-03-01 12:30:05.250\t2.5\t2024-02-29\t23:59:59.999\t-9000000000\tCrème\tab01\n"
                              "\\N\t\\N\t@@thuis\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n"
                              "\\N\tStoofpot\t@" +
                              dir.File("tekst.txt") + "\t\\N\t0001-01-01 00:00\t-0.125\t\\N\t\\N\t0\t\\N\t\\N\n";
    Result r = Nimb("append " + file + " recepten", input);
    ASSERT_EQ(r.status, 0) << r.out;

    r = Nimb("dump " + file + " recepten");
    ASSERT_EQ(r.status, 0) << r.out;
    // Without --blob-dir a graphic column dumps as its byte count (70000), a memo as escaped text,
    // and a datetime with seconds and milliseconds added.
    EXPECT_EQ(r.out,
              "1\tAppeltaart\tSchil de appels\\ten snijd\\\\ ze\\nfijn\t70000\t2024-03-01 12:30:05.250\t2.5\t"
              "2024-02-29\t23:59:59.999\t-9000000000\tCrème\tab01\n"
              "2\t\\N\t@@thuis\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n"
              "3\tStoofpot\tBak 40 minuten.\\r\\nLaat afkoelen.\t\\N\t0001-01-01 00:00:00.000\t-0.125\t\\N\t\\N\t0"
              "\t\\N\t\\N\n");

    // With --blob-dir the values go to files, and the dump loads back whole.
    r = Nimb("dump " + file + " recepten --blob-dir '" + dir.File("blobs") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // With --blob-dir each value is written to a file named ID_Field, for example 1_Foto.
    EXPECT_EQ(ReadWholeFile(dir.Path() / "blobs" / "1_Foto"), photo);
    EXPECT_EQ(ReadWholeFile(dir.Path() / "blobs" / "3_Bereiding"), "Bak 40 minuten.\r\nLaat afkoelen.");
    // kopie has the same fields, so the dump output loads straight back; the equal dumps also show
    // that the dumped IDs are kept.
    Result back = Nimb("append " + file + " kopie", r.out);
    ASSERT_EQ(back.status, 0) << back.out;
    EXPECT_EQ(Nimb("dump " + file + " kopie").out, Nimb("dump " + file + " recepten").out);

    // A BLOB column takes only @PATH or \N; a missing file stops before anything is written.
    r = Nimb("append " + file + " kopie", "\\N\tx\t\\N\tfoto\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("line 1: field Foto: a BLOB column takes @PATH or \\N"), std::string::npos) << r.out;
    r = Nimb("append " + file + " kopie", "\\N\tx\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n"
                                          "\\N\ty\t@" +
                                              dir.File("geen.jpg") + "\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("line 2: field Bereiding: cannot read file"), std::string::npos) << r.out;
    // kopie still matches recepten, so the valid first line was not written either.
    EXPECT_EQ(Nimb("dump " + file + " kopie").out, Nimb("dump " + file + " recepten").out);
    EXPECT_EQ(Nimb("dump " + file + " geen").status, 1);
}

// A recipe table with indexes on Naam (ignoring case) and Sterren, created
// through the engine (create-table makes no indexes).
void CreateIndexedRecipes(const std::string &path)
{
    // The table finds its file through the database name "indexed" set on both objects, and the
    // database is opened before the table is created.
    TNimbDatabase database;
    database.SetDatabaseName("indexed");
    database.SetDatabaseFileName(path);
    database.Open();
    TNimbTable table;
    table.SetDatabaseName("indexed");
    table.SetTableName("recepten");
    table.FieldDefs().Add("ID", ftAutoInc);
    table.FieldDefs().Add("Naam", ftString, 40);
    table.FieldDefs().Add("Type", ftString, 20);
    table.FieldDefs().Add("Sterren", ftInteger);
    table.FieldDefs().Add("Snel", ftBoolean);
    table.FieldDefs().Add("Bereiding", ftMemo);
    // Naam is indexed without regard to case; Sterren gets a plain index.
    table.IndexDefs().Add("Naam", "Naam", {ixCaseInsensitive});
    table.IndexDefs().Add("Sterren", "Sterren", {});
    table.CreateTable();
}

TEST(NimbTables, DumpListsInIndexOrderUnderAFilterWithoutRegardToCase)
{
    TempDir dir;
    const std::string path = dir.File("Recepten.smu");
    CreateIndexedRecipes(path);
    const std::string file = "'" + path + "' recepten";
    // Names, types and memo texts mix upper and lower case, and row 4 has NULL Type and Sterren,
    // which the filters below depend on.
    Result r = Nimb("append " + file, "\\N\ttomatensoep\tSoep\t3\t1\tSnij de tomaten\n"
                                      "\\N\tAppeltaart\tGebak\t5\t0\t\\N\n"
                                      "\\N\tErwtenSOEP\tsoep\t4\t0\tWeek de erwten\n"
                                      "\\N\tBroodje\t\\N\t\\N\t1\tBAK de SOEP niet\n"
                                      "\\N\tKippensoep\tSoep\t2\t1\t\\N\n");
    ASSERT_EQ(r.status, 0) << r.out;

    r = Nimb("dump " + file + " --index Naam");
    ASSERT_EQ(r.status, 0) << r.out;
    // The case-insensitive Naam index puts "tomatensoep" last, giving IDs 2 4 3 5 1; the 1/0 input
    // for Snel dumps as true/false.
    EXPECT_EQ(r.out, "2\tAppeltaart\tGebak\t5\tfalse\t\\N\n"
                     "4\tBroodje\t\\N\t\\N\ttrue\tBAK de SOEP niet\n"
                     "3\tErwtenSOEP\tsoep\t4\tfalse\tWeek de erwten\n"
                     "5\tKippensoep\tSoep\t2\ttrue\t\\N\n"
                     "1\ttomatensoep\tSoep\t3\ttrue\tSnij de tomaten\n");

    // Collects the first field (the ID) of each dumped line, each followed by a space; on failure
    // it returns "failed: " and the output, so a mismatch shows nimb's message.
    auto ids = [&](const std::string &options) {
        const Result d = Nimb("dump " + file + " " + options);
        std::string list;
        for (size_t at = 0; at < d.out.size(); at = d.out.find('\n', at) + 1)
            list += d.out.substr(at, d.out.find('\t', at) - at) + " ";
        return d.status == 0 ? list : "failed: " + d.out;
    };
    // The filters the main window builds: LIKE on names and memo texts, a
    // category, stars, a flag, joined by AND; case never matters.
    const struct {
        const char *options;
        const char *ids;
    } cases[] = {
        {"--index Naam --filter '(naam like \"%SOEP%\")'", "3 5 1 "},
        {"--index Naam --filter '(bereiding like \"%soep%\")'", "4 "},
        {"--index Sterren --filter '(type = \"SOEP\")'", "5 1 3 "},
        {"--index Sterren --filter \"(Sterren >= '3') AND (naam like \\\"%soep%\\\")\"", "1 3 "},
        {"--index Naam --filter '(snel = true) AND (naam like \"%e%\")'", "4 5 1 "},
        {"--filter '(Sterren < 3)'", "4 5 "},
        {"--filter ''", "1 2 3 4 5 "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ids(c.options), c.ids) << c.options;

    // A malformed filter or an unknown index fails with a message.
    r = Nimb("dump " + file + " --filter '(snel = true))'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("nimb: "), std::string::npos) << r.out;
    r = Nimb("dump " + file + " --filter '(Onbekend = 1)'");
    EXPECT_EQ(r.status, 1) << r.out;
    // An unknown index fails, and the message names it.
    r = Nimb("dump " + file + " --index Geen");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Geen"), std::string::npos) << r.out;
}

} // namespace
} // namespace smulo
