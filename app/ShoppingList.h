// The shopping list of a set of recipes: the ingredient lines of each
// recipe under its name, where an ingredient that comes back (in the same
// recipe or a later one) with the same unit is merged into its first line
// and the amounts are added: "100 g suiker" and "50 gram suiker" give
// "150 g suiker"; a merged line names the other recipes that need it.
//
// A line is read as an amount (whole numbers, decimals with a comma or a
// point, fractions such as "1/2", "1 1/2" and "½"), a unit (a word of the
// known units, Dutch and the MealMaster codes, written in one form), and
// the ingredient. A line whose amount cannot be added ("2-3 uien", "een
// snufje") is merged only with lines reading exactly the same. Headings
// ending in ":" are not things to buy and are left out.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace smulo::app {

// An amount as a fraction, kept exact while amounts are added.
struct TAmount {
    long long Numerator = 0;
    long long Denominator = 1;
    bool operator==(const TAmount &) const = default;
};

// "3", "1/2", "1 1/2", or a decimal with a comma ("0,35") for other fractions.
QString FormatAmount(TAmount amount);

struct TIngredientLine {
    std::optional<TAmount> Amount;
    QString Unit; // the written form of a known unit, empty: none
    QString Name; // the rest of the line, tidied
};

TIngredientLine ParseIngredientLine(const QString &line);

struct TShoppingRecipe {
    QString Naam;
    QStringList Ingredienten; // lines
};

struct TShoppingGroup {
    QString Naam;
    QStringList Lines; // what to buy for this recipe, merged lines first noted here
    QString Note;      // says why a recipe has no lines
};

std::vector<TShoppingGroup> BuildShoppingList(const std::vector<TShoppingRecipe> &recipes);

// The list as plain text: each recipe's name, its lines indented below it,
// a blank line between recipes.
QString ShoppingListText(const std::vector<TShoppingGroup> &groups);

} // namespace smulo::app
