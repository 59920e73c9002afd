// Writes the sample collection: smulo_make_sample <recipes.txt> <Recepten.smu>
//
// The recipes come from a small text file (see its head for the format);
// the photos are painted by SamplePhotos.cpp. The file is made the way
// "&Nieuw receptenbestand" makes one (TRecipeFile::CreateNew with the
// default category lists), so it is an ordinary recipe file. It is written
// beside its final name and renamed into place when complete.
#include "app/db/DBMemo.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/sample/SamplePhotos.h"
#include "app/services/JpegImage.h"

#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace smulo::app::sample {
namespace {

// One recipe read from the text file: the name from its "==" heading, its "key: value" lines, and
// two sections of lines.
struct TSampleRecipe {
    QString name;
    // Keys are matched exactly as written, so "Type" is not found under "type".
    std::map<QString, QString> values; // type, soort, menugang, keuken, sterren, snel, slank, bron, foto
    QStringList ingredients;
    QStringList preparation;
};

// Prints the message in the local 8-bit encoding and ends the process with exit code 1.
[[noreturn]] void Fail(const QString &message)
{
    std::fprintf(stderr, "smulo_make_sample: %s\n", message.toLocal8Bit().constData());
    std::exit(1);
}

// "== name" starts a recipe, "#" lines are skipped, and "key: value" lines fill the values.
// "ingrediënten:" and "bereiding:" open a section that collects lines until the next heading or
// section, so a "key: value" line inside a section is taken as a line of that section.
std::vector<TSampleRecipe> ReadRecipes(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        Fail("cannot read " + fileName);
    std::vector<TSampleRecipe> recipes;
    QStringList *section = nullptr;
    QTextStream in(&file);
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNo;
        // Lines are trimmed first, so indentation does not matter. Blank lines inside a section
        // reach the section branch and are dropped there.
        if (line.startsWith(u'#') || (line.isEmpty() && !section))
            continue;
        if (line.startsWith(QStringLiteral("== "))) {
            // Clearing the section makes the lines after a heading read as values again.
            recipes.push_back({line.mid(3).trimmed(), {}, {}, {}});
            section = nullptr;
        } else if (recipes.empty()) {
            Fail(QStringLiteral("line %1: text before the first recipe").arg(lineNo));
        } else if (line == QStringLiteral("ingrediënten:")) {
            section = &recipes.back().ingredients;
        } else if (line == QStringLiteral("bereiding:")) {
            section = &recipes.back().preparation;
        } else if (section) {
            if (!line.isEmpty())
                section->append(line);
        } else {
            const qsizetype colon = line.indexOf(u':');
            if (colon < 0)
                Fail(QStringLiteral("line %1: expected \"key: value\"").arg(lineNo));
            // Split at the first colon: "bron: Oma: p. 12" gives key "bron" and value "Oma: p.
            // 12". A repeated key overwrites the earlier value.
            recipes.back().values[line.left(colon).trimmed()] = line.mid(colon + 1).trimmed();
        }
    }
    return recipes;
}

// The seed comes from the recipe name, so each recipe gets the same painted photo at every build.
quint32 Seed(const QString &text)
{
    quint32 hash = 2166136261u; // FNV-1a: the same picture at every build
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

QByteArray Photo(const TSampleRecipe &recipe)
{
    const auto found = recipe.values.find(QStringLiteral("foto"));
    if (found == recipe.values.end())
        return {};
    // The value is a style and two colour names separated by spaces, exactly three parts.
    const QStringList parts = found->second.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 3 || !KnownPhotoStyle(parts[0]) || !QColor::isValidColorName(parts[1]) ||
        !QColor::isValidColorName(parts[2]))
        Fail(recipe.name + ": \"foto\" needs a known style and two colours");
    const QImage image =
        PaintSamplePhoto(parts[0], QColor::fromString(parts[1]), QColor::fromString(parts[2]), Seed(recipe.name));
    return EncodeJpeg(image, 85);
}

// Rather than let ToEngineText turn a character into "?", the whole run fails.
std::string Text(const QString &text, const QString &recipe)
{
    if (!FitsEngineText(text))
        Fail(recipe + ": text with characters a recipe file cannot hold");
    return ToEngineText(text);
}

// A category value, checked against the default list of its table.
std::string Category(const TSampleRecipe &recipe, const char *key, const TCategoryTable &table)
{
    const auto found = recipe.values.find(QString::fromLatin1(key));
    // A missing key means not set.
    const std::string value = found == recipe.values.end() ? kNotSet : Text(found->second, recipe.name);
    if (value == kNotSet)
        return value;
    // The value must equal a default item, case included, because the new file's category lists
    // hold exactly those items.
    for (const std::string &item : DefaultCategoryItems(table))
        if (item == value)
            return value;
    Fail(recipe.name + ": \"" + QString::fromStdString(value) + "\" is not in the list of " + table.TableName);
}

