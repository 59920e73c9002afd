// Storing recipes read from web pages and MealMaster files in a recipe
// table, the way the import window stores recipes from another recipe file:
// a name the table already holds (compared without regard to case, over
// every recipe whatever the filter shows) is not copied ("Recept niet
// kopiëren"). Category words become category values only when a list holds
// them (compared without regard to case, written as the list writes them);
// otherwise the category stays "-". A total time of at most 30 minutes sets
// "Snel".
#pragma once

#include "app/ImportedRecipe.h"
#include "app/RecipeCopy.h"

#include <QByteArray>
#include <QStringList>
#include <array>

namespace smulo::app {

class TRecipeFile;

// The values of the four category lists of a recipe file, read once.
class TCategoryMatcher {
public:
    explicit TCategoryMatcher(TRecipeFile &file);
    // The values of list `index` (in the order of kCategoryTables), for tests.
    explicit TCategoryMatcher(std::array<QStringList, 4> lists) : lists_(std::move(lists)) {}
    // The first of `words` that list `index` holds, as the list writes it;
    // "-" when none does.
    QString Match(int index, const QStringList &words) const;

private:
    std::array<QStringList, 4> lists_;
};

// `text` with the characters a recipe file cannot hold replaced where a
// close equivalent exists (vulgar fractions, typographic spaces and dashes);
// what is left is converted as the editing controls convert it.
QString RecipeFileText(const QString &text);

// Appends `recipe` to `table` (open) with `photo` (JPEG bytes, may be
// empty). Skipped when the name is there already; Failed (after cancelling
// the row) when the table refuses it.
TCopyResult StoreImportedRecipe(TNimbTable &table, const TImportedRecipe &recipe, const TCategoryMatcher &categories,
                                const QByteArray &photo);

// The photo of `recipe` as it is stored: the first of its references that
// is a local file beside the page at `pagePath`, loaded and reduced like a
// photo chosen with "Foto". Empty when it has none; `problem` then says why
// when the recipe names a photo that is missing or cannot be read.
QByteArray ImportedPhoto(const TImportedRecipe &recipe, const QString &pagePath, QString &problem);

} // namespace smulo::app
