// Index order, key searches, ranges, Locate and Lookup, and index
// maintenance of the table dataset over tables in a container file.
#include "tests/engine/dataset/table/TableTestSupport.h"

#include "platform/data/DataSource.h"
#include "platform/data/Params.h"

#include <gtest/gtest.h>

namespace smulo {
namespace {

using test::Column;
using test::ErrorOf;
using test::RecipeFile;

using Names = std::vector<std::string>;

// Table "t": Naam (string 40), Waarde (integer), Prijs (float); index "ci" on
// Naam ignoring case, "cs" on Naam, "wa" on Waarde, "wd" on Waarde
// descending.
TNimbTable &OpenItems(RecipeFile &file, const std::vector<std::pair<const char *, int>> &rows)
{
    TNimbTable &table = file.NewTable("t");
    table.FieldDefs().Add("ID", ftAutoInc);
    table.FieldDefs().Add("Naam", ftString, 40);
    table.FieldDefs().Add("Waarde", ftInteger);
    table.FieldDefs().Add("Prijs", ftFloat);
    table.IndexDefs().Add("ci", "Naam", {ixCaseInsensitive});
    table.IndexDefs().Add("cs", "Naam", {});
    table.IndexDefs().Add("wa", "Waarde", {});
    table.IndexDefs().Add("wd", "Waarde", {ixDescending});
    table.CreateTable();
    table.Open();
    for (const auto &[name, value] : rows) {
        table.Append();
        if (name)
            table.FieldByName("Naam").SetAsString(name);
        if (value >= 0)
            table.FieldByName("Waarde").SetAsInteger(value);
        table.Post();
    }
    return table;
}

TEST(KeyOrder, CaseInsensitiveIndexTreatsCaseVariantsAsEqual)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {{"appel", 1}, {"Banaan", 2}, {"APPEL", 3}, {"Citroen", 4}});
    table.SetIndexName("ci");
    EXPECT_TRUE(table.FindKey({Variant("Appel")}));
    // The first of the equal run, in the storage order of equal keys.
    EXPECT_EQ(table.FieldByName("Waarde").AsInteger(), 1);
    table.Next();
    EXPECT_EQ(table.FieldByName("Waarde").AsInteger(), 3);
    table.SetIndexName("cs");
    EXPECT_FALSE(table.FindKey({Variant("Appel")}));
    EXPECT_TRUE(table.FindKey({Variant("APPEL")}));
    EXPECT_EQ(table.FieldByName("Waarde").AsInteger(), 3);
    // Both spellings stay apart as two keys in the 8-bit order.
    const Names names = Column(table, "Naam");
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(Names(names.begin(), names.begin() + 2), (Names{"appel", "APPEL"}));
}

TEST(KeyOrder, NullSortsFirstAscendingAndLastDescending)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {{"a", 5}, {"b", -1}, {"c", 2}, {"d", -1}, {"e", 9}});
    table.SetIndexName("wa");
    EXPECT_EQ(Column(table, "Waarde"), (Names{"", "", "2", "5", "9"}));
    table.SetIndexName("wd");
    EXPECT_EQ(Column(table, "Waarde"), (Names{"9", "5", "2", "", ""}));
    // Key searches follow the same order: a NULL key finds the NULL records.
    table.SetIndexName("wa");
    EXPECT_TRUE(table.FindKey({Variant::Null()}));
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_TRUE(table.FieldByName("Waarde").IsNull());
}

TEST(KeySearch, FindNearestPlacesOnTheFirstNotBelowOrTheLast)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {{"Soep", 1}, {"Appeltaart", 2}, {"Brood", 3}, {"Stamppot", 4}});
    table.SetIndexName("ci");
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"b", "Brood"}, {"Sp", "Stamppot"}, {"Soep", "Soep"}, {"", "Appeltaart"}, {"zzz", "Stamppot"}};
    for (const auto &[key, expected] : cases) {
        table.FindNearest({Variant(key)});
        EXPECT_EQ(table.FieldByName("Naam").AsString(), expected) << key;
    }
    // FindKey compares whole values: a prefix alone is not found.
    EXPECT_FALSE(table.FindKey({Variant("Bro")}));
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Stamppot"); // did not move
}