bool Flag(const TSampleRecipe &recipe, const char *key)
{
    const auto found = recipe.values.find(QString::fromLatin1(key));
    // Only the exact value "ja" is true; "Ja", any other value or a missing key gives false.
    return found != recipe.values.end() && found->second == QStringLiteral("ja");
}

void AppendRecipe(TNimbTable &table, const TSampleRecipe &recipe)
{
    if (recipe.ingredients.isEmpty() || recipe.preparation.isEmpty())
        Fail(recipe.name + ": ingredients and preparation are needed");
    table.Append();
    table.FieldByName("Naam").SetAsString(Text(recipe.name, recipe.name));
    // Lines are joined with "\n" and stored with CR LF, the same way an edited memo is stored.
    table.FieldByName("Ingredienten").SetAsString(TDBMemo::StoredText(recipe.ingredients.join(u'\n')));
    table.FieldByName("Bereiding").SetAsString(TDBMemo::StoredText(recipe.preparation.join(u'\n')));
    // The indexes follow kCategoryTables: 0 type, 1 keuken, 2 soort, 3 menugang.
    table.FieldByName("Type").SetAsString(Category(recipe, "type", kCategoryTables[0]));
    table.FieldByName("Keuken").SetAsString(Category(recipe, "keuken", kCategoryTables[1]));
    table.FieldByName("Soort").SetAsString(Category(recipe, "soort", kCategoryTables[2]));
    table.FieldByName("Menugang").SetAsString(Category(recipe, "menugang", kCategoryTables[3]));
    table.FieldByName("Snel").SetAsBoolean(Flag(recipe, "snel"));
    table.FieldByName("Slank").SetAsBoolean(Flag(recipe, "slank"));
    // Bookmark is set to false explicitly, so no sample recipe starts bookmarked.
    table.FieldByName("Bookmark").SetAsBoolean(false);
    if (const auto source = recipe.values.find(QStringLiteral("bron")); source != recipe.values.end())
        table.FieldByName("Bron").SetAsString(Text(source->second, recipe.name));
    if (const auto stars = recipe.values.find(QStringLiteral("sterren")); stars != recipe.values.end()) {
        bool number = false;
        const int value = stars->second.toInt(&number);
        if (!number || value < 1 || value > 5)
            Fail(recipe.name + ": \"sterren\" is 1 to 5");
        table.FieldByName("Sterren").SetAsInteger(value);
    }
    const QByteArray photo = Photo(recipe);
    // A recipe without a "foto" key leaves the photo field untouched.
    if (!photo.isEmpty())
        static_cast<TBlobField &>(table.FieldByName("Foto"))
            .SetAsBytes(std::vector<uint8_t>(photo.begin(), photo.end()));
    table.Post();
}

int Run(const QString &recipesFile, const QString &output)
{
    const std::vector<TSampleRecipe> recipes = ReadRecipes(recipesFile);
    // The file is built under a ".part" name and only gets its final name once it is complete.
    const QString partial = output + QStringLiteral(".part");
    // A leftover part file is removed first, because CreateNew deletes a file on failure only when
    // that file did not exist before.
    QFile::remove(partial);
    try {
        // The recipe file lives inside the try block, so it is destroyed and its tables closed
        // before the rename.
        TRecipeFile file("smulo_voorbeeld");
        file.CreateNew(ToNativePath(partial), [](const TCategoryTable &table) { return DefaultCategoryItems(table); });
        for (const TSampleRecipe &recipe : recipes)
            AppendRecipe(file.Recipes(), recipe);
        // The recipes are written to disk and the database disconnected before the file is
        // renamed.
        file.Recipes().FlushBuffers();
        file.Disconnect();
    } catch (const std::exception &error) {
        QFile::remove(partial);
        Fail(QStringLiteral("cannot write the sample file: ") + ErrorText(error));
    }
    // QFile::rename does not replace an existing file, so the old output is removed first.
    QFile::remove(output);
    if (!QFile::rename(partial, output))
        Fail("cannot rename " + partial + " to " + output);
    std::printf("smulo_make_sample: %zu recipes in %s\n", recipes.size(), output.toLocal8Bit().constData());
    return 0;
}

} // namespace
} // namespace smulo::app::sample

int main(int argc, char **argv)
{
    // The offscreen platform lets the photos be painted without a display. It must be set before
    // the application object is made.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    // A usage error exits with code 2; every other failure goes through Fail with code 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: smulo_make_sample <recipes.txt> <Recepten.smu>\n");
        return 2;
    }
    return smulo::app::sample::Run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
}
