// Recipes from other programs into the open recipe file: saved web pages
// and MealMaster files, chosen in the file dialog or dropped on the window;
// and the shopping list of the marked recipes.
//
// The import works like the import from another recipe file: the selection
// bar is reset, the list is ordered by name, the record-change handler rests
// while recipes are added, and a name that is already there is not copied.
// At the end one message says what came in and, file by file, what did not.
#include "app/Unit1.h"

#include "app/MealMaster.h"
#include "app/RecipeImport.h"
#include "app/ShoppingList.h"
#include "app/UnitBoodschappen.h"
#include "app/WebRecipe.h"
#include "app/db/DBMemo.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/FileDialogs.h"
#include "app/services/MessageBox.h"
#include "engine/sql/NimbTableQuery.h"
#include "platform/core/ExceptionHandler.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace smulo::app {
namespace {

// Only the suffix is checked, ignoring case, so "Recept.HTM" counts as a web page; the file's
// content is not looked at.
bool IsWebPage(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"html" || suffix == u"htm" || suffix == u"xhtml" || suffix == u"shtml";
}

// This check also uses the suffix alone. Any ".txt" file counts as MealMaster, so a dropped text
// file is taken in, and a file that holds no recipe is reported after reading.
bool IsMealMasterFile(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"mmf" || suffix == u"txt" || suffix == u"mm";
}

// The local files of a drop that can be imported; empty when there are none.
QStringList DroppedFiles(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        const QString path = url.toLocalFile();
        // toLocalFile gives an empty path for a URL that is not a local file, so such a URL is
        // left out, as is a local file with any other suffix.
        if (!path.isEmpty() && (IsWebPage(path) || IsMealMasterFile(path)))
            paths.append(path);
    }
    return paths;
}

// The singular text is used only for a count of exactly one; zero takes the plural, so 0 gives "0
// recepten".
QString Counted(int count, const char *one, const char *many)
{
    return QString::number(count) + u' ' + QString::fromUtf8(count == 1 ? one : many);
}

} // namespace

void TForm1::Importeerwebpagina1Click()
{
    // Checked before the dialog opens. ImporteerRecepten checks it again because a drop reaches
    // that method without passing through here.
    if (!BulkAllowed())
        return;
    TFileDialogRequest request;
    request.Kind = TFileDialogRequest::OpenMany;
    request.Caption = QStringLiteral("Importeer van webpagina");
    request.Directory = settings_.RecentDir;
    request.Filter = QStringLiteral("Webpagina (*.html *.htm);;Alle bestanden (*)");
    const QStringList paths = RunFilesDialog(this, request);
    if (paths.isEmpty())
        return;
    // The folder of the first chosen file becomes the start folder of the next dialog.
    settings_.RecentDir = QFileInfo(paths.first()).absolutePath();
    ImporteerRecepten(paths);
}

void TForm1::ImporteerMealMaster1Click()
{
    if (!BulkAllowed())
        return;
    TFileDialogRequest request;
    request.Kind = TFileDialogRequest::OpenMany;
    request.Caption = QStringLiteral("Importeer MealMaster-bestand");
    request.Directory = settings_.RecentDir;
    request.Filter = QStringLiteral("MealMaster-bestand (*.mmf *.txt);;Alle bestanden (*)");
    const QStringList paths = RunFilesDialog(this, request);
    if (paths.isEmpty())
        return;
    settings_.RecentDir = QFileInfo(paths.first()).absolutePath();
    ImporteerRecepten(paths);
}

