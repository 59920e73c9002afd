/*
 * Routes each print request to an installed responder or to the real dialogs. Two function-local
 * responders, one for the print dialog and one for the preview, are checked first; installing an
 * empty function brings the real dialogs back. With no printer installed, printing falls back to
 * choosing a PDF file and switching the printer to PDF output.
 */
#include "app/services/PrintDialogs.h"

#include "app/services/FileDialogs.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace smulo::app {
namespace {

TPrintDialogResponder &PrintResponder()
{
    static TPrintDialogResponder responder;
    return responder;
}

TPrintPreviewResponder &PreviewResponder()
{
    static TPrintPreviewResponder responder;
    return responder;
}

} // namespace

void PrepareRecipePrinter(QPrinter &printer)
{
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
}

bool PrinterInstalled()
{
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

bool RunPrintDialog(QWidget *parent, QPrinter &printer, const QString &directory)
{
    // The responder also bypasses the printer check and the PDF fallback, so it answers the same
    // on machines with and without printers.
    if (PrintResponder())
        return PrintResponder()(printer);
    if (PrinterInstalled()) {
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    }
    TFileDialogRequest request;
    request.Kind = TFileDialogRequest::Save;
    request.Caption = QStringLiteral("Afdrukken naar PDF-bestand");
    request.Directory = directory;
    request.Filter = QStringLiteral("PDF-bestand (*.pdf)");
    request.DefaultSuffix = QStringLiteral("pdf");
    const QString path = RunFileDialog(parent, request);
    // An empty path means the save dialog was cancelled; the printer is then left untouched.
    if (path.isEmpty())
        return false;
    // Output is switched to PDF only after a path was chosen, so the later printing writes to that
    // file.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    return true;
}

void RunPrintPreview(QPrintPreviewDialog &dialog)
{
    if (PreviewResponder()) {
        PreviewResponder()(dialog);
        return;
    }
    dialog.exec();
}

void SetPrintDialogResponder(TPrintDialogResponder responder)
{
    PrintResponder() = std::move(responder);
}

void SetPrintPreviewResponder(TPrintPreviewResponder responder)
{
    PreviewResponder() = std::move(responder);
}

} // namespace smulo::app
