// Where a print job goes: the print dialog, or a PDF file when no printer
// is installed, and the print preview. Every print command goes through
// here, so that tests can install responders that answer instead of a
// person.
#pragma once

#include <QString>
#include <functional>

class QPrinter;
class QPrintPreviewDialog;
class QWidget;

namespace smulo::app {

// A printer set up for a recipe job: full resolution, A4.
void PrepareRecipePrinter(QPrinter &printer);

// Lets the user choose where `printer` prints. With a printer installed this
// is the print dialog (which also offers a PDF file); without one, a save
// dialog for a PDF file that starts in `directory`. Returns false when the
// user cancelled.
bool RunPrintDialog(QWidget *parent, QPrinter &printer, const QString &directory);

// Whether the system knows a printer.
bool PrinterInstalled();

// Shows `dialog` modally, or hands it to the preview responder.
void RunPrintPreview(QPrintPreviewDialog &dialog);

// Responders replace the dialogs while they are installed (tests). The print
// responder sets up the printer as a person would and answers whether the
// dialog was accepted; the preview responder receives the dialog instead of
// its being shown.
using TPrintDialogResponder = std::function<bool(QPrinter &printer)>;
void SetPrintDialogResponder(TPrintDialogResponder responder);
using TPrintPreviewResponder = std::function<void(QPrintPreviewDialog &dialog)>;
void SetPrintPreviewResponder(TPrintPreviewResponder responder);

} // namespace smulo::app