TEST(KeySearch, SetKeyAndGotoKeyUseTheKeyBuffer)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {{"x", 30}, {"y", 10}, {"z", 20}});
    table.SetIndexName("wa");
    table.SetKey();
    EXPECT_EQ(table.State(), dsSetKey);
    table.FieldByName("Waarde").SetAsInteger(20);
    EXPECT_TRUE(table.GotoKey()); // posts the key edit first
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "z");
    // The key buffer kept its value; EditKey changes it without clearing.
    table.EditKey();
    EXPECT_EQ(table.FieldByName("Waarde").AsInteger(), 20);
    table.FieldByName("Waarde").SetAsInteger(25);
    table.GotoNearest();
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "x");
    EXPECT_EQ(ErrorOf([&] {
                  table.FindKey({Variant(1), Variant(2)});
              }),
              "Error in TNimbDataSet.GetIndexField - invalid index, index = 1.");
}

TEST(KeySearch, IndexSelectionErrorsKeepThePreviousOrder)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {{"b", 1}, {"a", 2}});
    table.SetIndexName("ci");
    EXPECT_EQ(ErrorOf([&] { table.SetIndexName("geen"); }),
              "Error in TNimbDataSet.OpenIndex - index \"geen\" not found!");
    EXPECT_EQ(table.IndexName(), "ci");
    EXPECT_EQ(Column(table, "Naam"), (Names{"a", "b"}));
    EXPECT_EQ(ErrorOf([&] { table.OpenIndex("nergens"); }),
              "Error in TNimbDataSet.OpenIndex - index \"nergens\" not found!");
    table.Close();
    EXPECT_EQ(ErrorOf([&] { table.OpenIndex("ci"); }), "Error in TNimbDataSet.OpenIndex - table is not opened.");
}

TEST(KeySearch, IndexFieldNamesAsksForACaseSensitiveIndex)
{
    RecipeFile file;
    TNimbTable &table = file.NewTable("categorie");
    table.FieldDefs().Add("ID", ftAutoInc);
    table.FieldDefs().Add("Type", ftString, 50);
    table.IndexDefs().Add("Type", "Type", {ixCaseInsensitive});
    table.CreateTable();
    table.Open();
    for (const char *type : {"Soep", "hoofdgerecht", "Dessert"}) {
        table.Append();
        table.FieldByName("Type").SetAsString(type);
        table.Post();
    }
    // Only a case-insensitive index exists: the field list finds none.
    EXPECT_EQ(ErrorOf([&] { table.SetIndexFieldNames("Type"); }), "Index for fields \"Type\" does not exist.");
    // The category table is ordered by the index name instead.
    table.SetIndexName("Type");
    EXPECT_EQ(Column(table, "Type"), (Names{"Dessert", "hoofdgerecht", "Soep"}));
    // A case-sensitive index on the field answers the field list.
    table.AddIndex("TypeCs", "Type", "", "", {});
    table.SetIndexFieldNames("Type");
    EXPECT_EQ(table.IndexName(), "");
    EXPECT_EQ(table.DataManager()->Index(table.CurrentIndex()).Header.IndexName, "TypeCs");
    EXPECT_EQ(Column(table, "Type"), (Names{"Dessert", "hoofdgerecht", "Soep"}));
    EXPECT_TRUE(table.GetIsIndexField(table.FieldByName("Type")));
    EXPECT_FALSE(table.GetIsIndexField(table.FieldByName("ID")));
}

