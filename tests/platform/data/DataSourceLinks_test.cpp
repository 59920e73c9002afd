// What data-aware controls hear: data sources and data links, field data
// links, DisableControls nesting, the one notification per re-synchronise,
// and the exception hook for GUI event handlers.
#include "tests/platform/data/MemoryDataSet.h"

#include "platform/core/ExceptionHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace smulo::test {
namespace {

using ::testing::ElementsAre;

// A link that writes down every notification.
class RecordingLink : public TDataLink {
public:
    // Notifications in arrival order. Count gives how often one entry appears.
    std::vector<std::string> heard;
    int Count(const std::string &what) const { return static_cast<int>(std::count(heard.begin(), heard.end(), what)); }

protected:
    // Active and Editing are read inside the callback, so the log shows the state after the
    // change.
    void ActiveChanged() override { heard.push_back(Active() ? "active" : "inactive"); }
    void EditingChanged() override { heard.push_back(Editing() ? "editing" : "not editing"); }
    void DataSetChanged() override { heard.push_back("changed"); }
    void DataSetScrolled(int distance) override { heard.push_back("scrolled " + std::to_string(distance)); }
    // A null field means the whole record changed. Otherwise only the named field changed.
    void RecordChanged(TField *field) override { heard.push_back(field ? "field " + field->FieldName() : "record"); }
    void LayoutChanged() override { heard.push_back("layout"); }
    void UpdateData() override { heard.push_back("update data"); }
    void CheckBrowseMode() override { heard.push_back("check browse mode"); }
};

TEST(DataSourceLinks, ActiveAndEditingFollowTheDataset)
{
    TMemoryDataSet dataSet(RecipeColumns());
    TDataSource source;
    RecordingLink link;
    // The link is attached before the source has a dataset, and the dataset is still closed, so
    // nothing is heard yet.
    link.SetDataSource(&source);
    source.SetDataSet(&dataSet);
    EXPECT_TRUE(link.heard.empty());
    EXPECT_FALSE(link.Active());

    dataSet.Open();
    EXPECT_TRUE(link.Active());
    EXPECT_THAT(link.heard, ElementsAre("active"));
    link.heard.clear();

    dataSet.Append();
    EXPECT_TRUE(link.Editing());
    EXPECT_EQ(source.State(), dsInsert);
    dataSet.FieldByName("Naam").SetAsString("A");
    dataSet.Post();
    EXPECT_FALSE(link.Editing());
    // Append brings check browse mode, editing and changed, and the write brings field Naam. Post
    // brings update data, check browse mode, not editing and the changed of its re-read.
    EXPECT_THAT(link.heard, ElementsAre("check browse mode", "editing", "changed", "field Naam", "update data",
                                        "check browse mode", "not editing", "changed"));
    link.heard.clear();

    // Close sends only inactive, and the source then reports dsInactive.
    dataSet.Close();
    EXPECT_THAT(link.heard, ElementsAre("inactive"));
    EXPECT_EQ(source.State(), dsInactive);
}

TEST(DataSourceLinks, ReSynchronisingSendsOneDataSetChange)
{
    auto dataSet = OpenRecipes({"A", "B", "C"});
    TDataSource source;
    source.SetDataSet(dataSet.get());
    RecordingLink link;
    link.SetDataSource(&source);
    link.heard.clear();

    const TBookmark mark = dataSet->GetBookmark();
    dataSet->Next();
    dataSet->GotoBookmark(mark);
    dataSet->Edit();
    dataSet->FieldByName("Naam").SetAsString("A2");
    dataSet->Post();
    dataSet->Refresh();
    dataSet->Delete();
    // Every move and state change is preceded by check browse mode. Only Next reports a scroll
    // distance, while the jumps, Post's resync, Refresh and Delete each send a single changed.
    EXPECT_THAT(link.heard, ElementsAre("check browse mode", "scrolled 1",                 // Next
                                        "check browse mode", "changed",                    // GotoBookmark
                                        "check browse mode", "editing", "record",          // Edit
                                        "field Naam",                                      // the value
                                        "update data", "check browse mode", "not editing", // Post
                                        "changed",                                         //   its Resync
                                        "check browse mode", "changed",                    // Refresh
                                        "check browse mode", "changed"));                  // Delete
}

TEST(DataSourceLinks, DisableControlsNestsAndNotifiesOnceOnReEnable)
{
    auto dataSet = OpenRecipes({"A", "B", "C"});
    TDataSource source;
    source.SetDataSet(dataSet.get());
    RecordingLink link;
    link.SetDataSource(&source);
    link.heard.clear();

    // Disabling is counted, so two calls need two EnableControls before notifications resume.
    dataSet->DisableControls();
    dataSet->DisableControls();
    EXPECT_TRUE(dataSet->ControlsDisabled());
    dataSet->Next();
    dataSet->Edit();
    dataSet->FieldByName("Naam").SetAsString("B2");
    dataSet->Post();
    dataSet->Last();
    // After the first EnableControls the count is still 1, so nothing is sent yet.
    dataSet->EnableControls();
    EXPECT_TRUE(dataSet->ControlsDisabled());
    EXPECT_TRUE(link.heard.empty());
    // The second EnableControls sends one changed in place of everything that happened while
    // disabled.
    dataSet->EnableControls();
    EXPECT_FALSE(dataSet->ControlsDisabled());
    EXPECT_THAT(link.heard, ElementsAre("changed"));

    // A state change while disabled is reported once as well.
    link.heard.clear();
    dataSet->DisableControls();
    // A state change while disabled adds an editing notice before the single changed at re-enable.
    dataSet->Edit();
    dataSet->EnableControls();
    EXPECT_THAT(link.heard, ElementsAre("editing", "changed"));
    dataSet->Cancel();

    // Opened while disabled: the links become active at re-enabling.
    link.heard.clear();
    // Close happens while enabled, so inactive is sent. The Open that follows is silent until
    // EnableControls sends active.
    dataSet->Close();
    dataSet->DisableControls();
    dataSet->Open();
    EXPECT_THAT(link.heard, ElementsAre("inactive"));
    dataSet->EnableControls();
    EXPECT_THAT(link.heard, ElementsAre("inactive", "active"));

    // An extra EnableControls does nothing.
    dataSet->EnableControls();
    EXPECT_FALSE(dataSet->ControlsDisabled());
}

TEST(DataSourceLinks, FieldEventsStillRunWhileControlsAreDisabled)
{
    auto dataSet = OpenRecipes({"A"});
    int changes = 0;
    dataSet->FieldByName("Sterren").SetOnChange([&](TField &) { ++changes; });
    dataSet->DisableControls();
    dataSet->Edit();
    // The field's OnChange and the Modified flag are unaffected by DisableControls.
    dataSet->FieldByName("Sterren").SetAsInteger(2);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(dataSet->Modified());
    dataSet->Post();
    dataSet->EnableControls();
}

TEST(DataSourceLinks, FieldDataLinkDrivesAnEditControl)
{
    // An edit box as a control would build it: shows the field's text, starts
    // editing when the user types, writes its text at UpdateData.
    auto dataSet = OpenRecipes({"Appeltaart", "Boerenkool"});
    TDataSource source;
    source.SetDataSet(dataSet.get());
    TFieldDataLink link;
    std::string shown;
    std::string typed;
    int focus = 0;
    // The handler also runs while no field is bound, which shows "<no field>".
    link.SetOnDataChange([&] { shown = link.Field() ? link.Field()->DisplayText() : "<no field>"; });
    link.SetOnUpdateData([&] { link.Field()->SetAsString(typed); });
    link.SetOnFocusControl([&] { ++focus; });
    // The name is resolved without regard to case once the source supplies an open dataset.
    // Attaching triggers a first data change that shows Appeltaart.
    link.SetFieldName("naam");
    link.SetDataSource(&source);
    ASSERT_NE(link.Field(), nullptr);
    EXPECT_EQ(link.Field()->FieldName(), "Naam");
    EXPECT_EQ(shown, "Appeltaart");
    EXPECT_TRUE(link.CanModify());

    dataSet->Next();
    EXPECT_EQ(shown, "Boerenkool");

    // The user types: the link asks for edit state, marks the text modified.
    EXPECT_TRUE(link.Edit());
    typed = "Boerenkool met worst";
    link.Modified();
    dataSet->Post(); // UpdateData writes the typed text first
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "Boerenkool met worst");
    EXPECT_EQ(shown, "Boerenkool met worst");
    // Post's data change refreshed the shown text and cleared the link's modified mark.
    EXPECT_FALSE(link.IsModified());

