// Generated filters over a table of every key type with many NULLs and ties:
// the set-wise evaluation (index searches where indexes exist) must select
// exactly the records the per-record evaluation accepts, and a table with
// indexes must answer exactly like the same table without them.
#include "tests/engine/dataset/search/SearchTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace smulo::test {
namespace {

// Values for the string, wide string and memo fields, also used as comparison values. They pair
// lower and upper case forms and chain prefixes ("a", "ab", "abc") so that case-insensitive and
// partial comparisons produce many ties, and one value holds a blank.
const std::vector<std::string> kTexts = {"a", "A", "ab", "Ab", "abc", "b", "B", "ba", "\xE9", "\xC9", "zz", "a b"};
// LIKE patterns, used only with text fields. They mix % and _ wildcards, a doubled %, a pattern
// without wildcards and the empty pattern.
const std::vector<std::string> kPatterns = {"%a%", "a%", "_b%", "%", "A_", "%\xC9%", "ab", "%b", "a%%", ""};

// Picks how Condition writes a value. Int serves both "I" and "W", and Float serves both "F" and
// "C", so fields of different storage types get the same value texts.
enum class Kind { Text, Wide, Memo, Int, Word, Large, Bool, Float, Date, Time, DateTime, RowID };

// A field name as written in a filter, with the Kind that decides which values and operators
// Condition may use for it.
struct TField {
    std::string name;
    Kind kind;
};

// Every field a generated condition can name, including the autoinc "Nr". Pick draws each of the
// 15 entries with equal chance.
const std::vector<TField> kFields = {
    {"S", Kind::Text},  {"S2", Kind::Text}, {"WS", Kind::Wide}, {"M", Kind::Memo},      {"I", Kind::Int},
    {"W", Kind::Int},   {"U", Kind::Word},  {"L", Kind::Large}, {"B", Kind::Bool},      {"F", Kind::Float},
    {"C", Kind::Float}, {"D", Kind::Date},  {"T", Kind::Time},  {"DT", Kind::DateTime}, {"Nr", Kind::RowID},
};

// The one layout shared by both tables. The string fields are six characters wide, and no kTexts
// entry has more than three, so stored values are never cut.
void MixedFields(TFieldDefs &defs)
{
    defs.Add("Nr", ftAutoInc);
    defs.Add("S", ftString, 6);
    defs.Add("S2", ftString, 6);
    defs.Add("WS", ftWideString, 12);
    defs.Add("M", ftMemo);
    defs.Add("I", ftInteger);
    defs.Add("W", ftSmallint);
    defs.Add("U", ftWord);
    defs.Add("L", ftLargeint);
    defs.Add("B", ftBoolean);
    defs.Add("F", ftFloat);
    defs.Add("C", ftCurrency);
    defs.Add("D", ftDate);
    defs.Add("T", ftTime);
    defs.Add("DT", ftDateTime);
}

class AgreementTest : public SearchTest {
protected:
    // Builds two tables with the same fields and, below, the same rows. They differ only in their
    // indexes, so any difference in the selected rows comes from index use.
    void SetUp() override
    {
        SearchTest::SetUp();
        TFieldDefs defs;
        MixedFields(defs);
        TIndexDefs indexes;
        // A descending index first: it must be passed over.
        indexes.Add("IDesc", "I", TIndexOptions{}.Include(ixDescending));
        // S gets both a case-insensitive and a case-sensitive index, so a fitting index exists
        // whatever the case option.
        indexes.Add("SCI", "S", TIndexOptions{}.Include(ixCaseInsensitive));
        indexes.Add("SCS", "S");
        // A compound index led by S2. The second test expects it to be chosen for a condition on
        // S2 alone.
        indexes.Add("S2CI", "S2;I", TIndexOptions{}.Include(ixCaseInsensitive));
        indexes.Add("WSCI", "WS", TIndexOptions{}.Include(ixCaseInsensitive));
        indexes.Add("WSCS", "WS");
        // One ascending index per non-text field, named "X" plus the field name; "XI" is looked up
        // by that name below.
        for (const char *f : {"I", "W", "U", "L", "B", "F", "C", "D", "T", "DT"})
            indexes.Add(std::string("X") + f, f);
        indexed_ = CreateTable(dir_, "indexed", defs, indexes);
        plain_ = CreateTable(dir_, "plain", defs, TIndexDefs());

        // A fixed seed makes the 300 rows the same on every run, so a failing filter can be
        // reproduced.
        std::mt19937 random(7);
        // maybe(n) is true n-1 times in n: maybe(4) leaves about a quarter of the values NULL,
        // maybe(3) a third.
        auto maybe = [&](int nullOneIn) { return random() % static_cast<unsigned>(nullOneIn) != 0; };
        // Each call draws on its own, so S, S2, WS and M of one row are independent and may each
        // be NULL.
        auto text = [&]() -> TOptText {
            if (!maybe(4))
                return std::nullopt;
            return kTexts[random() % kTexts.size()];
        };
        // D takes one of five consecutive day numbers starting at day0; DT reuses the same days.
        const int32_t day0 = DateToDayNumber(EncodeDate(2026, 12, 9));
        // Milliseconds since midnight: 10 * 3600000 is 10:00, 37800000 is 10:30 and 50700000 is
        // 14:05. These match three of the generator's time texts, while "12:00" is never stored.
        const int32_t times[] = {10 * 3600000, 10 * 3600000 + 30 * 60000, 14 * 3600000 + 5 * 60000};
        const double floats[] = {-1.5, 0, 0.5, 2, 2.25};
        // The outer values lie far outside the 32-bit range, so comparing L with small values only
        // works if L is read as 64 bits.
        const int64_t larges[] = {-5000000000000LL, 0, 7, 5000000000000LL};
        for (int i = 0; i < 300; ++i) {
            const TOptText s = text(), s2 = text(), ws = text(), m = text();
            std::optional<int32_t> iv, d, t;
            std::optional<int16_t> w;
            std::optional<uint16_t> u;
            std::optional<int64_t> l;
            std::optional<bool> b;
            // dt is milliseconds since day zero. For example, day offset 2 at 10:30 gives (day0 +
            // 2) * MSecsPerDay + 37800000.
            std::optional<double> f, c, dt;
            // All random draws for a row happen before the loop over the tables, so both tables
            // receive byte-identical rows.
            if (maybe(4))
                iv = static_cast<int32_t>(random() % 7) - 3;
            if (maybe(4))
                w = static_cast<int16_t>(static_cast<int>(random() % 7) - 3);
            if (maybe(4))
                u = static_cast<uint16_t>(random() % 6);
            if (maybe(4))
                l = larges[random() % 4];
            if (maybe(3))
                b = random() % 2 == 0;
            if (maybe(4))
                f = floats[random() % 5];
            if (maybe(4))
                c = floats[random() % 5];
            if (maybe(4))
                d = day0 + static_cast<int32_t>(random() % 5);
            if (maybe(4))
                t = times[random() % 3];
            if (maybe(4))
                dt = (day0 + static_cast<double>(random() % 5)) * MSecsPerDay + times[random() % 3];
            for (TTestTable *table : {&indexed_, &plain_}) {
                TRecordBuilder r(*table->dm);
                r.String("S", s).String("S2", s2).String("WS", ws).Blob("M", m);
                // Each Raw call uses the same C++ type as the optional that holds the value,
                // keeping the written width matched to the field, such as int16_t for the smallint
                // W.
                r.Raw<int32_t>("I", iv).Raw<int16_t>("W", w).Raw<uint16_t>("U", u).Raw<int64_t>("L", l);
                r.Bool("B", b).Raw<double>("F", f).Raw<double>("C", c).Raw<int32_t>("D", d).Raw<int32_t>("T", t);
                r.Raw<double>("DT", dt);
                r.Append();
            }
        }
    }