TEST(Ranges, BoundsAreInclusiveAndPartialKeysLimitTheComparedFields)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {{"a", 5}, {"b", 1}, {"c", 3}, {"d", -1}, {"e", 4}, {"f", 3}});
    table.SetIndexName("wa");
    table.SetRange({Variant(3)}, {Variant(4)});
    EXPECT_TRUE(table.RangeActive());
    EXPECT_EQ(Column(table, "Naam"), (Names{"c", "f", "e"}));
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "c");
    // Records posted inside and outside the range.
    table.Append();
    table.FieldByName("Naam").SetAsString("g");
    table.FieldByName("Waarde").SetAsInteger(9);
    table.Post();
    table.Append();
    table.FieldByName("Naam").SetAsString("h");
    table.FieldByName("Waarde").SetAsInteger(4);
    table.Post();
    EXPECT_EQ(Column(table, "Naam"), (Names{"c", "f", "e", "h"}));
    // Key searches stay inside the visible records.
    EXPECT_FALSE(table.FindKey({Variant(5)}));
    table.CancelRange();
    EXPECT_FALSE(table.RangeActive());
    EXPECT_EQ(table.RecordCount(), 8);
    // A range start set through the key buffer, end open above.
    table.SetRangeStart();
    table.FieldByName("Waarde").SetAsInteger(5);
    table.SetRangeEnd();
    table.FieldByName("Waarde").SetAsInteger(100);
    table.ApplyRange();
    EXPECT_EQ(Column(table, "Naam"), (Names{"a", "g"}));
    // Selecting another index ends the range.
    table.SetIndexName("ci");
    EXPECT_FALSE(table.RangeActive());
    EXPECT_EQ(table.RecordCount(), 8);
}

TEST(Locate, PartialKeysCaseAndVisibleOrder)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {{"Bananenbrood", 1}, {"Appeltaart", 2}, {"banaan", 3}, {"Citroen", 4}});
    table.SetIndexName("cs");
    TLocateOptions partial;
    partial.Include(loPartialKey);
    TLocateOptions caseless;
    caseless.Include(loCaseInsensitive);
    TLocateOptions both = partial;
    both.Include(loCaseInsensitive);
    struct Case {
        const char *value;
        TLocateOptions options;
        const char *found; // nullptr: not found
    };
    const std::vector<Case> cases = {
        {"Banaan", {}, nullptr},          {"Banan", partial, "Bananenbrood"}, {"Banaan", caseless, "banaan"},
        {"BANANE", both, "Bananenbrood"}, {"Appeltaart", {}, "Appeltaart"},   {"Appel", {}, nullptr},
        {"banaan", partial, "banaan"},    {"BANAAN", partial, nullptr},
    };
    for (const Case &c : cases) {
        table.First();
        const bool found = table.Locate("Naam", Variant(c.value), c.options);
        EXPECT_EQ(found, c.found != nullptr) << c.value;
        if (c.found && found) {
            EXPECT_EQ(table.FieldByName("Naam").AsString(), c.found) << c.value;
        }
        if (!c.found) {
            EXPECT_EQ(table.FieldByName("Naam").AsString(), "Appeltaart") << "moved on " << c.value;
        }
    }
    // Several matches: the first in the current order wins.
    table.SetIndexName("wd");
    ASSERT_TRUE(table.Locate("Naam", Variant("b"), both));
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "banaan");
    table.SetIndexName("wa");
    ASSERT_TRUE(table.Locate("Naam", Variant("b"), both));
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Bananenbrood");
    // Several fields; a filtered-out record is never found.
    ASSERT_TRUE(table.Locate("Naam;Waarde", Variant::Array({Variant("Citroen"), Variant(4)}), {}));
    EXPECT_FALSE(table.Locate("Naam,Waarde", Variant::Array({Variant("Citroen"), Variant(3)}), {}));
    table.SetFilter("Waarde <> 4");
    table.SetFiltered(true);
    EXPECT_FALSE(table.Locate("Naam", Variant("Citroen"), {}));
    EXPECT_FALSE(table.Locate("Waarde", Variant(4), {}));
    table.SetIndexName("cs"); // the bisection of the visible list in its own order
    EXPECT_FALSE(table.Locate("Naam", Variant("Citroen"), {}));
    ASSERT_TRUE(table.Locate("Naam", Variant("Bana"), partial));
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Bananenbrood");
    // A NULL value finds nothing.
    EXPECT_FALSE(table.Locate("Naam", Variant::Null(), {}));
}

