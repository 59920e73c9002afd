// Index storage: the key order, automatic indexes, maintenance on append,
// update and delete, T.idx and when its orderings are trusted, adding and
// deleting indexes, temporary indexes and the building progress.
#include "platform/core/Exception.h"
#include "tests/engine/storage/StorageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

namespace smulo::test {
namespace {

// Runs f and returns the message of the first Exception it throws, or the fixed text "(no
// exception)" when f returns normally; other exception types are not caught and reach the test
// framework.
std::string ExceptionText(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return "(no exception)";
}

// Field numbers of the recipe table (Nr is the row id column).
enum { kNaam = 0, kType = 1, kSterren = 6, kSnel = 7, kDatum = 10 };

// Builds a record image where only Naam (when naam is non-empty) and Sterren (unless starsNull)
// have values and every other field is NULL, with rowID stamped into the image's row id slot.
std::vector<uint8_t> Image(const TNimbDataManager &m, int32_t rowID, const std::string &naam, int32_t stars,
                           bool starsNull = false)
{
    // Starting from zero bytes leaves every unset field and every string tail zero; Naam is copied
    // below without a terminator and relies on this fill.
    std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()), 0);
    // Every field is marked NULL first, so only the fields explicitly set below count as having a
    // value.
    for (int i = 0; i < m.FieldCount(); ++i)
        m.SetNull(image.data(), i, true);
    if (!naam.empty()) {
        std::memcpy(image.data() + m.FieldHeader(kNaam).Offset, naam.data(), naam.size());
        m.SetNull(image.data(), kNaam, false);
    }
    if (!starsNull) {
        // Sterren is an int32 copied as 4 raw bytes at its field offset.
        std::memcpy(image.data() + m.FieldHeader(kSterren).Offset, &stars, 4);
        m.SetNull(image.data(), kSterren, false);
    }
    m.SetRowID(image.data(), rowID);
    return image;
}

// Every index holds each record once and in key order (compared with a
// fresh sort of the table under the same key).
void ExpectIndexesAgreeWithAFreshSort(TNimbDataManager &m)
{
    // For each index, checks that its ordering is a permutation of the record numbers and then
    // compares it position by position with a stable sort under the same key.
    for (int k = 0; k < m.IndexCount(); ++k) {
        SCOPED_TRACE(m.Index(k).Header.IndexName);
        const std::vector<int32_t> ordering = m.IndexOrdering(k).Data();
        ASSERT_EQ(static_cast<int>(ordering.size()), m.RecordCount());
        // Sorting a copy and requiring sorted[i] == i proves each record number occurs exactly
        // once: {2,0,1} sorts to {0,1,2} and passes, while {2,2,1} sorts to {1,2,2} and fails at
        // position 0.
        std::vector<int32_t> sorted = ordering;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < m.RecordCount(); ++i)
            ASSERT_EQ(sorted[static_cast<size_t>(i)], i) << "not a permutation";
        // Each image is copied once up front so the comparator works on owned copies instead of
        // calling GetRecord on every comparison.
        std::vector<std::vector<uint8_t>> images;
        for (int r = 0; r < m.RecordCount(); ++r)
            images.emplace_back(m.GetRecord(r), m.GetRecord(r) + m.RecordSize());
        // Starting from 0..n-1 means the stable sort keeps records with equal keys in record
        // order.
        std::vector<int32_t> fresh(sorted);
        std::stable_sort(fresh.begin(), fresh.end(), [&](int32_t a, int32_t b) {
            return m.CompareKeys(k, images[static_cast<size_t>(a)].data(), images[static_cast<size_t>(b)].data()) < 0;
        });
        // Keys are compared, not record numbers, so records with equal keys may sit in either
        // order in the stored index and still pass.
        for (size_t p = 0; p < fresh.size(); ++p)
            ASSERT_EQ(m.CompareKeys(k, images[static_cast<size_t>(ordering[p])].data(),
                                    images[static_cast<size_t>(fresh[p])].data()),
                      0)
                << "position " << p;
    }
}

