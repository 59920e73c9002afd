// libFuzzer entry for whole statements on a small recipe file: the input is
// an SQL text, run through the query dataset against a fresh copy of a
// recipe file (the recipe table with a few recipes, its name index, and a
// category table). A text whose last statement yields rows is opened and
// every row read; any other text is executed. The engine's own errors
// (Exception) are expected answers; a crash, hang, sanitizer report or other
// exception is a finding.
#include "engine/dataset/NimbTable.h"
#include "engine/sql/NTblSQLProcessor.h"
#include "engine/sql/NimbTableQuery.h"
#include "platform/core/Exception.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using namespace smulo;
namespace fs = std::filesystem;

fs::path Folder()
{
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("smulo-fuzz-sql-" + std::to_string(getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

void AddRecipe(TNimbTable &t, const char *naam, const char *menugang, int sterren, bool snel, const char *bron)
{
    t.Append();
    t.FieldByName("Naam").SetAsString(naam);
    t.FieldByName("Menugang").SetAsString(menugang);
    if (sterren)
        t.FieldByName("Sterren").SetAsInteger(sterren);
    t.FieldByName("Snel").SetAsBoolean(snel);
    t.FieldByName("Bookmark").SetAsBoolean(false);
    if (bron)
        t.FieldByName("Bron").SetAsString(bron);
    t.FieldByName("Ingredienten").SetAsString("2 uien\r\n1 l bouillon");
    t.Post();
}

// The bytes of the recipe file every input starts from.
const std::string &Template()
{
    static const std::string bytes = [] {
        const fs::path path = Folder() / "template.smu";
        {
            TNimbDatabase database;
            database.SetDatabaseName("fuzz");
            database.SetDatabaseFileName(path.string());
            database.Open();
            TNimbTable t;
            t.SetDatabaseName("fuzz");
            t.SetTableName("recepten");
            TFieldDefs &d = t.FieldDefs();
            d.Add("ID", ftAutoInc);
            d.Add("Naam", ftString, 120, true);
            d.Add("Ingredienten", ftMemo);
            d.Add("Foto", ftBlob);
            d.Add("Menugang", ftString, 50);
            d.Add("Snel", ftBoolean);
            d.Add("Bookmark", ftBoolean);
            d.Add("Bron", ftString, 80);
            d.Add("Sterren", ftInteger);
            d.Add("Datum", ftDateTime);
            t.IndexDefs().Add("Naam", "Naam", {ixCaseInsensitive});
            t.CreateTable();
            t.Open();
            AddRecipe(t, "Erwtensoep", "Soep", 3, true, "Oma");
            AddRecipe(t, "Appeltaart", "Nagerecht", 5, false, nullptr);
            AddRecipe(t, "Stamppot", "Hoofdgerecht", 0, false, "Boek");
            AddRecipe(t, "Tomatensoep", "soep", 4, true, "oma");
            t.Close();
            TNimbTable c;
            c.SetDatabaseName("fuzz");
            c.SetTableName("menugang");
            c.FieldDefs().Add("ID", ftAutoInc);
            c.FieldDefs().Add("Menugang", ftString, 50);
            c.CreateTable();
            c.Open();
            for (const char *name : {"-", "Soep", "Nagerecht"}) {
                c.Append();
                c.FieldByName("Menugang").SetAsString(name);
                c.Post();
            }
            c.Close();
        }
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void Run(const std::string &text)
{
    const fs::path path = Folder() / "work.smu";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(Template().data(), static_cast<std::streamsize>(Template().size()));
    }
    TNimbDatabase database;
    database.SetDatabaseName("fuzzwork");
    database.SetDatabaseFileName(path.string());
    database.Open();
    bool cursor = false;
    {
        TSQLScriptProcessor probe(text);
        cursor = probe.LastIsCursor();
    }
    TNimbQuery query;
    query.SetDatabaseName("fuzzwork");
    query.SetSQLText(text);
    if (!cursor) {
        query.ExecSQL();
        return;
    }
    query.Open();
    for (query.First(); !query.Eof(); query.Next())
        for (int i = 0; i < query.FieldCount(); ++i)
            (void)query.Fields()[i].AsString();
    query.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Template();
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        Run(text);
    } catch (const Exception &) {
    } catch (const std::exception &e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::abort();
    }
    return 0;
}