    // The required-field check asks the field's control to take the focus.
    dataSet->Edit();
    // Clearing the required Naam makes Post raise, and the check calls OnFocusControl exactly
    // once.
    dataSet->FieldByName("Naam").Clear();
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Post(); }), "Field 'Naam' must have a value");
    EXPECT_EQ(focus, 1);
    dataSet->Cancel();

    // Without AutoEdit the control cannot start editing.
    source.SetAutoEdit(false);
    // With AutoEdit off, Edit returns false and the dataset stays in browse state.
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(dataSet->State(), dsBrowse);

    // A read-only link never edits; an unknown name has no field.
    link.SetReadOnly(true);
    // A read-only link reports that it cannot modify. Naming a field that does not exist leaves
    // Field null and sends a data change with no field.
    EXPECT_FALSE(link.CanModify());
    link.SetFieldName("Bestaat niet");
    EXPECT_EQ(link.Field(), nullptr);
    EXPECT_EQ(shown, "<no field>");

    // Closing the dataset drops the field before it is destroyed.
    link.SetFieldName("Naam");
    dataSet->Close();
    // After Close the link holds no field.
    EXPECT_EQ(link.Field(), nullptr);
}

TEST(DataSourceLinks, CheckBoxOnABooleanField)
{
    auto dataSet = OpenRecipes({"A"});
    TDataSource source;
    source.SetDataSet(dataSet.get());
    TFieldDataLink link;
    bool checked = true;
    bool grayed = false;
    link.SetOnDataChange([&] {
        // Called without a field too (before the link is active).
        grayed = !link.Field() || link.Field()->IsNull();
        checked = link.Field() && link.Field()->AsBoolean();
    });
    link.SetFieldName("Snel");
    link.SetDataSource(&source);
    // The record was opened with only a name, so Snel is null: grayed and unchecked.
    EXPECT_TRUE(grayed);
    EXPECT_FALSE(checked);
    link.Edit();
    // Writing the field sends a data change immediately, so checked and grayed update before Post.
    link.Field()->SetAsBoolean(true); // a check box writes at once
    EXPECT_TRUE(checked);
    EXPECT_FALSE(grayed);
    dataSet->Post();
    EXPECT_TRUE(dataSet->FieldByName("Snel").AsBoolean());
}