// Creates the recipe table with the row id index, a case-insensitive Naam index and the two-field
// SterrenNaam index, plus the automatic indexes when autoIndexes is set; the table is left closed,
// so callers must still call OpenTable.
std::unique_ptr<TNimbDataManager> CreateIndexed(TAbstractPlainFileSystem &fs, bool autoIndexes = false)
{
    TFieldDefs defs;
    RecipeFields(defs);
    TIndexDefs indexes;
    indexes.Add("Naam", "Naam", TIndexOptions{}.Include(ixCaseInsensitive));
    // Only Sterren is named as a descending field, so Naam stays ascending inside this index, as
    // the AutomaticIndexes test checks.
    indexes.Add("SterrenNaam", "Sterren;Naam", TIndexOptions{}.Include(ixDescending)).SetDescFields("Sterren");
    auto m = std::make_unique<TNimbDataManager>(&fs, "recepten");
    m->CreateTable(defs, indexes, 1000, autoIndexes);
    return m;
}

// Picks one of eight words by i % 8 and appends the digit i % 5 unless i is a multiple of 3; i=4
// gives "kers4", i=3 gives "Banaan", i=7 gives "2", and i=15 gives the empty string, which Image
// turns into a NULL Naam.
std::string Naam(int i)
{
    // Mixed case and an accented capital exercise the case-insensitive comparison.
    static const char *const words[] = {"appel", "Appel", "peer", "Banaan", "kers", "Ánanas", "zuurkool", ""};
    return std::string(words[i % 8]) + (i % 3 ? std::to_string(i % 5) : "");
}

// A small record layout: string(9) at 0, integer at 10, date at 14,
// date-time at 18, wide string (4 characters) at 26; data area 36 bytes.
struct TinyRecord {
    // The buffer is the 36-byte data area, 4 bytes of row id and one byte of NULL flags, all zero
    // to begin with.
    static constexpr int kDataSize = 36;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kDataSize + 4 + 1, 0);
    TinyRecord &Text(const std::string &s)
    {
        // No terminator is copied; the zero fill ends the string.
        std::memcpy(bytes.data(), s.data(), s.size());
        return *this;
    }
    TinyRecord &Int(int32_t v)
    {
        std::memcpy(bytes.data() + 10, &v, 4);
        return *this;
    }
    TinyRecord &Day(int32_t v)
    {
        std::memcpy(bytes.data() + 14, &v, 4);
        return *this;
    }
    TinyRecord &Stamp(double v)
    {
        std::memcpy(bytes.data() + 18, &v, 8);
        return *this;
    }
    TinyRecord &Wide(const std::u16string &s)
    {
        // Each UTF-16 character takes 2 bytes, so "Kaas" fills 8 of the field's bytes.
        std::memcpy(bytes.data() + 26, s.data(), s.size() * 2);
        return *this;
    }
    TinyRecord &Row(int32_t id)
    {
        // The row id sits directly after the data area, at bytes 36 to 39.
        std::memcpy(bytes.data() + kDataSize, &id, 4);
        return *this;
    }
    TinyRecord &Null(int fieldNo)
    {
        // Sets bit fieldNo in the single flags byte after the row id, so only field numbers 0 to 7
        // can be marked.
        bytes[kDataSize + 4] = static_cast<uint8_t>(bytes[kDataSize + 4] | (1u << fieldNo));
        return *this;
    }
    const uint8_t *data() const { return bytes.data(); }
};

// Builds a one-field key over the TinyRecord layout; fieldNo -1 selects the last table entry,
// whose field number -1 makes the key compare the row id.
TNTblKeyLayout KeyOn(int fieldNo, bool desc = false, bool caseIns = false)
{
    static const TNTblKeyField fields[] = {
        {0, ftString, 0, 10, false, false},      {1, ftInteger, 10, 4, false, false},
        {2, ftDate, 14, 4, false, false},        {3, ftDateTime, 18, 8, false, false},
        {4, ftWideString, 26, 10, false, false}, {-1, ftUnknown, 0, 0, false, false},
    };
    TNTblKeyLayout key;
    key.DataSize = TinyRecord::kDataSize;
    // Copying the entry lets direction and case be set without changing the shared static table.
    TNTblKeyField f = fields[fieldNo < 0 ? 5 : fieldNo];
    f.Descending = desc;
    f.CaseInsensitive = caseIns;
    key.Fields.push_back(f);
    return key;
}

