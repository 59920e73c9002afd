// The framework with an implementation that re-positions its cursor from
// the current record before every fetch (as the engine's table dataset
// does): every operation that puts the cursor somewhere else must be read
// from where it put it.
#include "tests/platform/data/MemoryDataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace smulo::test {
namespace {

using ::testing::ElementsAre;

std::unique_ptr<TMemoryDataSet> Following(const std::vector<std::string> &names)
{
    auto dataSet = OpenRecipes(names);
    dataSet->followActiveRecord = true;
    return dataSet;
}

std::string Current(TDataSet &dataSet)
{
    return dataSet.FieldByName("Naam").AsString();
}

TEST(FollowingCursor, EveryOperationLandsWhereItShould)
{
    auto dataSet = Following({"A", "B", "C", "D"});
    dataSet->Last();
    EXPECT_EQ(Current(*dataSet), "D");
    dataSet->First();
    EXPECT_EQ(Current(*dataSet), "A");
    dataSet->Next();
    dataSet->Next();
    EXPECT_EQ(Current(*dataSet), "C");
    dataSet->Last();
    dataSet->Prior();
    EXPECT_EQ(Current(*dataSet), "C");

    const TBookmark b = [&] {
        dataSet->First();
        dataSet->Next();
        return dataSet->GetBookmark();
    }();
    dataSet->Last();
    dataSet->GotoBookmark(b);
    EXPECT_EQ(Current(*dataSet), "B");

    dataSet->SetRecNo(4);
    EXPECT_EQ(Current(*dataSet), "D");
    EXPECT_TRUE(dataSet->Locate("Naam", Variant("A"), {}));
    EXPECT_EQ(Current(*dataSet), "A");

    // Append and Insert, posted and cancelled.
    dataSet->Append();
    dataSet->FieldByName("Naam").SetAsString("E");
    dataSet->Post();
    EXPECT_EQ(Current(*dataSet), "E");
    dataSet->SetRecNo(2);
    dataSet->Insert();
    dataSet->FieldByName("Naam").SetAsString("AB");
    dataSet->Post();
    EXPECT_EQ(Current(*dataSet), "AB");
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A", "AB", "B", "C", "D", "E"));
    dataSet->SetRecNo(3);
    dataSet->Append();
    dataSet->FieldByName("Naam").SetAsString("X");
    dataSet->Cancel();
    EXPECT_EQ(Current(*dataSet), "B");
    dataSet->AppendRecord({Variant("F")});
    EXPECT_EQ(Current(*dataSet), "F");

    // Delete moves to the neighbour the implementation chose.
    dataSet->SetRecNo(2);
    dataSet->Delete();
    EXPECT_EQ(Current(*dataSet), "B");
    dataSet->Last();
    dataSet->Delete();
    EXPECT_EQ(Current(*dataSet), "E");
    dataSet->Edit();
    dataSet->FieldByName("Naam").SetAsString("E2");
    dataSet->Post();
    EXPECT_EQ(Current(*dataSet), "E2");
    dataSet->Refresh();
    EXPECT_EQ(Current(*dataSet), "E2");
    EXPECT_THAT(StoredNames(*dataSet), ElementsAre("A", "B", "C", "D", "E2"));
    EXPECT_EQ(dataSet->cursorMismatches, 0);
}

} // namespace
} // namespace smulo::test
