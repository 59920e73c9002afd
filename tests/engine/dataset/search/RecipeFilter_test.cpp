// The recipe filters the main window composes, over a generated recipe
// table, against a plain scan of the generated values.
#include "tests/engine/dataset/search/SearchTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>

namespace smulo::test {
namespace {

// Checks filter texts of the kind the main window builds against 1500 generated recipes. Each
// filter goes through SelectChecked, which also compares set-wise with per-record evaluation, and
// its rows must equal the indices a lambda accepts when scanning the generated values. TRecipe
// keeps each record's values as written, with nullopt for NULL, so recipes_[i] describes record i.
// Contains and StartsWith lower-case both sides to model the foCaseInsensitive option. Words are
// mixed in case and sometimes joined without a space, so a like-pattern has to find words inside
// longer ones.
struct TRecipe {
    TOptText naam, type, bron, ingredienten;
    std::optional<int32_t> sterren;
    std::optional<bool> snel, slank;
    bool foto = false;
};

// The cast through unsigned char keeps bytes above 127 in the range std::tolower accepts.
std::string Lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Models like "%word%": NULL or empty text never matches, whatever the word.
bool Contains(const TOptText &text, const std::string &word)
{
    return text && !text->empty() && Lower(*text).find(Lower(word)) != std::string::npos;
}

// rfind(prefix, 0) can only match at position 0, so this is a prefix test; the expected rows use
// it for (type = "Soep"), so "Soepen" and "soep" both count as equal to "Soep".
bool StartsWith(const TOptText &text, const std::string &prefix)
{
    return text && !text->empty() && Lower(*text).rfind(Lower(prefix), 0) == 0;
}

class RecipeFilterTest : public SearchTest {
protected:
    using Rows = std::vector<int32_t>;

    void SetUp() override
    {
        SearchTest::SetUp();
        TFieldDefs defs;
        RecipeTableFields(defs);
        TIndexDefs indexes;
        indexes.Add("Naam", "Naam", TIndexOptions{}.Include(ixCaseInsensitive));
        table_ = CreateTable(dir_, "recepten", defs, indexes);

        // A fixed seed gives the same table, and so the same expected rows, on every run.
        std::mt19937 random(20261211);
        const std::vector<std::string> words = {"Tomaten", "soep", "Soep", "SOEP", "erwten",   "salade",
                                                "pasta",   "kip",  "ui",   "Ui",   "knoflook", "taart"};
        // TRecordBuilder::String skips an empty value and leaves the field NULL, and StartsWith
        // rejects empty text, so "" and a missing type behave alike on both sides.
        const std::vector<std::string> types = {"Soep", "soep", "Soepen", "Salade", "Pasta", "-", ""};
        auto pick = [&](const std::vector<std::string> &from) { return from[random() % from.size()]; };
        auto phrase = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i)
                s += (i ? (random() % 2 ? " " : "") : "") + pick(words);
            return s;
        };
        // random() % k is nonzero k-1 times in k, so a field is set with that odds: about 19 of 20
        // names, 5 of 6 types and 4 of 5 star counts are stored.
        for (int i = 0; i < 1500; ++i) {
            TRecipe r;
            if (random() % 20)
                r.naam = phrase(1 + static_cast<int>(random() % 3));
            if (random() % 6)
                r.type = pick(types);
            if (random() % 3)
                r.bron = phrase(1);
            if (random() % 4)
                r.ingredienten = phrase(1 + static_cast<int>(random() % 4));
            if (random() % 5)
                r.sterren = static_cast<int32_t>(1 + random() % 5);
            if (random() % 4)
                r.snel = random() % 2 == 0;
            if (random() % 4)
                r.slank = random() % 2 == 0;
            r.foto = random() % 3 == 0;
            TRecordBuilder b(*table_.dm);
            b.String("Naam", r.naam).String("Type", r.type).String("Bron", r.bron);
            b.Blob("Ingredienten", r.ingredienten).Raw<int32_t>("Sterren", r.sterren);
            b.Bool("Snel", r.snel).Bool("Slank", r.slank);
            // A photo is stored only when r.foto is set, as a non-empty BLOB of 104 to 503 bytes,
            // so (foto <> "") corresponds exactly to r.foto.
            if (r.foto)
                b.Blob("Foto", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100 + random() % 400, 'j'));
            b.Append();
            // recipes_[i] matches record i because each Append adds the next record number and
            // nothing is deleted.
            recipes_.push_back(r);
        }
    }

    // Indices come out ascending, the order SelectChecked's record numbers must have for EXPECT_EQ
    // to pass.
    Rows Expected(const std::function<bool(const TRecipe &)> &keep) const
    {
        Rows rows;
        for (size_t i = 0; i < recipes_.size(); ++i)
            if (keep(recipes_[i]))
                rows.push_back(static_cast<int32_t>(i));
        return rows;
    }

    TempDir dir_;
    TTestTable table_;
    std::vector<TRecipe> recipes_;
};

TEST_F(RecipeFilterTest, TheMainWindowFiltersSelectExactlyWhatAScanFinds)
{
    struct Case {
        std::string filter;
        std::function<bool(const TRecipe &)> keep;
    };
    const std::vector<Case> cases = {
        {"(naam like \"%soep%\") AND (type = \"Soep\") AND (Sterren >= '3') AND (snel = true) AND (foto <> \"\")",
         [](const TRecipe &r) {
             // NULL stars and a NULL Snel never match: r.sterren is tested before use and
             // value_or(false) turns NULL into a failure.
             return Contains(r.naam, "soep") && StartsWith(r.type, "Soep") && r.sterren && *r.sterren >= 3 &&
                    r.snel.value_or(false) && r.foto;
         }},
        {"(naam like \"%soep%\")", [](const TRecipe &r) { return Contains(r.naam, "soep"); }},
        {"(ingredienten like \"%ui%\") AND (ingredienten like \"%knoflook%\") AND (ingredienten like \"%kip%\")",
         [](const TRecipe &r) {
             return Contains(r.ingredienten, "ui") && Contains(r.ingredienten, "knoflook") &&
                    Contains(r.ingredienten, "kip");
         }},
        {"(bron like \"%taart%\")", [](const TRecipe &r) { return Contains(r.bron, "taart"); }},
        {"(type = \"Soep\")", [](const TRecipe &r) { return StartsWith(r.type, "Soep"); }},
        {"(type = \"-\")", [](const TRecipe &r) { return StartsWith(r.type, "-"); }},
        {"(Sterren >= '3')", [](const TRecipe &r) { return r.sterren && *r.sterren >= 3; }},
        {"(snel = true) AND (slank = true)",
         [](const TRecipe &r) { return r.snel.value_or(false) && r.slank.value_or(false); }},
        {"(foto <> \"\")", [](const TRecipe &r) { return r.foto; }},
        {"(naam like \"%SOEP%\") AND (Sterren >= '5') AND (foto <> \"\")",
         [](const TRecipe &r) { return Contains(r.naam, "soep") && r.sterren == 5 && r.foto; }},
    };
    for (const Case &c : cases) {
        const Rows expected = Expected(c.keep);
        EXPECT_EQ(SelectChecked(*table_.dm, c.filter, {foCaseInsensitive}), expected) << c.filter;
    }
    // The full filter selects something, so the comparison above means something.
    EXPECT_FALSE(Expected(cases[0].keep).empty());
}

} // namespace
} // namespace smulo::test
