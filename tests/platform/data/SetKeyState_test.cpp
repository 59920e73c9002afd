// The seam an engine dataset uses for key editing: its own key buffer is
// selected in the set-key state, fields write into it, controls see
// editing, and the browse-mode check posts the key edit.
#include "tests/platform/data/MemoryDataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace smulo::test {
namespace {

// A dataset with one key buffer: SetKey enters the set-key state, Post
// commits the key (and GotoKey finds the first record with that name).
class KeyedDataSet : public TMemoryDataSet {
public:
    KeyedDataSet() : TMemoryDataSet(RecipeColumns()) {}
    ~KeyedDataSet() override
    {
        Close();
        if (keyBuffer_)
            FreeRecordBuffer(keyBuffer_);
    }

    void SetKey()
    {
        CheckBrowseMode();
        if (!keyBuffer_)
            keyBuffer_ = AllocRecordBuffer();
        InternalInitRecord(keyBuffer_);
        SetState(dsSetKey);
    }
    bool GotoKey()
    {
        CheckBrowseMode();
        const std::string wanted = committedKey_;
        for (int recNo = 1; recNo <= RecordCount(); ++recNo) {
            bool match = false;
            {
                TPositionalRead read(*this, recNo);
                match = FieldByName("Naam").AsString() == wanted;
            }
            if (match) {
                SetRecNo(recNo); // scroll events and Resync included
                return true;
            }
        }
        return false;
    }
    int commits = 0;

    TRecordBuffer GetActiveRecordBuffer() const override
    {
        if (State() == dsSetKey)
            return keyBuffer_;
        return TMemoryDataSet::GetActiveRecordBuffer();
    }
    void Post() override
    {
        if (State() == dsSetKey) {
            committedKey_ = FieldByName("Naam").AsString();
            ++commits;
        }
        TMemoryDataSet::Post();
    }

private:
    TRecordBuffer keyBuffer_ = nullptr;
    std::string committedKey_;
};

TEST(SetKeyState, KeyBufferIsSelectedAndCommitted)
{
    KeyedDataSet dataSet;
    dataSet.Open();
    for (const char *name : {"A", "B", "C"})
        dataSet.AppendRecord({Variant(name)});
    dataSet.First();
    TDataSource source;
    source.SetDataSet(&dataSet);
    TFieldDataLink link;
    link.SetFieldName("Naam");
    link.SetDataSource(&source);

    dataSet.SetKey();
    EXPECT_TRUE(link.Editing());
    EXPECT_TRUE(dataSet.FieldByName("Naam").IsNull()) << "the key buffer, not the current record";
    dataSet.FieldByName("Naam").SetAsString("C");
    EXPECT_EQ(dataSet.FieldByName("Naam").AsString(), "C");
    EXPECT_TRUE(dataSet.GotoKey()) << "the browse-mode check posts the key edit";
    EXPECT_EQ(dataSet.commits, 1);
    EXPECT_EQ(dataSet.State(), dsBrowse);
    EXPECT_FALSE(link.Editing());
    EXPECT_EQ(dataSet.FieldByName("Naam").AsString(), "C");
    EXPECT_THAT(StoredNames(dataSet), ::testing::ElementsAre("A", "B", "C")) << "no record was changed";

    // Cancel leaves the set-key state without committing.
    dataSet.SetKey();
    dataSet.FieldByName("Naam").SetAsString("A");
    dataSet.Cancel();
    EXPECT_EQ(dataSet.commits, 1);
    EXPECT_EQ(dataSet.State(), dsBrowse);
    EXPECT_EQ(dataSet.FieldByName("Naam").AsString(), "C");
}

} // namespace
} // namespace smulo::test
