/*
 * Checks TNTblValue and the free helpers beside it: how values store their bytes, read them back,
 * convert, find a common type and compare. Small builders make values through a single setter, and
 * ErrorCode turns a thrown NTblException into its native code so error cases compare as numbers
 * and messages. The ValueTest fixture pins Dutch format settings and the nl_NL collation before
 * each test and restores the formats afterwards, because the decimal commas, day-first dates and
 * case order in the expected values depend on them. The CommonType and type-name tests run without
 * the fixture.
 */
#include "engine/sql/NTblCommon.h"

#include "engine/dataset/NTblExcept.h"
#include "platform/core/Collator.h"
#include "platform/core/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace smulo {
namespace {

// Pins the Dutch formats and order for every test here.
class ValueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before pinning, so TearDown can put back what was in force before this test.
        saved_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Dutch());
        SetCollationLocale("nl_NL");
    }
    void TearDown() override
    {
        // The format settings return to the saved copy; the collation is only unpinned, not set
        // back to a saved value.
        SetFormatSettings(saved_);
        ClearCollationLocalePin();
    }

private:
    TFormatSettings saved_;
};

// Each builder default-constructs a value and calls one setter, so that setter alone fixes the
// type.
TNTblValue Int(int32_t v)
{
    TNTblValue x;
    x.SetInteger(v);
    return x;
}
TNTblValue Str(std::string_view s)
{
    TNTblValue x;
    x.SetString(s);
    return x;
}
TNTblValue Flt(double v)
{
    TNTblValue x;
    x.SetFloat(v);
    return x;
}
TNTblValue Bool(bool v)
{
    TNTblValue x;
    x.SetBoolean(v);
    return x;
}
TNTblValue OfDate(TDateTime v)
{
    TNTblValue x;
    x.SetDate(v);
    return x;
}

// The code of the NTblException `action` raises, or -1.
int ErrorCode(const std::function<void()> &action, std::string *message = nullptr)
{
    try {
        action();
    } catch (const NTblException &e) {
        if (message)
            *message = e.Message();
        return e.NativeError();
    }
    return -1;
}

TEST_F(ValueTest, FreshValuesSettersAndStoredForms)
{
    // A default value is null, of type ftUnknown, and has no bytes at all.
    TNTblValue v;
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), ftUnknown);
    EXPECT_EQ(v.Data(), nullptr);

    v.SetString("kip");
    EXPECT_EQ(v.DataType(), ftString);
    // Size counts the terminating zero: "kip" is 3 bytes plus 1, and byte 3 is that zero.
    EXPECT_EQ(v.Size(), 4);
    EXPECT_EQ(v.Data()[3], 0);
    EXPECT_EQ(v.AsString(), "kip");
    v.SetWideString(u"kip");
    // A wide text counts 2-byte UTF-16 units: 3 units plus a 2-byte terminator give 8.
    EXPECT_EQ(v.Size(), 8);
    EXPECT_EQ(v.AsWideString(), u"kip");
    v.SetSmallInt(-2);
    EXPECT_EQ(v.Size(), 2);
    v.SetLargeInt(int64_t(1) << 40);
    EXPECT_EQ(v.Size(), 8);
    EXPECT_EQ(v.AsLargeInt(), int64_t(1) << 40);
    v.SetBoolean(true);
    EXPECT_EQ(v.Size(), 1);
    // True is stored as the single byte 1.
    EXPECT_EQ(v.Data()[0], 1);

    // Empty texts are null of their type.
    v.SetString("");
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), ftString);
    v.SetWideString(u"");
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), ftWideString);
    // SetNull keeps the given type while the value is null; only Clear returns to ftUnknown.
    v.SetNull(ftInteger);
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), ftInteger);
    v.Clear();
    EXPECT_EQ(v.DataType(), ftUnknown);
}

