// Reading without moving (the positional read a list draws with),
// bookmarks, Locate, Lookup, the Find family, OnFilterRecord, and
// calculated and lookup fields.
#include "tests/platform/data/MemoryDataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace smulo::test {
namespace {

using ::testing::ElementsAre;

TEST(PositionalRead, ReadsAnyRecordWithoutMovingOrNotifying)
{
    auto dataSet = OpenRecipes({"A", "B", "C", "D"});
    // B is made current so the reads below can be seen to leave it in place.
    dataSet->Next();
    TDataSource source;
    source.SetDataSet(dataSet.get());
    int notifications = 0;
    source.SetOnDataChange([&](TDataSource &, TField *) { ++notifications; });
    int scrolls = 0;
    dataSet->SetAfterScroll([&](TDataSet &) { ++scrolls; });
    // The count is taken here so that any re-read of the current record during restore would show
    // up.
    const int fetches = dataSet->getRecordCalls;

    std::vector<std::string> seen;
    // Each read points the fields at record recNo for as long as it is in scope. Going from 4 down
    // to 1 visits every record without using the cursor.
    for (int recNo = 4; recNo >= 1; --recNo) {
        TPositionalRead read(*dataSet, recNo);
        ASSERT_TRUE(read.Found());
        seen.push_back(dataSet->FieldByName("Naam").AsString());
    }
    EXPECT_THAT(seen, ElementsAre("D", "C", "B", "A"));
    // After the reads, B is shown again, with RecNo 2 and cursor index 1.
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
    EXPECT_EQ(dataSet->RecNo(), 2);
    EXPECT_EQ(dataSet->CursorPosition(), 1);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(dataSet->getRecordCalls, fetches) << "the cursor's record is not re-read";
    // Each of the four reads fetched its record once, through getRecordAt and not getRecord.
    EXPECT_EQ(dataSet->getRecordAtCalls, 4);
}

TEST(PositionalRead, NestsAndKeepsTheEditedRecord)
{
    auto dataSet = OpenRecipes({"A", "B", "C"});
    // The edit buffer is changed before any read, to show that reads neither lose nor post it.
    dataSet->Edit();
    dataSet->FieldByName("Naam").SetAsString("edited");
    {
        TPositionalRead outer(*dataSet, 3);
        EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "C");
        // While a read is active, fields refuse writes with this error, so the shown value cannot
        // end up in the edited record.
        EXPECT_EQ(DatabaseErrorOf([&] { dataSet->FieldByName("Naam").SetAsString("lost"); }),
                  "Field 'Naam' cannot be written during a positional read");
        {
            // The inner read shows B, and when it ends the outer read's C comes back, not the
            // edited record.
            TPositionalRead inner(*dataSet, 2);
            EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
        }
        EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "C");
    }
    // Once the outer read ends, the unposted edit and dsEdit return, and Post stores "edited" as
    // record 1.
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "edited");
    EXPECT_EQ(dataSet->State(), dsEdit);
    dataSet->Post();
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("edited", "B", "C"));
}

TEST(PositionalRead, OutsideTheRecordsFindsNothing)
{
    auto dataSet = OpenRecipes({"A"});
    // 0 and -3 lie before the only record, and 2 and 1000 lie after it. Each read reports not
    // found and the fields read as null.
    for (int recNo : {0, -3, 2, 1000}) {
        TPositionalRead read(*dataSet, recNo);
        EXPECT_FALSE(read.Found()) << recNo;
        EXPECT_TRUE(dataSet->FieldByName("Naam").IsNull()) << recNo;
    }
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "A");
}

TEST(Bookmarks, GoBackToAMarkedRecord)
{
    auto dataSet = OpenRecipes({"A", "B", "C"});
    dataSet->Next();
    const TBookmark mark = dataSet->Bookmark();
    // For this dataset a bookmark is four bytes long.
    ASSERT_EQ(mark.size(), 4u);
    EXPECT_TRUE(dataSet->BookmarkValid(mark));
    dataSet->Last();
    // GotoBookmark from the last record returns to B and moves the cursor there too.
    dataSet->GotoBookmark(mark);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
    dataSet->Next();
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "C") << "the cursor follows";

    // After an edit the bookmark still finds the record (the "OK" button's way back).
    dataSet->GotoBookmark(mark);
    dataSet->Edit();
    dataSet->FieldByName("Naam").SetAsString("B2");
    dataSet->Post();
    dataSet->First();
    dataSet->GotoBookmark(mark);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B2");

    // A record being inserted has no bookmark; a deleted one cannot be reached.
    dataSet->Append();
    EXPECT_TRUE(dataSet->Bookmark().empty());
    dataSet->Cancel();
    dataSet->GotoBookmark(mark);
    // Deleting B2 makes the saved bookmark invalid. Going to it raises "Record not found" and
    // leaves the dataset in browse state.
    dataSet->Delete();
    EXPECT_FALSE(dataSet->BookmarkValid(mark));
    const std::string current = dataSet->FieldByName("Naam").AsString();
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->GotoBookmark(mark); }), "Record not found");
    EXPECT_EQ(dataSet->State(), dsBrowse);
}

