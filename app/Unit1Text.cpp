// The main window's text exports: every recipe of the list in full, or only
// their names, written to a text file the user chooses.
#include "app/Unit1.h"

#include "app/TextExport.h"
#include "app/db/RecipeFile.h"
#include "app/services/FileDialogs.h"
#include "app/services/MessageBox.h"
#include "platform/core/ExceptionHandler.h"

#include <QFileInfo>

namespace smulo::app {

void TForm1::Exporteernaartekstbestand1Click()
{
    ExportText(TTextExportKind::Full);
}

void TForm1::ekxtbestandalleenreceptnamentxt1Click()
{
    ExportText(TTextExportKind::NamesOnly);
}

// Takes the recipes the list shows, in its order. The list does not follow
// the walk; afterwards it stands on the last recipe and the view shows it,
// also when reading a recipe failed (then nothing is written).
void TForm1::ExportText(TTextExportKind kind)
{
    TFileDialogRequest request;
    request.Kind = TFileDialogRequest::Save;
    request.Caption = QStringLiteral("Opslaan als");
    request.Directory = settings_.RecentDir;
    request.Filter = QStringLiteral("Tekstbestand (*.txt)");
    request.DefaultSuffix = QStringLiteral("txt");
    const QString path = RunFileDialog(this, request);
    if (path.isEmpty())
        return;
    settings_.RecentDir = QFileInfo(path).absolutePath();

    const QString recipeFileName = QFileInfo(DatabaseFileName()).fileName();
    QByteArray text;
    TNimbTable &table = et_main();
    if (table.Active()) {
        table.DisableControls();
        const bool built = GuardedCall([&] { text = RecipesAsText(table, kind, recipeFileName); });
        table.EnableControls();
        et_mainAfterScroll();
        if (!built)
            return;
    } else if (DatabaseConnected()) {
        text = RecipesAsText(table, kind, recipeFileName); // the list is empty
    } else {
        return;
    }

    QString error;
    if (!WriteWholeTextFile(path, text, &error))
        ShowMessageBox(this,
                       QStringLiteral("Het tekstbestand ") + path + QStringLiteral(" kan niet worden opgeslagen.\n") +
                           error,
                       TMsgKind::Error);
}

} // namespace smulo::app