TEST_F(ValueTest, DateTimeEncodings)
{
    const TDateTime moment = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 250);
    TNTblValue v;
    v.SetDate(moment);
    int32_t day;
    // A date keeps only the 4-byte day number, so the time of day is dropped and AsDateTime gives
    // back midnight.
    std::memcpy(&day, v.Data(), 4);
    EXPECT_EQ(day, 739682); // days since 1 January of the year 1, that day being 1
    EXPECT_EQ(v.AsDateTime(), EncodeDate(2026, 3, 7));

    v.SetTime(moment);
    int32_t ms;
    std::memcpy(&ms, v.Data(), 4);
    // A time keeps milliseconds since midnight: 14 * 60 + 5 = 845 minutes, 845 * 60 + 9 = 50709
    // seconds, and 50709 * 1000 + 250 = 50709250.
    EXPECT_EQ(ms, ((14 * 60 + 5) * 60 + 9) * 1000 + 250);
    EXPECT_EQ(v.AsDateTime(), EncodeTime(14, 5, 9, 250));

    v.SetDateTime(moment);
    double stamp;
    std::memcpy(&stamp, v.Data(), 8);
    // A date-time stores one double, the day number times MSecsPerDay plus the milliseconds of the
    // day, so both parts fit in 8 bytes.
    EXPECT_EQ(stamp, 739682.0 * MSecsPerDay + ms);
    EXPECT_NEAR(v.AsDateTime(), moment, 1e-9);
    // A stored date-time that is off by a fraction of a millisecond reads rounded.
    const double nearly = stamp + 0.6;
    v.SetRaw(ftDateTime, &nearly, 8);
    // 0.6 ms past the stored millisecond reads back as the next millisecond, so reading rounds to
    // the nearest millisecond instead of truncating.
    EXPECT_EQ(DateTimeToTimeStamp(v.AsDateTime()).Time, ms + 1);

    // TDateTime 0 maps to the day number DateDelta, and day number 1 maps back to the first day of
    // year 1.
    EXPECT_EQ(DateToDayNumber(0), DateDelta);
    EXPECT_EQ(DayNumberToDate(1), EncodeDate(1, 1, 1));
    // A negative TDateTime survives the round trip through stamp milliseconds unchanged.
    EXPECT_EQ(StampMSecsToDateTime(DateTimeToStampMSecs(-1.25)), -1.25);
    EXPECT_EQ(CompareDayNumbers(-5, 1), 0);
    EXPECT_LT(CompareDayNumbers(1, 2), 0);
    // Before 30 December 1899: the later time of day is the later moment.
    EXPECT_LT(CompareStampMSecs(DateTimeToStampMSecs(-1.25), DateTimeToStampMSecs(-1.5)), 0);
}

TEST_F(ValueTest, GettersRaiseOnNullAndOnOtherTypes)
{
    struct Case {
        std::function<void(const TNTblValue &)> read;
        int code;
    };
    // Each getter has one code that it raises both for a null and for a value of another type, so
    // the code alone does not tell the two cases apart.
    const std::vector<Case> cases = {
        {[](const TNTblValue &v) { v.AsInteger(); }, 2107}, {[](const TNTblValue &v) { v.AsFloat(); }, 60},
        {[](const TNTblValue &v) { v.AsCurrency(); }, 60},  {[](const TNTblValue &v) { v.AsSmallInt(); }, 61},
        {[](const TNTblValue &v) { v.AsLargeInt(); }, 62},  {[](const TNTblValue &v) { v.AsWord(); }, 63},
        {[](const TNTblValue &v) { v.AsBoolean(); }, 2113}, {[](const TNTblValue &v) { v.AsDateTime(); }, 2140},
    };
    TNTblValue nullInt;
    nullInt.SetNull(ftInteger);
    const TNTblValue text = Str("12");
    for (const Case &c : cases) {
        EXPECT_EQ(ErrorCode([&] { c.read(nullInt); }), c.code);
        EXPECT_EQ(ErrorCode([&] { c.read(text); }), c.code);
    }
    TNTblValue autoInc;
    autoInc.SetAutoInc(7);
    // Some related types are accepted: an auto-increment reads as an integer and a currency reads
    // as a float, but an integer does not read as a float.
    EXPECT_EQ(autoInc.AsInteger(), 7);
    TNTblValue currency;
    currency.SetCurrency(2.5);
    EXPECT_EQ(currency.AsFloat(), 2.5);
    EXPECT_EQ(ErrorCode([&] { Int(1).AsFloat(); }), 60);
}