TEST(Locate, ManyCandidatesAndTypedValues)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {});
    for (int i = 0; i < 60; ++i) {
        table.Append();
        table.FieldByName("Naam").SetAsString(i % 2 ? "even" : "oneven");
        table.FieldByName("Waarde").SetAsInteger(i % 3);
        table.FieldByName("Prijs").SetAsFloat(0.1 * i + 1e-12);
        table.Post();
    }
    table.SetIndexName("wd");
    // Both conditions match many records: the first in visible order wins
    // (the 20 records of value 2 come first, then value 1 in row-id order:
    // i = 1 is "even", i = 4 the first "oneven").
    ASSERT_TRUE(table.Locate("Waarde;Naam", Variant::Array({Variant(1), Variant("oneven")}), {}));
    EXPECT_EQ(table.RecNo(), 22);
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), 5);
    EXPECT_EQ(table.FieldByName("Waarde").AsInteger(), 1);
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "oneven");
    // A float is compared with its full precision.
    ASSERT_TRUE(table.Locate("Prijs", Variant(0.1 * 37 + 1e-12), {}));
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), 38);
    EXPECT_FALSE(table.Locate("Prijs", Variant(0.1 * 37), {}));
    // Lookup reads without moving.
    table.First();
    const int before = table.FieldByName("ID").AsInteger();
    EXPECT_EQ(table.Lookup("ID", Variant(12), "Waarde"), Variant(int32_t(11 % 3)));
    EXPECT_TRUE(table.Lookup("ID", Variant(1000), "Waarde").IsNull());
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), before);
    EXPECT_EQ(ErrorOf([&] {
                  table.Locate("Naam", Variant::Bytes({1, 2}), {});
              }),
              "TNimbDataset.PrepareAndLocate - Unsupported variant type 8209");
}

TEST(IndexMaintenance, DeletingIndexesKeepsOrMovesTheCurrentOne)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {{"b", 2}, {"a", 3}, {"c", 1}});
    table.SetIndexName("cs");
    const int current = table.CurrentIndex();
    table.DeleteIndex("wd"); // after the current one
    EXPECT_EQ(table.CurrentIndex(), current);
    EXPECT_EQ(Column(table, "Naam"), (Names{"a", "b", "c"}));
    table.DeleteIndex("ci"); // before it
    EXPECT_EQ(table.CurrentIndex(), current - 1);
    EXPECT_EQ(table.DataManager()->Index(table.CurrentIndex()).Header.IndexName, "cs");
    EXPECT_EQ(Column(table, "Naam"), (Names{"a", "b", "c"}));
    table.DeleteIndex("cs"); // the current one: back to the row-id order
    EXPECT_EQ(table.CurrentIndex(), 0);
    EXPECT_EQ(table.IndexName(), "");
    EXPECT_EQ(Column(table, "Naam"), (Names{"b", "a", "c"}));
    EXPECT_EQ(table.IndexDefs().IndexOf("cs"), -1);
    // Adding an index with an unknown field.
    EXPECT_NE(ErrorOf([&] { table.AddIndex("x", "Geen", "", "", {}); }).find("Cannot add index. Field 'Geen'"),
              std::string::npos);
    // An index added with descending fields shows them in its definition.
    table.AddIndex("nd", "Naam", "", "Naam", {});
    const TIndexDef &def = table.IndexDefs().Items(table.IndexDefs().IndexOf("nd"));
    EXPECT_EQ(def.DescFields(), "Naam");
    table.SetIndexName("nd");
    EXPECT_EQ(Column(table, "Naam"), (Names{"c", "b", "a"}));
    // Another component on the table makes deleting an index refuse.
    TNimbTable &other = file.NewTable("t");
    other.Open();
    EXPECT_EQ(ErrorOf([&] { table.DeleteIndex("nd"); }), "TNimbDataSet.InternalDeleteTable - Table is busy, table t");
    other.Close();
    // A closed table is opened for the call and closed again.
    table.Close();
    table.DeleteIndex("nd");
    EXPECT_FALSE(table.Active());
    table.UpdateIndexDefs();
    EXPECT_EQ(table.IndexDefs().IndexOf("nd"), -1);
    EXPECT_EQ(table.IndexDefs().IndexOf("wa"), 1);
}

