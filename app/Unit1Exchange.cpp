// The main window's side of compacting the recipe file and of copying
// recipes to and from other recipe files: the menu commands, the progress
// window's report, and holding the recipe table in memory for an import.
#include "app/Unit1.h"

#include "app/RecipeCopy.h"
#include "app/UnitExport.h"
#include "app/UnitImport.h"
#include "app/UnitProgress.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/MessageBox.h"
#include "app/services/Paths.h"
#include "platform/core/ExceptionHandler.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>

namespace smulo::app {
namespace {

// Writes the in-memory recipe table back; replaceable so that tests can
// make it fail.
TTableWriteBack &WriteBack()
{
    static TTableWriteBack writeBack;
    return writeBack;
}

template <typename W> W *OwnedWindow(QObject *main)
{
    return main->findChild<W *>(QString(), Qt::FindDirectChildrenOnly);
}

QString EngineText(const std::string &text)
{
    return FromEngineText(text);
}

} // namespace

void SetTableWriteBack(TTableWriteBack writeBack)
{
    WriteBack() = std::move(writeBack);
}

// ---- compaction ---------------------------------------------------------------------------

qint64 TForm1::GetFileSize1(const QString &path)
{
    return QFileInfo(path).size();
}

QString CompactionReport(qint64 before, qint64 after, bool compacted)
{
    const QLocale dutch(QLocale::Dutch, QLocale::Netherlands);
    QString text = QStringLiteral("Omvang: ") + dutch.toString(after / 1024) + QStringLiteral(" KB");
    if (compacted && before > 0) {
        const double saving = 100.0 - static_cast<double>(after) / static_cast<double>(before) * 100.0;
        text += QStringLiteral(" (") + dutch.toString(saving, 'f', 1) + QStringLiteral("% gecomprimeerd)");
    }
    return text;
}

void TForm1::Bestandopschonen1Click()
{
    if (!DatabaseConnected())
        return;
    TNimbDatabase &database = recipeFile_->Database();
    if (database.Handle() && database.Handle()->FileMode() == dfmCompact)
        return;
    const QString path = DatabaseFileName();
    btHerstelClick();

    // A window that has this same file open lets go of it for the while.
    TFormExport *exporter = OwnedWindow<TFormExport>(this);
    TFormImport *importer = OwnedWindow<TFormImport>(this);
    const bool exportHeld = exporter && exporter->FileName() == path && exporter->SuspendFile();
    const bool importHeld = importer && importer->FileName() == path && importer->SuspendFile();

    TFormProgress *progress = OwnedWindow<TFormProgress>(this);
    std::unique_ptr<TFormProgress> ownProgress;
    if (!progress) {
        ownProgress = std::make_unique<TFormProgress>(this);
        progress = ownProgress.get();
    }
    progress->Timer1().stop();
    progress->Label1()->setText(QStringLiteral("Bezig met comprimeren ..."));
    progress->show();
    QApplication::processEvents();

    const qint64 before = GetFileSize1(path);
    bool compacted = false;
    try {
        et_main().Close();
        recipeFile_->Disconnect();
        // Both engine calls would create a missing file: never in the user's place.
        if (!FileExists(path))
            throw ERecipeFileError("Het bestand " + ToNativePath(path) + " bestaat niet.");
        std::string log;
        // Repair without deleting damaged tables: a table that does not come
        // through stays as it was, and the report says so.
        const bool repaired = database.RepairDatabase(log, false);
        if (!repaired)
            ShowMessageBox(this,
                           QStringLiteral("Fout bij repareren: sommige gegevens kunnen verloren zijn gegaan: ") +
                               EngineText(log),
                           TMsgKind::Information);
        else if (!log.empty())
            ShowMessageBox(this, QStringLiteral("Verslag van het repareren:\r\n") + EngineText(log),
                           TMsgKind::Information);
        log.clear();
        compacted = database.CompactDatabase(log);
        if (!compacted)
            ShowMessageBox(this, QStringLiteral("Fout bij comprimeren:\r\n") + EngineText(log), TMsgKind::Error);
        else if (!log.empty())
            ShowMessageBox(this, QStringLiteral("Verslag van het comprimeren:\r\n") + EngineText(log),
                           TMsgKind::Information);
    } catch (const std::exception &error) {
        compacted = false;
        ShowMessageBox(this, QStringLiteral("Fout bij comprimeren:\r\n") + EngineText(error.what()), TMsgKind::Error);
    }

    // Whatever happened above: the file again, the windows again, the report.
    if (FileExists(path)) {
        try {
            recipeFile_->Connect(ToNativePath(path));
            recipeFile_->OpenTables();
        } catch (const std::exception &) {
            ReportUnopenable(path);
        }
    } else {
        ReportUnopenable(path);
    }
    progress->Label1()->setText(CompactionReport(before, GetFileSize1(path), compacted));
    if (exportHeld)
        exporter->ResumeFile();
    if (importHeld)
        importer->ResumeFile();
    progress->Timer1().start();
    IgnoringErrors([&] { btHerstelClick(); });
    IgnoringErrors([&] { btHerstelZoekClick(); });
    IgnoringErrors([&] { btUpdateSoortenClick(); });
    IgnoringErrors([&] {
        if (et_main().Active())
            et_main().First();
    });
    IgnoringErrors([&] { et_mainAfterScroll(); });
    Updatecontrols();
    ToonAantalRecords();
    if (ownProgress) {
        // Without the program's own window (tests) the report stays readable
        // on the window's label until the next compaction.
        ownProgress.release()->setAttribute(Qt::WA_DeleteOnClose);
    }
}

// ---- export and import --------------------------------------------------------------------

void TForm1::DetachRecordChange()
{
    et_main().SetAfterScroll(nullptr);
}

void TForm1::AttachRecordChange()
{
    et_main().SetAfterScroll([this](TDataSet &) { et_mainAfterScroll(); });
}

void TForm1::BeginBulkPosting()
{
    et_main().SetAfterPost(nullptr);
    et_main().DisableControls();
    // Every copied recipe looks its categories up (and may add one); each
    // lookup would refill the window's category lists. They are refilled
    // once, when the controls come back.
    for (int index = 0; index < static_cast<int>(kCategoryTables.size()); ++index)
        recipeFile_->Category(index).DisableControls();
}

void TForm1::EndBulkPosting()
{
    for (int index = 0; index < static_cast<int>(kCategoryTables.size()); ++index)
        recipeFile_->Category(index).EnableControls();
    TNimbTable &table = et_main();
    table.SetAfterPost([this](TDataSet &) { et_mainAfterPost(); });
    table.EnableControls();
    if (table.Active())
        table.FlushBuffers();
}

bool TForm1::LaatBestandLos(const QString &path)
{
    if (TFormExport *exporter = OwnedWindow<TFormExport>(this); exporter && exporter->FileName() == path)
        exporter->Sluitbestand();
    if (TFormImport *importer = OwnedWindow<TFormImport>(this); importer && importer->FileName() == path)
        importer->Sluitbestand();
    return MemUit();
}

void TForm1::Export1Click()
{
    TFormExport *exporter = OwnedWindow<TFormExport>(this);
    if (!exporter)
        return;
    IgnoringErrors([&] {
        if (et_main().Active())
            et_main().First();
    });
    QApplication::processEvents();
    exporter->exec();
    IgnoringErrors([&] {
        if (et_main().Active())
            et_main().First();
    });
    QApplication::processEvents();
}

void TForm1::MemIn()
{
    if (!settings_.InMemory)
        return;
    IgnoringErrors([&] {
        if (et_main().Active() && !et_main().InMemory())
            et_main().SetInMemory(true);
    });
}

bool TForm1::MemUit()
{
    TNimbTable &table = et_main();
    if (!table.Active() || !table.InMemory())
        return true;
    try {
        if (WriteBack())
            WriteBack()(table);
        else
            table.SetInMemory(false); // saves first; on failure the table stays in memory
        return true;
    } catch (const std::exception &error) {
        ShowMessageBox(this,
                       QStringLiteral("De recepten konden niet naar het receptenbestand worden geschreven:\r\n") +
                           EngineText(error.what()) +
                           QStringLiteral("\r\nZe blijven in het geheugen. Probeer het opnieuw (importeer "
                                          "opnieuw of sluit het programma) of sla het bestand op onder een "
                                          "andere naam."),
                       TMsgKind::Error);
        return false;
    }
}

void TForm1::Import1Click()
{
    TFormImport *importer = OwnedWindow<TFormImport>(this);
    if (!importer)
        return;
    btHerstelClick();
    IgnoringErrors([&] { et_main().SetIndexName(kNameIndex); });
    MemIn();
    DetachRecordChange();
    importer->exec();
    MemUit();
    IgnoringErrors([&] {
        if (!et_main().Active() && DatabaseConnected())
            et_main().Open();
    });
    IgnoringErrors([&] { btUpdateSoortenClick(); });
    IgnoringErrors([&] { btHerstelClick(); });
    IgnoringErrors([&] { btHerstelZoekClick(); });
    IgnoringErrors([&] {
        if (et_main().Active())
            et_main().First();
    });
    AttachRecordChange();
    IgnoringErrors([&] { et_mainAfterScroll(); });
    Updatecontrols();
    ToonAantalRecords();
}

void TForm1::Doelbestandingeheugenladenbijimporteren1Click()
{
    Doelbestandingeheugenladenbijimporteren1_->toggle();
}

} // namespace smulo::app
