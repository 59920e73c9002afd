// Field kinds: native storage round trips, conversions between kinds,
// conversion errors, range checks, texts for display and editing, the field
// events, NULL handling, and the BLOB fields' stream access.
#include "tests/platform/data/MemoryDataSet.h"

#include "platform/core/FormatSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace smulo::test {
namespace {

// One column of each field kind, seventeen in all, so every test sees each kind in the same
// record. The ID column comes last, at index 16.
std::vector<TMemoryDataSet::Column> AllKinds()
{
    return {{"S", ftString, 5, false},    {"W", ftWideString, 4, false}, {"Small", ftSmallint, 0, false},
            {"I", ftInteger, 0, false},   {"Word", ftWord, 0, false},    {"Big", ftLargeint, 0, false},
            {"B", ftBoolean, 0, false},   {"F", ftFloat, 0, false},      {"C", ftCurrency, 0, false},
            {"D", ftDate, 0, false},      {"T", ftTime, 0, false},       {"DT", ftDateTime, 0, false},
            {"Bytes", ftBytes, 3, false}, {"M", ftMemo, 0, false},       {"G", ftGraphic, 0, false},
            {"Blob", ftBlob, 0, false},   {"ID", ftAutoInc, 0, false}};
}

// Each test runs under Dutch format settings, with a decimal comma and day-month-year dates, on a
// freshly appended, unposted record in an open dataset. The previous settings are restored
// afterwards.
class FieldsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Dutch());
        dataSet_ = std::make_unique<TMemoryDataSet>(AllKinds());
        dataSet_->Open();
        dataSet_->Append();
    }
    void TearDown() override
    {
        // The dataset is released first, while the test's format settings are still in force.
        dataSet_.reset();
        SetFormatSettings(saved_);
    }
    TField &F(const char *name) { return dataSet_->FieldByName(name); }

    TFormatSettings saved_;
    std::unique_ptr<TMemoryDataSet> dataSet_;
};

// Slot sizes follow from the declared sizes. String size 5 takes 6 bytes, one more than its
// characters; wide string size 4 takes (4+1)*2 = 10; the memo takes 0 because BLOB bytes are kept
// outside the record.
TEST_F(FieldsTest, KindsAndSizes)
{
    const std::vector<std::pair<const char *, int>> sizes = {{"S", 6},   {"W", 10}, {"Small", 2}, {"I", 4}, {"Word", 2},
                                                             {"Big", 8}, {"B", 1},  {"F", 8},     {"C", 8}, {"D", 4},
                                                             {"T", 4},   {"DT", 8}, {"Bytes", 3}, {"M", 0}, {"ID", 4}};
    for (const auto &[name, size] : sizes)
        EXPECT_EQ(F(name).DataSize(), size) << name;
    EXPECT_NE(dynamic_cast<TStringField *>(&F("S")), nullptr);
    EXPECT_NE(dynamic_cast<TWideStringField *>(&F("W")), nullptr);
    EXPECT_NE(dynamic_cast<TMemoField *>(&F("M")), nullptr);
    EXPECT_NE(dynamic_cast<TGraphicField *>(&F("G")), nullptr);
    EXPECT_NE(dynamic_cast<TIntegerField *>(&F("ID")), nullptr);
    EXPECT_TRUE(F("Blob").IsBlob());
    EXPECT_FALSE(F("S").IsBlob());
    EXPECT_EQ(F("Word").DataType(), ftWord);
    EXPECT_EQ(F("ID").Index(), 16);
}

