// Editing through the framework: Append, Insert, Edit, Post, Cancel, Delete,
// AppendRecord, the order of events around them, the required-field check,
// the browse-mode check and where the cursor stands when the
// implementation is asked to store or delete.
#include "tests/platform/data/MemoryDataSet.h"

#include "platform/core/ExceptionHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace smulo::test {
namespace {

using ::testing::ElementsAre;

// Records every dataset event by name (with the state where it matters).
struct EventLog {
    // Event names in the order they fired; a test may clear the list to watch a single step.
    std::vector<std::string> events;
    void Attach(TDataSet &dataSet)
    {
        // Each handler captures this, so the log must outlive every event the dataset raises after
        // Attach.
        auto add = [this](const char *name) { return [this, name](TDataSet &) { events.push_back(name); }; };
        dataSet.SetBeforeInsert(add("BeforeInsert"));
        dataSet.SetAfterInsert(add("AfterInsert"));
        dataSet.SetBeforeEdit(add("BeforeEdit"));
        dataSet.SetAfterEdit(add("AfterEdit"));
        dataSet.SetBeforePost(add("BeforePost"));
        dataSet.SetAfterPost(add("AfterPost"));
        dataSet.SetBeforeCancel(add("BeforeCancel"));
        dataSet.SetAfterCancel(add("AfterCancel"));
        dataSet.SetBeforeDelete(add("BeforeDelete"));
        dataSet.SetAfterDelete(add("AfterDelete"));
        dataSet.SetBeforeScroll(add("BeforeScroll"));
        dataSet.SetAfterScroll(add("AfterScroll"));
        dataSet.SetOnNewRecord(add("OnNewRecord"));
        dataSet.SetBeforeRefresh(add("BeforeRefresh"));
        dataSet.SetAfterRefresh(add("AfterRefresh"));
    }
};

TEST(DataSetEditing, AppendPostAndTheEventOrder)
{
    // One record per name, in order, with the first current.
    auto dataSet = OpenRecipes({"A", "B"});
    EventLog log;
    log.Attach(*dataSet);
    dataSet->Append();
    EXPECT_EQ(dataSet->State(), dsInsert);
    // A fresh record starts with null fields and counts as unmodified until a field is set.
    EXPECT_TRUE(dataSet->FieldByName("Naam").IsNull());
    EXPECT_FALSE(dataSet->Modified());
    dataSet->FieldByName("Naam").SetAsString("C");
    EXPECT_TRUE(dataSet->Modified());
    dataSet->Post();
    EXPECT_EQ(dataSet->State(), dsBrowse);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "C") << "the posted record is current";
    // The appended record is stored third and stays current after the post.
    EXPECT_EQ(dataSet->RecNo(), 3);
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A", "B", "C"));
    // Append fires BeforeScroll before OnNewRecord and AfterScroll after AfterInsert; the post
    // itself causes no scroll.
    EXPECT_THAT(log.events, ElementsAre("BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
                                        "BeforePost", "AfterPost"));
}

TEST(DataSetEditing, InsertGoesBeforeTheCurrentRecord)
{
    auto dataSet = OpenRecipes({"A", "C"});
    // With C current, the insert lands between A and C and becomes record 2.
    dataSet->Next();
    dataSet->Insert();
    dataSet->FieldByName("Naam").SetAsString("B");
    dataSet->Post();
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A", "B", "C"));
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
    EXPECT_EQ(dataSet->RecNo(), 2);
}

