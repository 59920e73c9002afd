/*
 * Shows the shopping list dialog: the constructor takes the grouped list, displays it as read-only
 * text built by ShoppingListText and wires up the print, copy and close buttons. Copy puts the
 * memo's text on the clipboard. Print runs the print dialog and then PrintList, which rebuilds its
 * lines from groups_ rather than from the memo. It sends them as one job titled with today's date.
 * Only the print click runs inside GuardedCall, so exceptions leaving it are handled there.
 */
#include "app/UnitBoodschappen.h"

#include "app/RecipePrint.h"
#include "app/db/QtText.h"
#include "app/services/MessageBox.h"
#include "app/services/PrintDialogs.h"
#include "app/services/WindowSetup.h"
#include "platform/core/ExceptionHandler.h"

#include <QClipboard>
#include <QDate>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QVBoxLayout>

namespace smulo::app {

namespace {
const QString kTitle = QStringLiteral("Boodschappenlijst");
}

TFormBoodschappen::TFormBoodschappen(std::vector<TShoppingGroup> groups, QString printDirectory, QWidget *parent)
    : QDialog(parent, Qt::Dialog), groups_(std::move(groups)), printDirectory_(std::move(printDirectory))
{
    SetUpWindow(this, QStringLiteral("TFormBoodschappen"), kTitle, 480, 520);
    auto *layout = new QVBoxLayout(this);
    MemoLijst_ = new QPlainTextEdit(this);
    MemoLijst_->setObjectName(QStringLiteral("MemoLijst"));
    MemoLijst_->setReadOnly(true);
    MemoLijst_->setPlainText(ShoppingListText(groups_));
    layout->addWidget(MemoLijst_, 1);
    auto *buttons = new QHBoxLayout;
    QPushButton *print = DialogButton(this, "btPrint", QStringLiteral("&Afdrukken"),
                                      QStringLiteral("Druk de boodschappenlijst af of bewaar hem als PDF-bestand"));
    QPushButton *copy = DialogButton(this, "btKopieer", QStringLiteral("&Kopiëren"),
                                     QStringLiteral("Zet de boodschappenlijst als tekst op het klembord"));
    QPushButton *close = DialogButton(this, "btSluit", QStringLiteral("&Sluiten"));
    buttons->addWidget(print);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(print, &QPushButton::clicked, this, [this] { GuardedCall([this] { btPrintClick(); }); });
    connect(copy, &QPushButton::clicked, this, [this] { btKopieerClick(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

QString TFormBoodschappen::Text() const
{
    return MemoLijst_->toPlainText();
}

void TFormBoodschappen::btKopieerClick()
{
    QGuiApplication::clipboard()->setText(Text());
}

void TFormBoodschappen::btPrintClick()
{
    // A false result from the dialog means the user cancelled, and nothing is printed.
    QPrinter printer(QPrinter::HighResolution);
    PrepareRecipePrinter(printer);
    printer.setDocName(kTitle);
    if (!RunPrintDialog(this, printer, printDirectory_))
        return;
    PrintList(printer);
}

bool TFormBoodschappen::PrintList(QPrinter &printer)
{
    // Each group gives its name flagged true, then its note if there is one, then each line
    // flagged false; a group with a note and two lines gives four entries.
    QList<TPrintedLine> lines;
    for (const TShoppingGroup &group : groups_) {
        lines.append({group.Naam, true});
        // An empty note adds no entry.
        if (!group.Note.isEmpty())
            lines.append({group.Note, false});
        for (const QString &line : group.Lines)
            lines.append({line, false});
    }
    TRecipePrintJob job(printer);
    try {
        // The title is the list name followed by today's date in the short Dutch format.
        job.PrintList(kTitle + QStringLiteral(" ") + QLocale(QLocale::Dutch).toString(QDate::currentDate(),
                                                                                        QLocale::ShortFormat),
                      lines);
        job.Finish();
        return true;
    } catch (const std::exception &error) {
        // Any std::exception from printing or Finish aborts the job and is reported; other
        // exception types reach the caller.
        job.Abort();
        ShowMessageBox(this, QStringLiteral("Het afdrukken is afgebroken.\n") + ErrorText(error),
                       TMsgKind::Error);
        return false;
    }
}

} // namespace smulo::app
