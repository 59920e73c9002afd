// The functions of the expression language: numeric, bitwise, string, date,
// CAST, ISNULL and LASTAUTOINC, and the parser rules of their calls. See
// NTblExprFunc.h.
#include "engine/sql/NTblExprFunc.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/dataset/NimbTable.h"
#include "engine/sql/NTblStrFunc.h"
#include "platform/core/CodePage.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace smulo {

namespace {

// Tells whether a type takes part in arithmetic. Booleans, dates and text fail this test, so a
// function such as ABS given a date answers null instead of raising.
bool IsNumeric(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftFloat || t == ftCurrency || t == ftAutoInc ||
           t == ftLargeint;
}

// The numeric types without float and currency. This test decides whether ROUND, CEILING and the
// others pass a value through unchanged, and whether the bitwise operators and integer arguments
// accept it.
bool IsIntegral(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

// Covers only the 8-bit text kinds; callers test ftWideString on its own, because its characters
// are UTF-16 units.
bool IsText(TFieldType t)
{
    return t == ftString || t == ftMemo || t == ftFmtMemo;
}

bool IsDate(TFieldType t)
{
    return t == ftDate || t == ftTime || t == ftDateTime;
}

// Maps auto-increment to integer, so a computed result never reports itself as an auto-increment
// column. Every other type comes back unchanged.
TFieldType Plain(TFieldType t)
{
    return t == ftAutoInc ? ftInteger : t;
}

// Reads each integer type exactly. Any other type is converted on a copy with ConvertTo, so the
// caller's value is left as it was.
int64_t Int64Of(const TNTblValue &v)
{
    switch (v.DataType()) {
    case ftSmallint: return v.AsSmallInt();
    case ftWord: return v.AsWord();
    case ftLargeint: return v.AsLargeInt();
    case ftInteger:
    case ftAutoInc: return v.AsInteger();
    default: {
        TNTblValue copy(v);
        ConvertTo(copy, ftLargeint);
        return copy.AsLargeInt();
    }
    }
}

// Float and currency are read as doubles; every other type goes through Int64Of. For example, a
// smallint 3 gives 3.0.
double DoubleOf(const TNTblValue &v)
{
    if (v.DataType() == ftFloat || v.DataType() == ftCurrency)
        return v.AsFloat();
    return static_cast<double>(Int64Of(v));
}

// A whole double as a 64-bit integer; 2093 when it does not fit.
int64_t CheckedInt64(double d)
{
    // The lower bound -2^63 is allowed and the upper bound 2^63 is refused, because 2^63 is exact
    // as a double but does not fit an int64_t. NaN and the infinities fail isfinite, so the cast
    // below never meets an out-of-range value.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        throw NTblException(2093, {}, {std::string("Float"), std::string("LargeInt")});
    return static_cast<int64_t>(d);
}

int32_t CheckedInt32(double d)
{
    // The same check for 32 bits. For example, 2147483647.0 passes, while 2147483648.0 raises 2093
    // naming Float and Integer.
    if (!std::isfinite(d) || d < -2147483648.0 || d >= 2147483648.0)
        throw NTblException(2093, {}, {std::string("Float"), std::string("Integer")});
    return static_cast<int32_t>(d);
}

// Copies an integer-type value, an auto-increment value as an integer.
void SetPlainCopy(TNTblValue &out, const TNTblValue &v)
{
    // Keeps the result type of ROUND, CEILING and the like in line with FunctionResultType, which
    // reports Plain of the argument.
    if (v.DataType() == ftAutoInc)
        out.SetInteger(v.AsInteger());
    else
        out = v;
}

std::mt19937_64 &Generator()
{
    // Each thread has its own generator, seeded once from random_device on its first use there, so
    // RANDOM calls on different threads share no state.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

std::string Hex(uint64_t value, int digits)
{
    char buffer[24];
    // Prints upper-case digits, zero-padded to at least `digits` characters but never cut short.
    // For example, Hex(255, 4) gives "00FF". The 24-byte buffer holds the 16 digits of a 64-bit
    // value and the terminator.
    std::snprintf(buffer, sizeof buffer, "%0*llX", digits, static_cast<unsigned long long>(value));
    return buffer;
}

int32_t IntegerArgument(const TNTblValue &v)
{
    // Only integer types are accepted (2107 otherwise). The 64-bit value is then clamped into 32
    // bits, so 5000000000 becomes INT32_MAX.
    if (!IsIntegral(v.DataType()))
        throw NTblException(2107);
    const int64_t n = Int64Of(v);
    return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
}

void EvaluateBitwise(TNTblExprNode &node)
{
    // The first operand is copied, so it holds its own value while the second child is evaluated.
    const TNTblValue a(node.Children[0]->Evaluate());
    const TNTblValue &b = node.Children[1]->Evaluate();
    // A null or non-integer operand on either side gives a null of unknown type rather than an
    // error. For example, 3 & 1.5 is null.
    if (a.IsNull() || b.IsNull() || !IsIntegral(a.DataType()) || !IsIntegral(b.DataType())) {
        node.Value.SetNull(ftUnknown);
        return;
    }
    // Both operands are brought to their common type, and Plain turns auto-increment into integer
    // so the result type matches FunctionResultType.
    const TFieldType t = Plain(OperandType(a.DataType(), b.DataType()));
    TNTblValue x(a), y(b);
    ConvertTo(x, t);
    ConvertTo(y, t);
    const uint8_t op = node.Operator;
    // 64-bit operations work on unsigned copies, so shifting a negative value stays defined. The
    // count is masked to 0..63, so 1 << 65 gives 2.
    if (t == ftLargeint) {
        const uint64_t p = static_cast<uint64_t>(x.AsLargeInt()), q = static_cast<uint64_t>(y.AsLargeInt());
        uint64_t r = 0;
        switch (op) {
        case opBitAnd: r = p & q; break;
        case opBitOr: r = p | q; break;
        case opXor: r = p ^ q; break;
        case opShl: r = p << (q & 63); break;
        // The default case is opShr, a logical shift: zeros come in from the top, so -1 >> 60
        // gives 15.
        default: r = p >> (q & 63); break;
        }
        node.Value.SetLargeInt(static_cast<int64_t>(r));
        return;
    }
    // 16- and 32-bit values work in 32 bits, a small integer sign-extended;
    // the count is taken modulo 32.
    uint32_t p, q;
    // A smallint is sign-extended to 32 bits and a word zero-extended, so AND, OR and XOR see the
    // same bits the 16-bit value had.
    if (t == ftSmallint) {
        p = static_cast<uint32_t>(static_cast<int32_t>(x.AsSmallInt()));
        q = static_cast<uint32_t>(static_cast<int32_t>(y.AsSmallInt()));
    } else if (t == ftWord) {
        p = x.AsWord();
        q = y.AsWord();
    } else {
        p = static_cast<uint32_t>(x.AsInteger());
        q = static_cast<uint32_t>(y.AsInteger());
    }
    uint32_t r = 0;
    switch (op) {
    case opBitAnd: r = p & q; break;
    case opBitOr: r = p | q; break;
    case opXor: r = p ^ q; break;
    case opShl: r = p << (q & 31); break;
    default: r = p >> (q & 31); break;
    }
    // Smallint and word results are cut back to 16 bits. For example, word 0x8000 << 1 is 0x10000
    // in 32 bits and is stored as 0.
    if (t == ftSmallint)
        node.Value.SetSmallInt(static_cast<int16_t>(static_cast<uint16_t>(r)));
    else if (t == ftWord)
        node.Value.SetWord(static_cast<uint16_t>(r));
    else
        node.Value.SetInteger(static_cast<int32_t>(r));
}

// HEX(value [, mode]) prints the value's bytes in hex. Mode 1 prefixes "$", mode 2 prefixes "0x"
// and uses lower case, and any other mode, or a null mode, prints plain upper-case digits.
void EvaluateHex(TNTblExprNode &node)
{
    const TNTblValue a(node.Children[0]->Evaluate());
    int mode = 0;
    if (node.Children.size() > 1) {
        const TNTblValue &m = node.Children[1]->Evaluate();
        if (!m.IsNull())
            mode = IntegerArgument(m);
    }
    const TFieldType t = a.DataType();
    // A null value, or one that is neither integer nor text, gives a null string.
    if (a.IsNull() || (!IsIntegral(t) && !IsText(t) && t != ftWideString)) {
        node.Value.SetNull(ftString);
        return;
    }
    std::string digits;
    switch (t) {
    // A smallint is sign-extended before printing. Since Hex pads but never truncates, -1 prints
    // "FFFFFFFF" (8 digits) while 255 prints "00FF". FunctionResultSize reserves 8 digits for this
    // reason.
    case ftSmallint: digits = Hex(static_cast<uint32_t>(static_cast<int32_t>(a.AsSmallInt())), 4); break;
    case ftWord: digits = Hex(a.AsWord(), 4); break;
    case ftInteger:
    case ftAutoInc: digits = Hex(static_cast<uint32_t>(a.AsInteger()), 8); break;
    case ftLargeint: digits = Hex(static_cast<uint64_t>(a.AsLargeInt()), 16); break;
    // Each UTF-16 unit is written low byte first, then high byte, so 'A' (0x0041) gives "4100".
    case ftWideString:
        for (const char16_t unit : a.AsWideString())
            digits += Hex(unit & 0xFFu, 2) + Hex(unit >> 8, 2);
        break;
    // 8-bit text is written two digits per byte, so "AB" gives "4142".
    default:
        for (const char c : a.StringView())
            digits += Hex(static_cast<unsigned char>(c), 2);
        break;
    }
    if (mode == 1) {
        digits = "$" + digits;
    } else if (mode == 2) {
        digits = "0x" + digits;
        // The letters are lowered after the prefix is added; the prefix is already lower case. For
        // example, integer 255 in mode 2 gives "0x000000ff".
        for (char &c : digits)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    node.Value.SetString(digits);
}

// ROUND and TRUNCATE, with an optional count of places. Integer values always pass through
// unchanged. With one argument a float becomes a largeint; with places it stays a float.
void EvaluateRoundOrTruncate(TNTblExprNode &node)
{
    const bool round = node.Operator == opRound;
    const TNTblValue a(node.Children[0]->Evaluate());
    if (a.IsNull() || !IsNumeric(a.DataType())) {
        node.Value.SetNull(ftUnknown);
        return;
    }
    if (node.Children.size() == 1) {
        if (IsIntegral(a.DataType())) {
            SetPlainCopy(node.Value, a);
            return;
        }
        const double d = a.AsFloat();
        // Rounding takes the floor of d + 0.5, so 2.5 gives 3 and -2.5 gives -2. Truncation goes
        // toward zero, so -2.7 gives -2. Either result must fit 64 bits, or CheckedInt64 raises
        // 2093.
        node.Value.SetLargeInt(CheckedInt64(round ? std::floor(d + 0.5) : std::trunc(d)));
        return;
    }
    const TNTblValue &n = node.Children[1]->Evaluate();
    // A null or non-numeric count of places gives null, and this test comes before the integer
    // pass-through. So ROUND(5, NULL) is null.
    if (n.IsNull() || !IsNumeric(n.DataType())) {
        node.Value.SetNull(ftUnknown);
        return;
    }
    if (IsIntegral(a.DataType())) {
        SetPlainCopy(node.Value, a);
        return;
    }
    const double d = a.AsFloat();
    // A float count of places is truncated first, so 2.9 places counts as 2.
    const int64_t places = IsIntegral(n.DataType()) ? Int64Of(n) : CheckedInt64(std::trunc(n.AsFloat()));
    // Zero or negative places use a scale of 1, so ROUND(x, 0) and ROUND(x, -2) both give a whole
    // number kept as a float. The exponent is capped at 400; 10^400 overflows to infinity, and the
    // check below catches it.
    const double scale = places > 0 ? std::pow(10.0, static_cast<double>(std::min<int64_t>(places, 400))) : 1.0;
    const double scaled = d * scale;
    // For example, d = 1e300 with 10 places makes scaled infinite, so d is returned as it is.
    if (!std::isfinite(scaled) || !std::isfinite(scale)) {
        // More places than a double holds: the value as it is.
        node.Value.SetFloat(d);
        return;
    }
    // For example, ROUND(1.25, 1) scales to 12.5, takes the floor of 13.0 and divides back to 1.3.
    // TRUNCATE(1.25, 1) gives 12 / 10 = 1.2.
    node.Value.SetFloat((round ? std::floor(scaled + 0.5) : std::trunc(scaled)) / scale);
}

void EvaluateNumeric(TNTblExprNode &node)
{
    const uint8_t op = node.Operator;
    if (op == opRandom) {
        if (node.Children.empty()) {
            // RANDOM without an argument gives a float in [0, 1).
            node.Value.SetFloat(std::uniform_real_distribution<double>(0.0, 1.0)(Generator()));
            return;
        }
        const TNTblValue &n = node.Children[0]->Evaluate();
        if (n.IsNull() || !IsNumeric(n.DataType())) {
            node.Value.SetNull(ftLargeint);
            return;
        }
        // RANDOM(n) draws a largeint from 0 to n-1. A float range is truncated first, so
        // RANDOM(10.9) draws from 0..9. A range of 0 or less raises.
        const int64_t range = IsIntegral(n.DataType()) ? Int64Of(n) : CheckedInt64(std::trunc(n.AsFloat()));
        if (range <= 0)
            throw Exception("RANDOM(n) needs a range above 0, not " + std::to_string(range));
        node.Value.SetLargeInt(std::uniform_int_distribution<int64_t>(0, range - 1)(Generator()));
        return;
    }
    if (op == opRound || op == opTruncate) {
        EvaluateRoundOrTruncate(node);
        return;
    }
    if (op == opHex) {
        EvaluateHex(node);
        return;
    }
    if (op == opBitAnd || op == opBitOr || op == opXor || op == opShl || op == opShr) {
        EvaluateBitwise(node);
        return;
    }
    // The argument is copied once here for the remaining single-argument functions.
    const TNTblValue a(node.Children[0]->Evaluate());
    const TFieldType t = a.DataType();
    // BITNOT keeps the width and signedness of its argument. For example, smallint 0 gives -1 and
    // word 0 gives 65535.
    if (op == opBitNot) {
        if (a.IsNull() || !IsIntegral(t)) {
            node.Value.SetNull(ftUnknown);
            return;
        }
        switch (t) {
        case ftSmallint: node.Value.SetSmallInt(static_cast<int16_t>(~static_cast<uint16_t>(a.AsSmallInt()))); break;
        case ftWord: node.Value.SetWord(static_cast<uint16_t>(~a.AsWord())); break;
        case ftLargeint: node.Value.SetLargeInt(static_cast<int64_t>(~static_cast<uint64_t>(a.AsLargeInt()))); break;
        default: node.Value.SetInteger(static_cast<int32_t>(~static_cast<uint32_t>(a.AsInteger()))); break;
        }
        return;
    }
    // For ABS, CEILING, FLOOR, SIGN and POWER, a null or non-numeric first argument gives a null
    // of unknown type.
    if (a.IsNull() || !IsNumeric(t)) {
        node.Value.SetNull(ftUnknown);
        return;
    }
    switch (op) {
    case opAbs:
        switch (t) {
        case ftSmallint: {
            const int16_t x = a.AsSmallInt();
            // The negation is done in unsigned arithmetic, so the smallest value wraps to itself:
            // ABS of smallint -32768 stays -32768. The int and largeint cases below behave the
            // same way in their widths.
            node.Value.SetSmallInt(x < 0 ? static_cast<int16_t>(static_cast<uint16_t>(0u - static_cast<uint16_t>(x))) : x);
            break;
        }
        case ftInteger:
        case ftAutoInc: {
            const int32_t x = a.AsInteger();
            node.Value.SetInteger(x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x);
            break;
        }
        case ftLargeint: {
            const int64_t x = a.AsLargeInt();
            node.Value.SetLargeInt(x < 0 ? static_cast<int64_t>(0ull - static_cast<uint64_t>(x)) : x);
            break;
        }
        case ftFloat: node.Value.SetFloat(std::fabs(a.AsFloat())); break;
        case ftCurrency: node.Value.SetCurrency(std::fabs(a.AsCurrency())); break;
        // A word is already unsigned, so it is returned unchanged.
        default: node.Value = a; break;
        }
        return;
    // Integers pass through unchanged. Floats round toward plus or minus infinity and must fit 32
    // bits, or 2093 is raised. For example, CEILING(2.1) gives 3 and FLOOR(-2.1) gives -3.
    case opCeiling:
    case opFloor:
        if (IsIntegral(t)) {
            SetPlainCopy(node.Value, a);
            return;
        }
        node.Value.SetInteger(CheckedInt32(op == opCeiling ? std::ceil(a.AsFloat()) : std::floor(a.AsFloat())));
        return;
    // SIGN gives -1, 0 or 1 as an integer. AsFloat serves both float and currency.
    case opSign: {
        int sign = 0;
        if (IsIntegral(t)) {
            const int64_t x = Int64Of(a);
            sign = x > 0 ? 1 : x < 0 ? -1 : 0;
        } else {
            const double x = a.AsFloat();
            sign = x > 0 ? 1 : x < 0 ? -1 : 0;
        }
        node.Value.SetInteger(sign);
        return;
    }
    // With an integer base, the result is rounded to the nearest whole number and must fit 64
    // bits: POWER(2, 10) gives largeint 1024, and under the default rounding mode POWER(2, -1)
    // gives 0 because 0.5 rounds to even. With a float base, pow's double result is stored as it
    // is.
    case opPower: {
        const TNTblValue &b = node.Children[1]->Evaluate();
        if (b.IsNull() || !IsNumeric(b.DataType())) {
            node.Value.SetNull(ftUnknown);
            return;
        }
        if (IsIntegral(t)) {
            const double r = std::pow(static_cast<double>(Int64Of(a)), DoubleOf(b));
            node.Value.SetLargeInt(CheckedInt64(std::nearbyint(r)));
        } else {
            node.Value.SetFloat(std::pow(a.AsFloat(), DoubleOf(b)));
        }
        return;
    }
    // Any operator not handled above raises here.
    default:
        throw Exception("Unknown Operator");
    }
}

// POS(sub, s): the 1-based place of sub in s, 0 when absent or either is NULL.
void EvaluatePos(TNTblExprNode &node)
{
    const TNTblValue sub(node.Children[0]->Evaluate());
    const TNTblValue &s = node.Children[1]->Evaluate();
    const TFieldType st = s.DataType(), ut = sub.DataType();
    // The types are checked before the null test, so a wrong type raises even when the other
    // argument is null. The error code depends on whether the searched text is 8-bit (2122), wide
    // (2123) or not text at all (2124).
    if (IsText(st)) {
        if (!IsText(ut) && ut != ftWideString && !sub.IsNull())
            throw NTblException(2122, {}, {std::string("POS")});
    } else if (st == ftWideString) {
        if (!IsText(ut) && ut != ftWideString && !sub.IsNull())
            throw NTblException(2123, {}, {std::string("POS")});
    } else if (!s.IsNull()) {
        throw NTblException(2124, {}, {std::string("POS")});
    }
    // A null on either side answers 0, not null.
    if (s.IsNull() || sub.IsNull()) {
        node.Value.SetInteger(0);
        return;
    }
    size_t found;
    // Wide text is searched in UTF-16 units, after the part has been widened with AsWideString
    // whatever its kind.
    if (st == ftWideString) {
        const std::u16string text = s.AsWideString(), part = sub.AsWideString();
        found = text.find(part);
    } else {
        // An 8-bit text is searched with the narrowed part (a wide part
        // with characters outside the code page cannot occur in it).
        const std::u16string wide = sub.AsWideString();
        // The round trip through Windows-1252 changes a wide part only when it holds a character
        // the code page lacks. Such a part cannot occur in the 8-bit text, so the answer is 0.
        if (ut == ftWideString && Win1252ToUtf16(Utf16ToWin1252(wide)) != wide) {
            node.Value.SetInteger(0);
            return;
        }
        const std::string part = ut == ftWideString ? Utf16ToWin1252(wide) : std::string(sub.StringView());
        found = s.StringView().find(part);
    }
    // find gives a 0-based offset and the +1 makes it 1-based, so POS('c', 'abc') gives 3.
    node.Value.SetInteger(found == std::string::npos ? 0 : static_cast<int32_t>(found + 1));
}

// SUBSTRING(s, start [, count]) with a 1-based start, counted in bytes for 8-bit text and in
// UTF-16 units for wide text.
void EvaluateSubstring(TNTblExprNode &node)
{
    const TNTblValue s(node.Children[0]->Evaluate());
    const TNTblValue start(node.Children[1]->Evaluate());
    TNTblValue count;
    if (node.Children.size() > 2)
        count = node.Children[2]->Evaluate();
    const bool wide = s.DataType() == ftWideString;
    // Type errors raise before any null handling, just as in POS.
    if (!s.IsNull() && !IsText(s.DataType()) && !wide)
        throw NTblException(2125, {}, {std::string("SUBSTRING")});
    if (!start.IsNull() && !IsIntegral(start.DataType()))
        throw NTblException(2107);
    if (node.Children.size() > 2 && !count.IsNull() && !IsIntegral(count.DataType()))
        throw NTblException(2107);
    // A null in any given argument gives a null of the text's own kind.
    if (s.IsNull() || start.IsNull() || (node.Children.size() > 2 && count.IsNull())) {
        node.Value.SetNull(wide ? ftWideString : ftString);
        return;
    }
    const std::u16string wideText = wide ? s.AsWideString() : std::u16string();
    const std::string_view text = wide ? std::string_view() : s.StringView();
    const int64_t length = wide ? static_cast<int64_t>(wideText.size()) : static_cast<int64_t>(text.size());
    int64_t first = Int64Of(start);
    int64_t n = node.Children.size() > 2 ? Int64Of(count) : length;
    // A start below 1 is moved to 1 without shortening the count, so SUBSTRING('abcdef', -2, 3)
    // gives 'abc'. A start past the end, or a count of 0 or less, gives null, not an empty string.
    if (first < 1)
        first = 1;
    if (first > length || n <= 0) {
        node.Value.SetNull(wide ? ftWideString : ftString);
        return;
    }
    // The count is clipped to what remains. For example, 'abcdef' from 5 with count 10 gives n =
    // min(10, 6 - 5 + 1) = 2, so the answer is 'ef'.
    n = std::min(n, length - first + 1);
    if (wide)
        node.Value.SetWideString(std::u16string_view(wideText).substr(static_cast<size_t>(first - 1), static_cast<size_t>(n)));
    else
        node.Value.SetString(text.substr(static_cast<size_t>(first - 1), static_cast<size_t>(n)));
}

} // namespace

// Entry point for arithmetic and string nodes that carry a function operator. LENGTH, POS and
// SUBSTRING are handled here; every other operator goes to EvaluateNumeric.
void EvaluateFunction(TNTblExprNode &node)
{
    switch (node.Operator) {
    case opLength: {
        const TNTblValue &v = node.Children[0]->Evaluate();
        // LENGTH(NULL) is 0. 8-bit text counts bytes and wide text counts UTF-16 units; any other
        // type raises 2121.
        if (v.IsNull()) {
            node.Value.SetInteger(0);
        } else if (IsText(v.DataType())) {
            node.Value.SetInteger(static_cast<int32_t>(v.StringView().size()));
        } else if (v.DataType() == ftWideString) {
            node.Value.SetInteger(static_cast<int32_t>(v.AsWideString().size()));
        } else {
            throw NTblException(2121, {}, {std::string("LENGTH")});
        }
        return;
    }
    case opPos:
        EvaluatePos(node);
        return;
    case opSubstring:
        EvaluateSubstring(node);
        return;
    default:
        EvaluateNumeric(node);
        return;
    }
}

TFieldType FunctionResultType(TNTblExprNode &node)
{
    // A missing child reads as ftUnknown, so a call with fewer arguments never indexes past
    // Children.
    auto child = [&](size_t i) { return i < node.Children.size() ? node.Children[i]->ResultType() : ftUnknown; };
    switch (node.Operator) {
    case opAbs:
    case opBitNot:
        return Plain(child(0));
    case opCeiling:
    case opFloor:
        // Reports integer for a float argument, matching the CheckedInt32 result of evaluation.
        return IsIntegral(child(0)) ? Plain(child(0)) : ftInteger;
    case opMod:
        return ftLargeint;
    case opPower:
        return IsIntegral(child(0)) ? ftLargeint : ftFloat;
    case opRandom:
        return node.Children.empty() ? ftFloat : ftLargeint;
    case opRound:
    case opTruncate:
        if (IsIntegral(child(0)))
            return Plain(child(0));
        // ROUND of a float gives a largeint with one argument and a float with places, matching
        // EvaluateRoundOrTruncate.
        return node.Children.size() == 1 ? ftLargeint : ftFloat;
    case opSign:
        return ftInteger;
    case opBitAnd:
    case opBitOr:
    case opXor:
    case opShl:
    case opShr:
        return Plain(OperandType(child(0), child(1)));
    case opHex:
        return ftString;
    // Operators not listed here answer ftUnknown.
    default:
        return ftUnknown;
    }
}

int FunctionResultSize(TNTblExprNode &node)
{
    // Only HEX has a size. It is the digit count for the argument's type, plus 2 when a mode
    // argument may add the "0x" prefix.
    if (node.Operator != opHex || node.Children.empty())
        return 0;
    TNTblExprNode &a = *node.Children[0];
    int digits = 0;
    switch (a.ResultType()) {
    case ftSmallint:
    case ftInteger:
    // A smallint reserves 8 digits because a negative one prints sign-extended to 32 bits. For
    // wide text, each character takes 4 digits; for 8-bit text, each byte takes 2.
    case ftAutoInc: digits = 8; break;
    case ftWord: digits = 4; break;
    case ftLargeint: digits = 16; break;
    case ftWideString: digits = 4 * a.ResultSize(); break;
    default: digits = 2 * a.ResultSize(); break;
    }
    return digits + (node.Children.size() > 1 ? 2 : 0);
}

// ---------------------------------------------------------------- CAST

std::unique_ptr<TNTblExprNode> TNTblExprNodeCast::Clone() const
{
    // The constructor carries Target over, and CloneChildrenInto deep-copies the argument.
    auto copy = std::make_unique<TNTblExprNodeCast>(Target);
    CloneChildrenInto(*copy);
    return copy;
}

const TNTblValue &TNTblExprNodeCast::Evaluate()
{
    // The child's value is copied, so converting it leaves the child's result untouched.
    TNTblValue v(Children[0]->Evaluate());
    // A double that does not fit the integer type is an error, not a wrap.
    if (!v.IsNull() && (v.DataType() == ftFloat || v.DataType() == ftCurrency) && IsIntegral(Target)) {
        // A float is rounded to the nearest whole number and then must fit the target. For
        // example, CAST(40000.0 AS SMALLINT) and CAST(-1.0 AS WORD) both raise 2093, while
        // CAST(2.6 AS INTEGER) gives 3.
        const double r = std::nearbyint(v.AsFloat());
        const int64_t n = CheckedInt64(r);
        const bool fits = Target == ftLargeint || (Target == ftSmallint && n >= INT16_MIN && n <= INT16_MAX) ||
                          (Target == ftWord && n >= 0 && n <= UINT16_MAX) ||
                          (Target != ftSmallint && Target != ftWord && n >= INT32_MIN && n <= INT32_MAX);
        if (!fits)
            throw NTblException(2093, {}, {TypeName(v.DataType()), TypeName(Target)});
    }
    // Every other pair of types is left to ConvertTo.
    ConvertTo(v, Target);
    Value = std::move(v);
    return Value;
}

int TNTblExprNodeCast::ResultSize()
{
    // Only string targets report a size. A text source keeps its own size; a number gets the width
    // of its longest printed form, for example 11 for "-2147483648" and 6 for "-32768".
    if (Target != ftString && Target != ftWideString)
        return 0;
    TNTblExprNode &a = *Children[0];
    switch (a.ResultType()) {
    case ftString:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo: return a.ResultSize();
    case ftSmallint: return 6;
    case ftInteger:
    case ftAutoInc: return 11;
    case ftWord:
    case ftBoolean: return 5;
    case ftCurrency: return 21;
    case ftLargeint: return 20;
    default: return 26;
    }
}

std::string TNTblExprNodeCast::ToSQL() const
{
    return "CAST(" + (Children.empty() ? std::string() : Children[0]->ToSQL()) + " AS " + TypeName(Target) + ")";
}

// ---------------------------------------------------------------- ISNULL

std::unique_ptr<TNTblExprNode> TNTblExprNodeIsNullFunction::Clone() const
{
    // The cached types are not copied, so a clone works them out afresh at its first fallback.
    auto copy = std::make_unique<TNTblExprNodeIsNullFunction>();
    CloneChildrenInto(*copy);
    return copy;
}

// With one argument, ISNULL answers whether it is null. With two, it gives the first when non-null
// and otherwise the second. The types are read once and cached, and they are compared only on a
// row that needs the fallback: ISNULL(intField, 'x') raises 68 only where intField is null.
const TNTblValue &TNTblExprNodeIsNullFunction::Evaluate()
{
    const TNTblValue &a = Children[0]->Evaluate();
    if (Children.size() == 1) {
        Value.SetBoolean(a.IsNull());
        return Value;
    }
    if (!a.IsNull()) {
        Value = a;
        return Value;
    }
    if (!typesKnown_) {
        firstType_ = Plain(Children[0]->ResultType());
        secondType_ = Plain(Children[1]->ResultType());
        typesKnown_ = true;
    }
    if (firstType_ != secondType_)
        throw NTblException(68, {}, {std::string("ISNULL"), static_cast<int>(firstType_), static_cast<int>(secondType_)});
    Value = Children[1]->Evaluate();
    return Value;
}

TFieldType TNTblExprNodeIsNullFunction::ResultType()
{
    if (Children.size() == 1)
        return ftBoolean;
    // The common plain type of both arguments, which evaluation requires to agree whenever the
    // fallback is used.
    return Plain(OperandType(Children[0]->ResultType(), Children[1]->ResultType()));
}

int TNTblExprNodeIsNullFunction::ResultSize()
{
    if (Children.size() < 2)
        return 0;
    // The larger size of the two arguments, since either may be the answer.
    return std::max(Children[0]->ResultSize(), Children[1]->ResultSize());
}

std::string TNTblExprNodeIsNullFunction::ToSQL() const
{
    std::string out = "ISNULL(";
    for (size_t i = 0; i < Children.size(); ++i)
        out += (i ? ", " : "") + Children[i]->ToSQL();
    return out + ")";
}

// ---------------------------------------------------------------- dates

TNTblExprNodeDateFunction::TNTblExprNodeDateFunction(uint8_t op, const std::string &format)
    : TNTblExprNode(op), FormatText(format)
{
    // Only TODATE and TOSTRING build a formatter, from the text fixed at parse time; Evaluate and
    // ResultSize use it only for those two operators.
    if (op == opToDate || op == opToString)
        formater_ = std::make_unique<TDateFormater>(format);
}

std::unique_ptr<TNTblExprNode> TNTblExprNodeDateFunction::Clone() const
{
    // The constructor rebuilds the formatter from FormatText, so the clone does not share the
    // original's formatter.
    auto copy = std::make_unique<TNTblExprNodeDateFunction>(Operator, FormatText);
    CloneChildrenInto(*copy);
    return copy;
}

const TNTblValue &TNTblExprNodeDateFunction::Evaluate()
{
    static const char *const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
    static const char *const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
    switch (Operator) {
    case opNow:
        // NOW, CURRENT_DATE and CURRENT_TIME read the clock at each evaluation, so later rows may
        // see a later time.
        Value.SetDateTime(Now());
        return Value;
    case opCurrentDate:
        Value.SetDate(Now());
        return Value;
    case opCurrentTime:
        Value.SetTime(Now());
        return Value;
    default:
        break;
    }
    // Every other operator needs an argument; a node without one raises 70 naming the operator.
    if (Children.empty())
        throw NTblException(70, {}, {std::string(OperatorName(Operator))});
    TNTblValue v(Children[0]->Evaluate());
    if (Operator == opToDate) {
        // TODATE turns a non-string argument into text first, then parses that text with the
        // format.
        if (!v.IsNull() && v.DataType() != ftString)
            ConvertTo(v, ftString);
        // No text, no date (not the day the date numbers count from).
        if (v.IsNull()) {
            Value.SetNull(ftDateTime);
            return Value;
        }
        Value.SetDateTime(formater_->Parse(v.StringView()));
        return Value;
    }
    // For the part functions and TOSTRING, a null argument gives a null of the function's result
    // type.
    if (v.IsNull()) {
        Value.SetNull(ResultType());
        return Value;
    }
    // A non-null argument that is not a date, time or date-time raises 2140.
    if (!IsDate(v.DataType()))
        throw NTblException(2140);
    const TDateTime moment = v.AsDateTime();
    if (Operator == opToString) {
        Value.SetString(formater_->Format(moment));
        return Value;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDate(moment, year, month, day);
    DecodeTime(moment, hour, minute, second, msec);
    const int weekday = DayOfWeek(moment);
    int part = 0;
    switch (Operator) {
    case opYear: part = year; break;
    // The quarter comes from the month: month 5 gives (5 - 1) / 3 + 1 = 2. A month of 0 gives 0.
    case opQuarter: part = month >= 1 ? (month - 1) / 3 + 1 : 0; break;
    case opMonth: part = month; break;
    case opDay: part = day; break;
    case opWeekday: part = weekday; break;
    // DayOfWeek counts Sunday as 1 (kDayNames starts with Sunday), and WEEKDAY returns it as is.
    // DAYOFWEEK counts Monday as 1 and Sunday as 7, so weekday 1 gives 7 and weekday 2 gives 1.
    case opDayOfWeek: part = weekday == 1 ? 7 : weekday - 1; break;
    case opHour: part = hour; break;
    case opMinute: part = minute; break;
    case opSecond: part = second; break;
    case opMSecond: part = msec; break;
    case opDayName:
        Value.SetString(kDayNames[weekday - 1]);
        return Value;
    case opMonthName:
        // A month of 0 gives a null name instead of an index before the table.
        if (month < 1) {
            Value.SetNull(ftString);
            return Value;
        }
        Value.SetString(kMonthNames[month - 1]);
        return Value;
    default:
        throw Exception("Unknown Operator");
    }
    // Every numeric part is stored as a word, matching ResultType's default.
    Value.SetWord(static_cast<uint16_t>(part));
    return Value;
}

TFieldType TNTblExprNodeDateFunction::ResultType()
{
    switch (Operator) {
    case opNow:
    case opToDate: return ftDateTime;
    case opCurrentDate: return ftDate;
    case opCurrentTime: return ftTime;
    case opToString:
    case opDayName:
    case opMonthName: return ftString;
    default: return ftWord;
    }
}

int TNTblExprNodeDateFunction::ResultSize()
{
    if (Operator == opToString)
        return formater_->Size();
    // 9 is the length of the longest names, "Wednesday" and "September".
    if (Operator == opDayName || Operator == opMonthName)
        return 9;
    return 0;
}

std::string TNTblExprNodeDateFunction::ToSQL() const
{
    auto child = [&]() { return Children.empty() ? std::string() : Children[0]->ToSQL(); };
    // The format is printed as a quoted literal with single quotes doubled, so it's becomes
    // 'it''s'.
    auto quoted = [&]() {
        std::string out = "'";
        for (const char c : FormatText)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    switch (Operator) {
    case opNow: return "NOW";
    case opCurrentDate: return "CURRENT_DATE";
    case opCurrentTime: return "CURRENT_TIME";
    case opToDate: return "TODATE(" + child() + ", " + quoted() + ")";
    case opToString: return "TOSTRING(" + child() + ", " + quoted() + ")";
    default: return std::string(OperatorName(Operator)) + "(" + child() + ")";
    }
}

// ---------------------------------------------------------------- LASTAUTOINC

std::unique_ptr<TNTblExprNode> TNTblExprNodeSystem::Clone() const
{
    auto copy = std::make_unique<TNTblExprNodeSystem>();
    CloneChildrenInto(*copy);
    copy->TableName = TableName;
    copy->Password = Password;
    copy->InMemory = InMemory;
    // The clone shares the same context object, so it opens its table at the same location. Its
    // generation marker is not copied, so it reads afresh.
    copy->Context = Context;
    return copy;
}

// LASTAUTOINC opens the named table at the statement's location, reads its last row ID and closes
// the table again. The answer is kept while the context's Generation stays the same, so one
// statement reads the table once, and the next statement reads it again.
const TNTblValue &TNTblExprNodeSystem::Evaluate()
{
    // Until the processor has run a statement of the text, the context holds no location, so the
    // call raises.
    if (!Context || !Context->Known)
        throw Exception("LASTAUTOINC(" + TableName + ") has no database to read from");
    if (generation_ == Context->Generation && !Value.IsNull())
        return Value;
    TNimbTable table;
    table.SetSessionName(Context->SessionName);
    // A MEMORY name or an in-memory context selects the in-memory tables, with an empty database
    // name.
    if (InMemory || Context->InMemory) {
        table.SetDatabaseName("");
        table.SetInMemory(true);
    } else {
        table.SetDatabaseName(Context->DatabaseName);
        // The file name is set only when the context has one.
        if (!Context->DatabaseFileName.empty())
            table.SetDatabaseFileName(Context->DatabaseFileName);
    }
    table.SetCacheEnabled(false);
    table.SetTableName(TableName);
    table.SetPassword(Password);
    table.Open();
    const int32_t last = table.DataManager()->LastRowID();
    table.Close();
    Value.SetInteger(last);
    generation_ = Context->Generation;
    return Value;
}

std::string TNTblExprNodeSystem::ToSQL() const
{
    return std::string("LASTAUTOINC(") + (InMemory ? "MEMORY " : "") + TableName + ")";
}

// ---------------------------------------------------------------- parser

std::unique_ptr<TNTblExprNode> TNTblExpression::Argument(int code, const char *function)
{
    // Value() answers null when no value starts at the cursor. That is turned into error `code`,
    // naming the function and the line and column of the token found instead.
    auto value = Value();
    if (!value)
        throw NTblException(code, {}, {std::string(function), Token().Line, Token().Column});
    return value;
}

void TNTblExpression::Expect(bool ok, int code)
{
    // Raises `code` at the current token.
    if (!ok)
        RaiseAtToken(code);
}

namespace {

std::string WordOf(const TToken &t)
{
    // Only keyword tokens yield text, upper-cased; identifiers and strings yield "". So a function
    // name is recognised only when the lexer marks it as a keyword.
    return t.Kind == tkKeyword ? AsciiUpperCase(t.Text) : std::string();
}

} // namespace

std::unique_ptr<TNTblExprNode> TNTblExpression::NumericFunction()
{
    const std::string word = WordOf(Token());
    // Aliases share an operator code (CEIL, POW, RAND, TRUNC). With no match, the function answers
    // null before any token is consumed.
    static const std::pair<const char *, uint8_t> kNames[] = {
        {"ABS", opAbs},     {"CEILING", opCeiling}, {"CEIL", opCeiling}, {"FLOOR", opFloor},
        {"MOD", opMod},     {"POWER", opPower},     {"POW", opPower},    {"RANDOM", opRandom},
        {"RAND", opRandom}, {"ROUND", opRound},     {"SIGN", opSign},    {"TRUNCATE", opTruncate},
        {"TRUNC", opTruncate}, {"HEX", opHex},
    };
    uint8_t code = 0;
    for (const auto &[name, op] : kNames)
        if (word == name)
            code = op;
    if (!code)
        return nullptr;
    const char *name = OperatorName(code);
    auto node = std::make_unique<TNTblExprNodeArithmetic>(code);
    // Once the name is consumed, a malformed call raises instead of answering null.
    Next();
    // RANDOM without a parenthesis is a call with no arguments; RANDOM(n) takes exactly one.
    if (code == opRandom) {
        if (Token().Kind != tkOpenParen)
            return node;
        Next();
        node->Children.push_back(Argument(79, name));
        Expect(Token().Kind == tkCloseParen, 80);
        Next();
        return node;
    }
    Expect(Token().Kind == tkOpenParen, 78);
    Next();
    node->Children.push_back(Argument(79, name));
    // MOD and POWER need a second argument after a comma (81 when the comma is missing, 82 when
    // the value is). ROUND, TRUNCATE and HEX accept one as an option.
    if (code == opMod || code == opPower) {
        if (Token().Kind != tkComma)
            RaiseAtToken(81, ",");
        Next();
        node->Children.push_back(Argument(82, name));
    } else if ((code == opRound || code == opTruncate || code == opHex) && Token().Kind == tkComma) {
        Next();
        node->Children.push_back(Argument(83, name));
    }
    Expect(Token().Kind == tkCloseParen, 80);
    Next();
    return node;
}

// CAST(value AS type), or the same with a comma. Unlike the other calls, a CAST that does not
// continue as expected answers null instead of raising, even after consuming tokens.
std::unique_ptr<TNTblExprNode> TNTblExpression::CastCall()
{
    if (WordOf(Token()) != "CAST")
        return nullptr;
    Next();
    if (Token().Kind != tkOpenParen)
        return nullptr;
    Next();
    std::unique_ptr<TNTblExprNode> argument;
    // A bare NULL argument becomes a null constant of integer type.
    if (IsKeyword(kwNULL)) {
        TNTblValue null;
        null.SetNull(ftInteger);
        argument = std::make_unique<TNTblExprNodeConst>(null);
        Next();
    } else {
        argument = Value();
        if (!argument)
            return nullptr;
    }
    if (Token().Kind != tkComma && !IsKeyword(kwAS))
        return nullptr;
    Next();
    // At the end of the text the target is ftUnknown. Every type outside this list, memo and
    // auto-increment included, raises 2115 with the type's name.
    const TFieldType target = AtEnd() ? ftUnknown : TypeFromWord(Token().Text);
    switch (target) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftWideString:
    case ftLargeint:
        break;
    default:
        throw NTblException(2115, {}, {TypeName(target)});
    }
    Next();
    Expect(Token().Kind == tkCloseParen, 2116);
    Next();
    auto node = std::make_unique<TNTblExprNodeCast>(target);
    node->Children.push_back(std::move(argument));
    return node;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::OtherNumericCall()
{
    const std::string word = WordOf(Token());
    // POS(sub, s) or POSITION(sub IN s). Both arguments are read as string expressions, and sub is
    // stored first, as EvaluatePos expects.
    if (word == "POS" || word == "POSITION") {
        Next();
        Expect(Token().Kind == tkOpenParen, 2132);
        Next();
        auto sub = StringExpression();
        if (!sub)
            throw NTblException(2134, {}, {std::string("POS"), Token().Line, Token().Column});
        if (Token().Kind != tkComma && !IsKeyword(kwIN))
            RaiseAtToken(2135, ",' or 'IN");
        Next();
        auto text = StringExpression();
        if (!text)
            throw NTblException(2136, {}, {std::string("POS"), Token().Line, Token().Column});
        Expect(Token().Kind == tkCloseParen, 2133);
        Next();
        auto node = std::make_unique<TNTblExprNodeStringFunction>(opPos);
        node->Children.push_back(std::move(sub));
        node->Children.push_back(std::move(text));
        return node;
    }
    if (word == "LENGTH") {
        Next();
        Expect(Token().Kind == tkOpenParen, 2137);
        Next();
        auto text = StringExpression();
        if (!text)
            throw NTblException(2138, {}, {std::string("LENGTH"), Token().Line, Token().Column});
        Expect(Token().Kind == tkCloseParen, 2139);
        Next();
        auto node = std::make_unique<TNTblExprNodeStringFunction>(opLength);
        node->Children.push_back(std::move(text));
        return node;
    }
    if (word == "LASTAUTOINC") {
        Next();
        Expect(Token().Kind == tkOpenParen, 2155);
        Next();
        auto node = std::make_unique<TNTblExprNodeSystem>();
        // The node takes the lexer's shared context, through which it later learns where to open
        // the table.
        node->Context = lexer_.Context();
        // A table name may be an identifier, a string, a bracketed name or a keyword, so names
        // that look like keywords still work.
        auto isName = [&] {
            const uint8_t k = Token().Kind;
            return k == tkIdentifier || k == tkString || k == tkBracketedName || k == tkKeyword;
        };
        if (isName()) {
            // A MEMORY prefix marks an in-memory table, and a name must follow it (2152).
            if (IsKeyword(kwMEMORY)) {
                node->InMemory = true;
                Next();
                Expect(isName(), 2152);
            }
            node->TableName = Token().Text;
            Next();
            // An optional PASSWORD clause must be followed by a name (2153).
            if (IsKeyword(kwPASSWORD)) {
                Next();
                Expect(isName(), 2153);
                node->Password = Token().Text;
                Next();
            }
        } else if (!AtEnd()) {
            Next();
        }
        Expect(Token().Kind == tkCloseParen, 2154);
        Next();
        return node;
    }
    // ISNULL takes one or two arguments; either one missing raises 66.
    if (word == "ISNULL") {
        Next();
        Expect(Token().Kind == tkOpenParen, 69);
        Next();
        auto node = std::make_unique<TNTblExprNodeIsNullFunction>();
        node->Children.push_back(Argument(66, "ISNULL"));
        if (Token().Kind == tkComma) {
            Next();
            node->Children.push_back(Argument(66, "ISNULL"));
        }
        Expect(Token().Kind == tkCloseParen, 67);
        Next();
        return node;
    }
    return nullptr;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::StringCall()
{
    const std::string word = WordOf(Token());
    // Accepts SUBSTRING(s, start [, count]) and SUBSTRING(s FROM start [FOR count]). Start and
    // count are read with Additive, so they are arithmetic values, not conditions. FOR is matched
    // by its upper-cased keyword text.
    if (word == "SUBSTRING") {
        Next();
        Expect(Token().Kind == tkOpenParen, 2126);
        Next();
        auto text = StringExpression();
        if (!text)
            throw NTblException(2127, {}, {std::string("SUBSTRING"), Token().Line, Token().Column});
        if (Token().Kind != tkComma && !IsKeyword(kwFROM))
            RaiseAtToken(2128, ",' or 'from");
        Next();
        auto start = Additive();
        if (!start)
            throw NTblException(2129, {}, {std::string("SUBSTRING"), Token().Line, Token().Column});
        auto node = std::make_unique<TNTblExprNodeStringFunction>(opSubstring);
        node->Children.push_back(std::move(text));
        node->Children.push_back(std::move(start));
        if (Token().Kind != tkCloseParen) {
            if (Token().Kind != tkComma && !(Token().Kind == tkKeyword && AsciiUpperCase(Token().Text) == "FOR"))
                RaiseAtToken(2130, ")' or ',' or 'FOR");
            Next();
            if (auto length = Additive())
                node->Children.push_back(std::move(length));
        }
        Expect(Token().Kind == tkCloseParen, 2131);
        Next();
        return node;
    }
    if (word == "TOSTRING") {
        Next();
        Expect(Token().Kind == tkOpenParen, 2147);
        Next();
        auto value = Argument(2148, "TOSTRING");
        if (Token().Kind != tkComma)
            RaiseAtToken(2149, ",");
        Next();
        // The format must be a string token with no attached value (2144 otherwise), because the
        // formatter is built from it when the node is made.
        if (Token().Kind != tkString || Token().Value)
            RaiseAtToken(2144);
        const std::string format = Token().Text;
        Next();
        Expect(Token().Kind == tkCloseParen, 2131);
        Next();
        auto node = std::make_unique<TNTblExprNodeDateFunction>(opToString, format);
        node->Children.push_back(std::move(value));
        return node;
    }
    return nullptr;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::DateFunction()
{
    const std::string word = WordOf(Token());
    if (word.empty())
        return nullptr;
    // These names take no parentheses. SYSDATE and CURRENT_TIMESTAMP give the same operator as
    // NOW.
    if (word == "SYSDATE" || word == "NOW" || word == "CURRENT_TIMESTAMP" || word == "CURRENT_DATE" ||
        word == "CURRENT_TIME") {
        Next();
        const uint8_t code = word == "CURRENT_DATE" ? opCurrentDate : word == "CURRENT_TIME" ? opCurrentTime : opNow;
        return std::make_unique<TNTblExprNodeDateFunction>(code, std::string());
    }
    // TODATE(text, 'format'): the text is read as a string expression and the format follows the
    // same rule as in TOSTRING.
    if (word == "TODATE") {
        Next();
        Expect(Token().Kind == tkOpenParen, 2142);
        Next();
        auto text = StringExpression();
        if (!text)
            throw NTblException(2141, {}, {std::string("ToDate"), Token().Line, Token().Column});
        if (Token().Kind != tkComma)
            RaiseAtToken(2143, ",");
        Next();
        if (Token().Kind != tkString || Token().Value)
            RaiseAtToken(2144);
        const std::string format = Token().Text;
        Next();
        Expect(Token().Kind == tkCloseParen, 2145);
        Next();
        auto node = std::make_unique<TNTblExprNodeDateFunction>(opToDate, format);
        node->Children.push_back(std::move(text));
        return node;
    }
    static const std::pair<const char *, uint8_t> kParts[] = {
        {"YEAR", opYear},       {"QUARTER", opQuarter},     {"MONTH", opMonth},         {"DAY", opDay},
        {"WEEKDAY", opWeekday}, {"DAYOFWEEK", opDayOfWeek}, {"DAYNAME", opDayName},     {"MONTHNAME", opMonthName},
        {"HOUR", opHour},       {"MINUTE", opMinute},       {"SECOND", opSecond},       {"MSECOND", opMSecond},
    };
    auto partOf = [&](const std::string &w) -> uint8_t {
        for (const auto &[name, op] : kParts)
            if (w == name)
                return op;
        return 0;
    };
    uint8_t code = 0;
    // EXTRACT(part FROM value), or EXTRACT(part, value). A part name that is not listed answers
    // null after EXTRACT and its parenthesis have been consumed.
    if (word == "EXTRACT") {
        Next();
        Expect(Token().Kind == tkOpenParen, 74);
        Next();
        code = partOf(WordOf(Token()));
        if (!code)
            return nullptr;
        Next();
        if (Token().Kind != tkComma && !IsKeyword(kwFROM))
            RaiseAtToken(75);
        Next();
    } else {
        // The direct form, such as YEAR(value). An unknown word answers null before any token is
        // consumed.
        code = partOf(word);
        if (!code)
            return nullptr;
        Next();
        Expect(Token().Kind == tkOpenParen, 71);
        Next();
    }
    auto node = std::make_unique<TNTblExprNodeDateFunction>(code, std::string());
    // The single argument is required; 73 names the function when it is missing.
    node->Children.push_back(Argument(73, OperatorName(code)));
    Expect(Token().Kind == tkCloseParen, 72);
    Next();
    return node;
}

} // namespace smulo