TEST(DataSetEditing, OnNewRecordRunsAfterTheRecordIsInitialised)
{
    auto dataSet = OpenRecipes({"A"});
    dataSet->SetOnNewRecord([](TDataSet &ds) {
        // The record is already the new, empty one, in insert state: defaults stick.
        EXPECT_EQ(ds.State(), dsInsert);
        EXPECT_TRUE(ds.FieldByName("Naam").IsNull());
        ds.FieldByName("Sterren").SetAsInteger(3);
        ds.FieldByName("Snel").SetAsBoolean(false);
    });
    dataSet->Append();
    EXPECT_EQ(dataSet->FieldByName("Sterren").AsInteger(), 3);
    EXPECT_FALSE(dataSet->Modified()) << "defaults of OnNewRecord do not count as a change";
    dataSet->FieldByName("Naam").SetAsString("B");
    dataSet->Post();
    dataSet->Last();
    // Reading the stored last record shows the OnNewRecord defaults were saved with it.
    EXPECT_EQ(dataSet->FieldByName("Sterren").AsInteger(), 3);
    EXPECT_FALSE(dataSet->FieldByName("Snel").IsNull());
}

TEST(DataSetEditing, BeforePostRunsBeforeTheRequiredFieldCheck)
{
    auto dataSet = OpenRecipes({"A"});
    std::vector<std::string> events;
    dataSet->SetBeforePost([&](TDataSet &ds) {
        events.push_back("BeforePost");
        // Fills the required Naam only when Sterren is 5, so the first post fails and the second
        // succeeds only because of this handler.
        if (ds.FieldByName("Sterren").AsInteger() == 5)
            ds.FieldByName("Naam").SetAsString("Filled in by BeforePost");
    });
    dataSet->Append();
    dataSet->FieldByName("Sterren").SetAsInteger(1);
    // With Sterren 1 the handler leaves Naam null; the required check, run after BeforePost,
    // rejects the post, so only BeforePost is logged.
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Post(); }), "Field 'Naam' must have a value");
    EXPECT_THAT(events, ElementsAre("BeforePost"));
    EXPECT_EQ(dataSet->State(), dsInsert) << "a failed post keeps the edit";
    // Only A is stored.
    EXPECT_EQ(dataSet->StoredCount(), 1);

    dataSet->FieldByName("Sterren").SetAsInteger(5);
    dataSet->Post();
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "Filled in by BeforePost");
    EXPECT_EQ(dataSet->StoredCount(), 2);
}

TEST(DataSetEditing, RequiredCheckNamesTheDisplayLabel)
{
    auto dataSet = OpenRecipes({});
    // The required-field message uses the display label in place of the field name.
    dataSet->FieldByName("Naam").SetDisplayLabel("Receptnaam");
    dataSet->Append();
    dataSet->FieldByName("Sterren").SetAsInteger(2);
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Post(); }), "Field 'Receptnaam' must have a value");
    // An empty text is stored as NULL by this dataset, so it does not satisfy the check either.
    dataSet->FieldByName("Naam").SetAsString("");
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Post(); }), "Field 'Receptnaam' must have a value");
}

TEST(DataSetEditing, EditPostChangesTheActiveRecord)
{
    auto dataSet = OpenRecipes({"A", "B", "C"});
    dataSet->Next();
    EventLog log;
    log.Attach(*dataSet);
    dataSet->Edit();
    EXPECT_EQ(dataSet->State(), dsEdit);
    dataSet->FieldByName("Naam").SetAsString("B2");
    dataSet->Post();
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A", "B2", "C"));
    // lastPostedId shows that the row stored was row 1, the record being shown.
    EXPECT_EQ(dataSet->lastPostedId, dataSet->RowIdAt(1));
    EXPECT_EQ(dataSet->RecNo(), 2);
    // Edit fires no scroll events, and neither does the post.
    EXPECT_THAT(log.events, ElementsAre("BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"));
}