void TForm1::ImporteerRecepten(const QStringList &paths)
{
    if (paths.isEmpty() || !BulkAllowed())
        return;
    TNimbTable &table = et_main();
    // Built once and shared by every recipe of every file in this run.
    const TCategoryMatcher categories(*recipeFile_);
    int added = 0;
    int skipped = 0;
    QStringList notes;
    btHerstelClick();
    // If the name index cannot be set, the error is ignored and the import goes on in the table's
    // current order.
    IgnoringErrors([&] { table.SetIndexName(kNameIndex); });
    // Paired with AttachRecordChange after the loop. Each step between the loop and that call is
    // wrapped in IgnoringErrors, so an error there still reaches it.
    DetachRecordChange();
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            notes.append(name + QStringLiteral(": het bestand kan niet worden geopend."));
            continue;
        }
        // The size is checked before readAll, so a file above kMaxPageBytes is never loaded. The
        // limit is shown in whole megabytes, rounded down by integer division.
        if (file.size() > kMaxPageBytes) {
            notes.append(name + QStringLiteral(": het bestand is groter dan %1 MB en is niet gelezen.")
                                    .arg(kMaxPageBytes / (1024 * 1024)));
            continue;
        }
        const QByteArray bytes = file.readAll();
        std::vector<TImportedRecipe> recipes;
        QStringList problems;
        // Every file that is not a web page by suffix goes to the MealMaster reader, including
        // files picked under "Alle bestanden".
        const bool web = IsWebPage(path);
        if (web) {
            TWebPageResult result = ReadWebPage(bytes);
            recipes = std::move(result.Recipes);
            problems = result.Problems;
        } else {
            TMealMasterResult result = ReadMealMaster(bytes);
            recipes = std::move(result.Recipes);
            problems = result.Problems;
        }
        // A file that yields neither recipes nor problems still gets a note, so every file that
        // added nothing is named in the report.
        if (recipes.empty() && problems.isEmpty())
            problems.append(web ? QStringLiteral("in deze pagina zijn geen receptgegevens gevonden.")
                                : QStringLiteral("in dit bestand is geen MealMaster-recept gevonden."));
        int failed = 0;
        for (const TImportedRecipe &recipe : recipes) {
            QString photoProblem;
            // Only web recipes bring a photo. A photo problem is reported only when its recipe was
            // actually stored.
            const QByteArray photo = web ? ImportedPhoto(recipe, path, photoProblem) : QByteArray();
            // Added and skipped recipes are counted for the whole run and reported once at the
            // end. Failures are counted per file, so their note can name the file.
            switch (StoreImportedRecipe(table, recipe, categories, photo)) {
            case TCopyResult::Copied:
                ++added;
                if (!photoProblem.isEmpty())
                    problems.append(photoProblem);
                break;
            case TCopyResult::Skipped:
                ++skipped;
                break;
            case TCopyResult::Failed:
                ++failed;
                break;
            }
        }
        // For example, failed = 2 gives "2 recepten konden niet in het receptenbestand worden
        // geschreven."
        if (failed > 0)
            problems.append(Counted(failed, "recept kon", "recepten konden") +
                            QStringLiteral(" niet in het receptenbestand worden geschreven."));
        for (const QString &problem : problems)
            notes.append(name + QStringLiteral(": ") + problem);
    }
    // Every recipe is listed again, the new ones too.
    IgnoringErrors([&] { table.FlushBuffers(); });
    // Each reset ends in one rebuild through cbs1Change, so the filter is built again over a table
    // that now holds the new recipes.
    IgnoringErrors([&] { btHerstelClick(); });
    IgnoringErrors([&] { btHerstelZoekClick(); });
    // Moves to the top of the list, which is now ordered by name; this is skipped when the table
    // is not open.
    IgnoringErrors([&] {
        if (table.Active())
            table.First();
    });
    AttachRecordChange();
    IgnoringErrors([&] { et_mainAfterScroll(); });
    Updatecontrols();
    ToonAantalRecords();

    // For example, 3 added and 1 skipped gives "3 recepten toegevoegd." followed by "1 recept is
    // niet gekopieerd: de naam bestaat al." Skipped names alone keep the message an Information;
    // only notes turn it into a Warning.
    QString report = Counted(added, "recept", "recepten") + QStringLiteral(" toegevoegd.");
    if (skipped > 0)
        report += QStringLiteral("\r\n") + Counted(skipped, "recept is", "recepten zijn") +
                  QStringLiteral(" niet gekopieerd: de naam bestaat al.");
    if (!notes.isEmpty())
        report += QStringLiteral("\r\n\r\n") + notes.join(QStringLiteral("\r\n"));
    ShowMessageBox(this, report, notes.isEmpty() ? TMsgKind::Information : TMsgKind::Warning);
}

// The drag is accepted only when at least one dropped file has a known suffix, so the window
// refuses every other drag.
void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event)
{
    const QStringList paths = DroppedFiles(event->mimeData());
    if (paths.isEmpty())
        return;
    // The queued lambda holds its own copy of the path list, since the drop event is gone by the
    // time it runs. GuardedCall deals with an exception there, because no caller is left to catch
    // it.
    event->acceptProposedAction();
    // The drag source waits for the drop to end: the import runs after it.
    QMetaObject::invokeMethod(this, [this, paths] { GuardedCall([&] { ImporteerRecepten(paths); }); },
                              Qt::QueuedConnection);
}

void TForm1::Boodschappenlijst1Click()
{
    if (!DatabaseConnected()) {
        ShowMessageBox(this, QStringLiteral("Er is geen receptenbestand geopend."), TMsgKind::Information);
        return;
    }
    TNimbQuery &query = eq_main();
    // The shared query is closed first, so it can take new SQL whatever it was last used for.
    query.Close();
    query.SetSQLText("SELECT naam, ingredienten FROM recepten WHERE bookmark=true ORDER BY naam");
    query.Open();
    std::vector<TShoppingRecipe> recipes;
    // If reading fails, the query is closed before the exception goes on, so it is not left open.
    try {
        TField &naam = query.Fields()[0];
        TField &ingredienten = query.Fields()[1];
        // Each recipe's ingredient memo is turned into its shown text and split on '\n', giving
        // one entry per ingredient line.
        for (query.First(); !query.Eof(); query.Next())
            recipes.push_back({FromEngineText(naam.AsString()),
                               TDBMemo::ShownText(ingredienten.AsString()).split(u'\n')});
    } catch (...) {
        query.Close();
        throw;
    }
    query.Close();
    if (recipes.empty()) {
        ShowMessageBox(this,
                       QStringLiteral("Er zijn geen gemarkeerde recepten. Markeer recepten met een dubbelklik in de "
                                      "lijst of met \"Selectie markeren\"."),
                       TMsgKind::Information);
        return;
    }
    // Runs modally through exec. The window gets the list built from the marked recipes and the
    // recent folder.
    TFormBoodschappen window(BuildShoppingList(recipes), settings_.RecentDir, this);
    window.exec();
}

} // namespace smulo::app
