// The recipe file a window works on: one database component of the engine
// (by name, e.g. "recepten" for the main window) and a table component with
// a data source for each of the five tables of RecipeSchema.h. The window
// binds its data-aware controls to the data sources; the tables stay where
// they are for the whole life of the window, and only the file under them
// changes.
//
// Files are never created behind the user's back: the engine creates a
// missing container when a database connects, so Connect first checks that
// the file exists and refuses a missing one. New files are made only by
// CreateNew, which either leaves a complete recipe file connected or, when
// any step fails, disconnects and removes what it created.
#pragma once

#include "app/db/RecipeSchema.h"
#include "engine/dataset/NimbTable.h"
#include "platform/core/Exception.h"
#include "platform/data/DataSource.h"

#include <array>
#include <functional>
#include <string>

namespace smulo::app {

// A file that cannot be used as a recipe file (missing, unreadable, no copy).
class ERecipeFileError : public Exception {
public:
    using Exception::Exception;
};

class TRecipeFile {
public:
    // `databaseName`: the name the tables reach the database by.
    explicit TRecipeFile(const std::string &databaseName);
    ~TRecipeFile();
    TRecipeFile(const TRecipeFile &) = delete;
    TRecipeFile &operator=(const TRecipeFile &) = delete;

    TNimbDatabase &Database() { return database_; }
    // The recipe table ("recepten", ordered by index "Naam" unless changed).
    TNimbTable &Recipes() { return recipes_; }
    TDataSource &RecipeSource() { return recipeSource_; }
    // The category tables in the order of kCategoryTables, each ordered by
    // its value.
    TNimbTable &Category(int index) { return categories_[static_cast<size_t>(index)]; }
    TDataSource &CategorySource(int index) { return categorySources_[static_cast<size_t>(index)]; }

    bool Connected() const { return database_.Connected(); }
    // Connected to a file it may not write.
    bool ReadOnly() const { return database_.Connected() && database_.ReadOnly(); }
    // The file set on the database, connected or not.
    std::string FileName() const { return database_.DatabaseFileName(); }

    // Makes `path` the database's file and connects. Raises ERecipeFileError
    // when no such file exists (nothing is created), and the engine's error
    // when it does not open as a database; the database is then disconnected
    // with `path` still set as its file.
    void Connect(const std::string &path);
    // Closes every table and disconnects; the file name stays set.
    void Disconnect();
    // Opens the recipe table (an error leaves it closed, silently) and the
    // category tables in their order, up to the first that does not open.
    void OpenTables();

    // Makes a new recipe file at `path` and leaves it connected with every
    // table open: the container, table "recepten" and the four category
    // tables, each holding "-" followed by `defaults(table)`, all written to
    // disk. A failure after the file was created disconnects and removes it,
    // then passes the error on.
    using TCategoryDefaults = std::function<std::vector<std::string>(const TCategoryTable &table)>;
    void CreateNew(const std::string &path, const TCategoryDefaults &defaults);

    // Writes a complete copy of the connected file to `path` and checks that
    // the copy opens as a recipe file. A copy that fails is removed (`path`
    // must not have existed) and ERecipeFileError or the engine's error says
    // why; the open file stays as it was.
    void SaveCopy(const std::string &path);

private:
    void ConfigureTables();
    void CreateRecipeTable();
    void CreateCategoryTable(int index, const std::vector<std::string> &items);
    void CheckCopy(const std::string &path);

    // Tables close before their database goes: declaration order matters.
    TNimbDatabase database_;
    TNimbTable recipes_;
    std::array<TNimbTable, 4> categories_;
    TDataSource recipeSource_;
    std::array<TDataSource, 4> categorySources_;
    std::string databaseName_;
};

} // namespace smulo::app