TEST(DataSetEditing, EditAndPostActOnTheActiveRecordNotTheLastFetched)
{
    // The positional read and a failed move both leave the implementation's
    // cursor elsewhere; Edit, Post and Delete must act on the record shown.
    auto dataSet = OpenRecipes({"A", "B", "C"});
    dataSet->Next();
    {
        // The reader lives only inside this block; afterwards B is still the record shown.
        TPositionalRead read(*dataSet, 3);
    }
    // From B the first move reaches C; the second fails at the end, sets Eof and leaves C shown.
    dataSet->MoveBy(1);
    dataSet->MoveBy(1);
    EXPECT_TRUE(dataSet->Eof());
    EXPECT_EQ(dataSet->CursorPosition(), 3) << "the cursor rests on the crack after the last record";
    // Edit must take C, the record shown, even though the cursor rests past the end.
    dataSet->Edit();
    dataSet->FieldByName("Naam").SetAsString("C2");
    dataSet->Post();
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A", "B", "C2"));

    dataSet->Last();
    // From C, -2 reaches A; Prior then fails at the start and leaves A shown.
    dataSet->MoveBy(-2);
    dataSet->Prior();
    EXPECT_EQ(dataSet->CursorPosition(), -1) << "the cursor rests on the crack before the first record";
    const int32_t firstId = dataSet->RowIdAt(0);
    dataSet->Delete();
    // The deleted row is row 0, the shown record A, not the position the cursor rested on.
    EXPECT_EQ(dataSet->lastDeletedId, firstId);
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("B", "C2"));
    EXPECT_EQ(dataSet->cursorMismatches, 0);
}

TEST(DataSetEditing, CancelRestoresTheRecord)
{
    auto dataSet = OpenRecipes({"A", "B", "C"});
    dataSet->Next();
    EventLog log;
    log.Attach(*dataSet);
    dataSet->Edit();
    dataSet->FieldByName("Naam").SetAsString("changed");
    dataSet->Cancel();
    EXPECT_EQ(dataSet->State(), dsBrowse);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A", "B", "C"));
    // Cancel fires only its own pair of events; restoring the record needs no scroll.
    EXPECT_THAT(log.events, ElementsAre("BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"));
}

TEST(DataSetEditing, CancelledInsertReturnsToTheRecordThatWasCurrent)
{
    auto dataSet = OpenRecipes({"A", "B", "C"});
    dataSet->Next();
    // Both ways of adding are tried from B; each cancel must bring B back with three records
    // stored.
    for (bool append : {true, false}) {
        if (append)
            dataSet->Append();
        else
            dataSet->Insert();
        dataSet->FieldByName("Naam").SetAsString("new");
        dataSet->Cancel();
        EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B") << append;
        EXPECT_EQ(dataSet->RecNo(), 2);
        EXPECT_EQ(dataSet->StoredCount(), 3);
    }
    // On an empty dataset a cancelled insert leaves it empty.
    auto empty = OpenRecipes({});
    // Append followed by Cancel on an empty dataset must not leave a record behind.
    empty->Append();
    empty->Cancel();
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_TRUE(empty->Eof());
}

TEST(DataSetEditing, TheBrowseModeCheckPostsOrCancels)
{
    auto dataSet = OpenRecipes({"A", "B"});
    // A modified edit is posted by a move.
    dataSet->Edit();
    dataSet->FieldByName("Naam").SetAsString("A2");
    // Next posts the pending change to A before moving to B.
    dataSet->Next();
    EXPECT_EQ(dataSet->State(), dsBrowse);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A2", "B"));
    // An unmodified insert is cancelled.
    dataSet->Append();
    dataSet->First();
    // Nothing from the empty append reached the store.
    EXPECT_EQ(dataSet->StoredCount(), 2);
    // A modified insert is posted by Refresh and by CheckBrowseMode itself.
    dataSet->Append();
    dataSet->FieldByName("Naam").SetAsString("C");
    dataSet->Refresh();
    EXPECT_EQ(dataSet->StoredCount(), 3);
    dataSet->Edit();
    dataSet->FieldByName("Naam").SetAsString("C2");
    dataSet->CheckBrowseMode();
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A2", "B", "C2"));
    // A move whose post fails stays in edit state and does not move.
    dataSet->Edit();
    // Clearing Naam makes the post that First triggers fail the required check.
    dataSet->FieldByName("Naam").Clear();
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->First(); }), "Field 'Naam' must have a value");
    EXPECT_EQ(dataSet->State(), dsEdit);
    dataSet->Cancel();
    // C2, the last posted value, is restored, which shows the failed move changed nothing that was
    // stored.
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "C2");
}