TEST(IndexMaintenance, AutoIndexesAreReadFromAnOpenTable)
{
    RecipeFile file;
    TNimbTable &creator = file.NewTable("auto");
    creator.FieldDefs().Add("ID", ftAutoInc);
    creator.FieldDefs().Add("Naam", ftString, 20);
    creator.SetAutoIndexes(true);
    creator.CreateTable();
    TNimbTable &reader = file.NewTable("auto");
    EXPECT_FALSE(reader.AutoIndexes()); // closed: its own property
    reader.Open();
    EXPECT_TRUE(reader.AutoIndexes());
    TNimbTable &plain = OpenItems(file, {});
    EXPECT_FALSE(plain.AutoIndexes());
}

TEST(IndexMaintenance, PositionByPhysicalRecord)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {{"b", 1}, {"a", 1}, {"c", 1}, {"d", 2}});
    table.SetIndexName("wa");
    table.SetFilter("Naam <> 'c'");
    table.SetFiltered(true);
    // Equal keys: the search walks the run to the record itself.
    EXPECT_EQ(table.VisiblePositionOfRecord(1), 1);
    EXPECT_EQ(table.VisiblePositionOfRecord(2), -1);
    EXPECT_EQ(ErrorOf([&] { table.SetTablePositionByPhysRecNo(2); }),
              "TNimbDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = 2, result = -1, recCount = 3");
}

TEST(Provider, DefaultOrderKeyFieldsAndParameterRange)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {{"a", 1}, {"b", 2}, {"c", 2}, {"d", 3}});
    EXPECT_EQ(table.PSGetKeyFields(), "ID");
    table.SetIndexName("wa");
    ASSERT_NE(table.PSGetDefaultOrder(), nullptr);
    EXPECT_EQ(table.PSGetDefaultOrder()->Name(), "wa");
    TParams params;
    params.CreateParam(ftInteger, "", ptInput).SetValue(Variant(2));
    table.PSSetParams(params);
    EXPECT_EQ(Column(table, "Naam"), (Names{"b", "c"}));
    TParams named;
    named.CreateParam(ftInteger, "waarde", ptInput).SetValue(Variant(3));
    table.PSSetParams(named);
    EXPECT_EQ(Column(table, "Naam"), (Names{"d"}));
    EXPECT_NE(ErrorOf([&] { table.PSSetCommandText("ander"); }), "<no error>"); // only while closed
    table.Close();
    table.PSSetCommandText("ander");
    EXPECT_EQ(table.PSGetTableName(), "ander");
}