TEST_F(ValueTest, CopiesOwnTheirBytesAndSharesBorrow)
{
    TNTblValue original = Str("bami");
    TNTblValue copy = original;
    // The copy gets its own buffer, unlike Share, whose result borrows the original's bytes.
    EXPECT_NE(copy.Data(), original.Data());
    EXPECT_FALSE(copy.Borrowed());
    TNTblValue shared = original.Share();
    EXPECT_TRUE(shared.Borrowed());
    EXPECT_EQ(shared.Data(), original.Data());
    TNTblValue owned;
    // Assign fills its argument. After the original changes to "nasi", owned still reads "bami",
    // so Assign copied the bytes instead of borrowing them.
    shared.Assign(owned);
    original.SetString("nasi");
    EXPECT_EQ(owned.AsString(), "bami");
    EXPECT_EQ(copy.AsString(), "bami");

    const char record[] = "soep\0\0\0\0";
    TNTblValue borrowed;
    // sizeof record is 9: four letters, four zero bytes and the terminator. AsString stops at the
    // first zero and gives "soep".
    borrowed.SetBorrowed(ftString, record, sizeof record);
    EXPECT_EQ(borrowed.AsString(), "soep");
    borrowed.Clear(); // must not free the caller's bytes
    EXPECT_STREQ(record, "soep");
}

TEST_F(ValueTest, TextAndVariantForms)
{
    EXPECT_EQ(Str("abc").AsText(), "abc");
    EXPECT_EQ(Int(-12).AsText(), "-12");
    EXPECT_EQ(Flt(1.5).AsText(), "1,5");
    // Booleans and dates give the empty string as text, while numbers follow the pinned decimal
    // comma.
    EXPECT_EQ(Bool(true).AsText(), "");
    EXPECT_EQ(OfDate(EncodeDate(2026, 1, 2)).AsText(), "");
    TNTblValue memo;
    memo.SetString("lang verhaal", ftMemo);
    EXPECT_EQ(memo.AsText(), "lang verhaal");

    // A default value, null and of unknown type, becomes a null Variant; a date becomes a date
    // Variant rather than a number.
    EXPECT_TRUE(TNTblValue().AsVariant().IsNull());
    EXPECT_EQ(Int(5).AsVariant(), Variant(5));
    EXPECT_EQ(Str("x").AsVariant(), Variant("x"));
    EXPECT_EQ(Bool(false).AsVariant(), Variant(false));
    EXPECT_EQ(OfDate(EncodeDate(2026, 1, 2)).AsVariant(), Variant::Date(EncodeDate(2026, 1, 2)));
}

TEST(CommonTypeTest, PromotionTable)
{
    struct Case {
        TFieldType left, right, common;
    };
    // Each pair is checked in the order given, because CommonType is not symmetric, and a failure
    // prints both types as numbers. Smallint with Word widens to Integer because neither 16-bit
    // range holds the other. Two AutoInc give Integer, and Date with Time gives DateTime. Memo
    // joins a string type but not another Memo.
    for (const Case c : {
             Case{ftString, ftInteger, ftString},
             Case{ftInteger, ftString, ftString},
             Case{ftString, ftWideString, ftWideString},
             Case{ftWideString, ftDate, ftWideString},
             Case{ftSmallint, ftSmallint, ftSmallint},
             Case{ftSmallint, ftWord, ftInteger},
             Case{ftWord, ftInteger, ftInteger},
             Case{ftInteger, ftWord, ftInteger},
             Case{ftWord, ftBoolean, ftWord},
             Case{ftBoolean, ftWord, ftWord},
             Case{ftBoolean, ftSmallint, ftSmallint},
             Case{ftInteger, ftFloat, ftFloat},
             Case{ftFloat, ftCurrency, ftCurrency},
             Case{ftLargeint, ftFloat, ftFloat},
             Case{ftLargeint, ftCurrency, ftCurrency},
             Case{ftAutoInc, ftLargeint, ftLargeint},
             Case{ftAutoInc, ftAutoInc, ftInteger},
             Case{ftDate, ftDate, ftDate},
             Case{ftDate, ftTime, ftDateTime},
             Case{ftTime, ftTime, ftTime},
             Case{ftInteger, ftDate, ftDateTime},
             Case{ftMemo, ftString, ftString},
             Case{ftString, ftMemo, ftString},
             Case{ftMemo, ftInteger, ftUnknown},
             Case{ftMemo, ftMemo, ftUnknown},
             Case{ftFmtMemo, ftWideString, ftWideString},
             Case{ftCurrency, ftDate, ftUnknown},
             Case{ftDate, ftCurrency, ftUnknown},
             Case{ftBlob, ftString, ftUnknown},
             Case{ftString, ftBCD, ftUnknown},
             // The asymmetric pairs: boolean on the left has no common type, on the right it has.
             Case{ftBoolean, ftCurrency, ftUnknown},
             Case{ftCurrency, ftBoolean, ftCurrency},
             Case{ftBoolean, ftDate, ftUnknown},
             Case{ftDate, ftBoolean, ftDateTime},
             Case{ftBoolean, ftTime, ftUnknown},
             Case{ftTime, ftBoolean, ftDateTime},
             Case{ftBoolean, ftDateTime, ftUnknown},
             Case{ftDateTime, ftBoolean, ftDateTime},
         })
        EXPECT_EQ(CommonType(c.left, c.right), c.common) << int(c.left) << " " << int(c.right);
}

