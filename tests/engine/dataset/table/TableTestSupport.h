// Helpers of the table dataset tests: a recipe-shaped table in a container
// file, reading a field of every visible record, and the message of an error.
#pragma once

#include "engine/dataset/NimbTable.h"
#include "tests/support/TestSupport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace smulo::test {

// The recipe table's definitions: ID (AutoInc), Naam (string 120, required),
// Ingredienten and Bereiding (memo), Foto (BLOB), Type, Soort, Menugang,
// Keuken (string 50), Snel, Slank, Bookmark (boolean), Bron (string 80),
// Commentaar (memo), Sterren (integer); index "Naam" on Naam, ignoring case.
inline void DefineRecipeTable(TNimbTable &table)
{
    TFieldDefs &defs = table.FieldDefs();
    defs.Clear();
    defs.Add("ID", ftAutoInc);
    defs.Add("Naam", ftString, 120, true);
    defs.Add("Ingredienten", ftMemo);
    defs.Add("Bereiding", ftMemo);
    defs.Add("Foto", ftBlob);
    defs.Add("Type", ftString, 50);
    defs.Add("Soort", ftString, 50);
    defs.Add("Menugang", ftString, 50);
    defs.Add("Keuken", ftString, 50);
    defs.Add("Snel", ftBoolean);
    defs.Add("Slank", ftBoolean);
    defs.Add("Bookmark", ftBoolean);
    defs.Add("Bron", ftString, 80);
    defs.Add("Commentaar", ftMemo);
    defs.Add("Sterren", ftInteger);
    table.IndexDefs().Clear();
    table.IndexDefs().Add("Naam", "Naam", {ixCaseInsensitive});
}

// A container file in a temporary folder, connected as database "recepten".
class RecipeFile {
public:
    RecipeFile() : database_(std::make_unique<TNimbDatabase>())
    {
        database_->SetDatabaseName("recepten");
        database_->SetDatabaseFileName(dir_.File("recepten.smu"));
        database_->Open();
    }
    ~RecipeFile()
    {
        tables_.clear();
        database_.reset();
    }
    RecipeFile(const RecipeFile &) = delete;
    RecipeFile &operator=(const RecipeFile &) = delete;

    TNimbDatabase &Database() { return *database_; }
    const std::string Path() const { return dir_.File("recepten.smu"); }
    // A closed table component on this database (owned by the fixture).
    TNimbTable &NewTable(const std::string &tableName)
    {
        tables_.push_back(std::make_unique<TNimbTable>());
        TNimbTable &table = *tables_.back();
        table.SetDatabaseName("recepten");
        table.SetTableName(tableName);
        return table;
    }
    // Creates table "recepten" and opens it.
    TNimbTable &OpenRecipes()
    {
        TNimbTable &table = NewTable("recepten");
        DefineRecipeTable(table);
        table.CreateTable();
        table.Open();
        return table;
    }
    // Closes every table and the database, then connects a new database
    // component to the same file.
    void Reconnect()
    {
        tables_.clear();
        database_ = std::make_unique<TNimbDatabase>();
        database_->SetDatabaseName("recepten");
        database_->SetDatabaseFileName(dir_.File("recepten.smu"));
        database_->Open();
    }

private:
    TempDir dir_;
    std::unique_ptr<TNimbDatabase> database_;
    std::vector<std::unique_ptr<TNimbTable>> tables_;
};

// Appends a recipe with a name and stars through Append / Post.
inline void AppendRecipe(TNimbTable &table, const std::string &name, int stars = 0)
{
    table.Append();
    table.FieldByName("Naam").SetAsString(name);
    if (stars)
        table.FieldByName("Sterren").SetAsInteger(stars);
    table.Post();
}

// The text of `field` of every visible record in order (positional reads).
inline std::vector<std::string> Column(TDataSet &dataSet, const std::string &field)
{
    std::vector<std::string> values;
    const int count = dataSet.RecordCount();
    for (int recNo = 1; recNo <= count; ++recNo) {
        TPositionalRead read(dataSet, recNo);
        values.push_back(dataSet.FieldByName(field).AsString());
    }
    return values;
}

// The message of the exception `action` raises ("<no error>" when none).
inline std::string ErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "<no error>";
}

} // namespace smulo::test
