// Conditions over a small recipe table: every operator on strings, integers,
// booleans, the row id, memo and BLOB fields, with NULLs, case and partial
// comparison, each answered with and without indexes.
#include "tests/engine/dataset/search/SearchTestSupport.h"

#include <gtest/gtest.h>

namespace smulo::test {
namespace {

using Rows = std::vector<int32_t>;

class ConditionsTest : public SearchTest {
protected:
    void SetUp() override
    {
        SearchTest::SetUp();
        TFieldDefs defs;
        RecipeTableFields(defs);
        TIndexDefs indexes;
        indexes.Add("Naam", "Naam", TIndexOptions{}.Include(ixCaseInsensitive));
        indexes.Add("TypeCI", "Type", TIndexOptions{}.Include(ixCaseInsensitive));
        indexes.Add("TypeCS", "Type");
        indexes.Add("Sterren", "Sterren");
        indexes.Add("Snel", "Snel");
        indexed_ = CreateTable(dir_, "indexed", defs, indexes);
        plain_ = CreateTable(dir_, "plain", defs, TIndexDefs());
    }

    // Appends the same row to both tables.
    void Add(const std::function<void(TRecordBuilder &)> &fill)
    {
        for (TTestTable *t : {&indexed_, &plain_}) {
            TRecordBuilder b(*t->dm);
            fill(b);
            b.Append();
        }
    }

    // The rows `filter` selects; both tables, set-wise and per record, must agree.
    Rows Select(const std::string &filter, TFilterOptions options = {foCaseInsensitive})
    {
        const Rows a = SelectChecked(*indexed_.dm, filter, options);
        const Rows b = SelectChecked(*plain_.dm, filter, options);
        EXPECT_EQ(a, b) << "with and without indexes differ for " << filter;
        return a;
    }

    void AddRecipes()
    {
        // r0 .. r6, row ids 1 .. 7.
        Add([](TRecordBuilder &b) {
            b.String("Naam", "Tomatensoep").String("Type", "Soep").Raw<int32_t>("Sterren", 3).Bool("Snel", true);
            b.Blob("Foto", "\xFF\xD8jpeg").Blob("Ingredienten", "tomaat\nui\nknoflook");
        });
        Add([](TRecordBuilder &b) {
            b.String("Naam", "Erwtensoep").String("Type", "soep").Raw<int32_t>("Sterren", 5).Bool("Snel", false);
            b.Blob("Ingredienten", "erwten\nUI");
        });
        Add([](TRecordBuilder &b) {
            // A NULL bit left clear on a photo that was never stored.
            b.String("Naam", "Soepstengels").String("Type", "Soepen").ClearNullBit("Foto");
        });
        Add([](TRecordBuilder &b) {
            b.String("Naam", "Salade ni\xE7oise")
                .String("Type", "Salade")
                .Raw<int32_t>("Sterren", 4)
                .Bool("Snel", true);
            b.Blob("Foto", "x").Blob("Ingredienten", "sla\nei");
        });
        Add([](TRecordBuilder &b) {
            b.String("Naam", "Pannenkoeken").Raw<int32_t>("Sterren", 1).Bool("Snel", true).Blob("Ingredienten", "");
        });
        Add([](TRecordBuilder &b) {
            b.String("Naam", "SOEP van de dag").String("Type", "Soep").Raw<int32_t>("Sterren", 2).Bool("Snel", true);
            b.Blob("Foto", "y");
        });
        Add([](TRecordBuilder &b) { b.String("Type", "-").Raw<int32_t>("Sterren", 3).Bool("Snel", true); });
    }