TEST(KeyOrder, FieldTypesNullsDirectionCaseAndPartialKeys)
{
    struct Case {
        const char *what;
        TNTblKeyLayout key;
        TinyRecord a, b;
        bool partial;
        int expected;
    };
    // Milliseconds per day; the two "moment" cases differ by just 1 ms on the same day and must
    // still order.
    const double day = 86400000.0;
    const Case cases[] = {
        {"case-insensitive", KeyOn(0, false, true), TinyRecord().Text("appel"), TinyRecord().Text("Appel"), false, 0},
        {"string order", KeyOn(0), TinyRecord().Text("appel"), TinyRecord().Text("peer"), false, -1},
        {"descending string", KeyOn(0, true), TinyRecord().Text("appel"), TinyRecord().Text("peer"), false, 1},
        {"partial key", KeyOn(0), TinyRecord().Text("appelmoes"), TinyRecord().Text("appel"), true, 0},
        {"whole key", KeyOn(0), TinyRecord().Text("appelmoes"), TinyRecord().Text("appel"), false, 1},
        {"NULL first", KeyOn(1), TinyRecord().Null(1), TinyRecord().Int(-100), false, -1},
        {"NULL last when descending", KeyOn(1, true), TinyRecord().Null(1), TinyRecord().Int(-100), false, 1},
        {"two NULLs", KeyOn(1, true), TinyRecord().Null(1).Int(4), TinyRecord().Null(1).Int(5), false, 0},
        {"integers", KeyOn(1), TinyRecord().Int(-2), TinyRecord().Int(1), false, -1},
        {"descending integers", KeyOn(1, true), TinyRecord().Int(-2), TinyRecord().Int(1), false, 1},
        {"day numbers below 1 count as 1", KeyOn(2), TinyRecord().Day(-7), TinyRecord().Day(1), false, 0},
        {"days", KeyOn(2), TinyRecord().Day(2), TinyRecord().Day(1), false, 1},
        {"same moment", KeyOn(3), TinyRecord().Stamp(700000 * day + 5), TinyRecord().Stamp(700000 * day + 5), false, 0},
        {"earlier moment", KeyOn(3), TinyRecord().Stamp(700000 * day + 5), TinyRecord().Stamp(700000 * day + 6), false,
         -1},
        {"wide case-insensitive", KeyOn(4, false, true), TinyRecord().Wide(u"Kaas"), TinyRecord().Wide(u"kaas"), false,
         0},
        {"wide partial", KeyOn(4), TinyRecord().Wide(u"Kaas"), TinyRecord().Wide(u"Ka"), true, 0},
        {"row ids unsigned", KeyOn(-1), TinyRecord().Row(-1), TinyRecord().Row(1), false, 1},
        {"row ids always ascending", KeyOn(-1, true), TinyRecord().Row(1), TinyRecord().Row(2), false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fourth argument limits how many key fields count (see the two-field check at the
        // end); here -1 is passed together with each case's partial flag.
        const int r = qzCompareKeys(c.key, c.a.data(), c.b.data(), -1, c.partial);
        // Only the sign of the result matters, normalised to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.expected);
        // Partial cases are skipped because the reverse call uses the whole-key default, and as
        // the "whole key" case shows, "appelmoes" against "appel" is then not equal.
        if (!c.partial) {
            const int back = qzCompareKeys(c.key, c.b.data(), c.a.data());
            EXPECT_EQ((back > 0) - (back < 0), -c.expected) << "not antisymmetric";
        }
    }
    // Case counts unless ignored.
    EXPECT_NE(qzCompareKeys(KeyOn(0), TinyRecord().Text("appel").data(), TinyRecord().Text("Appel").data()), 0);
    // Only the first key fields asked for count.
    TNTblKeyLayout two = KeyOn(0);
    // Key on the string field and then the integer field.
    two.Fields.push_back(KeyOn(1).Fields[0]);
    const TinyRecord a = TinyRecord().Text("x").Int(1);
    const TinyRecord b = TinyRecord().Text("x").Int(2);
    // With both key fields counted, the equal strings "x" fall through to the integers, and 1 < 2
    // gives a negative result.
    EXPECT_LT(qzCompareKeys(two, a.data(), b.data()), 0);
    // Counting only the first key field compares just "x" with "x", so the records are equal.
    EXPECT_EQ(qzCompareKeys(two, a.data(), b.data(), 1), 0);
}

TEST(Indexes, AutomaticIndexesAndTheFileOfAnEmptyTable)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateIndexed(fs, true);
    ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
    std::vector<std::string> names;
    for (int k = 0; k < m->IndexCount(); ++k)
        names.push_back(m->Index(k).Header.IndexName);
    // The row id, every field but none of bytes/BLOB, "@@" for strings, then ours.
    const std::vector<std::string> expected = {"@Nr",      "@Naam",       "@@Naam",    "@Type",      "@@Type",
                                               "@Soort",   "@@Soort",     "@Menugang", "@@Menugang", "@Keuken",
                                               "@@Keuken", "@Bron",       "@@Bron",    "@Sterren",   "@Snel",
                                               "@Slank",   "@Gemarkeerd", "@Datum",    "Naam",       "SterrenNaam"};
    EXPECT_EQ(names, expected);
    // The row id index comes first and holds only field -1, flagged primary and unique.
    const IndexHeaderType &primary = m->Index(0).Header;
    EXPECT_EQ(primary.FieldNos, std::vector<int32_t>{-1});
    EXPECT_EQ(primary.Options, kIdxPrimary | kIdxUnique);
    // IndexNoOf matches names without regard to case: "@@naam" finds "@@Naam".
    const IndexHeaderType &ci = m->Index(m->IndexNoOf("@@naam")).Header;
    EXPECT_EQ(ci.CaseInsensitive, 1);
    EXPECT_TRUE(ci.FieldCaseInsensitive(0));
    // Descending only where asked: the index-wide flag stays off.
    const IndexHeaderType &mixed = m->Index(m->IndexNoOf("SterrenNaam")).Header;
    EXPECT_EQ(mixed.FieldNos, (std::vector<int32_t>{kSterren, kNaam}));
    EXPECT_TRUE(mixed.FieldDescending(0));
    EXPECT_FALSE(mixed.FieldDescending(1));
    EXPECT_EQ(mixed.Descending, 0);
    // Bit 1 is set for the ascending Naam and bit 0 is clear for the descending Sterren.
    EXPECT_EQ(mixed.AscendingBits, std::vector<uint8_t>{0x02});
    m->CloseTable();

    // No records: header and definitions only.
    const std::string idx = ReadWholeFile(dir.Path() / "recepten.idx");
    // A 16-byte header, then per definition 256 name bytes, 4 bytes, 4 bytes per field number, 2
    // bytes per started group of eight fields and 3 more; 19 one-field definitions at 269 bytes
    // and SterrenNaam at 273 give 16 + 5111 + 273 = 5400 bytes.
    size_t expectedSize = 16;
    for (const std::string &n : names) {
        const size_t fields = n == "SterrenNaam" ? 2 : 1;
        (void)n;
        expectedSize += 256 + 4 + 4 * fields + 2 * ((fields + 7) / 8) + 3;
    }
    EXPECT_EQ(idx.size(), expectedSize);
    int32_t count;
    // Bytes 4 to 7 hold the index count, 20 here.
    std::memcpy(&count, idx.data() + 4, 4);
    EXPECT_EQ(count, 20);
    double version;
    // Bytes 8 to 15 hold a double that reads 4.5.
    std::memcpy(&version, idx.data() + 8, 8);
    EXPECT_EQ(version, 4.5);
    // Each name block starts with a length byte and is followed by the characters, which fits the
    // 255-character limit AddIndex enforces.
    EXPECT_EQ(idx[16], 3); // "@Nr"
    EXPECT_EQ(idx.substr(17, 3), "@Nr");
}

// Cache sizes: the default (the whole table in full-mode pages) and a tiny
// one (single-record pages, so that keys are read back from the file).
class IndexesWithCache : public ::testing::TestWithParam<int> {};

// 600 seeded random appends, updates and deletes, each checking the position the call returns,
// with full checks along the way and after reopening.
TEST_P(IndexesWithCache, RandomChangesKeepEveryIndexSortedAcrossReopen)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateIndexed(fs, true);
    m->SetCacheSize(GetParam());
    ASSERT_EQ(m->OpenTable(), 0);
    // Fixed seed 7, so every run performs the same steps.
    std::mt19937 random(7);
    int32_t nextId = 1;
    for (int step = 0; step < 600; ++step) {
        const int action = static_cast<int>(random() % 10);
        // Appends when fewer than 5 records exist or for actions 0 to 4; actions 5 to 7 update and
        // 8 to 9 delete.
        if (m->RecordCount() < 5 || action < 5) {
            const int32_t id = nextId++;
            // Random name from Naam(0..39), stars 0 to 6, and about one record in nine gets a NULL
            // Sterren.
            auto image = Image(*m, id, Naam(static_cast<int>(random() % 40)), static_cast<int32_t>(random() % 7),
                               random() % 9 == 0);
            // The second argument names the index whose position is returned; that position must
            // hold the new record, which is always the last record number.
            const int position = m->AppendRecord(image.data(), 2);
            ASSERT_EQ(m->IndexOrdering(2).Items(position), m->RecordCount() - 1);
        } else if (action < 8) {
            const int r = static_cast<int>(random() % static_cast<unsigned>(m->RecordCount()));
            // The update keeps the record's existing row id and changes only name and stars.
            auto image = Image(*m, m->RowID(m->GetRecord(r)), Naam(static_cast<int>(random() % 40)),
                               static_cast<int32_t>(random() % 7));
            const int position = m->UpdateRecord(image.data(), 3, r);
            ASSERT_EQ(m->IndexOrdering(3).Items(position), r);
        } else {
            const int r = static_cast<int>(random() % static_cast<unsigned>(m->RecordCount()));
            const int last = m->RecordCount() - 1;
            const int position = m->qzDeleteRecord(1, r);
            // Deleting the last record leaves nothing at record number r, so -1 is expected;
            // otherwise the returned position in index 1 must refer to record number r.
            if (r == last) {
                ASSERT_EQ(position, -1);
            } else {
                ASSERT_EQ(m->IndexOrdering(1).Items(position), r);
            }
        }
        // Full checks run after steps 99, 199 and so on up to 599, six times in all.
        if (step % 100 == 99)
            ExpectIndexesAgreeWithAFreshSort(*m);
    }
    // After reopening, an identical ordering, including the order among equal names, shows the
    // stored ordering was used rather than sorted again.
    const std::vector<int32_t> byName = m->IndexOrdering(m->IndexNoOf("Naam")).Data();
    m->CloseTable();
    ASSERT_EQ(m->OpenTable(), 0);
    EXPECT_EQ(m->IndexCount(), 20);
    EXPECT_EQ(m->IndexOrdering(m->IndexNoOf("Naam")).Data(), byName) << "the stored ordering is trusted";
    ExpectIndexesAgreeWithAFreshSort(*m);
}