TEST(DataSetEditing, DeleteLandsOnANeighbour)
{
    auto dataSet = OpenRecipes({"A", "B", "C"});
    EventLog log;
    log.Attach(*dataSet);
    dataSet->Next();
    log.events.clear();
    // Deleting B moves to C; the scroll falls between BeforeDelete and AfterDelete.
    dataSet->Delete();
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "C");
    EXPECT_THAT(log.events, ElementsAre("BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"));
    dataSet->Delete();
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "A") << "deleting the last record moves to the new last";
    // Deleting the only record leaves Bof and Eof both set and RecNo at 0.
    dataSet->Delete();
    EXPECT_TRUE(dataSet->IsEmpty());
    EXPECT_TRUE(dataSet->Bof());
    EXPECT_TRUE(dataSet->Eof());
    EXPECT_EQ(dataSet->RecNo(), 0);
    // Delete on an empty dataset raises instead of doing nothing.
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Delete(); }), "Cannot perform this operation on an empty dataset");
}

TEST(DataSetEditing, DeleteWhileInsertingCancels)
{
    auto dataSet = OpenRecipes({"A"});
    dataSet->Append();
    dataSet->FieldByName("Naam").SetAsString("B");
    // During an insert, Delete discards the unposted record rather than a stored one, and returns
    // to A.
    dataSet->Delete();
    EXPECT_EQ(dataSet->State(), dsBrowse);
    EXPECT_EQ(dataSet->StoredCount(), 1);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "A");
}

TEST(DataSetEditing, EditOnAnEmptyDatasetInserts)
{
    auto dataSet = OpenRecipes({});
    // With no record to edit, Edit starts an insert.
    dataSet->Edit();
    EXPECT_EQ(dataSet->State(), dsInsert);
}

TEST(DataSetEditing, AppendRecordAddsInOneStep)
{
    auto dataSet = OpenRecipes({"A"});
    EventLog log;
    log.Attach(*dataSet);
    std::vector<TDataSetState> statesSeenByControls;
    TDataSource source;
    source.SetDataSet(dataSet.get());
    // Records every state change that a control linked through this data source would see.
    source.SetOnStateChange([&](TDataSource &s) { statesSeenByControls.push_back(s.State()); });
    // Values are assigned to the fields in order: Naam, Sterren, Snel.
    dataSet->AppendRecord({Variant("B"), Variant(int32_t{4}), Variant(true)});
    // Unlike Append, there is no AfterInsert, and AfterScroll follows the post.
    EXPECT_THAT(log.events,
                ElementsAre("BeforeInsert", "BeforeScroll", "OnNewRecord", "BeforePost", "AfterPost", "AfterScroll"));
    EXPECT_TRUE(statesSeenByControls.empty()) << "no edit state is shown to controls";
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
    EXPECT_EQ(dataSet->FieldByName("Sterren").AsInteger(), 4);
    EXPECT_TRUE(dataSet->FieldByName("Snel").AsBoolean());

    // Empty leaves a field as initialised, Null clears it.
    dataSet->SetOnNewRecord([](TDataSet &ds) { ds.FieldByName("Sterren").SetAsInteger(1); });
    // The list may be shorter than the field count; the missing entries act like Empty.
    dataSet->AppendRecord({Variant("C")});
    EXPECT_EQ(dataSet->FieldByName("Sterren").AsInteger(), 1);
    dataSet->AppendRecord({Variant("D"), Variant::Null()});
    EXPECT_TRUE(dataSet->FieldByName("Sterren").IsNull());

    // A failing add stores nothing and returns to the record that was current.
    EXPECT_EQ(DatabaseErrorOf([&] {
                  // A null Naam fails the required check during the post inside AppendRecord.
                  dataSet->AppendRecord({Variant::Null(), Variant(int32_t{2})});
              }),
              "Field 'Naam' must have a value");
    EXPECT_EQ(dataSet->State(), dsBrowse);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "D");
    // The failed add leaves four records stored: A, B, C and D.
    EXPECT_EQ(dataSet->StoredCount(), 4);
}

