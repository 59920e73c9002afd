// The engine's string order and LIKE against the C library on typical recipe
// data: CompareText / CompareStr beside strcasecmp / strcmp over pairs of
// recipe names, MatchLike beside strstr over ingredient texts. Each
// benchmark reports ns per call; compare them within one run.
#include "engine/sql/NTblStrFunc.h"
#include "platform/core/CodePage.h"
#include "platform/core/Collator.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

using namespace smulo;

// The list is built once on first use as a function-local static. Every name goes through
// Utf8ToWin1252 here, so the timed loops compare strings that are already converted. The list
// mixes shared prefixes (Kippensoep, Kip kerrie, Kipfilet) with an accented variant of a plain
// name (Erwtensoep, Ërwtensoep).
const std::vector<std::string> &Names()
{
    static const std::vector<std::string> names = [] {
        const char *utf8[] = {"Erwtensoep met rookworst",
                              "Stamppot boerenkool",
                              "Appeltaart van oma",
                              "Hachee met rode kool",
                              "Kippensoep",
                              "Kip kerrie",
                              "Bami goreng",
                              "Nasi goreng met saté",
                              "Crème brûlée",
                              "Poffertjes",
                              "Pannenkoeken met spek",
                              "Hutspot",
                              "Zuurkool met worst",
                              "Oliebollen",
                              "Tomatensoep",
                              "Gehaktballen",
                              "Kipfilet in roomsaus",
                              "Lasagne al forno",
                              "Spaghetti bolognese",
                              "Vissoep",
                              "Stoofvlees",
                              "Ërwtensoep (oud recept)",
                              "Witlof met ham en kaas",
                              "Andijviestamppot",
                              "Kibbeling",
                              "Boterkoek",
                              "Speculaas",
                              "Tompouce",
                              "Bitterballen",
                              "Kaassoufflé",
                              "Rijstepap",
                              "Broodpudding"};
        std::vector<std::string> result;
        for (const char *name : utf8)
            result.push_back(Utf8ToWin1252(name));
        return result;
    }();
    return names;
}

// These are built once, like Names. Two of the six texts contain "rookworst", at different depths,
// and four do not.
const std::vector<std::string> &Ingredients()
{
    static const std::vector<std::string> texts = [] {
        const char *utf8[] = {
            "500 g spliterwten, 1 rookworst, 2 uien, 1 prei, 1 knolselderij, 2 wortels, 1 l water, zout en peper",
            "1 kg boerenkool, 1,5 kg aardappelen, 1 rookworst, 100 ml melk, 50 g boter, peper, zout, mosterd",
            "250 g bloem, 175 g boter, 125 g suiker, 1 ei, 1 kg appels (goudrenetten), kaneel, rozijnen, citroen",
            "1 soepkip, 2 l water, 1 ui, 2 wortels, 1 prei, selderij, laurier, foelie, 100 g vermicelli, balletjes",
            "4 kipfilets, 1 ui, 2 el kerriepoeder, 200 ml kokosmelk, 1 paprika, 250 g rijst, zout, olie",
            "500 ml slagroom, 5 eidooiers, 100 g suiker, 1 vanillestokje, bruine suiker voor de korst"};
        std::vector<std::string> result;
        for (const char *text : utf8)
            result.push_back(Utf8ToWin1252(text));
        return result;
    }();
    return texts;
}

void PinOrder()
{
    // The collation locale is set before NTblStringOrder builds its tables, so the tables are
    // built for that locale. Each engine benchmark calls this first, so that holds whichever
    // benchmarks a filter selects.
    SetCollationLocale("nl_NL");
    NTblStringOrder(); // build the tables outside the timed loop
}

void BM_CompareText(benchmark::State &state)
{
    PinOrder();
    const auto &names = Names();
    // i counts calls and the modulo picks the pair. The same index arithmetic appears in every
    // benchmark here, so its cost is the same on both sides of each comparison.
    size_t i = 0;
    for (auto _ : state) {
        // Name i is paired with name i + 7 of the 32, so no name meets itself and every name is
        // used. For example, i = 0 compares "Erwtensoep met rookworst" with "Nasi goreng met
        // saté", and i = 14 compares "Tomatensoep" with "Ërwtensoep (oud recept)".
        benchmark::DoNotOptimize(CompareText(names[i % names.size()], names[(i + 7) % names.size()]));
        ++i;
    }
}
BENCHMARK(BM_CompareText);

