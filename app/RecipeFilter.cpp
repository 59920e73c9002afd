/*
 * Builds the engine's filter expression from a TRecipeSelection and prepares the search words for
 * it. Each active part becomes a parenthesised condition behind " AND ", and the leading " AND "
 * is cut off at the end, so all parts must hold at once. Texts from the user pass through
 * FilterLiteral.
 */
#include "app/RecipeFilter.h"

namespace smulo::app {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string FilterLiteral(const std::string &text)
{
    // ab"c becomes "ab""c": each quote is doubled and the whole is wrapped in quotes.
    std::string literal = "\"";
    for (char c : text) {
        literal += c;
        if (c == '"')
            literal += '"';
    }
    literal += '"';
    return literal;
}

std::vector<std::string> IngredientWords(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // Quotes are dropped entirely, not treated as separators.
        if (c == '"')
            continue;
        if (!IsBlank(c)) {
            word += c;
            continue;
        }
        if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    // "ui look  prei wortel" gives ui, look, prei; wortel is dropped.
    if (words.size() > kMaxIngredientWords)
        words.resize(kMaxIngredientWords);
    return words;
}

std::string JoinedWords(const std::vector<std::string> &words)
{
    std::string joined;
    for (const std::string &word : words) {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }
    return joined;
}

std::string RecipeFilterText(const TRecipeSelection &s)
{
    std::string filter;
    auto add = [&](const std::string &condition) { filter += " AND (" + condition + ")"; };
    auto like = [&](const char *field, const std::string &text) {
        // "kip" becomes naam like "%kip%", matching the text anywhere in the field.
        add(std::string(field) + " like " + FilterLiteral("%" + text + "%"));
    };
    if (s.ZoekNaam && !s.Naam.empty())
        like("naam", s.Naam);
    if (s.ZoekIngredient && !s.Ingredienten.empty())
        for (const std::string &word : IngredientWords(s.Ingredienten))
            like("ingredienten", word);
    if (s.ZoekBron && !s.Bron.empty())
        like("bron", s.Bron);
    const std::pair<const char *, const std::optional<std::string> *> categories[] = {
        {"type", &s.Type}, {"soort", &s.Soort}, {"menugang", &s.Menugang}, {"keuken", &s.Keuken}};
    for (const auto &[field, value] : categories)
        if (*value)
            add(std::string(field) + " = " + FilterLiteral(**value));
    if (s.Sterren > 0)
        add("Sterren >= '" + std::to_string(s.Sterren) + "'");
    if (s.Snel)
        add("snel = true");
    if (s.Slank)
        add("slank = true");
    if (s.Gemarkeerd)
        add("bookmark = true");
    if (s.Foto)
        add("foto <> \"\"");
    // Only the leading " AND " is removed; an empty selection leaves an empty filter.
    if (filter.rfind(" AND ", 0) == 0)
        filter.erase(0, 5);
    return filter;
}

} // namespace smulo::app