TEST(DataSourceLinks, SourceEventsAndScrollDistances)
{
    auto dataSet = OpenRecipes({"A", "B", "C", "D", "E"});
    TDataSource source;
    std::vector<std::string> events;
    source.SetOnStateChange([&](TDataSource &s) { events.push_back("state " + std::to_string(s.State())); });
    source.SetOnDataChange(
        [&](TDataSource &, TField *field) { events.push_back(field ? "data " + field->FieldName() : "data"); });
    source.SetOnUpdateData([&](TDataSource &) { events.push_back("update"); });
    // The handlers are set before the dataset is attached, so attaching reports state 1.
    source.SetDataSet(dataSet.get());
    RecordingLink link;
    link.SetDataSource(&source);
    link.heard.clear();

    // From A, a move of 3 reaches D. A move of -2 goes back to B. A move of 10 from B can only
    // reach E, 3 steps. At E the last move sends only check browse mode.
    dataSet->MoveBy(3);
    dataSet->MoveBy(-2);
    dataSet->MoveBy(10);
    dataSet->MoveBy(1); // at the end already: nothing moves, nothing to tell
    EXPECT_THAT(link.heard, ElementsAre("check browse mode", "scrolled 3", "check browse mode", "scrolled -2",
                                        "check browse mode", "scrolled 3", "check browse mode"));
    dataSet->Edit();
    dataSet->FieldByName("Sterren").SetAsInteger(1);
    dataSet->Post();
    // After the moves, Edit gives state 2 and a data change. The write gives "data Sterren", Post
    // gives "update", and the return to browse gives state 1 and a final data change.
    EXPECT_THAT(events, ElementsAre("state 1", "data", "data", "data", "state 2", "data", "data Sterren", "update",
                                    "state 1", "data"));
}

TEST(DataSourceLinks, DisabledSourceShowsAnInactiveDataset)
{
    auto dataSet = OpenRecipes({"A"});
    TDataSource source;
    source.SetDataSet(dataSet.get());
    RecordingLink link;
    link.SetDataSource(&source);
    link.heard.clear();
    // Disabling the source makes its links inactive. The Next made meanwhile is not heard, and
    // enabling again reports active.
    source.SetEnabled(false);
    EXPECT_FALSE(link.Active());
    dataSet->Next();
    source.SetEnabled(true);
    EXPECT_THAT(link.heard, ElementsAre("inactive", "active"));
}