// Each value is written, posted and read back from storage, so it passes through the field's
// native slot. The extremes -32768 and 65535 test the limits of the two-byte kinds.
TEST_F(FieldsTest, ValuesSurviveAPostInTheirKind)
{
    F("S").SetAsString("Appel");
    F("W").SetAsWideString(u"\u20acuro");
    F("Small").SetAsInteger(-32768);
    F("I").SetAsInteger(2147483647);
    F("Word").SetAsInteger(65535);
    F("Big").SetAsLargeInt(-9000000000000LL);
    F("B").SetAsBoolean(true);
    F("F").SetAsFloat(2.5);
    F("C").SetAsCurrency(12.25);
    F("D").SetAsDateTime(EncodeDate(2026, 12, 11));
    F("T").SetAsDateTime(EncodeTime(14, 5, 9, 250));
    F("DT").SetAsDateTime(-1.25); // 29 December 1899, 06:00
    F("Bytes").SetValue(Variant::Bytes({1, 2, 3}));
    dataSet_->Post();
    // First fetches the stored record into the buffer, so the reads below see posted data and not
    // the edit buffer.
    dataSet_->First();

    EXPECT_EQ(F("S").AsString(), "Appel");
    EXPECT_EQ(F("W").AsWideString(), u"\u20acuro");
    EXPECT_EQ(F("W").AsString(), "\x80uro") << "Windows-1252 euro sign";
    EXPECT_EQ(F("Small").AsInteger(), -32768);
    EXPECT_EQ(F("I").AsInteger(), 2147483647);
    EXPECT_EQ(F("Word").AsInteger(), 65535);
    EXPECT_EQ(F("Big").AsLargeInt(), -9000000000000LL);
    EXPECT_TRUE(F("B").AsBoolean());
    EXPECT_DOUBLE_EQ(F("F").AsFloat(), 2.5);
    EXPECT_DOUBLE_EQ(F("C").AsCurrency(), 12.25);
    EXPECT_DOUBLE_EQ(F("D").AsDateTime(), EncodeDate(2026, 12, 11));
    EXPECT_NEAR(F("T").AsDateTime(), EncodeTime(14, 5, 9, 250), 1e-9);
    EXPECT_NEAR(F("DT").AsDateTime(), -1.25, 1e-9) << "29 December 1899, 06:00";
    EXPECT_EQ(F("Bytes").Value(), Variant::Bytes({1, 2, 3}));

    // Values as variants of the kind's natural type.
    EXPECT_EQ(F("S").Value(), Variant("Appel"));
    // Value answers the variant type that matches each field kind instead of one common integer
    // type.
    EXPECT_EQ(F("Small").Value().VarType(), varSmallint);
    EXPECT_EQ(F("I").Value().VarType(), varInteger);
    EXPECT_EQ(F("Word").Value().VarType(), varWord);
    EXPECT_EQ(F("Big").Value().VarType(), varInt64);
    EXPECT_EQ(F("B").Value(), Variant(true));
    EXPECT_EQ(F("C").Value().VarType(), varCurrency);
    EXPECT_EQ(F("D").Value().VarType(), varDate);
    EXPECT_EQ(F("W").Value().VarType(), varOleStr);
    // The memo was never written, so it is still NULL.
    EXPECT_TRUE(F("M").Value().IsNull());
}

TEST_F(FieldsTest, NativeFormatsAreTheStoredOnes)
{
    F("D").SetAsDateTime(EncodeDate(1, 1, 1));
    F("T").SetAsDateTime(EncodeTime(0, 0, 1, 5));
    F("DT").SetAsDateTime(TimeStampToDateTime(TTimeStamp{7, 2}));
    int32_t day = 0;
    int32_t msecs = 0;
    double stamp = 0;
    ASSERT_TRUE(F("D").GetData(&day));
    ASSERT_TRUE(F("T").GetData(&msecs));
    ASSERT_TRUE(F("DT").GetData(&stamp));
    EXPECT_EQ(day, 1) << "1 January of year 1 is day 1";
    // One second and five milliseconds give 1*1000 + 5 = 1005 milliseconds since midnight.
    EXPECT_EQ(msecs, 1005);
    // The DateTime slot holds a double in milliseconds: the stamp's day part 2 times MSecsPerDay,
    // plus its time part 7.
    EXPECT_DOUBLE_EQ(stamp, 2.0 * MSecsPerDay + 7);
}

