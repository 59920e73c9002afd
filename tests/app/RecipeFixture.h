// Recipe files for the application tests: a real recipe file in a temporary
// folder, made the way "&Nieuw receptenbestand" makes one, with the recipes a
// test needs.
#pragma once

#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace smulo::app::test {

struct TTestRecipe {
    std::string Naam{};
    std::string Ingredienten{};
    QByteArray Foto{};
    std::optional<int> Sterren{};
    bool Snel = false;
    bool Slank = false;
    bool Bookmark = false;
    std::string Type = "-";
    std::string Soort = "-";
    std::string Bron{};
};

// Appends `recipe` to the open recipe table.
inline void AppendTestRecipe(TNimbTable &table, const TTestRecipe &recipe)
{
    table.Append();
    table.FieldByName("Naam").SetAsString(recipe.Naam);
    if (!recipe.Ingredienten.empty())
        table.FieldByName("Ingredienten").SetAsString(recipe.Ingredienten);
    if (!recipe.Foto.isEmpty())
        static_cast<TBlobField &>(table.FieldByName("Foto"))
            .SetAsBytes(std::vector<uint8_t>(recipe.Foto.begin(), recipe.Foto.end()));
    if (recipe.Sterren)
        table.FieldByName("Sterren").SetAsInteger(*recipe.Sterren);
    table.FieldByName("Snel").SetAsBoolean(recipe.Snel);
    table.FieldByName("Slank").SetAsBoolean(recipe.Slank);
    table.FieldByName("Bookmark").SetAsBoolean(recipe.Bookmark);
    table.FieldByName("Type").SetAsString(recipe.Type);
    table.FieldByName("Soort").SetAsString(recipe.Soort);
    if (!recipe.Bron.empty())
        table.FieldByName("Bron").SetAsString(recipe.Bron);
    table.Post();
}

// Writes a new recipe file at `path` holding `recipes` (default categories).
inline void WriteRecipeFile(const QString &path, const std::vector<TTestRecipe> &recipes)
{
    TRecipeFile file("testbestand");
    file.CreateNew(ToNativePath(path), [](const TCategoryTable &table) { return DefaultCategoryItems(table); });
    for (const TTestRecipe &recipe : recipes)
        AppendTestRecipe(file.Recipes(), recipe);
    file.Recipes().FlushBuffers();
}

// The names of the recipes of the file at `path`, in name order.
inline std::vector<std::string> RecipeNames(const QString &path)
{
    TRecipeFile file("leesbestand");
    file.Connect(ToNativePath(path));
    file.OpenTables();
    std::vector<std::string> names;
    TNimbTable &table = file.Recipes();
    for (int recNo = 1; recNo <= table.RecordCount(); ++recNo) {
        TPositionalRead read(table, recNo);
        names.push_back(table.FieldByName("Naam").AsString());
    }
    return names;
}

} // namespace smulo::app::test
