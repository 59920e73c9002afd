// Opening, closing and moving through a dataset: states, Bof/Eof, MoveBy,
// record numbers, the cursor being set to the active record before a move,
// and the errors of a closed or empty dataset.
#include "tests/platform/data/MemoryDataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace smulo::test {
namespace {

// Starts at First and collects Naam until Eof turns true. The Next that fails at the end leaves
// the last record current, so the dataset is left on the last record with Eof set.
std::vector<std::string> WalkForward(TDataSet &dataSet)
{
    std::vector<std::string> names;
    dataSet.First();
    while (!dataSet.Eof()) {
        names.push_back(dataSet.FieldByName("Naam").AsString());
        dataSet.Next();
    }
    return names;
}

TEST(DataSetNavigation, OpenCloseAndStates)
{
    TMemoryDataSet dataSet(RecipeColumns());
    EXPECT_FALSE(dataSet.Active());
    EXPECT_EQ(dataSet.State(), dsInactive);
    std::vector<std::string> events;
    // Each handler logs the state as a number. The expected list pairs 0 with the dsInactive
    // checked before Open and 1 with the dsBrowse checked after it, so BeforeOpen runs before the
    // state changes and AfterOpen runs after.
    dataSet.SetBeforeOpen([&](TDataSet &ds) { events.push_back("BeforeOpen:" + std::to_string(ds.State())); });
    dataSet.SetAfterOpen([&](TDataSet &ds) { events.push_back("AfterOpen:" + std::to_string(ds.State())); });
    dataSet.SetAfterScroll([&](TDataSet &) { events.push_back("AfterScroll"); });
    dataSet.SetBeforeClose([&](TDataSet &) { events.push_back("BeforeClose"); });
    dataSet.SetAfterClose([&](TDataSet &ds) { events.push_back("AfterClose:" + std::to_string(ds.State())); });

    dataSet.Open();
    EXPECT_TRUE(dataSet.Active());
    EXPECT_EQ(dataSet.State(), dsBrowse);
    EXPECT_TRUE(dataSet.IsEmpty());
    EXPECT_TRUE(dataSet.Bof());
    EXPECT_TRUE(dataSet.Eof());
    // Without persistent fields the dataset makes one default field per column. Fields() is
    // indexed from 0 and FieldNo counts from 1, so index 1 has FieldNo 2.
    ASSERT_EQ(dataSet.FieldCount(), 3);
    EXPECT_EQ(dataSet.Fields()[1].FieldName(), "Sterren");
    EXPECT_EQ(dataSet.Fields()[1].FieldNo(), 2);
    // The lowercase "naam" still finds the "Naam" field.
    EXPECT_TRUE(dataSet.FieldByName("naam").Required());
    dataSet.Close();
    EXPECT_EQ(dataSet.FieldCount(), 0) << "default fields live only while open";
    // An empty dataset opens without AfterScroll.
    EXPECT_THAT(events, ::testing::ElementsAre("BeforeOpen:0", "AfterOpen:1", "BeforeClose", "AfterClose:0"));
}

TEST(DataSetNavigation, OpeningPositionsOnTheFirstRecordAndScrolls)
{
    auto dataSet = OpenRecipes({"Appeltaart", "Boerenkool", "Chili"});
    // Closing first lets the AfterScroll handler set below observe the reopen itself.
    dataSet->Close();
    int scrolls = 0;
    dataSet->SetAfterScroll([&](TDataSet &) { ++scrolls; });
    dataSet->Open();
    // A non-empty dataset fires exactly one AfterScroll on open, for landing on the first record.
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "Appeltaart");
    EXPECT_TRUE(dataSet->Bof());
    EXPECT_FALSE(dataSet->Eof());
    // RecNo counts from 1, so the first of three records is 1.
    EXPECT_EQ(dataSet->RecNo(), 1);
    EXPECT_EQ(dataSet->RecordCount(), 3);
}