TEST(TypeNamesTest, NamesAndWords)
{
    // TypeName names only some types: ftMemo and the out-of-range 200 both give "unknown".
    EXPECT_EQ(TypeName(ftString), "String");
    EXPECT_EQ(TypeName(ftSmallint), "SmallInt");
    EXPECT_EQ(TypeName(ftLargeint), "LargeInt");
    EXPECT_EQ(TypeName(ftAutoInc), "AutoInc");
    EXPECT_EQ(TypeName(ftMemo), "unknown");
    EXPECT_EQ(TypeName(200), "unknown");
    // TypeFromWord ignores case and knows aliases such as LOGICAL, varchar2 and CHAR; TEXT and the
    // empty word give ftUnknown.
    EXPECT_EQ(TypeFromWord("integer"), ftInteger);
    EXPECT_EQ(TypeFromWord("Boolean"), ftBoolean);
    EXPECT_EQ(TypeFromWord("LOGICAL"), ftBoolean);
    EXPECT_EQ(TypeFromWord("varchar2"), ftString);
    EXPECT_EQ(TypeFromWord("CHAR"), ftString);
    EXPECT_EQ(TypeFromWord("fmtmemo"), ftFmtMemo);
    EXPECT_EQ(TypeFromWord("LargeInt"), ftLargeint);
    EXPECT_EQ(TypeFromWord("TEXT"), ftUnknown);
    EXPECT_EQ(TypeFromWord(""), ftUnknown);
    // Upper-casing is ASCII-only, so a Turkish locale changes nothing.
    SetCollationLocale("tr_TR");
    EXPECT_EQ(TypeFromWord("smallint"), ftSmallint);
    ClearCollationLocalePin();
}