    TempDir dir_;
    TTestTable indexed_;
    TTestTable plain_;
};

// Builds random filter texts over kFields.
class TFilterGenerator {
public:
    explicit TFilterGenerator(uint32_t seed) : random_(seed) {}

    // From depth 3 on, Expression always yields a single condition, which bounds the recursion.
    // Below that depth, 3 choices in 7 give a condition and the others give NOT, AND, OR or a
    // three-part chain.
    std::string Expression(int depth)
    {
        const unsigned choice = depth >= 3 ? 0 : random_() % 7;
        switch (choice) {
        case 0:
        case 1:
        case 2:
            return Condition();
        case 3:
            return "not " + Bracketed(depth);
        case 4:
            return Bracketed(depth) + " and " + Bracketed(depth);
        case 5:
            return Bracketed(depth) + " or " + Bracketed(depth);
        default:
            // An unbracketed AND/OR chain in capitals. Both tables must resolve its precedence the
            // same way, and the keywords are matched regardless of case.
            return Expression(depth + 1) + " AND " + Expression(depth + 1) + " OR " + Expression(depth + 1);
        }
    }

private:
    std::string Bracketed(int depth) { return "(" + Expression(depth + 1) + ")"; }

    // Uniform choice by modulo; `from` must not be empty.
    template <typename T> const T &Pick(const std::vector<T> &from) { return from[random_() % from.size()]; }