TEST(DataSetEditing, InsertRecordGoesBeforeTheCurrentRecord)
{
    auto dataSet = OpenRecipes({"A", "C"});
    dataSet->Last();
    // The new record goes before C, the current one, and becomes current at position 2.
    dataSet->InsertRecord({Variant("B")});
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A", "B", "C"));
    EXPECT_EQ(dataSet->RecNo(), 2);
}

TEST(DataSetEditing, ReadOnlyDatasetRefusesChanges)
{
    auto dataSet = OpenRecipes({"A"});
    dataSet->SetReadOnly(true);
    const std::string readOnly = "Cannot modify a read-only dataset";
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Edit(); }), readOnly);
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Append(); }), readOnly);
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Insert(); }), readOnly);
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->AppendRecord({Variant("B")}); }), readOnly);
    // The refused calls leave the dataset in browse state.
    EXPECT_EQ(dataSet->State(), dsBrowse);
    // Each field reports that it cannot be modified while the dataset is read-only.
    EXPECT_FALSE(dataSet->FieldByName("Naam").CanModify());
}

TEST(DataSetEditing, WritingOutsideEditStatesRaises)
{
    auto dataSet = OpenRecipes({"A"});
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->FieldByName("Naam").SetAsString("x"); }),
              "Dataset not in edit or insert mode");
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->UpdateRecord(); }), "Dataset not in edit or insert mode");
    // Post and Cancel in browse state do nothing rather than raising.
    dataSet->Post(); // nothing to post in browse state
    dataSet->Cancel();
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "A");
}

TEST(DataSetEditing, PostOfARecordDeletedMeanwhileFailsWithoutTouchingOthers)
{
    auto dataSet = OpenRecipes({"A", "B", "C"});
    dataSet->Next();
    dataSet->Edit();
    dataSet->FieldByName("Naam").SetAsString("B2");
    // Removes B's stored row directly while the dataset is editing it.
    dataSet->RemoveRowById(dataSet->RowIdAt(1));
    // The post finds no row to update, raises, and stays in edit state so the pending change is
    // kept.
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Post(); }), "The record being edited no longer exists");
    EXPECT_EQ(dataSet->State(), dsEdit);
    dataSet->Cancel();
    // Cancel does not bring B back, and A and C are untouched.
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A", "C"));
}

TEST(DataSetEditing, AnErrorInOnNewRecordAbandonsTheInsert)
{
    auto dataSet = OpenRecipes({"A"});
    dataSet->SetOnNewRecord([](TDataSet &) { throw EDatabaseError("no new records today"); });
    // The error from OnNewRecord escapes Append, which returns to browse state on A.
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Append(); }), "no new records today");
    EXPECT_EQ(dataSet->State(), dsBrowse);
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "A");
    // EAbort is the silent way to refuse: it passes the handler by.
    dataSet->SetOnNewRecord([](TDataSet &) { Abort(); });
    int handled = 0;
    // Installs a counting handler and keeps the previous one to restore afterwards.
    const TExceptionHandler previous = SetExceptionHandler([&](const std::exception &) { ++handled; });
    // GuardedCall reports failure for the aborted Append, yet the handler is never called.
    EXPECT_FALSE(GuardedCall([&] { dataSet->Append(); }));
    SetExceptionHandler(previous);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(dataSet->State(), dsBrowse);
}

} // namespace
} // namespace smulo::test