void BM_strcasecmp(benchmark::State &state)
{
    const auto &names = Names();
    size_t i = 0;
    for (auto _ : state) {
        // These are the same pairs as in BM_CompareText, compared through the C library.
        benchmark::DoNotOptimize(strcasecmp(names[i % names.size()].c_str(), names[(i + 7) % names.size()].c_str()));
        ++i;
    }
}
BENCHMARK(BM_strcasecmp);

void BM_CompareStr(benchmark::State &state)
{
    PinOrder();
    const auto &names = Names();
    size_t i = 0;
    for (auto _ : state) {
        // These are the same pairs again; CompareStr's counterpart below is strcmp, a plain byte
        // comparison.
        benchmark::DoNotOptimize(CompareStr(names[i % names.size()], names[(i + 7) % names.size()]));
        ++i;
    }
}
BENCHMARK(BM_CompareStr);

void BM_strcmp(benchmark::State &state)
{
    const auto &names = Names();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(strcmp(names[i % names.size()].c_str(), names[(i + 7) % names.size()].c_str()));
        ++i;
    }
}
BENCHMARK(BM_strcmp);

// A name search as the main window composes it: '%' + word + '%'.
void BM_MatchLikeNames(benchmark::State &state)
{
    PinOrder();
    const auto &names = Names();
    size_t i = 0;
    for (auto _ : state) {
        // The leading and trailing % let "soep" match anywhere. Five of the 32 names contain it
        // (Erwtensoep, Kippensoep, Tomatensoep, Vissoep, Ërwtensoep), so most calls scan the whole
        // name and fail.
        benchmark::DoNotOptimize(MatchLike(std::string_view(names[i % names.size()]), "%soep%", true));
        ++i;
    }
}
BENCHMARK(BM_MatchLikeNames);

void BM_strstrNames(benchmark::State &state)
{
    const auto &names = Names();
    size_t i = 0;
    for (auto _ : state) {
        // strstr is case-sensitive and stops at the first match; the returned pointer is kept
        // alive by DoNotOptimize.
        benchmark::DoNotOptimize(strstr(names[i % names.size()].c_str(), "soep"));
        ++i;
    }
}
BENCHMARK(BM_strstrNames);

void BM_strcasestrNames(benchmark::State &state)
{
    const auto &names = Names();
    size_t i = 0;
    for (auto _ : state) {
        // strcasestr is a GNU and BSD extension rather than standard C, and it searches without
        // regard to case.
        benchmark::DoNotOptimize(strcasestr(names[i % names.size()].c_str(), "soep"));
        ++i;
    }
}
BENCHMARK(BM_strcasestrNames);

void BM_MatchLikeIngredients(benchmark::State &state)
{
    PinOrder();
    const auto &texts = Ingredients();
    size_t i = 0;
    for (auto _ : state) {
        // On the two texts that contain "rookworst" the match is found early; on the other four,
        // the whole text of about 100 bytes is scanned.
        benchmark::DoNotOptimize(MatchLike(std::string_view(texts[i % texts.size()]), "%rookworst%", true));
        ++i;
    }
}
BENCHMARK(BM_MatchLikeIngredients);

void BM_strcasestrIngredients(benchmark::State &state)
{
    const auto &texts = Ingredients();
    size_t i = 0;
    for (auto _ : state) {
        // This is the case-insensitive counterpart of the ingredient search.
        benchmark::DoNotOptimize(strcasestr(texts[i % texts.size()].c_str(), "rookworst"));
        ++i;
    }
}
BENCHMARK(BM_strcasestrIngredients);

void BM_strstrIngredients(benchmark::State &state)
{
    const auto &texts = Ingredients();
    size_t i = 0;
    for (auto _ : state) {
        // "rookworst" appears only in lower case, so this case-sensitive search finds the same two
        // texts as the case-insensitive ones.
        benchmark::DoNotOptimize(strstr(texts[i % texts.size()].c_str(), "rookworst"));
        ++i;
    }
}
BENCHMARK(BM_strstrIngredients);

} // namespace
