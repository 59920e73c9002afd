// Recipes as plain text: the full export (every field a reader needs, one
// block per recipe) and the list of names. Both are built in memory from the
// records of a recipe dataset and written in one go.
//
// The files are UTF-8 with a line feed after every line; the line breaks
// inside a memo (stored as CR LF) become line feeds too, so a file holds one
// kind of line end. Field values are written as their fields display them.
#pragma once

#include <QByteArray>
#include <QString>

namespace smulo {
class TDataSet;
}

namespace smulo::app {

enum class TTextExportKind {
    Full,     // every recipe in full
    NamesOnly // a heading naming the recipe file, then "- " and each name
};

// Walks `recipes` from its first record to its end and returns the text of
// the export. `recipeFileName` is the recipe file's name without folder (the
// heading of the names-only export). The caller keeps the data-aware
// controls out of the walk; afterwards the last record is the current one.
// A closed dataset counts as an empty list. Engine errors pass through.
QByteArray RecipesAsText(TDataSet &recipes, TTextExportKind kind, const QString &recipeFileName);

// The text of the recipe at the current record, as the full export writes it.
QByteArray FullRecipeText(TDataSet &recipes);

// A memo value in the file's line ends: CR LF and lone CR become LF.
QString WithLineFeeds(const QString &text);

// Writes `bytes` to `path` through a temporary file that replaces the file
// only when everything was written, so a failed write leaves an existing
// file as it was. On failure returns false and sets `error` to the cause.
bool WriteWholeTextFile(const QString &path, const QByteArray &bytes, QString *error);

} // namespace smulo::app