TEST(Bookmarks, EmptyDatasetHasNone)
{
    auto dataSet = OpenRecipes({});
    EXPECT_TRUE(dataSet->Bookmark().empty());
    EXPECT_FALSE(dataSet->BookmarkAvailable());
}

TEST(Locate, FindsByOneOrSeveralFields)
{
    auto dataSet = OpenRecipes({});
    // "appelmoes" differs only in case from the other Appel prefix, and Chili has a null Sterren.
    // Both are needed by the cases below.
    dataSet->AppendRecord({Variant("Appeltaart"), Variant(int32_t{4}), Variant(false)});
    dataSet->AppendRecord({Variant("appelmoes"), Variant(int32_t{2}), Variant(true)});
    dataSet->AppendRecord({Variant("Boerenkool"), Variant(int32_t{4}), Variant(true)});
    dataSet->AppendRecord({Variant("Chili"), Variant::Null(), Variant(true)});
    dataSet->First();
    int scrolls = 0;
    dataSet->SetAfterScroll([&](TDataSet &) { ++scrolls; });

    // fields lists one or more field names. values holds one Variant, or an array with one value
    // per field.
    struct Case {
        const char *fields;
        Variant values;
        TLocateOptions options;
        const char *found; // nullptr: not found
    };
    // Exact matching is case-sensitive. loPartialKey matches "Appel" to the first prefix match,
    // Appeltaart. The string "4" matches the integer Sterren 4. A null value matches Chili's null.
    // ';' and ', ' both separate field names. The last case fails because appelmoes has 2 stars
    // but Snel is true.
    const std::vector<Case> cases = {
        {"Naam", Variant("Boerenkool"), {}, "Boerenkool"},
        {"Naam", Variant("boerenkool"), {}, nullptr},
        {"Naam", Variant("boerenkool"), {loCaseInsensitive}, "Boerenkool"},
        {"Naam", Variant("Appel"), {}, nullptr},
        {"Naam", Variant("Appel"), {loPartialKey}, "Appeltaart"},
        {"Naam", Variant("APPELM"), {loPartialKey, loCaseInsensitive}, "appelmoes"},
        {"Sterren", Variant(int32_t{2}), {}, "appelmoes"},
        {"Sterren", Variant("4"), {}, "Appeltaart"},
        {"Sterren", Variant::Null(), {}, "Chili"},
        {"Sterren;Snel", Variant::Array({Variant(int32_t{4}), Variant(true)}), {}, "Boerenkool"},
        {"Sterren, Snel", Variant::Array({Variant(int32_t{2}), Variant(false)}), {}, nullptr},
    };
    for (const Case &c : cases) {
        dataSet->First();
        scrolls = 0;
        // Each case starts on Appeltaart. A hit moves there with one AfterScroll, and a miss stays
        // put without scrolling.
        const bool found = dataSet->Locate(c.fields, c.values, c.options);
        EXPECT_EQ(found, c.found != nullptr) << c.fields;
        EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), c.found ? c.found : "Appeltaart") << c.fields;
        EXPECT_EQ(scrolls, c.found ? 1 : 0) << c.fields;
    }
    dataSet->Locate("Naam", Variant("Chili"), {});
    // Prior from the located Chili gives Boerenkool, so Locate moves the cursor as well as the
    // shown record.
    dataSet->Prior();
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "Boerenkool") << "the cursor is on the located record";

    // Two key fields with one value raise the count mismatch, and an unknown field raises not
    // found.
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Locate("Naam;Sterren", Variant("x"), {}); }),
              "The number of key values does not match the number of key fields");
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Locate("Kok", Variant("x"), {}); }), "Field 'Kok' not found");
}