    // Picks ' or " at random and doubles that quote wherever it occurs in the value, so "it's"
    // becomes 'it''s' when single quotes are drawn.
    std::string Quoted(const std::string &value)
    {
        const char q = random_() % 2 ? '\'' : '"';
        std::string out(1, q);
        for (const char c : value) {
            out += c;
            if (c == q)
                out += q;
        }
        return out + q;
    }

    // Numbers are quoted half the time, which exercises numeric parsing of quoted values.
    std::string MaybeQuoted(const std::string &value) { return random_() % 2 ? Quoted(value) : value; }

    std::string Condition()
    {
        const TField &field = Pick(kFields);
        const bool text = field.kind == Kind::Text || field.kind == Kind::Wide || field.kind == Kind::Memo;
        // Text fields draw from 10 operator slots and others from 8. Slots 8 and 9, the NULL
        // tests, are therefore only reached for text fields.
        const unsigned op = random_() % (text ? 10 : 8);
        std::string name = random_() % 3 ? field.name : "[" + field.name + "]";
        if (op == 8 || op == 9) {
            // The empty quoted values count as NULL tests too, as the parser tests show.
            static const char *const nullTests[] = {"is null", "is not null", "= ''", "<> \"\""};
            return name + " " + nullTests[random_() % 4];
        }
        static const char *const ops[] = {"=", "<>", "<=", ">=", "<", ">", "like", "not like"};
        // For text fields, one time in three gives LIKE (6) or NOT LIKE (7). Otherwise op % 6
        // picks a comparison; for example, op 7 gives 1, "<>". The extra draws only happen for
        // text fields because && short-circuits.
        const unsigned realOp = text && random_() % 3 == 0 ? 6 + random_() % 2 : op % 6;
        std::string value;
        if (realOp >= 6) {
            value = Quoted(Pick(kPatterns));
        } else {
            switch (field.kind) {
            case Kind::Text:
            case Kind::Wide:
            case Kind::Memo: {
                std::string v = Pick(kTexts);
                // One value in four becomes its first character plus "*"; for example, "ab"
                // becomes "a*".
                if (random_() % 4 == 0)
                    v = v.substr(0, 1) + "*";
                value = Quoted(v);
                break;
            }
            case Kind::Int:
            case Kind::Large:
                // Values run from -4 to 4, past the stored -3..3 on both sides, so ranges can
                // select everything or nothing.
                value = MaybeQuoted(std::to_string(static_cast<int>(random_() % 9) - 4));
                break;
            case Kind::Word:
            case Kind::RowID:
                value = MaybeQuoted(std::to_string(random_() % 7));
                break;
            case Kind::Bool:
                // Three times in four an unquoted boolean, written in either case; otherwise a
                // quoted "true".
                value = random_() % 4 ? (random_() % 2 ? "true" : "FALSE") : Quoted("true");
                break;
            case Kind::Float:
                // Decimal comma. "1" is never stored, so "=" finds nothing while range operators
                // still split the rows.
                value = MaybeQuoted(Pick(std::vector<std::string>{"-1,5", "0", "0,5", "2", "2,25", "1"}));
                break;
            case Kind::Date:
                // The day part takes seven consecutive values, more than the five stored days.
                value = Quoted(std::to_string(8 + random_() % 7) + "-12-2026");
                break;
            case Kind::Time:
                value = Quoted(Pick(std::vector<std::string>{"10:00", "10:30", "14:05", "12:00"}));
                break;
            case Kind::DateTime:
                // The time part may be empty, giving a bare date compared against a datetime
                // field.
                value = Quoted(std::to_string(8 + random_() % 7) + "-12-2026" +
                               Pick(std::vector<std::string>{"", " 10:00", " 10:30", " 14:05"}));
                break;
            }
        }
        return name + " " + ops[realOp] + " " + value;
    }

