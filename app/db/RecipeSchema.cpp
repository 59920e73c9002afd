/*
 * Fills the field and index definitions of the recipe table and of one category table, and holds
 * the default category lists. Both Define functions clear the definitions first, so a table
 * component that is reused gets exactly this schema. The default lists are static, so the
 * references returned stay valid for the whole run.
 */
#include "app/db/RecipeSchema.h"

#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"


namespace smulo::app {

void DefineRecipeTable(TFieldDefs &fields, TIndexDefs &indexes)
{
    fields.Clear();
    // An auto-increment key whose engine index, "@ID", gives the order of entry.
    fields.Add("ID", ftAutoInc);
    // The last argument makes the name required; a recipe cannot be posted without it.
    fields.Add("Naam", ftString, kNaamSize, true);
    fields.Add("Ingredienten", ftMemo);
    fields.Add("Bereiding", ftMemo);
    fields.Add("Foto", ftBlob);
    fields.Add("Type", ftString, kCategorySize);
    fields.Add("Soort", ftString, kCategorySize);
    fields.Add("Menugang", ftString, kCategorySize);
    fields.Add("Keuken", ftString, kCategorySize);
    // Three yes/no flags; the table model shows them as a mark or an empty cell.
    fields.Add("Snel", ftBoolean);
    fields.Add("Slank", ftBoolean);
    fields.Add("Bookmark", ftBoolean);
    fields.Add("Bron", ftString, kBronSize);
    fields.Add("Commentaar", ftMemo);
    fields.Add("Sterren", ftInteger);
    indexes.Clear();
    // The name index ignores case, so "appel" and "Appel" sort together.
    indexes.Add(kNameIndex, "Naam", TIndexOptions{}.Include(ixCaseInsensitive));
}

void DefineCategoryTable(const TCategoryTable &table, TFieldDefs &fields, TIndexDefs &indexes)
{
    fields.Clear();
    fields.Add("ID", ftAutoInc);
    fields.Add(table.FieldName, ftString, kCategorySize);
    indexes.Clear();
    // The index takes the field's name, which is the name TRecipeFile selects with SetIndexName.
    indexes.Add(table.FieldName, table.FieldName, TIndexOptions{}.Include(ixCaseInsensitive));
}

const std::vector<std::string> &DefaultCategoryItems(const TCategoryTable &table)
{
    static const std::vector<std::string> types = {
        "Aardappel",     "Brood/broodjes", "Broodbeleg", "Drank",       "Ei",    "Fruit",
        "Gebak",         "Groente",        "Hartige taart", "Lasagna",  "Ovenschotel", "Pasta",
        "Peulvruchten",  "Pizza",          "Rijst",      "Salade",      "Saus",  "Soep"};
    static const std::vector<std::string> kinds = {"Gevogelte", "Veganistisch", "Vegetarisch", "Vis",
                                                   "Vlees",     "Vleesvervanger", "Zeevruchten"};
    static const std::vector<std::string> courses = {"Bijgerecht", "Brood",      "Hapje",      "Hoofdgerecht",
                                                     "Nagerecht",  "Soep",       "Voorgerecht"};
    static const std::vector<std::string> cuisines = {
        "Afrikaans",  "Amerikaans",  "Antilliaans", "Aziatisch",   "Belgisch",  "Canadees",     "Chinees",
        "Deens",      "Duits",       "Engels",      "Fillippijns", "Frans",     "Fusion",       "Grieks",
        "Hollands",   "Hongaars",    "Iers",        "IJslands",    "Indiaas",   "Indisch",      "Italiaans",
        "Japans",     "Joods",       "Koreaans",    "Marokkaans",  "Mediterraan", "Mexicaans",  "Noors",
        "Oosters",    "Pools",       "Portugees",   "Russisch",    "Scandinavisch", "Schots",   "Spaans",
        "Streekgerechten", "Thais",  "Tunesisch",   "Turks",       "Vietnamees", "Vlaams",      "Wereldkeuken",
        "Zweeds",     "Zwitsers"};
    static const std::vector<std::string> none;
    // The name is copied into std::string so that == compares the text, not the pointers.
    const std::string name = table.TableName;
    if (name == "type")
        return types;
    if (name == "soort")
        return kinds;
    if (name == "menugang")
        return courses;
    if (name == "keuken")
        return cuisines;
    // An unknown table name gets an empty list rather than an error.
    return none;
}

} // namespace smulo::app