TEST(Locate, EmptyDatasetAndLookup)
{
    auto empty = OpenRecipes({});
    EXPECT_FALSE(empty->Locate("Naam", Variant("x"), {}));
    // With no match, Lookup returns a null Variant rather than throwing.
    EXPECT_TRUE(empty->Lookup("Naam", Variant("x"), "Sterren").IsNull());

    auto dataSet = OpenRecipes({});
    dataSet->AppendRecord({Variant("Appeltaart"), Variant(int32_t{4}), Variant(false)});
    dataSet->AppendRecord({Variant("Chili"), Variant(int32_t{3}), Variant(true)});
    dataSet->First();
    // One result field gives a single Variant, and several give an array in the listed order.
    EXPECT_EQ(dataSet->Lookup("Naam", Variant("Chili"), "Sterren"), Variant(int32_t{3}));
    EXPECT_EQ(dataSet->Lookup("Naam", Variant("Chili"), "Sterren;Snel"),
              Variant::Array({Variant(int32_t{3}), Variant(true)}));
    EXPECT_TRUE(dataSet->Lookup("Naam", Variant("chili"), "Sterren").IsNull()) << "case-sensitive";
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "Appeltaart") << "Lookup does not move";
}

TEST(FindFamily, PlainMovementWithFound)
{
    auto dataSet = OpenRecipes({"A", "B"});
    // FindLast moves to B and returns true. FindNext cannot move past the last record, so it and
    // Found are false. One FindPrior succeeds, and a second one at A fails.
    EXPECT_TRUE(dataSet->FindLast());
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
    EXPECT_FALSE(dataSet->FindNext());
    EXPECT_FALSE(dataSet->Found());
    EXPECT_TRUE(dataSet->FindPrior());
    EXPECT_TRUE(dataSet->Found());
    EXPECT_FALSE(dataSet->FindPrior());
    EXPECT_TRUE(dataSet->FindFirst());
    auto empty = OpenRecipes({});
    EXPECT_FALSE(empty->FindFirst());
}

TEST(FilterRecord, RejectedRecordsAreSkipped)
{
    auto dataSet = OpenRecipes({"A", "B", "C", "D", "E"});
    // The handler runs in dsFilter with the record under test current. Setting accept to false
    // hides B and D.
    dataSet->SetOnFilterRecord([](TDataSet &ds, bool &accept) {
        EXPECT_EQ(ds.State(), dsFilter);
        accept = ds.FieldByName("Naam").AsString() != "B" && ds.FieldByName("Naam").AsString() != "D";
    });
    dataSet->SetFiltered(true);
    std::vector<std::string> forward;
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next())
        forward.push_back(dataSet->FieldByName("Naam").AsString());
    EXPECT_THAT(forward, ElementsAre("A", "C", "E"));
    std::vector<std::string> backward;
    for (dataSet->Last(); !dataSet->Bof(); dataSet->Prior())
        backward.push_back(dataSet->FieldByName("Naam").AsString());
    EXPECT_THAT(backward, ElementsAre("E", "C", "A"));
    // Both walks skipped B and D, and the state is back to dsBrowse afterwards.
    EXPECT_EQ(dataSet->State(), dsBrowse);
    // With filtering off, B can be reached again by Next from A.
    dataSet->SetFiltered(false);
    dataSet->First();
    dataSet->Next();
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
}