// 1000 gives full-mode pages for the whole table; 2 gives single-record pages, so keys are read
// back from the file.
INSTANTIATE_TEST_SUITE_P(Caches, IndexesWithCache, ::testing::Values(1000, 2));

// T.idx damaged or out of date: the table opens and its indexes are sorted again.
TEST(Indexes, StaleOrDamagedIndexFilesAreRebuilt)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateIndexed(fs);
    ASSERT_EQ(m->OpenTable(), 0);
    for (int i = 0; i < 50; ++i) {
        auto image = Image(*m, i + 1, Naam(i), i % 4);
        m->AppendRecord(image.data(), 0);
    }
    m->CloseTable();
    const auto idxPath = dir.Path() / "recepten.idx";
    const std::string good = ReadWholeFile(idxPath);

    struct Damage {
        const char *what;
        std::function<std::string(std::string)> apply;
        int indexesAfter;
    };
    // Without automatic indexes the file ends in three orderings (row id, Naam, SterrenNaam) of 50
    // int32 entries, 600 bytes in all; this is the offset where they begin.
    const size_t orderings = good.size() - 3u * 50u * 4u;
    const Damage damages[] = {
        {"stale counter",
         [](std::string s) {
             // Bumping the first byte makes the counter disagree with the table.
             s[0] = static_cast<char>(s[0] + 1);
             return s;
         },
         3},
        {"two entries swapped",
         [&](std::string s) {
             // Swaps the first entry of the second ordering with the entry 40 bytes, that is ten
             // entries, further on.
             std::swap_ranges(s.begin() + static_cast<long>(orderings + 50 * 4),
                              s.begin() + static_cast<long>(orderings + 50 * 4 + 4),
                              s.begin() + static_cast<long>(orderings + 50 * 4 + 40));
             return s;
         },
         3},
        {"an entry repeated",
         [&](std::string s) {
             // Copies the first entry of the first ordering over its third entry, so one record
             // number appears twice.
             std::copy_n(s.begin() + static_cast<long>(orderings), 4, s.begin() + static_cast<long>(orderings + 8));
             return s;
         },
         3},
        {"truncated orderings", [](std::string s) { return s.substr(0, s.size() - 10); }, 3},
        {"truncated definitions", [](std::string s) { return s.substr(0, 300); }, 1},
        {"empty file", [](std::string) { return std::string(); }, 1},
        {"bad field number",
         [](std::string s) {
             const int32_t bad = 99;
             // Offset 16 + 256 + 4 is the first field number of index 0; 99 names no field.
             std::memcpy(&s[16 + 256 + 4], &bad, 4); // index 0's field
             return s;
         },
         3},
    };
    // Each damage is applied to the same good copy, so the damages never combine.
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        WriteWholeFile(idxPath, d.apply(good));
        ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
        EXPECT_EQ(m->IndexCount(), d.indexesAfter);
        // Whatever the damage, the row id index is present as index 0.
        EXPECT_EQ(m->Index(0).Header.FieldNos, std::vector<int32_t>{-1});
        ExpectIndexesAgreeWithAFreshSort(*m);
        m->CloseTable();
        // The rebuilt file is whole again (equal keys may change places).
        if (d.indexesAfter == 3) {
            const std::string rebuilt = ReadWholeFile(idxPath);
            EXPECT_EQ(rebuilt.size(), good.size());
            EXPECT_TRUE(rebuilt.compare(0, orderings, good, 0, orderings) == 0) << "same header and definitions";
        }
    }
}

