// The order of index keys.
#include "engine/storage/NTblEngineKeyCompare.h"

#include "engine/sql/NTblStrFunc.h"
#include "platform/core/DateTimeUtils.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace smulo {

namespace {

// Copies through memcpy because field offsets in a record image need not be aligned for T.
template <typename T> T Load(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Uses only operator<, giving -1, 0 or 1.
template <typename T> int Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Doubles: NaN sorts before every number and equals itself, so that the
// order stays total for damaged values.
int OrderDouble(double a, double b)
{
    const bool na = std::isnan(a);
    const bool nb = std::isnan(b);
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    return Order(a, b);
}

// Day numbers below 1 count as 1; date-times compare by day, then by the
// millisecond of the day (the order the SQL values use).
int CompareDays(int32_t a, int32_t b)
{
    return Order(a < 1 ? 1 : a, b < 1 ? 1 : b);
}

int CompareMoments(double a, double b)
{
    // Splits each millisecond count into a day and a time of day; a difference in Date decides
    // before the time is looked at.
    const TTimeStamp x = MSecsToTimeStamp(a);
    const TTimeStamp y = MSecsToTimeStamp(b);
    if (x.Date != y.Date)
        return Order(x.Date, y.Date);
    return Order(x.Time, y.Time);
}

bool IsNullIn(const uint8_t *image, int dataSize, int fieldNo)
{
    // The NULL bitmap starts DataSize + 4 bytes in, after the row id: with DataSize 100, field 10
    // is bit 2 of byte 105.
    return (image[dataSize + 4 + fieldNo / 8] >> (fieldNo % 8)) & 1;
}

std::string_view StringOf(const uint8_t *p, int size)
{
    const char *s = reinterpret_cast<const char *>(p);
    // A string field ends at its first zero byte, or after Size bytes when it has none.
    const void *zero = std::memchr(s, 0, static_cast<size_t>(size));
    const size_t n = zero ? static_cast<size_t>(static_cast<const char *>(zero) - s) : static_cast<size_t>(size);
    return std::string_view(s, n);
}

std::u16string WideOf(const uint8_t *p, int size)
{
    std::u16string text;
    // Reads little-endian UTF-16 units; stops at a zero unit, and an odd last byte is ignored.
    for (int i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

int CompareValues(const TNTblKeyField &f, const uint8_t *a, const uint8_t *b, bool partial)
{
    const uint8_t *pa = a + f.Offset;
    const uint8_t *pb = b + f.Offset;
    switch (f.FieldType) {
    case ftString: {
        const std::string_view sa = StringOf(pa, f.Size);
        const std::string_view sb = StringOf(pb, f.Size);
        // The length passed is b's, so a stored "Smith" matches the search value "Sm" over two
        // characters.
        if (partial)
            return f.CaseInsensitive ? CompareTextLen(sa, sb, sb.size()) : CompareStrLen(sa, sb, sb.size());
        return f.CaseInsensitive ? CompareText(sa, sb) : CompareStr(sa, sb);
    }
    case ftWideString: {
        std::u16string wa = WideOf(pa, f.Size);
        const std::u16string wb = WideOf(pb, f.Size);
        // Cuts a to b's length, so a prefix search on wide strings compares only that prefix.
        if (partial && wa.size() > wb.size())
            wa.resize(wb.size());
        return f.CaseInsensitive ? CompareText(std::u16string_view(wa), std::u16string_view(wb))
                                 : CompareStr(std::u16string_view(wa), std::u16string_view(wb));
    }
    case ftSmallint:
        return Order(Load<int16_t>(pa), Load<int16_t>(pb));
    case ftWord:
        return Order(Load<uint16_t>(pa), Load<uint16_t>(pb));
    case ftBoolean:
        // Booleans take 16 bits; any non-zero value counts as true, and false sorts first.
        return Order(Load<uint16_t>(pa) != 0, Load<uint16_t>(pb) != 0);
    case ftInteger:
        return Order(Load<int32_t>(pa), Load<int32_t>(pb));
    case ftLargeint:
        return Order(Load<int64_t>(pa), Load<int64_t>(pb));
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return OrderDouble(Load<double>(pa), Load<double>(pb));
    case ftDate:
        return CompareDays(Load<int32_t>(pa), Load<int32_t>(pb));
    case ftTime:
        // Times compare as plain 32-bit numbers, without the clamping that dates get.
        return Order(Load<int32_t>(pa), Load<int32_t>(pb));
    case ftDateTime: {
        const double da = Load<double>(pa);
        const double db = Load<double>(pb);
        // A NaN cannot be split into a day and a time, so NaNs take the double order instead.
        if (std::isnan(da) || std::isnan(db))
            return OrderDouble(da, db);
        return CompareMoments(da, db);
    }
    default:
        // Types without a case compare equal, leaving the decision to later key fields.
        return 0;
    }
}

} // namespace

bool qzIsIndexableType(TFieldType t)
{
    const int code = static_cast<int>(t);
    // Relies on the numeric order of TFieldType codes from ftString to ftDateTime.
    return (code >= ftString && code <= ftDateTime) || t == ftWideString || t == ftLargeint;
}

int qzCompareKeys(const TNTblKeyLayout &key, const uint8_t *a, const uint8_t *b, int keyFieldCount, bool partial)
{
    // A negative count, or one beyond the key's fields, uses every key field.
    const int count = keyFieldCount < 0 || keyFieldCount > static_cast<int>(key.Fields.size())
                          ? static_cast<int>(key.Fields.size())
                          : keyFieldCount;
    for (int i = 0; i < count; ++i) {
        const TNTblKeyField &f = key.Fields[static_cast<size_t>(i)];
        int result;
        if (f.FieldNo < 0) {
            // The row id column reads the unsigned 32 bits right after the data area; it ignores
            // NULLs and Descending.
            result = Order(Load<uint32_t>(a + key.DataSize), Load<uint32_t>(b + key.DataSize));
            if (result != 0)
                return result;
            continue;
        }
        const bool nullA = IsNullIn(a, key.DataSize, f.FieldNo);
        const bool nullB = IsNullIn(b, key.DataSize, f.FieldNo);
        // NULL checks come before the values are read, so the bytes of a NULL field never affect
        // the order.
        if (nullA || nullB)
            result = nullA == nullB ? 0 : (nullA ? -1 : 1);
        else
            result = CompareValues(f, a, b, partial && i == count - 1);
        if (result != 0)
            return f.Descending ? (result < 0 ? 1 : -1) : (result < 0 ? -1 : 1);
    }
    return 0;
}

} // namespace smulo