    std::mt19937 random_;
};

TEST_F(AgreementTest, SetWiseAndPerRecordAgreeWithAndWithoutIndexes)
{
    TFilterGenerator generator(99);
    int selective = 0;
    for (int round = 0; round < 600; ++round) {
        const std::string filter = generator.Expression(0);
        // Cycles through the four values of the two lowest option bits, so successive filters run
        // under each combination.
        const TFilterOptions options = TFilterOptions::FromBits(static_cast<uint32_t>(round % 4));
        SCOPED_TRACE(filter + " / options " + std::to_string(options.Bits()));
        const std::vector<int32_t> a = SelectChecked(*indexed_.dm, filter, options);
        const std::vector<int32_t> b = SelectChecked(*plain_.dm, filter, options);
        ASSERT_EQ(a, b);
        // Counts filters that select some rows but not all. Empty or full results agree trivially
        // and prove little.
        if (!a.empty() && static_cast<int>(a.size()) < indexed_.dm->RecordCount())
            ++selective;
    }
    // Most filters must select some records and not all, or the comparison says little.
    EXPECT_GT(selective, 300);
}

TEST_F(AgreementTest, EveryConditionUsesAnIndexWhereOneFits)
{
    // SearchIndexFor returns the index number it would use, or -1 when the condition is answered
    // by a scan.
    TNimbSearchTarget target(indexed_.dm.get());
    TSearchParser parser(target);
    // One condition per indexed non-text field and on the row id; each must find some index.
    for (const char *condition : {"I >= 1", "W >= 1", "U >= 1", "L >= 1", "B >= true", "F >= 1", "C >= 1",
                                  "D >= '1-1-2026'", "T >= '10:00'", "DT >= '1-1-2026 10:00'", "Nr >= 1"}) {
        parser.Parse(condition, {});
        EXPECT_GE(target.SearchIndexFor(parser.Items()[0], {}), 0) << condition;
    }
    parser.Parse("I = 1", {});
    EXPECT_EQ(target.SearchIndexFor(parser.Items()[0], {}), indexed_.dm->IndexNoOf("XI"));
    // S2 is only the first part of the compound S2CI, yet that index must serve a case-insensitive
    // condition on S2.
    parser.Parse("S2 = 'a'", {foCaseInsensitive});
    EXPECT_EQ(target.SearchIndexFor(parser.Items()[0], {foCaseInsensitive}), indexed_.dm->IndexNoOf("S2CI"));
    // Wide strings compared as prefixes are scanned.
    parser.Parse("WS = 'a'", {});
    EXPECT_EQ(target.SearchIndexFor(parser.Items()[0], {}), -1);
    // Parsing with foNoPartialCompare makes the case-sensitive WSCS usable, even though
    // SearchIndexFor itself is passed no options.
    parser.Parse("WS = 'a'", {foNoPartialCompare});
    EXPECT_EQ(target.SearchIndexFor(parser.Items()[0], {}), indexed_.dm->IndexNoOf("WSCS"));
}

} // namespace
} // namespace smulo::test
