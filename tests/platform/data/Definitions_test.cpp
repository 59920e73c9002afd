// Field and index definitions, parameters and their marker parser, and the
// name helpers the lists share.
#include "platform/data/DataText.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"
#include "platform/data/Params.h"
#include "tests/platform/data/MemoryDataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace smulo::test {
namespace {

using ::testing::ElementsAre;

TEST(DataText, NamesCompareWithoutCase)
{
    EXPECT_TRUE(SameText("Naam", "NAAM"));
    EXPECT_TRUE(SameText("cr\xE8me", "CR\xC8ME"));
    EXPECT_TRUE(SameText("\x9A\xFF", "\x8A\x9F"));
    // SameText does not trim, so a trailing space alone makes two names differ.
    EXPECT_FALSE(SameText("Naam", "Naam "));
    EXPECT_FALSE(SameText("\xF7", "\xD7")) << "division and multiplication signs are no letters";
    // Ordering ignores case: in plain byte order 'B' (66) sorts before 'a' (97), so a
    // case-sensitive compare would put Banaan first.
    EXPECT_LT(CompareTextNoCase("appel", "Banaan"), 0);
    EXPECT_EQ(CompareTextNoCase("APPEL", "appel"), 0);
    // When one name is the start of the other, the longer one sorts after it.
    EXPECT_GT(CompareTextNoCase("appels", "appel"), 0);
    EXPECT_EQ(UpperCaseName("keuken-\xE9\xE9n"), "KEUKEN-\xC9\xC9N");
    // Tabs, carriage returns and newlines are trimmed from both ends as well as spaces.
    EXPECT_EQ(TrimText("  \tNaam \r\n"), "Naam");
    // Both ';' and ',' separate names, and each piece is trimmed. Empty pieces from ',,' or the
    // trailing separator are dropped, so three names come out.
    EXPECT_THAT(SplitFieldNames(" Naam ;Type,,Soort ; "), ElementsAre("Naam", "Type", "Soort"));
    // Empty input yields no names at all rather than one empty name.
    EXPECT_THAT(SplitFieldNames(""), ElementsAre());
    EXPECT_THAT(SplitFieldNames("Naam"), ElementsAre("Naam"));
}

TEST(FieldDefs, ListOperations)
{
    TFieldDefs defs;
    defs.Add("Naam", ftString, 100, true);
    defs.Add("Foto", ftGraphic);
    // Add returns the new definition, whose FieldNo is its 1-based position, so the third one
    // added gets 3.
    TFieldDef &stars = defs.Add("Sterren", ftInteger);
    EXPECT_EQ(defs.Count(), 3);
    EXPECT_EQ(stars.FieldNo(), 3);
    // IndexOf is 0-based, ignores case and answers -1 when the name is absent, whereas Find raises
    // a database error that names the field.
    EXPECT_EQ(defs.IndexOf("foto"), 1);
    EXPECT_EQ(defs.IndexOf("Bestaat niet"), -1);
    EXPECT_EQ(defs.Find("NAAM").Size(), 100);
    EXPECT_TRUE(defs.Find("Naam").Required());
    EXPECT_EQ(DatabaseErrorOf([&] { defs.Find("Bron"); }), "Field 'Bron' not found");
    // Deleting the first definition renumbers the rest: Sterren moves from FieldNo 3 to 2.
    defs.Delete(0);
    EXPECT_EQ(defs.Items(1).FieldNo(), 2) << "renumbered";

    TFieldDefs copy;
    // Assign copies each definition's name, type and number into a list that stays independent, so
    // clearing the copy leaves the source with two.
    copy.Assign(defs);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Items(0).Name(), "Foto");
    EXPECT_EQ(copy.Items(0).DataType(), ftGraphic);
    EXPECT_EQ(copy.Items(1).FieldNo(), 2);
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(defs.Count(), 2);
}

// Update asks the implementation for its definitions without opening the dataset, marks the list
// updated and leaves the dataset inactive.
TEST(FieldDefs, UpdateReadsTheDefinitionsOfAClosedDataset)
{
    TMemoryDataSet dataSet(RecipeColumns());
    EXPECT_EQ(dataSet.FieldDefs().Count(), 0);
    dataSet.FieldDefs().Update();
    ASSERT_EQ(dataSet.FieldDefs().Count(), 3);
    EXPECT_EQ(dataSet.FieldDefs().Items(2).Name(), "Snel");
    EXPECT_TRUE(dataSet.FieldDefs().Updated());
    EXPECT_FALSE(dataSet.Active());
}