TEST(DataSetNavigation, BofEofAndMoves)
{
    auto dataSet = OpenRecipes({"A", "B", "C", "D"});
    EXPECT_THAT(WalkForward(*dataSet), ::testing::ElementsAre("A", "B", "C", "D"));
    EXPECT_TRUE(dataSet->Eof());
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "D") << "a failed move keeps the current record";

    // Last sets Eof while the last record is shown, not only after a Next fails.
    dataSet->Last();
    EXPECT_TRUE(dataSet->Eof());
    EXPECT_FALSE(dataSet->Bof());
    EXPECT_EQ(dataSet->RecNo(), 4);
    dataSet->Prior();
    EXPECT_FALSE(dataSet->Eof());
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "C");

    dataSet->First();
    EXPECT_TRUE(dataSet->Bof());
    // Prior on the first record keeps A and Bof, the mirror of Next at the end.
    dataSet->Prior();
    EXPECT_TRUE(dataSet->Bof());
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "A");
    dataSet->Next();
    EXPECT_FALSE(dataSet->Bof());

    dataSet->First();
    // MoveBy returns the distance actually travelled. From A (record 1), a move of 2 reaches C
    // (record 3).
    EXPECT_EQ(dataSet->MoveBy(2), 2);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "C");
    // From C only D remains, so a request of 10 moves 1 and sets Eof.
    EXPECT_EQ(dataSet->MoveBy(10), 1) << "stops at the last record";
    EXPECT_TRUE(dataSet->Eof());
    // From D (record 4), going back to A is 3 steps, so -10 is clipped to -3 and Bof is set.
    EXPECT_EQ(dataSet->MoveBy(-10), -3);
    EXPECT_TRUE(dataSet->Bof());
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "A");
    EXPECT_EQ(dataSet->MoveBy(0), 0);
}

TEST(DataSetNavigation, AMoveAfterHittingTheEndStartsFromTheActiveRecord)
{
    // Next at the last record leaves the implementation's cursor on the crack
    // after it; Prior must start from the record shown, not from the crack.
    auto dataSet = OpenRecipes({"A", "B", "C"});
    // From A, a move of 2 reaches C, the last record, and does not set Eof.
    dataSet->MoveBy(2);
    EXPECT_FALSE(dataSet->Eof());
    dataSet->Next();
    EXPECT_TRUE(dataSet->Eof());
    // CursorPosition counts from 0. With three records the value 3 is the crack just past C, which
    // sits at index 2.
    EXPECT_EQ(dataSet->CursorPosition(), 3);
    // Starting from C gives B. Starting from the crack at 3 would have given C.
    dataSet->Prior();
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");

    dataSet->Last();
    // From C, a move of -2 reaches A without Bof. The following Prior sets Bof and puts the cursor
    // on -1, the crack before index 0.
    dataSet->MoveBy(-2);
    EXPECT_FALSE(dataSet->Bof());
    dataSet->Prior();
    EXPECT_TRUE(dataSet->Bof());
    EXPECT_EQ(dataSet->CursorPosition(), -1);
    dataSet->Next();
    // Starting from the crack at -1 would give A, so B shows that the move starts from A.
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
}

TEST(DataSetNavigation, ScrollEventsFireForEveryMove)
{
    auto dataSet = OpenRecipes({"A", "B"});
    std::vector<std::string> events;
    // Both handlers log the Naam they see, so the log shows the record being left and the record
    // reached.
    dataSet->SetBeforeScroll([&](TDataSet &ds) { events.push_back("before " + ds.FieldByName("Naam").AsString()); });
    dataSet->SetAfterScroll([&](TDataSet &ds) { events.push_back("after " + ds.FieldByName("Naam").AsString()); });
    dataSet->Next();
    dataSet->Next(); // nothing to move to: the events still run
    dataSet->First();
    // BeforeScroll sees the old record and AfterScroll the new one. The failed second Next logs B
    // on both sides.
    EXPECT_THAT(events, ::testing::ElementsAre("before A", "after B", "before B", "after B", "before B", "after A"));
}