// Without display format or text events, AsString, DisplayText and Text give the same text.
TEST_F(FieldsTest, TextConversions)
{
    struct Case {
        const char *field;
        const char *text;
        const char *asString;
    };
    // '$FF' is read as hexadecimal 255. A time entered without seconds shows them. A date and time
    // with no time part shows the date alone.
    const std::vector<Case> cases = {
        {"S", "Appeltaart", "Appel"}, // cut to the size
        {"I", " 42", "42"},
        {"I", "$FF", "255"},
        {"Big", "-9000000000000", "-9000000000000"},
        {"F", "2,5", "2,5"},
        {"C", "-0,75", "-0,75"},
        {"B", "TRUE", "True"},
        {"B", "false", "False"},
        {"D", "11-12-2026", "11-12-2026"},
        {"T", "14:05", "14:05:00"},
        {"DT", "11-12-2026 14:05:09", "11-12-2026 14:05:09"},
        {"DT", "11-12-2026", "11-12-2026"},
    };
    for (const Case &c : cases) {
        F(c.field).SetAsString(c.text);
        EXPECT_EQ(F(c.field).AsString(), c.asString) << c.field << " " << c.text;
        EXPECT_EQ(F(c.field).DisplayText(), c.asString) << c.field;
        EXPECT_EQ(F(c.field).Text(), c.asString) << c.field;
    }
    // Empty text clears the non-text kinds.
    for (const char *name : {"I", "F", "B", "D", "T", "DT"}) {
        // Setting empty text on a non-text kind stores NULL instead of raising a conversion error.
        F(name).SetAsString("");
        EXPECT_TRUE(F(name).IsNull()) << name;
        EXPECT_EQ(F(name).DisplayText(), "") << name;
    }
    // Numbers and dates as text of a string field, and back.
    F("S").SetAsInteger(123);
    // An integer written to a string field is stored as its text and parsed back on reading.
    EXPECT_EQ(F("S").AsInteger(), 123);
    F("S").SetAsFloat(1.5);
    // A float written to a string field follows the format settings, so it gets the Dutch decimal
    // comma.
    EXPECT_EQ(F("S").AsString(), "1,5");
    EXPECT_DOUBLE_EQ(F("S").AsFloat(), 1.5);
    F("S").SetAsBoolean(true);
    EXPECT_TRUE(F("S").AsBoolean()) << "True fits in five characters";
    // Numbers between kinds.
    F("F").SetAsInteger(7);
    EXPECT_EQ(F("F").AsInteger(), 7);
    F("F").SetAsFloat(2.5);
    EXPECT_EQ(F("F").AsInteger(), 2) << "rounded to even";
    F("I").SetAsFloat(3.6);
    // 3.6 is rounded to 4 on the way into the integer slot, so AsFloat can only give 4.0 back.
    EXPECT_EQ(F("I").AsInteger(), 4);
    EXPECT_DOUBLE_EQ(F("I").AsFloat(), 4.0);
    F("D").SetAsFloat(46367.75);
    // The fraction .75 is dropped, because a date slot stores whole day numbers.
    EXPECT_DOUBLE_EQ(F("D").AsFloat(), 46367.0) << "a date field keeps the day only";
}

TEST_F(FieldsTest, ConversionErrorsNameTheTextAndTheField)
{
    // Range messages quote the field's limits. Kinds with no conversion between them, such as
    // integer and boolean, raise 'Cannot access' instead of converting.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { F("I").SetAsString("12a"); }, "'12a' is not a valid integer value for field 'I'"},
        {[&] { F("F").SetAsString("1.5.3"); }, "'1.5.3' is not a valid floating point value for field 'F'"},
        {[&] { F("B").SetAsString("misschien"); }, "'misschien' is not a valid boolean value for field 'B'"},
        {[&] { F("D").SetAsString("32-13-2026"); }, "'32-13-2026' is not a valid date and time for field 'D'"},
        {[&] { F("Small").SetAsInteger(40000); },
         "40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767"},
        {[&] { F("Word").SetAsInteger(-1); },
         "-1 is not a valid value for field 'Word'. The allowed range is 0 to 65535"},
        {[&] { F("I").SetAsLargeInt(1LL << 40); },
         "1099511627776 is not a valid value for field 'I'. The allowed range is -2147483648 to 2147483647"},
        {[&] { F("I").SetAsFloat(NAN); },
         "NAN is not a valid value for field 'I'. The allowed range is -2147483648 to 2147483647"},
        {[&] { F("B").SetAsInteger(1); }, "Cannot access field 'B' as type Integer"},
        {[&] { F("I").SetAsBoolean(true); }, "Cannot access field 'I' as type Boolean"},
        {[&] { F("I").AsDateTime(); }, "Cannot access field 'I' as type DateTime"},
        {[&] { F("D").SetAsDateTime(-700000.0); }, "The date lies outside the range of field 'D'"},
        {[&] { dataSet_->FieldByName("Onbekend"); }, "Field 'Onbekend' not found"},
    };
    for (const auto &[action, message] : cases)
        EXPECT_EQ(DatabaseErrorOf(action), message);
    // A string field holding text that is no number.
    F("S").SetAsString("abc");
    // A string field raises the integer conversion error on reading, and the error names that
    // field.
    EXPECT_EQ(DatabaseErrorOf([&] { F("S").AsInteger(); }), "'abc' is not a valid integer value for field 'S'");
    // Nothing of the failed writes reached the record.
    for (const char *name : {"I", "F", "B", "D", "Small", "Word"})
        EXPECT_TRUE(F(name).IsNull()) << name;
}