TEST(IndexDefs, FindingIndexes)
{
    TIndexDefs defs;
    defs.Add("@ID", "ID", {ixPrimary, ixUnique});
    defs.Add("Naam", "Naam", {ixCaseInsensitive});
    TIndexDef &both = defs.Add("NaamType", "Naam;Type", {});
    both.SetDescFields("Type");
    both.SetCaseInsFields("Naam");
    EXPECT_EQ(defs.Find("naam").Fields(), "Naam");
    EXPECT_EQ(DatabaseErrorOf([&] { defs.Find("Bron"); }), "Index 'Bron' not found");
    // Index names must be unique without regard to case, so adding NAAM collides with the existing
    // Naam.
    EXPECT_EQ(DatabaseErrorOf([&] { defs.Add("NAAM", "Type"); }), "Duplicate index name 'NAAM'");
    // A case-insensitive lookup finds the Naam index, which carries ixCaseInsensitive.
    EXPECT_EQ(defs.GetIndexForFields("naam", true), defs.FindDef("Naam"));
    // A case-sensitive lookup passes over the case-insensitive Naam index and takes NaamType,
    // whose field list begins with Naam.
    EXPECT_EQ(defs.GetIndexForFields("Naam", false), &both) << "leading fields, case-sensitive";
    // Type is only the second field of NaamType and no index begins with it, so nothing is found.
    EXPECT_EQ(defs.GetIndexForFields("Type", false), nullptr);
    // Spaces after the separator are ignored when the field list is matched. FindIndexForFields
    // raises where GetIndexForFields answers nullptr.
    EXPECT_EQ(&defs.FindIndexForFields("Naam; Type"), &both);
    EXPECT_EQ(DatabaseErrorOf([&] { defs.FindIndexForFields("Type"); }), "No index for fields 'Type'");
    // The option bits are what files store: bit 0 primary, bit 1 unique.
    EXPECT_EQ(defs.Items(0).Options().Bits(), 3u);
    // Bits 2 has only bit 1 set, so it decodes to unique without primary.
    EXPECT_EQ(TIndexOptions::FromBits(2), TIndexOptions({ixUnique}));

    TIndexDefs copy;
    copy.Assign(defs);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.Items(2).DescFields(), "Type");
    EXPECT_EQ(copy.Items(2).CaseInsFields(), "Naam");
    EXPECT_TRUE(copy.Items(1).Options().Contains(ixCaseInsensitive));

    int updates = 0;
    // The callback fills the list, and Update runs it only while the list is not marked updated.
    TIndexDefs live([&] { ++updates; });
    live.Update();
    live.Update();
    EXPECT_EQ(updates, 1) << "up to date after the first update";
    live.SetUpdated(false);
    live.Update();
    EXPECT_EQ(updates, 2);
}