TEST(CalculatedFields, ComputedForEveryRecordAndAfterChanges)
{
    // Fields added before Open are persistent. Only Naam and Sterren are bound, plus the two
    // calculated fields below.
    TMemoryDataSet dataSet(RecipeColumns());
    for (const char *name : {"Naam", "Sterren"}) {
        auto field = CreateFieldForType(std::string(name) == "Naam" ? ftString : ftInteger, 40, name);
        dataSet.AddField(std::move(field));
    }
    auto label = std::make_unique<TStringField>(60);
    label->SetFieldName("Label");
    label->SetFieldKind(fkCalculated);
    TField &labelField = dataSet.AddField(std::move(label));
    auto twice = std::make_unique<TIntegerField>();
    twice->SetFieldName("Dubbel");
    twice->SetFieldKind(fkCalculated);
    dataSet.AddField(std::move(twice));
    int calculations = 0;
    // The handler runs in dsCalcFields. Dubbel is set only when Sterren is non-null, so it stays
    // null for a record without stars.
    dataSet.SetOnCalcFields([&](TDataSet &ds) {
        ++calculations;
        EXPECT_EQ(ds.State(), dsCalcFields);
        ds.FieldByName("Label").SetAsString(ds.FieldByName("Naam").AsString() + " (" +
                                            ds.FieldByName("Sterren").AsString() + ")");
        if (!ds.FieldByName("Sterren").IsNull())
            ds.FieldByName("Dubbel").SetAsInteger(ds.FieldByName("Sterren").AsInteger() * 2);
    });
    dataSet.Open();
    // Four persistent fields and no default ones, so the Snel column has no field.
    EXPECT_EQ(dataSet.FieldCount(), 4) << "persistent fields only";
    // Calculated fields have no column, so FieldNo is -1. They live in their own area: Label at
    // offset 0 and Dubbel at 62, after Label's storage.
    EXPECT_EQ(labelField.FieldNo(), -1);
    EXPECT_EQ(labelField.Offset(), 0);
    EXPECT_EQ(dataSet.FieldByName("Dubbel").Offset(), 62);
    dataSet.AppendRecord({Variant("Soep"), Variant(int32_t{3})});
    // Only Naam is given, so Sterren is null. Label becomes "Stamppot ()" and Dubbel stays null.
    dataSet.AppendRecord({Variant("Stamppot")});
    dataSet.First();
    EXPECT_EQ(labelField.AsString(), "Soep (3)");
    EXPECT_EQ(dataSet.FieldByName("Dubbel").AsInteger(), 6);
    dataSet.Next();
    EXPECT_EQ(labelField.AsString(), "Stamppot ()");
    EXPECT_TRUE(dataSet.FieldByName("Dubbel").IsNull());
    {
        // A positional read calculates the fields for record 1 as well.
        TPositionalRead read(dataSet, 1);
        EXPECT_EQ(labelField.AsString(), "Soep (3)");
    }
    // While editing, a change recalculates (AutoCalcFields).
    dataSet.Edit();
    // With AutoCalcFields on, writing Sterren 5 recalculates at once, giving Label "Stamppot (5)"
    // and Dubbel 10.
    dataSet.FieldByName("Sterren").SetAsInteger(5);
    EXPECT_EQ(labelField.AsString(), "Stamppot (5)");
    EXPECT_EQ(dataSet.FieldByName("Dubbel").AsInteger(), 10);
    // With AutoCalcFields off, the write to 1 leaves Label at its last calculated value.
    dataSet.SetAutoCalcFields(false);
    dataSet.FieldByName("Sterren").SetAsInteger(1);
    EXPECT_EQ(labelField.AsString(), "Stamppot (5)");
    dataSet.Cancel();
    // In browse state a calculated field cannot be modified.
    EXPECT_FALSE(labelField.CanModify());
    // The handler ran for each record shown, for the positional read and for the change made while
    // editing.
    EXPECT_GT(calculations, 4);
    // Calculated fields are not stored and not required.
    dataSet.Close();
    // Reopening keeps the persistent fields, unlike default fields, which disappear at Close.
    dataSet.Open();
    EXPECT_EQ(dataSet.FieldCount(), 4);
}

TEST(LookupFields, ValueFromAnotherDataset)
{
    TMemoryDataSet kinds({{"Code", ftInteger, 0, true}, {"Omschrijving", ftString, 30, false}});
    kinds.Open();
    kinds.AppendRecord({Variant(int32_t{1}), Variant("Voorgerecht")});
    kinds.AppendRecord({Variant(int32_t{2}), Variant("Hoofdgerecht")});
    kinds.First();

    TMemoryDataSet recipes({{"Naam", ftString, 20, true}, {"Soort", ftInteger, 0, false}});
    recipes.AddField(CreateFieldForType(ftString, 20, "Naam"));
    recipes.AddField(CreateFieldForType(ftInteger, 0, "Soort"));
    auto kindName = std::make_unique<TStringField>(30);
    kindName->SetFieldName("SoortNaam");
    // Each recipe's Soort is matched against Code in kinds, and the matching Omschrijving becomes
    // SoortNaam.
    kindName->SetFieldKind(fkLookup);
    kindName->SetLookupDataSet(&kinds);
    kindName->SetKeyFields("Soort");
    kindName->SetLookupKeyFields("Code");
    kindName->SetLookupResultField("Omschrijving");
    TField &lookup = recipes.AddField(std::move(kindName));
    recipes.Open();
    recipes.AppendRecord({Variant("Soep"), Variant(int32_t{1})});
    recipes.AppendRecord({Variant("Stamppot"), Variant(int32_t{2})});
    // Brood has no Soort and Taart's 9 has no Code, so both show a null SoortNaam.
    recipes.AppendRecord({Variant("Brood")});
    recipes.AppendRecord({Variant("Taart"), Variant(int32_t{9})});
    std::vector<std::string> shown;
    for (recipes.First(); !recipes.Eof(); recipes.Next())
        shown.push_back(lookup.IsNull() ? "<null>" : lookup.AsString());
    EXPECT_THAT(shown, ElementsAre("Voorgerecht", "Hoofdgerecht", "<null>", "<null>"));
    EXPECT_EQ(kinds.FieldByName("Code").AsInteger(), 1) << "the lookup dataset does not move";

    // Incomplete lookup information is reported.
    lookup.SetLookupResultField("");
    EXPECT_EQ(DatabaseErrorOf([&] { recipes.First(); }), "Lookup information for field 'SoortNaam' is incomplete");
}

} // namespace
} // namespace smulo::test
