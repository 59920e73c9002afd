// A recipe read from a file of another program (a saved web page, a
// MealMaster file) before it becomes a row of the recipe table: plain
// Unicode text, tidied, with the category words as the file names them.
// Where the words land in the category lists, and whether the photo can be
// found, is decided when the recipe is stored (RecipeImport.h).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace smulo::app {

struct TImportedRecipe {
    QString Naam;
    QStringList Ingredienten; // one ingredient a line
    QStringList Bereiding;    // paragraphs, in order
    QStringList Categories;   // course, kind or type words
    QStringList Cuisines;     // cuisine words
    std::optional<int> TotalMinutes;
    QString Bron;
    QStringList Images; // the photo references as the file gives them, best first
};

// Collapses runs of white space (also non-breaking spaces and tabs) into one
// blank and trims the ends.
QString TidyLine(const QString &text);

} // namespace smulo::app