TEST_F(FieldsTest, NullHandling)
{
    // A freshly appended record starts with every field NULL, the autoinc ID included.
    for (int i = 0; i < dataSet_->FieldCount(); ++i) {
        TField &field = dataSet_->Fields()[i];
        EXPECT_TRUE(field.IsNull()) << field.FieldName();
        EXPECT_TRUE(field.Value().IsNull()) << field.FieldName();
    }
    // Reading a NULL field raises no error: it gives zero, empty text or false.
    EXPECT_EQ(F("I").AsInteger(), 0);
    EXPECT_EQ(F("S").AsString(), "");
    EXPECT_FALSE(F("B").AsBoolean());
    EXPECT_EQ(F("M").AsString(), "");
    EXPECT_EQ(F("Blob").DisplayText(), "(blob)");
    F("I").SetAsInteger(0);
    EXPECT_FALSE(F("I").IsNull()) << "zero is a value";
    F("I").Clear();
    EXPECT_TRUE(F("I").IsNull());
    F("I").SetValue(Variant(int32_t{5}));
    // Writing a NULL variant clears the field, and so does an empty variant for a string field.
    F("I").SetValue(Variant::Null());
    EXPECT_TRUE(F("I").IsNull());
    F("S").SetValue(Variant("x"));
    F("S").SetValue(Variant());
    EXPECT_TRUE(F("S").IsNull());
}

TEST_F(FieldsTest, BooleanDisplayValues)
{
    auto &flag = dynamic_cast<TBooleanField &>(F("B"));
    // The first text stands for true and the second for false. Both are matched without case, as
    // the lowercase 'ja' shows.
    flag.SetDisplayValues("Ja;Nee");
    flag.SetAsBoolean(false);
    EXPECT_EQ(flag.DisplayText(), "Nee");
    flag.SetAsString("ja");
    EXPECT_TRUE(flag.AsBoolean());
    flag.SetAsString("False");
    EXPECT_FALSE(flag.AsBoolean()) << "true and false are always understood";
}

TEST_F(FieldsTest, DisplayFormatOfDates)
{
    auto &date = dynamic_cast<TDateTimeField &>(F("D"));
    date.SetAsDateTime(EncodeDate(2026, 12, 11));
    // The display format applies only to DisplayText. Text still uses the date form of the format
    // settings.
    date.SetDisplayFormat("dddd d mmmm yyyy");
    EXPECT_EQ(date.DisplayText(), "vrijdag 11 december 2026");
    EXPECT_EQ(date.Text(), "11-12-2026") << "editing uses the plain form";
}