TEST(DataSetNavigation, SetRecNoMovesOnlyWithinRange)
{
    auto dataSet = OpenRecipes({"A", "B", "C"});
    int scrolls = 0;
    dataSet->SetAfterScroll([&](TDataSet &) { ++scrolls; });
    // A valid number moves to that record and fires AfterScroll once.
    dataSet->SetRecNo(3);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "C");
    EXPECT_EQ(dataSet->RecNo(), 3);
    EXPECT_EQ(scrolls, 1);
    // The number 0, negative numbers and numbers above the count are ignored. 3 is already
    // current, so it does not scroll either, and the count stays at 1.
    for (int recNo : {0, -1, 4, 100, 3}) {
        dataSet->SetRecNo(recNo);
        EXPECT_EQ(dataSet->RecNo(), 3) << recNo;
    }
    EXPECT_EQ(scrolls, 1);
    dataSet->SetRecNo(1);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "A");
    dataSet->Next();
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B") << "the cursor follows the record made current";
}

TEST(DataSetNavigation, ClosedDatasetRaises)
{
    TMemoryDataSet dataSet(RecipeColumns());
    // expectClosed fails the test unless the action throws EDatabaseError with exactly this
    // message. Any other exception type propagates out of the lambda and out of the test.
    const std::string closed = "Cannot perform this operation on a closed dataset";
    auto expectClosed = [&](const std::function<void()> &action) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError &error) {
            EXPECT_EQ(error.Message(), closed);
        }
    };
    expectClosed([&] { dataSet.Next(); });
    expectClosed([&] { dataSet.First(); });
    expectClosed([&] { dataSet.Edit(); });
    expectClosed([&] { dataSet.Append(); });
    expectClosed([&] { dataSet.Delete(); });
    expectClosed([&] { dataSet.RecordCount(); });
    // Constructing a positional read on a closed dataset raises too, not only navigation and
    // editing.
    expectClosed([&] { TPositionalRead read(dataSet, 1); });
}

TEST(DataSetNavigation, FailedOpenLeavesTheDatasetClosed)
{
    TMemoryDataSet dataSet(RecipeColumns());
    dataSet.SetBeforeOpen([](TDataSet &) {});
    // A persistent field that the data does not have makes binding fail.
    auto field = std::make_unique<TStringField>(10);
    field->SetFieldName("Bestaat niet");
    dataSet.AddField(std::move(field));
    try {
        // Binding the persistent field to a column that does not exist makes Open throw.
        dataSet.Open();
        FAIL() << "opened";
    } catch (const EDatabaseError &error) {
        EXPECT_EQ(error.Message(), "Field 'Bestaat niet' not found");
    }
    EXPECT_FALSE(dataSet.Active());
    EXPECT_EQ(dataSet.State(), dsInactive);
    // closeCalls counts the dataset's own close calls. The failed open leads to exactly one.
    EXPECT_EQ(dataSet.closeCalls, 1) << "closed once after the failed open";
    // The persistent field survives the failed open. Once it is removed, the next Open binds
    // cleanly.
    dataSet.RemoveField(dataSet.FieldByName("Bestaat niet"));
    dataSet.Open();
    EXPECT_TRUE(dataSet.Active());
}

TEST(DataSetNavigation, FailureWhileReadingTheFirstRecordClosesAgain)
{
    auto dataSet = OpenRecipes({"A"});
    dataSet->Close();
    // Persistent fields cover all three columns, and a calculated field is added so that reading
    // the first record during Open runs OnCalcFields.
    auto calc = std::make_unique<TIntegerField>();
    calc->SetFieldName("Berekend");
    calc->SetFieldKind(fkCalculated);
    for (const char *name : {"Naam", "Sterren", "Snel"})
        dataSet->AddField(CreateFieldForType(std::string(name) == "Naam" ? ftString : ftInteger, 40, name));
    dataSet->AddField(std::move(calc));
    // The handler throws, so Open fails while it fetches and calculates the first record.
    dataSet->SetOnCalcFields([](TDataSet &) { throw EDatabaseError("cannot calculate"); });
    // The count is taken here because OpenRecipes and Close have already added to closeCalls.
    const int closes = dataSet->closeCalls;
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Open(); }), "cannot calculate");
    EXPECT_FALSE(dataSet->Active());
    EXPECT_EQ(dataSet->closeCalls, closes + 1);
    // The empty function removes the handler, so the next Open succeeds and shows A.
    dataSet->SetOnCalcFields({});
    dataSet->Open();
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "A");
}

} // namespace
} // namespace smulo::test
