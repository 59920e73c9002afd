// What every recipe file holds: the recipe table "recepten" with its fifteen
// fields and its index "Naam", and four category tables ("type", "keuken",
// "soort", "menugang"), each an auto-increment "ID" and one text field named
// after the category with an index of that name. Recipes keep their category
// values as plain text; "-" means "not set". The default items a new file's
// category tables start with live here too (the hidden window of default
// lists shows them).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace smulo {
class TFieldDefs;
class TIndexDefs;
} // namespace smulo

namespace smulo::app {

inline constexpr const char *kRecipeTableName = "recepten";
inline constexpr const char *kNameIndex = "Naam";
// The engine's own index on the auto-increment field: order of entry.
inline constexpr const char *kEntryOrderIndex = "@ID";
inline constexpr const char *kNotSet = "-";

struct TCategoryTable {
    const char *TableName; // as the main window creates it
    const char *FieldName; // also the name of its index
};

// In the order a new file creates them.
inline constexpr std::array<TCategoryTable, 4> kCategoryTables = {{
    {"type", "Type"},
    {"keuken", "Keuken"},
    {"soort", "Soort"},
    {"menugang", "Menugang"},
}};

// Field lengths of the recipe table.
inline constexpr int kNaamSize = 120;
inline constexpr int kCategorySize = 50;
inline constexpr int kBronSize = 80;

// Replaces the definitions with those of table "recepten": "ID", "Naam"
// (required), "Ingredienten", "Bereiding", "Foto", "Type", "Soort",
// "Menugang", "Keuken", "Snel", "Slank", "Bookmark", "Bron", "Commentaar",
// "Sterren"; index "Naam" on "Naam", ignoring case.
void DefineRecipeTable(TFieldDefs &fields, TIndexDefs &indexes);

// Replaces the definitions with those of one category table.
void DefineCategoryTable(const TCategoryTable &table, TFieldDefs &fields, TIndexDefs &indexes);

// The default items of a new file's category table, in order, without the
// leading "-" (18 types, 44 cuisines, 7 kinds, 7 courses).
const std::vector<std::string> &DefaultCategoryItems(const TCategoryTable &table);

} // namespace smulo::app