TEST_F(ValueTest, Conversions)
{
    // Takes the value by copy, converts it and checks that the type became `target` before any
    // getter reads it.
    auto converted = [](TNTblValue v, TFieldType target) {
        ConvertTo(v, target);
        EXPECT_EQ(v.DataType(), target);
        return v;
    };
    EXPECT_EQ(converted(Str("42"), ftInteger).AsInteger(), 42);
    EXPECT_EQ(converted(Str("5000000000"), ftLargeint).AsLargeInt(), 5000000000LL);
    // Text to SmallInt wraps instead of raising: 70000 & 0xFFFF is 4464.
    EXPECT_EQ(converted(Str("70000"), ftSmallint).AsSmallInt(), static_cast<int16_t>(70000 & 0xFFFF));
    EXPECT_TRUE(converted(Str("TRUE"), ftBoolean).AsBoolean());
    // "ja" gives false rather than a conversion error.
    EXPECT_FALSE(converted(Str("ja"), ftBoolean).AsBoolean());
    EXPECT_EQ(converted(Str("2,5"), ftFloat).AsFloat(), 2.5);
    EXPECT_EQ(converted(Str("7-3-2026"), ftDate).AsDateTime(), EncodeDate(2026, 3, 7));
    EXPECT_EQ(converted(Str("14:05"), ftTime).AsDateTime(), EncodeTime(14, 5, 0, 0));
    EXPECT_EQ(converted(Str("7-3-2026 14:05"), ftDateTime).AsDateTime(),
              EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 0, 0));
    EXPECT_EQ(converted(Str("\xE9\xE9n"), ftWideString).AsWideString(), u"één");
    EXPECT_EQ(converted(Str("tekst"), ftMemo).AsString(), "tekst");

    TNTblValue word;
    word.SetWord(65535);
    EXPECT_EQ(converted(word, ftString).AsString(), "65535");
    EXPECT_EQ(converted(word, ftInteger).AsInteger(), 65535);
    EXPECT_EQ(converted(Int(-1), ftWord).AsWord(), 65535);
    // 70000 - 65536 = 4464, the same wrap as for text.
    EXPECT_EQ(converted(Int(70000), ftSmallint).AsSmallInt(), static_cast<int16_t>(70000 - 65536));
    EXPECT_EQ(converted(Int(-7), ftLargeint).AsLargeInt(), -7);
    // A nonzero integer, here -7, becomes true.
    EXPECT_TRUE(converted(Int(-7), ftBoolean).AsBoolean());
    // Integer 1 becomes TDateTime 1, one day after TDateTime 0.
    EXPECT_EQ(converted(Int(1), ftDate).AsDateTime(), EncodeDate(1899, 12, 31));
    EXPECT_EQ(converted(Int(3), ftAutoInc).AsInteger(), 3);
    EXPECT_EQ(converted(Int(12), ftWideString).AsWideString(), u"12");

    EXPECT_EQ(converted(Bool(true), ftString).AsString(), "true");
    EXPECT_EQ(converted(Bool(false), ftString).AsString(), "false");
    EXPECT_EQ(converted(Bool(true), ftInteger).AsInteger(), 1);
    EXPECT_EQ(converted(Bool(true), ftFloat).AsFloat(), 1.0);

    // Floats round halves to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    EXPECT_EQ(converted(Flt(2.5), ftInteger).AsInteger(), 2);
    EXPECT_EQ(converted(Flt(3.5), ftInteger).AsInteger(), 4);
    EXPECT_EQ(converted(Flt(-2.5), ftSmallint).AsSmallInt(), -2);
    EXPECT_EQ(converted(Flt(1.5), ftString).AsString(), "1,5");
    EXPECT_EQ(converted(Flt(2.25), ftDateTime).AsDateTime(), 2.25);

    const TDateTime moment = EncodeDate(2026, 3, 7) + EncodeTime(18, 0, 0, 0);
    TNTblValue dt;
    dt.SetDateTime(moment);
    EXPECT_EQ(converted(dt, ftString).AsString(), "7-3-2026 18:00:00");
    // The integer is the TDateTime rounded to nearest, so 18:00, three quarters of a day, rounds
    // up to the next day number.
    EXPECT_EQ(converted(dt, ftInteger).AsInteger(), static_cast<int32_t>(std::nearbyint(moment)));
    EXPECT_EQ(converted(dt, ftDate).AsDateTime(), EncodeDate(2026, 3, 7));
    EXPECT_EQ(converted(dt, ftTime).AsDateTime(), EncodeTime(18, 0, 0, 0));
    EXPECT_EQ(converted(OfDate(moment), ftString).AsString(), "7-3-2026");
    TNTblValue time;
    time.SetTime(EncodeTime(6, 0, 0, 0));
    EXPECT_EQ(converted(time, ftString).AsString(), "06:00:00");
    // A time alone is a fraction of a day: 06:00 is 0.25, which becomes integer 0.
    EXPECT_EQ(converted(time, ftInteger).AsInteger(), 0);
    EXPECT_EQ(converted(time, ftFloat).AsFloat(), 0.25);

    // A null only takes the target type.
    TNTblValue nullText;
    nullText.SetNull(ftString);
    const TNTblValue nullInt = converted(nullText, ftInteger);
    EXPECT_TRUE(nullInt.IsNull());
}

