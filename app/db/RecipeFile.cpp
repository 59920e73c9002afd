/*
 * Keeps one database component and five table components, each table with a data source, over a
 * single file. The constructor sets up names and data sources once. Connect and Disconnect change
 * the file beneath them, and OpenTables must follow a connect. CreateNew builds a complete new
 * file. SaveCopy writes the open file elsewhere and checks the copy through a second database
 * component. On failure, both remove the file they wrote.
 */
#include "app/db/RecipeFile.h"

#include <filesystem>
#include <sys/stat.h>

namespace smulo::app {
namespace {

bool RegularFileExists(const std::string &path)
{
    struct stat status {};
    // An empty path is refused before stat, and a directory or other non-regular entry counts as
    // missing.
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void RemoveFile(const std::string &path)
{
    std::error_code ignored;
    // Errors are ignored because this runs during cleanup while another error is being passed on.
    // A missing file is not an error.
    std::filesystem::remove(path, ignored);
}

} // namespace

TRecipeFile::TRecipeFile(const std::string &databaseName) : databaseName_(databaseName)
{
    database_.SetName("NimbDatabase1");
    database_.SetDatabaseName(databaseName_);
    ConfigureTables();
}

TRecipeFile::~TRecipeFile()
{
    // The sources are detached before the tables close, so the tables close with no data source
    // attached.
    recipeSource_.SetDataSet(nullptr);
    for (TDataSource &source : categorySources_)
        source.SetDataSet(nullptr);
    recipes_.Close();
    for (TNimbTable &table : categories_)
        table.Close();
    database_.Close();
}

void TRecipeFile::ConfigureTables()
{
    // One component name per category table, in the order of kCategoryTables: type, keuken, soort,
    // menugang.
    static constexpr const char *kComponentNames[] = {"et_type", "et_keuken", "et_soort", "et_gang"};
    recipes_.SetName("et_main");
    recipes_.SetDatabaseName(databaseName_);
    recipes_.SetTableName(kRecipeTableName);
    recipes_.SetIndexName(kNameIndex);
    recipes_.SetFilterOptions(TFilterOptions{}.Include(foCaseInsensitive));
    recipeSource_.SetDataSet(&recipes_);
    for (size_t i = 0; i < kCategoryTables.size(); ++i) {
        TNimbTable &table = categories_[i];
        table.SetName(kComponentNames[i]);
        table.SetDatabaseName(databaseName_);
        table.SetTableName(kCategoryTables[i].TableName);
        table.SetIndexName(kCategoryTables[i].FieldName);
        table.SetFilterOptions(TFilterOptions{}.Include(foCaseInsensitive));
        categorySources_[i].SetDataSet(&table);
    }
}

void TRecipeFile::Connect(const std::string &path)
{
    Disconnect();
    // The name is set before the existence check, so FileName() still reports a refused path.
    database_.SetDatabaseFileName(path);
    if (!RegularFileExists(path))
        throw ERecipeFileError("Het bestand " + path + " bestaat niet.");
    // Only the database is connected here; the tables stay closed until OpenTables.
    database_.Open();
}

void TRecipeFile::Disconnect()
{
    database_.Close();
}

void TRecipeFile::OpenTables()
{
    try {
        recipes_.Open();
    } catch (const std::exception &) {
        // A file without a usable recipe table still shows its categories.
    }
    for (TNimbTable &table : categories_) {
        try {
            table.Open();
        } catch (const std::exception &) {
            // If "keuken" fails to open, "type" stays open while "soort" and "menugang" stay
            // closed.
            return; // the remaining tables stay closed
        }
    }
}

void TRecipeFile::CreateNew(const std::string &path, const TCategoryDefaults &defaults)
{
    Disconnect();
    // Checked before creating, so cleanup removes only a file that this call created.
    const bool existed = RegularFileExists(path);
    try {
        database_.CreateDatabase(path);
        database_.Open();
        CreateRecipeTable();
        for (size_t i = 0; i < kCategoryTables.size(); ++i)
            CreateCategoryTable(static_cast<int>(i), defaults ? defaults(kCategoryTables[i]) : std::vector<std::string>{});
        // Buffers are written to disk before returning, so the new file is complete on disk.
        recipes_.FlushBuffers();
        for (TNimbTable &table : categories_)
            table.FlushBuffers();
    } catch (...) {
        Disconnect();
        if (!existed)
            RemoveFile(path);
        throw;
    }
}

void TRecipeFile::CreateRecipeTable()
{
    // The table is closed so its definitions can be replaced, then reopened so it is ready for
    // use.
    recipes_.Close();
    DefineRecipeTable(recipes_.FieldDefs(), recipes_.IndexDefs());
    recipes_.SetIndexName(kNameIndex);
    recipes_.CreateTable();
    recipes_.Open();
}

void TRecipeFile::CreateCategoryTable(int index, const std::vector<std::string> &items)
{
    const TCategoryTable &definition = kCategoryTables[static_cast<size_t>(index)];
    TNimbTable &table = Category(index);
    table.Close();
    DefineCategoryTable(definition, table.FieldDefs(), table.IndexDefs());
    table.SetIndexName(definition.FieldName);
    table.CreateTable();
    table.Open();
    TField &value = table.FieldByName(definition.FieldName);
    auto add = [&](const std::string &text) {
        table.Append();
        value.SetAsString(text);
        table.Post();
    };
    // "-" is added before the defaults, so every category table holds the not-set value.
    add(kNotSet);
    for (const std::string &item : items)
        add(item);
}

void TRecipeFile::SaveCopy(const std::string &path)
{
    if (!Connected())
        throw ERecipeFileError("Er is geen receptenbestand geopend.");
    try {
        // A false result from the engine becomes an ERecipeFileError.
        if (!database_.SaveDatabaseToFile(path))
            throw ERecipeFileError("De kopie " + path + " kon niet worden geschreven.");
        CheckCopy(path);
    } catch (...) {
        // The copy is removed after any failure, including a failed check.
        RemoveFile(path);
        throw;
    }
}

void TRecipeFile::CheckCopy(const std::string &path)
{
    if (!RegularFileExists(path))
        throw ERecipeFileError("De kopie " + path + " is niet geschreven.");
    // A second database component on the copy: a location of its own.
    TNimbDatabase copy;
    // The copy gets its own database name, so it does not clash with the open file's database.
    copy.SetDatabaseName(databaseName_ + "_kopie");
    copy.SetDatabaseFileName(path);
    copy.Open();
    // A copy counts as usable when it holds the recipe table; its category tables are not checked.
    const bool usable = copy.TableExists(kRecipeTableName);
    copy.Close();
    if (!usable)
        throw ERecipeFileError("De kopie " + path + " bevat geen recepten.");
}

} // namespace smulo::app