TEST(Indexes, AutomaticIndexesComeBackWhenMoreThanOneHadBeenStored)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateIndexed(fs, true);
    ASSERT_EQ(m->OpenTable(), 0);
    m->CloseTable();
    std::string idx = ReadWholeFile(dir.Path() / "recepten.idx");
    // The third definition loses its name: every definition is rejected, but
    // the "@" names read before it bring the automatic indexes back.
    const size_t third = 16 + 2 * (256 + 4 + 4 + 2 + 3);
    idx[third] = 0;
    WriteWholeFile(dir.Path() / "recepten.idx", idx);
    ASSERT_EQ(m->OpenTable(), 0);
    // 18 means the automatic indexes are back while the two user indexes, Naam and SterrenNaam,
    // are gone.
    EXPECT_EQ(m->IndexCount(), 18);
    EXPECT_EQ(m->IndexNoOf("Naam"), -1);
    // The automatic indexes keep their creation order, so "@@Bron" is at 12 as in the list above.
    EXPECT_EQ(m->IndexNoOf("@@Bron"), 12);
}

TEST(Indexes, IndexFileFromBeforeACrashIsDetectedAsStale)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateIndexed(fs);
    ASSERT_EQ(m->OpenTable(), 0);
    for (int i = 0; i < 20; ++i) {
        auto image = Image(*m, i + 1, Naam(i), i % 4);
        m->AppendRecord(image.data(), 0);
    }
    m->FlushBuffers();
    // Snapshot of the index file as it stood after the flush of the first 20 records.
    const std::string idxBefore = ReadWholeFile(dir.Path() / "recepten.idx");
    // More changes reach T.dat, but T.idx keeps the state of the last flush
    // (as when the program ends without closing the table).
    for (int i = 20; i < 30; ++i) {
        auto image = Image(*m, i + 1, Naam(i + 3), i % 4);
        m->AppendRecord(image.data(), 0);
    }
    auto changed = Image(*m, 3, "aaa eerst", 0);
    // Record 2 (row id 3) gets a name that sorts first, so the Naam ordering changes as well as
    // grows.
    m->UpdateRecord(changed.data(), 0, 2);
    m->FlushBuffers();
    m->CloseTable();
    // Putting the old file back makes the index data disagree with the 30 records now in the
    // table.
    WriteWholeFile(dir.Path() / "recepten.idx", idxBefore);
    ASSERT_EQ(m->OpenTable(), 0);
    ExpectIndexesAgreeWithAFreshSort(*m);
    // 30 entries show the ordering was rebuilt, not taken from the 20-entry file.
    EXPECT_EQ(m->IndexOrdering(0).Count(), 30);
}