TEST_F(ValueTest, ConversionErrorsNameBothTypesAndLeaveTheValue)
{
    std::string message;
    TNTblValue text = Str("abc");
    // A failed conversion raises 2093 and leaves the value's type and text as they were. The
    // message names both types and gives the code padded to five digits.
    EXPECT_EQ(ErrorCode([&] { ConvertTo(text, ftInteger); }, &message), 2093);
    EXPECT_EQ(message, "Can't convert data type from 'String' to 'Integer' - Native error: 02093");
    EXPECT_EQ(text.DataType(), ftString);
    EXPECT_EQ(text.AsString(), "abc");

    TNTblValue flag = Bool(true);
    EXPECT_EQ(ErrorCode([&] { ConvertTo(flag, ftDate); }, &message), 2093);
    EXPECT_EQ(message, "Can't convert data type from 'Boolean' to 'Date' - Native error: 02093");
    // Boolean converts to neither Date nor Currency, and Currency does not convert to DateTime.
    EXPECT_EQ(ErrorCode([&] { ConvertTo(flag, ftCurrency); }), 2093);
    TNTblValue money;
    money.SetCurrency(5);
    EXPECT_EQ(ErrorCode([&] { ConvertTo(money, ftDateTime); }), 2093);
    EXPECT_EQ(ErrorCode([&] {
                  // Values that parse but don't fit also raise 2093: 5000000000 and 1e300 exceed
                  // the 32-bit maximum of 2147483647, and day 31 does not exist in month 2.
                  TNTblValue v = Str("5000000000");
                  ConvertTo(v, ftInteger);
              }),
              2093);
    EXPECT_EQ(ErrorCode([&] {
                  TNTblValue v = Flt(1e300);
                  ConvertTo(v, ftInteger);
              }),
              2093);
    EXPECT_EQ(ErrorCode([&] {
                  TNTblValue v = Str("31-2-2026");
                  ConvertTo(v, ftDate);
              }),
              2093);

    TNTblValue number = Int(5);
    // Targets with no conversion at all raise 2092 instead. The message says 'unknown' because
    // TypeName has no name for ftMemo.
    EXPECT_EQ(ErrorCode([&] { ConvertTo(number, ftMemo); }, &message), 2092);
    EXPECT_EQ(message, "Can't convert data type from 'Integer' to 'unknown' - Native error: 02092");
    EXPECT_EQ(ErrorCode([&] { ConvertTo(number, ftBlob); }), 2092);
    EXPECT_EQ(number.AsInteger(), 5);
}

