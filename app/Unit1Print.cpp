// The main window's print commands: the current recipe or every recipe of
// the list as one document, on a printer, into a PDF file or in a preview.
#include "app/Unit1.h"

#include "app/RecipePrint.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/MessageBox.h"
#include "app/services/PrintDialogs.h"

#include <QPrintPreviewDialog>
#include <QPrinter>

namespace smulo::app {

void TForm1::Print1Click()
{
    PrintCommand(false);
}

void TForm1::Printallerecepten1Click()
{
    PrintCommand(true);
}

void TForm1::Afdrukvoorbeeld1Click()
{
    PreviewCommand(false);
}

void TForm1::Afdrukvoorbeeldallerecepten1Click()
{
    PreviewCommand(true);
}

// Returns before any dialog when the list is closed or empty. The dialog's result decides whether
// anything prints, so cancelling it prints nothing.
void TForm1::PrintCommand(bool all)
{
    if (!et_main().Active() || et_main().IsEmpty())
        return; // nothing to print
    QPrinter printer(QPrinter::HighResolution);
    PrepareRecipePrinter(printer);
    if (!RunPrintDialog(this, printer, settings_.RecentDir))
        return;
    PrintRecipes(printer, all);
}

void TForm1::PreviewCommand(bool all)
{
    if (!et_main().Active() || et_main().IsEmpty())
        return;
    QPrinter printer(QPrinter::HighResolution);
    PrepareRecipePrinter(printer);
    // The preview dialog owns no document of its own. It draws on this stack printer, so the
    // printer must outlive the dialog's run.
    QPrintPreviewDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("PrintPreview"));
    dialog.setWindowTitle(QStringLiteral("Afdrukvoorbeeld"));
    // The preview asks for pages through paintRequested, which may come more than once. Each
    // request builds the whole job again on the printer it is handed, with all captured by value.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
            [this, all](QPrinter *target) { PrintRecipes(*target, all); });
    RunPrintPreview(dialog);
}

// Returns true after Finish, and false when the list is closed or a std::exception stops the job.
// That exception aborts the job and shows its text. Other exceptions pass out unhandled.
bool TForm1::PrintRecipes(QPrinter &printer, bool all)
{
    TNimbTable &table = et_main();
    if (!table.Active())
        return false;
    TRecipePrintJob job(printer);
    QString failure;
    try {
        if (!all) {
            const TPrintedRecipe recipe = ReadPrintedRecipe(table);
            printer.setDocName(recipe.Naam);
            job.Print(recipe);
        } else {
            // The list does not follow the walk; it ends on the last recipe.
            table.DisableControls();
            try {
                table.First();
                while (!table.Eof()) {
                    const TPrintedRecipe recipe = ReadPrintedRecipe(table);
                    // The document takes the first printed recipe's name. Later recipes leave it
                    // unchanged.
                    if (!job.Started())
                        printer.setDocName(recipe.Naam);
                    job.Print(recipe);
                    table.Next();
                }
            } catch (...) {
                table.EnableControls();
                et_mainAfterScroll();
                throw;
            }
            table.EnableControls();
            et_mainAfterScroll();
        }
        job.Finish();
        return true;
    } catch (const std::exception &error) {
        failure = ErrorText(error);
    }
    job.Abort();
    ShowMessageBox(this, QStringLiteral("Het afdrukken is afgebroken.\n") + failure, TMsgKind::Error);
    return false;
}

} // namespace smulo::app