    TempDir dir_;
    TTestTable indexed_;
    TTestTable plain_;
};

TEST_F(ConditionsTest, EveryOperatorWithAndWithoutIndexes)
{
    AddRecipes();
    const TFilterOptions ci{foCaseInsensitive};
    const TFilterOptions cs{};
    const TFilterOptions ciExact{foCaseInsensitive, foNoPartialCompare};
    struct Case {
        std::string filter;
        TFilterOptions options;
        Rows rows;
    };
    const std::vector<Case> cases = {
        // LIKE and NOT LIKE: case follows the option; NULL passes neither.
        {"naam like \"%soep%\"", ci, {0, 1, 2, 5}},
        {"naam like \"%soep%\"", cs, {0, 1}},
        {"naam not like \"%soep%\"", ci, {3, 4}},
        {"naam like \"_rwtensoep\"", ci, {1}},
        {"naam like \"salade ni\xC7oise\"", ci, {3}},
        {"naam like \"%\"", ci, {0, 1, 2, 3, 4, 5}},
        // "=" with a quoted value is a prefix comparison unless switched off.
        {"type = \"Soep\"", ci, {0, 1, 2, 5}},
        {"type = \"Soep\"", ciExact, {0, 1, 5}},
        {"type = \"Soep\"", cs, {0, 2, 5}},
        {"type = \"Soe*\"", ci, {0, 1, 2, 5}},
        {"type <> \"Soep\"", ci, {3, 4, 6}},
        {"type > \"Salade\"", ci, {0, 1, 2, 5}},
        {"type >= \"Salade\"", ci, {0, 1, 2, 3, 5}},
        {"type < \"Salade\"", ci, {4, 6}},
        // Integers, also from a quoted value; NULL sorts lowest.
        {"Sterren >= '3'", ci, {0, 1, 3, 6}},
        {"sterren > 4", ci, {1}},
        {"sterren = 3", ci, {0, 6}},
        {"sterren <> 3", ci, {1, 2, 3, 4, 5}},
        {"sterren < 3", ci, {2, 4, 5}},
        {"sterren <= 2", ci, {2, 4, 5}},
        {"sterren is null", ci, {2}},
        {"sterren is not null", ci, {0, 1, 3, 4, 5, 6}},
        // Booleans; NOT takes in the NULLs the condition rejects.
        {"snel = true", ci, {0, 3, 4, 5, 6}},
        {"snel = false", ci, {1}},
        {"not (snel = true)", ci, {1, 2}},
        {"snel < true", ci, {1, 2}},
        // A BLOB field: "<> ''" means it holds data.
        {"foto <> \"\"", ci, {0, 3, 5}},
        {"foto = \"\"", ci, {1, 2, 4, 6}},
        {"foto is not null", ciExact, {0, 3, 5}},
        // Memo text read from BLOB storage.
        {"ingredienten like \"%ui%\"", ci, {0, 1}},
        {"ingredienten like \"%ui%\"", cs, {0}},
        {"ingredienten not like \"%ui%\"", ci, {3}},
        {"ingredienten = \"erwten\"", ci, {1}},
        {"ingredienten = \"erwten\"", ciExact, {}},
        // ...and it ignores case unless asked not to.
        {"ingredienten = \"ERWTEN\"", ci, {1}},
        {"ingredienten = \"Tomaat\"", ci, {0}},
        {"ingredienten = \"ERWTEN\"", cs, {}},
        {"ingredienten is null", ci, {2, 4, 5, 6}},
        // The row-id column.
        {"id > 5", ci, {5, 6}},
        {"ID <= '2'", ci, {0, 1}},
        {"id is null", ci, {}},
        {"id is not null", ci, {0, 1, 2, 3, 4, 5, 6}},
        // Combinations.
        {"(naam like \"%soep%\") AND (type = \"Soep\") AND (Sterren >= '3') AND (snel = true) AND (foto <> \"\")",
         ci,
         {0}},
        {"(type = \"Soep\" or type = \"Salade\") and not (sterren < 4)", ci, {1, 3}},
        {"snel = false or sterren is null or id = 7", ci, {1, 2, 6}},
        {"not not (sterren = 3)", ci, {0, 6}},
        {"sterren = 3 and snel = true or sterren = 5", ci, {0, 1, 6}},
        {"sterren = 5 or sterren = 3 and snel = true", ci, {0, 1, 6}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Select(c.filter, c.options), c.rows) << c.filter;
}

TEST_F(ConditionsTest, ValuesLongerThanTheFieldAreNotCut)
{
    const std::string full(120, 'a');
    Add([&](TRecordBuilder &b) { b.String("Naam", full); });
    Add([&](TRecordBuilder &b) { b.String("Naam", "b"); });
    Add([&](TRecordBuilder &) {});
    const std::string longer = full + "a";
    for (const TFilterOptions options :
         {TFilterOptions{foCaseInsensitive}, TFilterOptions{foCaseInsensitive, foNoPartialCompare}, TFilterOptions{}}) {
        EXPECT_EQ(Select("naam = '" + longer + "'", options), Rows{});
        EXPECT_EQ(Select("naam < '" + longer + "'", options), (Rows{0, 2}));
        EXPECT_EQ(Select("naam >= '" + longer + "'", options), Rows{1});
        EXPECT_EQ(Select("naam like '" + longer + "'", options), Rows{});
        EXPECT_EQ(Select("naam not like '" + longer + "'", options), (Rows{0, 1}));
        EXPECT_EQ(Select("naam like '" + full + "%'", options), Rows{0});
    }
}

TEST_F(ConditionsTest, SingleRecordTestsAndMatchedRecords)
{
    AddRecipes();
    TNimbSearchTarget target(indexed_.dm.get());
    TSearchParser parser(target);
    // A per-record test of a memo reads the record's own stored text, found
    // by its record number, whatever image is handed in.
    parser.Parse("ingredienten like '%knoflook%'", {foCaseInsensitive});
    std::vector<uint8_t> image(indexed_.dm->GetRecord(0), indexed_.dm->GetRecord(0) + indexed_.dm->RecordSize());
    EXPECT_TRUE(parser.EvaluateRecord(image.data(), 0));
    EXPECT_FALSE(parser.EvaluateRecord(indexed_.dm->GetRecord(1), 1));
    // A record that is not stored has no memo text.
    EXPECT_FALSE(parser.EvaluateRecord(image.data(), -1));

    // GetMatchedRecordsArray: by index and by scan, all or the first only;
    // LIKE is answered by a scan even where an index exists.
    parser.Parse("naam like '%soep%'", {foCaseInsensitive});
    std::vector<int32_t> records;
    EXPECT_EQ(target.GetMatchedRecordsArray(parser.Items()[0], {foCaseInsensitive}, records), 4);
    EXPECT_EQ(records, (Rows{0, 1, 2, 5}));
    EXPECT_EQ(target.GetMatchedRecordsArray(parser.Items()[0], {foCaseInsensitive}, records,
                                            TNimbSearchTarget::kFirstMatchOnly),
              1);
    parser.Parse("sterren >= 3", {});
    ASSERT_GE(target.SearchIndexFor(parser.Items()[0], {}), 0);
    EXPECT_EQ(target.GetMatchedRecordsArray(parser.Items()[0], {}, records), 4);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (Rows{0, 1, 3, 6}));
    EXPECT_EQ(target.GetMatchedRecordsArray(parser.Items()[0], {}, records, TNimbSearchTarget::kFirstMatchOnly), 1);
    EXPECT_TRUE(records[0] == 0 || records[0] == 1 || records[0] == 3 || records[0] == 6);

    // Index choice: case must agree for text fields, a descending or
    // differently cased index is passed over.
    parser.Parse("type = 'Soep'", {foCaseInsensitive});
    EXPECT_EQ(target.SearchIndexFor(parser.Items()[0], {foCaseInsensitive}), indexed_.dm->IndexNoOf("TypeCI"));
    EXPECT_EQ(target.SearchIndexFor(parser.Items()[0], {}), indexed_.dm->IndexNoOf("TypeCS"));
    parser.Parse("naam = 'Soep'", {});
    EXPECT_EQ(target.SearchIndexFor(parser.Items()[0], {}), -1);
    parser.Parse("id = 3", {});
    EXPECT_EQ(target.SearchIndexFor(parser.Items()[0], {}), 0);

    // A condition whose value was never prepared is refused, not read.
    TSearchOperation raw;
    raw.FieldNo = indexed_.FieldNo("Sterren");
    raw.FieldName = "Sterren";
    EXPECT_EQ(ErrorOf([&] { target.IsRecordMatches(raw, {}, indexed_.dm->GetRecord(0), 0); }),
              "TNimbDataSet.IsRecordMatches - the value of the condition on \"Sterren\" was not prepared");
    EXPECT_NE(ErrorOf([&] { target.GetMatchedRecordsArray(raw, {}, records); }), "(no exception)");
    raw.Operator = static_cast<TSearchOperator>(soIsNull);
    target.PrepareValueBuffer(raw, "");
    EXPECT_EQ(raw.Operator, soEqual);
    raw.Operator = static_cast<TSearchOperator>(12);
    EXPECT_EQ(ErrorOf([&] { target.IsRecordMatches(raw, {}, indexed_.dm->GetRecord(0), 0); }),
              "TNimbDataSet.IsRecordMatches - Unsupported search operation in TNimbDataSet.IsRecordMatches");
}

TEST_F(ConditionsTest, ConditionsFollowChangesOfTheTable)
{
    AddRecipes();
    TNimbSearchTarget target(indexed_.dm.get());
    TSearchParser parser(target);
    parser.Parse("(sterren >= 3) and (naam like '%soep%')", {foCaseInsensitive});
    EXPECT_EQ(parser.MatchedRecords(), (Rows{0, 1}));
    // Record 0 loses its stars; the last record moves into a deleted gap.
    std::vector<uint8_t> image(indexed_.dm->GetRecord(0), indexed_.dm->GetRecord(0) + indexed_.dm->RecordSize());
    indexed_.dm->SetNull(image.data(), indexed_.FieldNo("Sterren"), true);
    indexed_.dm->UpdateRecord(image.data(), 0, 0);
    EXPECT_EQ(parser.MatchedRecords(), (Rows{1}));
    indexed_.dm->DeleteBLOBRecord(1);
    indexed_.dm->qzDeleteRecord(0, 1);
    EXPECT_EQ(parser.MatchedRecords(), Rows{});
    EXPECT_EQ(parser.EvaluateSet().size(), 6u);
}

} // namespace
} // namespace smulo::test
