// Reading recipe exchange files in the MealMaster layout (".mmf", ".txt").
//
// A file holds any number of recipes, each framed either by a header line
// of dashes ("---------- Recipe via Meal-Master ...") and a closing line of
// five dashes, or by "MMMMM-----" and a closing "MMMMM". Inside a recipe
// come the "Title:", "Categories:" and "Yield:" lines, then the
// ingredients in columns (amount in the first seven characters, the unit
// code in the next two, the text from the twelfth on, sometimes two such
// columns side by side; a text starting with "-" continues the line above;
// dashed lines with a word in them head a group), then the directions as
// wrapped text whose blank lines separate paragraphs.
//
// Text before the first recipe and between recipes is ignored. A file that
// ends (or a new recipe that starts) before a recipe's closing line keeps
// what was read and names the recipe in the problems.
#pragma once

#include "app/ImportedRecipe.h"

#include <QByteArray>
#include <QStringList>
#include <vector>

namespace smulo::app {

// The file's text: UTF-8 when the bytes are valid UTF-8 (a byte order mark
// is dropped), otherwise Windows-1252.
QString DecodeRecipeText(const QByteArray &bytes);

struct TMealMasterResult {
    std::vector<TImportedRecipe> Recipes;
    QStringList Problems; // Dutch, one sentence each
};

TMealMasterResult ReadMealMaster(const QByteArray &bytes);

} // namespace smulo::app
