/*
 * Builds recipe exports as UTF-8 text in memory and writes them to disk. RecipesAsText walks the
 * dataset from First to Eof, adding either a FullRecipeText block or a "- name" line per record.
 * Every value comes from a field's display text and is converted from engine text by Shown.
 * WriteWholeTextFile then saves the bytes through a QSaveFile, so the target changes only on a
 * successful commit.
 */
#include "app/TextExport.h"

#include "app/db/QtText.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"

#include <QSaveFile>

namespace smulo::app {
namespace {

// The closing rule of each full recipe block: a line of 73 hyphens.
const QByteArray kRecipeSeparator = QByteArray(73, '-');

QString Shown(TDataSet &recipes, const char *fieldName)
{
    return FromEngineText(recipes.FieldByName(fieldName).DisplayText());
}

// An empty flag counts as false.
bool Flag(TDataSet &recipes, const char *fieldName)
{
    // A null field is checked first, so an empty flag counts as false rather than as whatever
    // AsBoolean gives for null.
    const TField &field = recipes.FieldByName(fieldName);
    return !field.IsNull() && field.AsBoolean();
}

QString Features(bool quick, bool slim)
{
    // Both flags give the combined phrase, one flag gives its own phrase, and neither leaves
    // "Kenmerken: " with nothing after it.
    if (quick && slim)
        return QStringLiteral("snel te maken en slank");
    if (quick)
        return QStringLiteral("snel te maken");
    if (slim)
        return QStringLiteral("slank");
    return QString();
}

void AddLine(QByteArray &out, const QString &line)
{
    // Every line is written as UTF-8 and ended with a single LF, never CR LF.
    out += line.toUtf8();
    out += '\n';
}

} // namespace

QString WithLineFeeds(const QString &text)
{
    QString result = text;
    // CR LF must be replaced first: doing the lone CR first would turn "a\r\nb" into "a\n\nb"
    // instead of "a\nb".
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(u'\r', u'\n');
    return result;
}

QByteArray FullRecipeText(TDataSet &recipes)
{
    QByteArray out;
    AddLine(out, Shown(recipes, "Naam"));
    AddLine(out, QString());
    AddLine(out, QStringLiteral("Menugang: ") + Shown(recipes, "Menugang"));
    AddLine(out, QStringLiteral("Keuken: ") + Shown(recipes, "Keuken"));
    AddLine(out, QStringLiteral("Soort: ") + Shown(recipes, "Soort"));
    AddLine(out, QStringLiteral("Type: ") + Shown(recipes, "Type"));
    AddLine(out, QStringLiteral("Bron: ") + Shown(recipes, "Bron"));
    AddLine(out, QStringLiteral("Kenmerken: ") + Features(Flag(recipes, "Snel"), Flag(recipes, "Slank")));
    AddLine(out, QString());
    AddLine(out, QStringLiteral("* Ingrediënten"));
    AddLine(out, WithLineFeeds(Shown(recipes, "Ingredienten")));
    AddLine(out, QString());
    AddLine(out, QStringLiteral("* Bereiding"));
    AddLine(out, WithLineFeeds(Shown(recipes, "Bereiding")));
    AddLine(out, QString());
    // The separator is added directly because it is bytes, not a QString. A blank line follows it,
    // so blocks are set apart.
    out += kRecipeSeparator;
    out += '\n';
    AddLine(out, QString());
    return out;
}

QByteArray RecipesAsText(TDataSet &recipes, TTextExportKind kind, const QString &recipeFileName)
{
    QByteArray out;
    if (kind == TTextExportKind::NamesOnly)
        AddLine(out, QStringLiteral("Recepten in ") + recipeFileName + QStringLiteral(":"));
    if (!recipes.Active())
        return out; // a table that did not open lists no recipes
    recipes.First();
    while (!recipes.Eof()) {
        if (kind == TTextExportKind::Full)
            out += FullRecipeText(recipes);
        else
            AddLine(out, QStringLiteral("- ") + Shown(recipes, "Naam"));
        recipes.Next();
    }
    return out;
}

bool WriteWholeTextFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // A short write counts as failure; cancelWriting then keeps commit from replacing the existing
    // file.
    if (file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace smulo::app