TEST_F(ValueTest, CompareValuesOutcomes)
{
    TNTblValue nullValue;
    nullValue.SetNull(ftString);
    // With both flags false, a null on either side decides the outcome before any values are
    // compared.
    EXPECT_EQ(CompareValues(nullValue, Int(1), false, false), crLeftNull);
    EXPECT_EQ(CompareValues(Int(1), nullValue, false, false), crRightNull);
    EXPECT_EQ(CompareValues(nullValue, TNTblValue(), false, false), crBothNull);
    // The empty string is null.
    EXPECT_EQ(CompareValues(Str(""), Str("a"), false, false), crLeftNull);

    EXPECT_EQ(CompareValues(Int(5), Flt(5.0), false, false), crEqual);
    // 6 against 5.5 compares as numbers, so the float is not truncated to 5.
    EXPECT_EQ(CompareValues(Int(6), Flt(5.5), false, false), crGreater);
    EXPECT_EQ(CompareValues(Int(-6), Int(5), false, false), crLess);
    // '10' against 9 compares as strings: '1' sorts before '9'.
    EXPECT_EQ(CompareValues(Str("10"), Int(9), false, false), crLess);
    // A boolean against 'true' becomes "true"/"false" and compares case-sensitively.
    EXPECT_EQ(CompareValues(Bool(true), Str("true"), false, false), crEqual);
    // Case-sensitive: "TRUE" differs from the "true" a boolean becomes.
    EXPECT_NE(CompareValues(Bool(true), Str("TRUE"), false, false), crEqual);
    EXPECT_EQ(CompareValues(Bool(false), Bool(true), false, false), crLess);
    // A date against a string holding a date in the short format: as dates.
    EXPECT_EQ(CompareValues(OfDate(EncodeDate(2026, 3, 7)), Str("7-3-2026"), false, false), crEqual);
    // The string is read as a day-first date and compared with the date day by day.
    EXPECT_EQ(CompareValues(Str("10-3-2026"), OfDate(EncodeDate(2026, 3, 9)), false, false), crGreater);
    // A word with an integer is computed as integer.
    TNTblValue word;
    word.SetWord(65535);
    // As integers, 65535 is greater than -1; as words, -1 would also be 65535 and the two would be
    // equal.
    EXPECT_EQ(CompareValues(word, Int(-1), false, false), crGreater);

    // With the third flag false, case variants differ, and under the pinned collation "Kip" sorts
    // after "kip"; with the flag true they are equal.
    EXPECT_EQ(CompareValues(Str("Kip"), Str("kip"), false, false), crGreater);
    EXPECT_EQ(CompareValues(Str("Kip"), Str("kip"), true, false), crEqual);
    // With the fourth flag true, a left text that begins with the right one counts as equal, while
    // a left text shorter than the right one stays less.
    EXPECT_EQ(CompareValues(Str("kippensoep"), Str("kip"), false, true), crEqual);
    EXPECT_EQ(CompareValues(Str("kip"), Str("kippensoep"), false, true), crLess);
    EXPECT_EQ(CompareValues(Str("KIPpensoep"), Str("kip"), true, true), crEqual);

    TNTblValue wide;
    wide.SetWideString(u"Kippensoep");
    EXPECT_EQ(CompareValues(wide, Str("kip"), true, true), crEqual);
    EXPECT_EQ(CompareValues(wide, Str("kip"), false, true), crGreater);
    // The integer becomes the text "12", which sorts before "Kippensoep".
    EXPECT_EQ(CompareValues(Int(12), wide, false, false), crLess);

    TNTblValue early, late;
    early.SetDateTime(EncodeDate(2026, 3, 7) + EncodeTime(8, 0, 0, 0));
    late.SetDateTime(EncodeDate(2026, 3, 7) + EncodeTime(8, 0, 0, 1));
    // Date-times one millisecond apart are told apart.
    EXPECT_EQ(CompareValues(early, late, false, false), crLess);
    EXPECT_EQ(CompareValues(early, early, false, false), crEqual);
    TNTblValue t1, t2;
    t1.SetTime(EncodeTime(8, 0, 0, 0));
    t2.SetTime(EncodeTime(7, 59, 0, 0));
    // Times compare by time of day, so 08:00 is after 07:59.
    EXPECT_EQ(CompareValues(t1, t2, false, false), crGreater);
    TNTblValue d0, d1;
    const int32_t zero = 0, one = 1;
    d0.SetRaw(ftDate, &zero, 4);
    d1.SetRaw(ftDate, &one, 4);
    EXPECT_EQ(CompareValues(d0, d1, false, false), crEqual);
}

TEST_F(ValueTest, CompareValuesErrorsAndOperandsStayAsTheyWere)
{
    TNTblValue flag = Bool(true);
    TNTblValue money;
    money.SetCurrency(1);
    // Pairs with no common type raise 25: boolean left of currency, memo with memo, and a blob
    // with text.
    EXPECT_EQ(ErrorCode([&] { CompareValues(flag, money, false, false); }), 25);
    TNTblValue memo;
    memo.SetString("x", ftMemo);
    EXPECT_EQ(ErrorCode([&] { CompareValues(memo, memo, false, false); }), 25);
    TNTblValue blob;
    blob.SetBlob("xyz");
    EXPECT_EQ(ErrorCode([&] { CompareValues(blob, Str("a"), false, false); }), 25);
    // A string against a date is read as a date, and "kip" fails that with the conversion code
    // 2093.
    EXPECT_EQ(ErrorCode([&] { CompareValues(Str("kip"), OfDate(1), false, false); }), 2093);

    // A constant compared row after row keeps its type.
    const TNTblValue constant = Str("9");
    for (int row : {10, 8, 9}) {
        // The constant keeps ftString after every call, so the first row's comparison does not
        // turn it into an integer for the rows after it.
        const int result = CompareValues(Int(row), constant, false, false);
        EXPECT_EQ(constant.DataType(), ftString);
        // As strings: "10" and "8" both sort before "9".
        EXPECT_EQ(result, row == 9 ? crEqual : crLess) << row;
    }
}

} // namespace
} // namespace smulo