// The recipe categories as master, recipes as detail linked by Type.
TEST(MasterDetail, DetailFollowsTheMasterIncludingNull)
{
    RecipeFile file;
    TNimbTable &master = file.NewTable("cat");
    master.FieldDefs().Add("ID", ftAutoInc);
    master.FieldDefs().Add("Naam", ftString, 50);
    master.CreateTable();
    master.Open();
    for (const char *name : {"Soep", "", "Dessert"}) {
        master.Append();
        if (*name)
            master.FieldByName("Naam").SetAsString(name);
        master.Post();
    }
    TNimbTable &detail = file.NewTable("rec");
    detail.FieldDefs().Add("ID", ftAutoInc);
    detail.FieldDefs().Add("Naam", ftString, 50);
    detail.FieldDefs().Add("Type", ftString, 50);
    detail.IndexDefs().Add("Type", "Type;Naam", {});
    detail.CreateTable();
    detail.Open();
    for (const auto &[name, type] : std::vector<std::pair<const char *, const char *>>{
             {"Erwtensoep", "Soep"}, {"Brood", ""}, {"Vla", "Dessert"}, {"Tomatensoep", "Soep"}, {"Pap", "Soepen"}}) {
        detail.Append();
        detail.FieldByName("Naam").SetAsString(name);
        if (*type)
            detail.FieldByName("Type").SetAsString(type);
        detail.Post();
    }
    detail.SetIndexName("Type");
    TDataSource source;
    source.SetDataSet(&master);
    detail.SetMasterSource(&source);
    detail.SetMasterFields("Naam");
    master.First();
    EXPECT_EQ(Column(detail, "Naam"), (Names{"Erwtensoep", "Tomatensoep"}));
    master.Next(); // NULL name: the details without a type
    EXPECT_EQ(Column(detail, "Naam"), (Names{"Brood"}));
    master.Next();
    EXPECT_EQ(Column(detail, "Naam"), (Names{"Vla"}));
    // A detail record added under the current master is shown.
    detail.Append();
    detail.FieldByName("Naam").SetAsString("Pudding");
    detail.FieldByName("Type").SetAsString("Dessert");
    detail.Post();
    EXPECT_EQ(Column(detail, "Naam"), (Names{"Pudding", "Vla"}));
    // A master linked back to the detail is refused.
    TDataSource own;
    own.SetDataSet(&detail);
    EXPECT_EQ(ErrorOf([&] { detail.SetMasterSource(&own); }), "TNimbDataSet.SetDataSource - Invalid DataSource");
    // Without the link every record is visible again.
    detail.SetMasterSource(nullptr);
    EXPECT_EQ(detail.RecordCount(), 6);
}

class RecordingWindow : public TNimbDataset::TIndexBuildWindow {
public:
    void Open(const std::string &caption, const std::string &tableName, int) override
    {
        log += "open " + caption + " " + tableName + ";";
    }
    void SetPercent(int percent) override { last = percent; }
    void Close() override { log += "close;"; }
    void ProcessMessages() override { ++messages; }
    std::string log;
    int last = -1;
    int messages = 0;
};

TEST(IndexMaintenance, BuildingAnIndexShowsTheInstalledWindow)
{
    RecipeFile file;
    TNimbTable &table = OpenItems(file, {});
    for (int i = 0; i < 500; ++i) {
        table.Append();
        table.FieldByName("Waarde").SetAsInteger(500 - i);
        table.Post();
    }
    RecordingWindow window;
    TNimbDataset::SetIndexBuildWindow(&window);
    table.AddIndex("w2", "Waarde;Naam", "", "", {});
    TNimbDataset::SetIndexBuildWindow(nullptr);
    EXPECT_EQ(window.log, "open Building indexes... t;close;");
    EXPECT_EQ(window.last, 100);
    EXPECT_GT(window.messages, 0);
    EXPECT_FALSE(table.ControlsDisabled());
    // With a handler assigned the handler is told instead.
    int calls = 0;
    table.SetOnBuildIndexesProgress([&](TNimbDataset &, double, bool, bool) { ++calls; });
    TNimbDataset::SetIndexBuildWindow(&window);
    table.AddIndex("w3", "Naam;Waarde", "", "", {});
    TNimbDataset::SetIndexBuildWindow(nullptr);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(window.log, "open Building indexes... t;close;");
}

} // namespace
} // namespace smulo
