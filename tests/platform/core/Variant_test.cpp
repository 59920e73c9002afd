/*
 * Checks Variant's type tags and the conversions between numbers, text, booleans, dates, arrays
 * and bytes, under Dutch format settings that are put back afterwards.
 */
#include "platform/core/FormatSettings.h"
#include "platform/core/Variant.h"

#include <gtest/gtest.h>

namespace smulo {
namespace {

TEST(VariantTest, TypesAndConversions)
{
    const TFormatSettings saved = FormatSettings();
    // Text forms of doubles and dates follow the process-wide settings, so they are pinned to
    // Dutch here.
    SetFormatSettings(TFormatSettings::Dutch());

    EXPECT_TRUE(Variant().IsEmpty());
    EXPECT_TRUE(Variant::Null().IsNull());
    EXPECT_EQ(Variant(int16_t(-3)).VarType(), varSmallint);
    // An unsigned 16-bit value is not sign-extended: 65535 stays 65535.
    EXPECT_EQ(Variant(uint16_t(65535)).AsInteger(), 65535);
    EXPECT_EQ(Variant(42).VarType(), varInteger);
    EXPECT_EQ(Variant(int64_t(1) << 40).AsInt64(), int64_t(1) << 40);
    EXPECT_EQ(Variant("abc").VarType(), varString);
    EXPECT_EQ(Variant(u"abc").VarType(), varOleStr);
    EXPECT_EQ(Variant(true).AsString(), "True");
    EXPECT_EQ(Variant(2.5).AsString(), "2,5");
    EXPECT_EQ(Variant(2.5).AsInteger(), 2); // halves to even
    EXPECT_EQ(Variant("12").AsInteger(), 12);
    EXPECT_EQ(Variant("1,5").AsDouble(), 1.5);
    EXPECT_TRUE(Variant("TRUE").AsBoolean());
    EXPECT_EQ(Variant::Date(EncodeDate(2026, 3, 7)).AsString(), "7-3-2026");
    EXPECT_EQ(Variant("7-3-2026").AsDateTime(), EncodeDate(2026, 3, 7));
    EXPECT_EQ(Variant::Currency(1.25).VarType(), varCurrency);
    // Narrow text made from UTF-16 is a Windows-1252 byte, not UTF-8.
    EXPECT_EQ(Variant(u"\u00e9").AsString(), "\xE9");
    EXPECT_EQ(Variant::Null().AsString(), "");

    EXPECT_THROW(Variant::Null().AsInteger(), EConvertError);
    EXPECT_THROW(Variant("abc").AsInteger(), EConvertError);
    // Out-of-range values throw rather than truncate: 2^40 for AsInteger, and 1e300 for AsInt64.
    EXPECT_THROW(Variant(int64_t(1) << 40).AsInteger(), EConvertError);
    EXPECT_THROW(Variant(1e300).AsInt64(), EConvertError);
    EXPECT_THROW(Variant("maybe").AsBoolean(), EConvertError);

    const Variant array = Variant::Array({Variant(1), Variant("x"), Variant::Null()});
    EXPECT_TRUE(array.IsArray());
    // An array's type is varArray combined with varVariant.
    EXPECT_EQ(array.VarType(), varArray | varVariant);
    ASSERT_EQ(array.Items().size(), 3u);
    EXPECT_EQ(array.Items()[1], Variant("x"));
    EXPECT_THROW(array.AsString(), EConvertError);
    const Variant bytes = Variant::Bytes({1, 2, 3});
    EXPECT_EQ(bytes.Bytes().size(), 3u);
    EXPECT_EQ(bytes, Variant::Bytes({1, 2, 3}));
    // Equality also compares the type, so a 32-bit 1 differs from a 64-bit 1.
    EXPECT_FALSE(Variant(1) == Variant(int64_t(1)));

    SetFormatSettings(saved);
}

} // namespace
} // namespace smulo