// OnValidate sees the new value before it is stored, and an exception from it aborts the write.
// OnChange runs only after the store, so the rejected value is logged as validated but never as
// changed.
TEST_F(FieldsTest, FieldEvents)
{
    std::vector<std::string> log;
    F("S").SetOnValidate([&](TField &field) {
        // The new value is readable through the field while validating.
        log.push_back("validate " + field.AsString());
        if (field.AsString() == "Fout")
            throw EDatabaseError("Fout is not allowed");
    });
    F("S").SetOnChange([&](TField &field) { log.push_back("change " + field.AsString()); });
    F("S").SetAsString("Goed");
    EXPECT_EQ(DatabaseErrorOf([&] { F("S").SetAsString("Fout"); }), "Fout is not allowed");
    EXPECT_EQ(F("S").AsString(), "Goed") << "a rejected value is not stored";
    EXPECT_THAT(log, ::testing::ElementsAre("validate Goed", "change Goed", "validate Fout"));

    // OnGetText replaces the produced text. Its flag tells DisplayText apart from Text, which
    // yields '<12>' for display and '12' for editing.
    F("I").SetOnGetText([](TField &field, std::string &text, bool displayText) {
        text = field.IsNull() ? "-" : (displayText ? "<" + field.AsString() + ">" : field.AsString());
    });
    // OnSetText takes over SetText completely; here '-' clears the field instead of being parsed.
    F("I").SetOnSetText([](TField &field, const std::string &text) {
        if (text == "-")
            field.Clear();
        else
            field.SetAsString(text);
    });
    EXPECT_EQ(F("I").DisplayText(), "-");
    F("I").SetText("12");
    EXPECT_EQ(F("I").DisplayText(), "<12>");
    EXPECT_EQ(F("I").Text(), "12");
    F("I").SetText("-");
    EXPECT_TRUE(F("I").IsNull());
}

TEST_F(FieldsTest, ReadOnlyFieldsAndLayoutChangesWhileOpen)
{
    F("I").SetReadOnly(true);
    EXPECT_EQ(DatabaseErrorOf([&] { F("I").SetAsInteger(1); }), "Field 'I' cannot be modified");
    EXPECT_FALSE(F("I").CanModify());
    // Changes to the layout, such as a name, a size or an added field, are refused while the
    // dataset is open.
    const std::string open = "Cannot perform this operation on an open dataset";
    EXPECT_EQ(DatabaseErrorOf([&] { F("S").SetFieldName("X"); }), open);
    EXPECT_EQ(DatabaseErrorOf([&] { F("S").SetSize(10); }), open);
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet_->AddField(std::make_unique<TIntegerField>()); }), open);
}

TEST_F(FieldsTest, StringsAreCutAndNeverOverrun)
{
    F("S").SetAsString(std::string("ab\0cd", 5));
    EXPECT_EQ(F("S").AsString(), "ab") << "cut at an embedded zero";
    F("S").SetAsString(std::string(1000, 'x'));
    EXPECT_EQ(F("S").AsString(), "xxxxx");
    // A wide string field of size 4 keeps four characters of the converted text.
    F("W").SetAsString("abcdefgh");
    EXPECT_EQ(F("W").AsString(), "abcd");
}

TEST_F(FieldsTest, BlobFieldsThroughStreams)
{
    auto &memo = dynamic_cast<TBlobField &>(F("M"));
    auto &photo = dynamic_cast<TBlobField &>(F("G"));
    memo.SetAsString("Snijd de appels.");
    EXPECT_FALSE(memo.IsNull());
    // Modified is set when the write stream is freed; the blob stream's destructor marks the
    // field.
    EXPECT_TRUE(memo.Modified());
    // Before the post, the bytes come from the dataset's cache of streams for the current record.
    EXPECT_EQ(memo.AsString(), "Snijd de appels.") << "read back before the post";
    photo.SetAsBytes({0xFF, 0xD8, 0xFF, 0x00});
    EXPECT_EQ(photo.BlobSize(), 4);
    dataSet_->FieldByName("S").SetAsString("R");
    dataSet_->Post();
    const int32_t id = dataSet_->RowIdAt(0);
    // Stored BLOB bytes are keyed by 0-based field index, and M is column 13 of AllKinds.
    EXPECT_EQ(dataSet_->StoredBlob(id, 13), "Snijd de appels.");

    dataSet_->First();
    EXPECT_FALSE(memo.Modified()) << "forgotten when another record became current";
    EXPECT_EQ(memo.AsString(), "Snijd de appels.");
    EXPECT_EQ(memo.DisplayText(), "Snijd de appels.");
    // A graphic field shows '(GRAPHIC)' instead of its bytes, whereas a plain NULL BLOB showed
    // '(blob)'.
    EXPECT_EQ(photo.DisplayText(), "(GRAPHIC)");
    EXPECT_EQ(photo.Value(), Variant::Bytes({0xFF, 0xD8, 0xFF, 0x00}));
    TMemoryStream saved;
    photo.SaveToStream(saved);
    EXPECT_EQ(saved.Size(), 4);

    // Emptying a value makes it NULL; one byte makes it non-NULL again.
    dataSet_->Edit();
    // NULL for a BLOB follows the length of its bytes when its stream is closed: zero bytes mean
    // NULL.
    photo.Clear();
    EXPECT_TRUE(photo.IsNull());
    photo.SetAsBytes({7});
    EXPECT_FALSE(photo.IsNull());
    photo.SetAsBytes({});
    EXPECT_TRUE(photo.IsNull());
    dataSet_->Post();
    // G is column 14, and its stored bytes are empty after the post.
    EXPECT_EQ(dataSet_->StoredBlob(id, 14), "");

    // A write stream cannot be opened on a read-only dataset; a read stream can.
    dataSet_->SetReadOnly(true);
    // The implementation refuses any mode other than read when it is read-only.
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet_->CreateBlobStream(memo, bmWrite); }), "read only");
    EXPECT_NE(dataSet_->CreateBlobStream(memo, bmRead), nullptr);
    // A stream is refused for a field that is not a BLOB.
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet_->CreateBlobStream(F("S"), bmRead); }), "Field 'S' is not a BLOB field");
}