TEST(Indexes, AddingAndDeletingIndexes)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    TFieldDefs defs;
    RecipeFields(defs);
    // A graphic field provides a type that AddIndex refuses.
    defs.Add("Foto", ftGraphic);
    TIndexDefs none;
    auto m = std::make_unique<TNimbDataManager>(&fs, "recepten");
    m->CreateTable(defs, none, 1000, false);
    ASSERT_EQ(m->OpenTable(), 0);
    for (int i = 0; i < 30; ++i) {
        auto image = Image(*m, i + 1, Naam(i), i % 5);
        m->AppendRecord(image.data(), 0);
    }
    const std::string where = "Error in TNimbDataManager.InternalAddIndex - ";
    EXPECT_EQ(ExceptionText([&] { m->AddIndex("", "Naam", true, "", "", 0); }), where + "name is empty.");
    EXPECT_EQ(ExceptionText([&] { m->AddIndex("x", "", true, "", "", 0); }), where + "empty field name list");
    EXPECT_EQ(ExceptionText([&] { m->AddIndex("x", "Foto", true, "", "", 0); }), where + "unsupported field type!");
    EXPECT_EQ(ExceptionText([&] { m->AddIndex("x", "Naam;Onbekend", true, "", "", 0); }),
              where + "field \"Onbekend\" not found!");
    EXPECT_EQ(ExceptionText([&] { m->AddIndex(std::string(256, 'n'), "Naam", true, "", "", 0); }),
              where + "name length > .255");
    // The lower-case "naam" is accepted, so field names are matched without regard to case; the
    // next check shows index names are too.
    m->AddIndex("ByName", "naam", true, "", "", kIdxCaseInsensitive);
    EXPECT_EQ(ExceptionText([&] { m->AddIndex("BYNAME", "Naam", true, "", "", 0); }),
              where + "index \"BYNAME\" already exists!");
    // The row id column by its name; descending is refused by the row id.
    m->AddIndex("ByNr", "Nr", true, "", "", kIdxDescending);
    // "Nr" resolves to the row id (-1), and despite kIdxDescending the ordering equals that of the
    // primary index.
    EXPECT_EQ(m->Index(2).Header.FieldNos, std::vector<int32_t>{-1});
    EXPECT_EQ(m->IndexOrdering(2).Data(), m->IndexOrdering(0).Data());
    // The "$" name marks an index that does not survive reopening; only Sterren is descending.
    m->AddIndex("$_IDX_", "Sterren;Naam", false, "", "Sterren", kIdxDescending);
    EXPECT_TRUE(m->Index(3).Header.FieldDescending(0));
    EXPECT_FALSE(m->Index(3).Header.FieldDescending(1));
    ExpectIndexesAgreeWithAFreshSort(*m);

    const std::string del = "Error in TNimbDataManager.DeleteIndex - ";
    EXPECT_EQ(ExceptionText([&] { m->DeleteIndex("", false); }), del + "name is empty.");
    EXPECT_EQ(ExceptionText([&] { m->DeleteIndex("Geen", false); }), del + "index \"Geen\" doesn't exist!");
    EXPECT_EQ(ExceptionText([&] { m->DeleteIndex("@Nr", false); }),
              "TNimbDataManager.DeleteIndex - the row id index \"@Nr\" cannot be deleted.");
    // Only 4 indexes exist at this point, so number 9 is refused.
    EXPECT_EQ(ExceptionText([&] { m->Index(9); }), "TNimbDataManager.OpenIndex - invalid index number = 9");
    // Deleting by the lower-case name works too.
    m->DeleteIndex("bynr", false);
    EXPECT_EQ(m->IndexNoOf("ByNr"), -1);
    m->CloseTable();

    // The "$" index is gone after reopening; the others stay.
    ASSERT_EQ(m->OpenTable(), 0);
    // The row id index and ByName remain.
    EXPECT_EQ(m->IndexCount(), 2);
    EXPECT_EQ(m->Index(1).Header.IndexName, "ByName");
    m->CloseTable();
    // Deleting is refused once the table is closed.
    EXPECT_EQ(ExceptionText([&] { m->DeleteIndex("ByName", false); }), del + "table is not opened.");
}