TEST(Params, ValuesAndTypes)
{
    TParams params;
    TParam &name = params.CreateParam(ftUnknown, "Naam", ptInput);
    EXPECT_FALSE(name.Bound());
    EXPECT_TRUE(name.IsNull());
    name.SetValue(Variant("Soep"));
    EXPECT_EQ(name.DataType(), ftString) << "an unknown type takes the value's";
    EXPECT_TRUE(name.Bound());
    TParam &stars = params.CreateParam(ftUnknown, "Sterren", ptInput);
    stars.SetAsInteger(4);
    EXPECT_EQ(stars.DataType(), ftInteger);
    EXPECT_EQ(stars.AsString(), "4");
    // Each typed setter sets the type again, so the integer parameter becomes a float one.
    stars.SetAsFloat(2.5);
    EXPECT_EQ(stars.DataType(), ftFloat);
    EXPECT_DOUBLE_EQ(stars.AsFloat(), 2.5);
    // Clear makes the value NULL but keeps the type, and a NULL reads as 0 through AsInteger.
    stars.Clear();
    EXPECT_TRUE(stars.IsNull());
    EXPECT_EQ(stars.AsInteger(), 0);
    EXPECT_EQ(stars.DataType(), ftFloat);
    TParam &when = params.CreateParam(ftUnknown, "Datum", ptInput);
    when.SetAsDate(EncodeDate(2026, 12, 11));
    EXPECT_EQ(when.DataType(), ftDate);
    EXPECT_DOUBLE_EQ(when.AsDateTime(), EncodeDate(2026, 12, 11));
    TParam &photo = params.CreateParam(ftUnknown, "Foto", ptInput);
    photo.SetAsBlob({1, 2});
    EXPECT_EQ(photo.AsBlob(), (std::vector<uint8_t>{1, 2}));

    // ParamByName ignores case and answers the object that CreateParam returned. FindParam answers
    // nullptr where ParamByName raises.
    EXPECT_EQ(&params.ParamByName("naam"), &name);
    EXPECT_EQ(params.FindParam("Bron"), nullptr);
    EXPECT_EQ(DatabaseErrorOf([&] { params.ParamByName("Bron"); }), "Parameter 'Bron' not found");

    TParams copy;
    copy.Assign(params);
    // IsEqual takes values into account, so changing one value in the copy makes the lists differ.
    EXPECT_TRUE(copy.IsEqual(params));
    copy.ParamByName("Naam").SetAsString("Stamppot");
    EXPECT_FALSE(copy.IsEqual(params));
    // AssignValues copies the values across without renaming the target's parameters.
    params.AssignValues(copy);
    EXPECT_EQ(params.ParamByName("Naam").AsString(), "Stamppot");
    EXPECT_EQ(params.ParamByName("Naam").Name(), "Naam");
}

TEST(Params, FromAField)
{
    auto dataSet = OpenRecipes({"Soep"});
    TParam param;
    param.AssignField(dataSet->FieldByName("Naam"));
    EXPECT_EQ(param.Name(), "Naam");
    EXPECT_EQ(param.DataType(), ftString);
    EXPECT_EQ(param.AsString(), "Soep");
    // AssignFieldValue takes the type from the field but uses the value it is given, so a NULL
    // value still counts as bound.
    param.AssignFieldValue(dataSet->FieldByName("Sterren"), Variant::Null());
    EXPECT_EQ(param.DataType(), ftInteger);
    EXPECT_TRUE(param.IsNull());
    EXPECT_TRUE(param.Bound());
}

TEST(Params, ParseSQLFindsTheMarkers)
{
    struct Case {
        const char *sql;
        const char *parsed;
        std::vector<std::string> names;
    };
    // Each :name outside single quotes, double quotes and brackets becomes '?'. Names that differ
    // only in case yield one parameter, '::' yields a literal colon, and a lone colon stays. A
    // double-quoted name may hold spaces, and an unterminated quote leaves the rest of the text as
    // it is.
    const std::vector<Case> cases = {
        {"SELECT * FROM recepten WHERE naam = :naam AND sterren >= :min",
         "SELECT * FROM recepten WHERE naam = ? AND sterren >= ?",
         {"naam", "min"}},
        {"UPDATE recepten SET bron=:Bron WHERE bron=:bron", "UPDATE recepten SET bron=? WHERE bron=?", {"Bron"}},
        {"SELECT ':niet', \"ook :niet\", [veld:niet] FROM t WHERE a=:wel",
         "SELECT ':niet', \"ook :niet\", [veld:niet] FROM t WHERE a=?",
         {"wel"}},
        {"SELECT 'it''s :niet' FROM t", "SELECT 'it''s :niet' FROM t", {}},
        {"SELECT a::b, : , :\"mijn param\" FROM t", "SELECT a:b, : , ? FROM t", {"mijn param"}},
        {"WHERE tijd = '12:30' OR x = :x_1", "WHERE tijd = '12:30' OR x = ?", {"x_1"}},
        {"unterminated 'quote :p", "unterminated 'quote :p", {}},
        {":", ":", {}},
    };
    for (const Case &c : cases) {
        TParams params;
        EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed) << c.sql;
        std::vector<std::string> names;
        for (int i = 0; i < params.Count(); ++i)
            names.push_back(params.Items(i).Name());
        EXPECT_EQ(names, c.names) << c.sql;
    }
    TParams params;
    // With doCreate false the text is still rewritten, but no parameter is made.
    params.ParseSQL("SELECT :a", false);
    EXPECT_EQ(params.Count(), 0) << "without doCreate nothing is added";
}

} // namespace
} // namespace smulo::test