TEST(BlobStreams, OpenedOnTheActiveRecord)
{
    TMemoryDataSet dataSet({{"Naam", ftString, 10, true}, {"Foto", ftBlob, 0, false}});
    dataSet.Open();
    for (const char *name : {"A", "B", "C"}) {
        dataSet.Append();
        dataSet.FieldByName("Naam").SetAsString(name);
        dataSet.FieldByName("Foto").SetAsString(std::string("photo of ") + name);
        dataSet.Post();
    }
    dataSet.First();
    // MoveBy(2) from the first record lands on C. The failing Next then leaves the
    // implementation's cursor past the end while C stays the active record.
    dataSet.MoveBy(2);
    dataSet.Next(); // fails: the cursor rests after the last record
    {
        // While the positional read is in scope, record 1 is shown. IsNull only reads the NULL
        // byte, so it still works, but opening a BLOB stream is refused.
        TPositionalRead read(dataSet, 1);
        EXPECT_FALSE(dataSet.FieldByName("Foto").IsNull());
        EXPECT_EQ(DatabaseErrorOf([&] { dataSet.FieldByName("Foto").AsString(); }),
                  "BLOB field 'Foto' cannot be opened during a positional read");
    }
    // With the positional read over, C is active again. Reading its BLOB must put the cursor back
    // on C instead of where Next left it.
    EXPECT_EQ(dataSet.FieldByName("Foto").AsString(), "photo of C");
    const int calls = dataSet.setToRecordCalls;
    EXPECT_EQ(dataSet.FieldByName("Foto").AsString(), "photo of C");
    EXPECT_EQ(dataSet.setToRecordCalls, calls + 1) << "every opening sets the cursor to the active record";
}

TEST(BlobStreams, InsertReadsOnlyWhatWasWrittenSinceItBegan)
{
    TMemoryDataSet dataSet({{"Naam", ftString, 10, false}, {"Foto", ftBlob, 0, false}});
    dataSet.Open();
    dataSet.AppendRecord({Variant("A")});
    dataSet.Edit();
    dataSet.FieldByName("Foto").SetAsString("old");
    dataSet.Post();
    dataSet.Append();
    // The new record's BLOB starts empty, although the cursor sits on a record holding 'old',
    // because a stream opened during insert loads no stored bytes.
    EXPECT_EQ(dataSet.FieldByName("Foto").AsString(), "");
    dataSet.FieldByName("Foto").SetAsString("new");
    EXPECT_EQ(dataSet.FieldByName("Foto").AsString(), "new");
    dataSet.Cancel();
    // Cancel drops the cached stream, so reading again after the cancel loads the stored 'old'
    // bytes.
    EXPECT_EQ(dataSet.FieldByName("Foto").AsString(), "old");
}

} // namespace
} // namespace smulo::test