TEST(DataSourceLinks, LifetimesInAnyOrder)
{
    // Each object is destroyed before the one that refers to it is, and each destruction clears
    // the reference to it.
    auto link = std::make_unique<RecordingLink>();
    {
        auto source = std::make_unique<TDataSource>();
        link->SetDataSource(source.get());
        {
            auto dataSet = OpenRecipes({"A"});
            source->SetDataSet(dataSet.get());
            EXPECT_TRUE(link->Active());
        } // the dataset goes first
        // Destroying the dataset clears the source's DataSet and deactivates the link. Destroying
        // the source clears the link's DataSource.
        EXPECT_EQ(source->DataSet(), nullptr);
        EXPECT_FALSE(link->Active());
    } // then the source
    EXPECT_EQ(link->DataSource(), nullptr);

    // A link destroyed during a notification of its source.
    auto dataSet = OpenRecipes({"A", "B"});
    TDataSource source;
    source.SetDataSet(dataSet.get());
    auto doomed = std::make_unique<RecordingLink>();
    doomed->SetDataSource(&source);
    TFieldDataLink killer;
    // Next notifies killer, which destroys doomed while the source is still notifying its links.
    // The test expects Next to finish with doomed gone.
    killer.SetOnDataChange([&] { doomed.reset(); });
    killer.SetFieldName("Naam");
    killer.SetDataSource(&source);
    dataSet->Next();
    EXPECT_EQ(doomed, nullptr);
}

// A dataset that follows a master source (as a detail table does).
class DetailDataSet : public TMemoryDataSet {
public:
    DetailDataSet() : TMemoryDataSet(RecipeColumns()) {}
    TDataSource *master = nullptr;
    // The override reports the master source, which the circular-link check follows.
    TDataSource *GetDataSource() const override { return master; }
};

TEST(DataSourceLinks, CircularLinksAreRefused)
{
    DetailDataSet first;
    DetailDataSet second;
    TDataSource firstSource;
    TDataSource secondSource;
    // first would follow secondSource, and second follows firstSource, which shows first. Giving
    // secondSource the dataset second would close the loop, so it is refused.
    firstSource.SetDataSet(&first);
    second.master = &firstSource; // second follows first
    first.master = &secondSource; // first follows a source not yet attached
    // The refused attach leaves secondSource without a dataset.
    EXPECT_EQ(DatabaseErrorOf([&] { secondSource.SetDataSet(&second); }), "Circular datalinks are not allowed");
    EXPECT_EQ(secondSource.DataSet(), nullptr);
    EXPECT_TRUE(second.IsLinkedTo(&firstSource) == false);
    EXPECT_TRUE(first.IsLinkedTo(&firstSource));
    EXPECT_TRUE(firstSource.IsLinkedTo(&second));
}

TEST(ExceptionHook, GuardedCallHandsErrorsToTheHandler)
{
    std::vector<std::string> messages;
    // The previous handler is kept so it can be restored at the end, leaving later tests
    // unaffected.
    const TExceptionHandler previous =
        SetExceptionHandler([&](const std::exception &error) { messages.push_back(error.what()); });
    auto dataSet = OpenRecipes({});
    // GuardedCall returns false when the action throws and true otherwise. Delete on an empty
    // dataset raises the message logged first.
    EXPECT_FALSE(GuardedCall([&] { dataSet->Delete(); }));
    EXPECT_TRUE(GuardedCall([&] { dataSet->First(); }));
    // A thrown non-std value reaches the handler as "Unknown exception". Abort makes the call
    // return false but adds no message.
    EXPECT_FALSE(GuardedCall([] { throw 42; }));
    EXPECT_FALSE(GuardedCall([] { Abort(); }));
    EXPECT_THAT(messages, ElementsAre("Cannot perform this operation on an empty dataset", "Unknown exception"));

    // A handler that fails itself never lets the error out.
    SetExceptionHandler([](const std::exception &) { throw std::runtime_error("handler broke"); });
    // The handler's own exception is swallowed, and the call still reports failure.
    EXPECT_FALSE(GuardedCall([] { throw EDatabaseError("original"); }));
    SetExceptionHandler(previous);
}

TEST(ExceptionHook, OnFilterRecordErrorsAreHandledAndTheRecordKept)
{
    std::vector<std::string> messages;
    const TExceptionHandler previous =
        SetExceptionHandler([&](const std::exception &error) { messages.push_back(error.what()); });
    auto dataSet = OpenRecipes({"A", "B"});
    // The filter throws for B and never sets accept.
    dataSet->SetOnFilterRecord([](TDataSet &ds, bool &) {
        if (ds.FieldByName("Naam").AsString() == "B")
            throw EDatabaseError("filter failed");
    });
    dataSet->SetFiltered(true);
    dataSet->First();
    dataSet->Next();
    // The filter error goes to the handler, and B is still shown as if it had been accepted.
    EXPECT_EQ(dataSet->FieldByName("Naam").AsString(), "B");
    EXPECT_THAT(messages, ElementsAre("filter failed"));
    SetExceptionHandler(previous);
}

} // namespace
} // namespace smulo::test