// Storage client that records every BuildIndexesProgress call in order; the other overrides return
// fixed values.
class ProgressRecorder : public TNimbStorageClient {
public:
    bool InMemory() const override { return false; }
    bool Temporary() const override { return false; }
    std::string TablePassword() const override { return ""; }
    void BuildIndexesProgress(double percent, bool start, bool finish) override
    {
        events.push_back({percent, start, finish});
    }
    struct Event {
        double percent;
        bool start, finish;
    };
    std::vector<Event> events;
};

TEST(Indexes, BuildingTellsTheConnectedDatasets)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateIndexed(fs);
    ASSERT_EQ(m->OpenTable(), 0);
    for (int i = 0; i < 200; ++i) {
        auto image = Image(*m, i + 1, Naam(i * 7), i % 4);
        m->AppendRecord(image.data(), 0);
    }
    ProgressRecorder recorder;
    m->ConnectDataset(&recorder);
    // Building the new index over the 200 records must report a start event, at least one middle
    // event and a finish event at 100 percent.
    m->AddIndex("Sterren", "Sterren", false, "", "", 0);
    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_TRUE(recorder.events.front().start);
    EXPECT_TRUE(recorder.events.back().finish);
    EXPECT_EQ(recorder.events.back().percent, 100);
    double last = 0;
    // Middle events are neither start nor finish and stay within 0 to 100; the last one must be
    // above 0.
    for (size_t i = 1; i + 1 < recorder.events.size(); ++i) {
        EXPECT_FALSE(recorder.events[i].start || recorder.events[i].finish);
        EXPECT_GE(recorder.events[i].percent, 0);
        EXPECT_LE(recorder.events[i].percent, 100);
        last = recorder.events[i].percent;
    }
    EXPECT_GT(last, 0);
    // A rebuild of several indexes reports shares of the whole that grow.
    recorder.events.clear();
    // Rebuilding all indexes must report as a single run: exactly one start event across the whole
    // rebuild.
    m->RebuildAllIndexes();
    ASSERT_GE(recorder.events.size(), 4u);
    EXPECT_TRUE(recorder.events.front().start);
    EXPECT_TRUE(recorder.events.back().finish);
    int starts = 0;
    for (const auto &e : recorder.events)
        starts += e.start ? 1 : 0;
    EXPECT_EQ(starts, 1);
    m->DisconnectDataset(&recorder);
}

TEST(Indexes, BurstsOnTinyTablesMaintainOnlyTheCurrentIndex)
{
    TempDir dir;
    TMemoryPlainFileSystem fs("mem");
    auto m = CreateIndexed(fs);
    ASSERT_EQ(m->OpenTable(), 0);
    for (int i = 0; i < 5; ++i) {
        auto image = Image(*m, i + 1, Naam(i), i);
        m->AppendRecord(image.data(), 0);
    }
    // 150 updates cycle over the 5 records and are all reported through index 1.
    for (int i = 0; i < 150; ++i) {
        auto image = Image(*m, 1 + i % 5, Naam(i), i % 3);
        m->UpdateRecord(image.data(), 1, i % 5);
    }
    // Index 1, the one named in each update, stays built, while index 2 is marked not built.
    EXPECT_TRUE(m->Index(1).Built);
    EXPECT_FALSE(m->Index(2).Built) << "the other indexes wait for their next use";
    // The full check uses every index, including index 2.
    ExpectIndexesAgreeWithAFreshSort(*m);
}

} // namespace
} // namespace smulo::test
