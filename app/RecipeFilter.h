// The filter text of the recipe list. The main window collects what the
// selection bar and the search tab ask for in a TRecipeSelection; this unit
// turns it into the table's filter expression (engine text, Windows-1252).
//
// Every text the user or a recipe file supplies goes into a double-quoted
// literal with its own double quotes doubled, so no value can end the
// literal early and break the expression. "%" and "_" typed into a search
// box are left alone: they stay wildcards of LIKE. Category values are
// compared whole (the table is asked for whole-value comparison), so "Vlees"
// does not also find "Vleesvervanger".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace smulo::app {

// What the user selected; texts are engine text.
struct TRecipeSelection {
    // A search applies when its check box is set and its text is not empty.
    std::string Naam;
    bool ZoekNaam = false;
    std::string Ingredienten;
    bool ZoekIngredient = false;
    std::string Bron;
    bool ZoekBron = false;
    // "Type", "Soort", "Menugang", "Keuken": the value chosen, none for all.
    std::optional<std::string> Type, Soort, Menugang, Keuken;
    int Sterren = 0; // at least this many stars; 0: any rating, or none
    bool Snel = false;
    bool Slank = false;
    bool Gemarkeerd = false;
    bool Foto = false;
};

// The most ingredient words one search takes.
inline constexpr size_t kMaxIngredientWords = 3;

// `text` as a double-quoted literal of the filter language.
std::string FilterLiteral(const std::string &text);

// The ingredient words of a search text: double quotes dropped, split on
// runs of blanks, at most kMaxIngredientWords (the rest is dropped).
std::vector<std::string> IngredientWords(const std::string &text);

// The words joined as the search box shows them after a search.
std::string JoinedWords(const std::vector<std::string> &words);

// The filter expression for `selection`; empty when nothing is selected.
std::string RecipeFilterText(const TRecipeSelection &selection);

} // namespace smulo::app
