/*
 * Starts the program and owns its windows. RunSmulo sets up the QApplication, returns at once when
 * the single-instance guard cannot be claimed, then sets the name, icon, Qt's Dutch texts, the
 * error display and the table password dialog. It may show the opening window, and hands the
 * folders and first argument to TSmuloWindows::CreateAll before running the event loop. Each
 * window is held twice: TOwned's unique_ptr owns it, and the plain pointer in Forms() lets other
 * code reach it. Create fills both together, and the destructor empties Forms() before deleting
 * anything.
 */
#include "app/SmuloProgram.h"

#include "app/NtblPasswordDialog.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/UnitAbout.h"
#include "app/UnitBronnen.h"
#include "app/UnitEmailInstellingen.h"
#include "app/UnitExport.h"
#include "app/UnitFont.h"
#include "app/UnitFoto.h"
#include "app/UnitImport.h"
#include "app/UnitMail.h"
#include "app/UnitMakers.h"
#include "app/UnitProgress.h"
#include "app/UnitQuery.h"
#include "app/UnitRecepten.h"
#include "app/UnitRubrieken.h"
#include "app/services/Artwork.h"
#include "app/services/ErrorDisplay.h"
#include "app/services/Paths.h"
#include "app/services/SingleInstance.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace smulo::app {

TSmuloForms &Forms()
{
    // A function-local static, built on the first call and living until the program ends. It
    // outlives TSmuloWindows, which is why the destructor must reset it.
    static TSmuloForms forms;
    return forms;
}

struct TSmuloWindows::TOwned {
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TFormBronnen> FormBronnen;
    std::unique_ptr<TFormEmailInstellingen> FormEmailInstellingen;
    std::unique_ptr<TFormMail> FormMail;
    std::unique_ptr<TFormFont> FormFont;
    std::unique_ptr<TFormQuery> FormQuery;
    std::unique_ptr<TFormRecepten> FormRecepten;
    std::unique_ptr<TFormFoto> FormFoto;
    std::unique_ptr<TFormExport> FormExport;
    std::unique_ptr<TFormImport> FormImport;
    std::unique_ptr<TFormAbout> FormAbout;
    std::unique_ptr<TFormRubrieken> FormRubrieken;
    std::unique_ptr<TFormProgress> FormProgress;
    std::unique_ptr<TFormMakers> FormMakers;
};

// TOwned is defined only in this source, so the header needs no more than forward declarations.
// Making it in the constructor means owned_ is never null in the destructor.
TSmuloWindows::TSmuloWindows() : owned_(std::make_unique<TOwned>()) {}

TSmuloWindows::~TSmuloWindows()
{
    // Side windows first, the main window last, as they were created.
    Forms() = TSmuloForms{};
    // Forms() was emptied just before this, so a window that looks up another through Forms()
    // while being destroyed finds null rather than a deleted window.
    owned_->FormMakers.reset();
    owned_->FormProgress.reset();
    owned_->FormRubrieken.reset();
    owned_->FormAbout.reset();
    owned_->FormImport.reset();
    owned_->FormExport.reset();
    owned_->FormFoto.reset();
    owned_->FormRecepten.reset();
    owned_->FormQuery.reset();
    owned_->FormFont.reset();
    owned_->FormMail.reset();
    owned_->FormEmailInstellingen.reset();
    owned_->FormBronnen.reset();
    owned_->Form1.reset();
}

namespace {

// Creates one window into its owner slot and publishes it in Forms().
template <typename Form, typename... Args>
Form *Create(std::unique_ptr<Form> &slot, Form *&published, Args &&...args)
{
    // If the constructor throws, make_unique throws before either assignment, so slot and
    // published keep their old values.
    slot = std::make_unique<Form>(std::forward<Args>(args)...);
    published = slot.get();
    return published;
}

} // namespace

void TSmuloWindows::CreateAll(const QString &programDirectory, const QString &dataDirectory, const QString &argument)
{
    TSmuloForms &f = Forms();
    TOwned &o = *owned_;
    // The main window is created first because every other window receives it as a constructor
    // argument.
    TForm1 *main = Create(o.Form1, f.Form1, TStartupOptions{programDirectory, dataDirectory, argument});
    Create(o.FormBronnen, f.FormBronnen, main);
    Create(o.FormEmailInstellingen, f.FormEmailInstellingen, main);
    Create(o.FormMail, f.FormMail, main);
    main->show();
    // The font window gets no direct access to the settings: it reads the size through the first
    // lambda and applies a new size through SetFontGrootte, which also re-fonts the list and
    // memos.
    Create(o.FormFont, f.FormFont, [main] { return main->Settings().FontGrootte; },
           [main](int size) { main->SetFontGrootte(size); }, main);
    Create(o.FormQuery, f.FormQuery, main);
    Create(o.FormRecepten, f.FormRecepten, main);
    Create(o.FormFoto, f.FormFoto, main);
    Create(o.FormExport, f.FormExport, main);
    Create(o.FormImport, f.FormImport, main);
    Create(o.FormAbout, f.FormAbout, main);
    Create(o.FormRubrieken, f.FormRubrieken, main);
    Create(o.FormProgress, f.FormProgress, main);
    Create(o.FormMakers, f.FormMakers, main);
}

namespace {

// Dutch texts for Qt's own dialogs and buttons.
void LoadDutchTranslation(QApplication &app)
{
    // The translator is parented to the application, which deletes it. When the catalogue does not
    // load, it is not installed and Qt's own texts stay as they are.
    auto *translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_nl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

} // namespace

int RunSmulo(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The guard is claimed before any window or setting is touched, so a second copy exits with
    // status 0 and changes nothing.
    TSingleInstanceGuard guard;
    if (!guard.Claim())
        return 0; // another copy runs: end silently

    QApplication::setApplicationName(QStringLiteral("Smulo"));
    QApplication::setWindowIcon(SmuloIcon());
    LoadDutchTranslation(app);
    InstallGeneralErrorDisplay();
    InstallTablePasswordDialog();

    const QString programDirectory = ProgramDirectory();
    const QString dataDirectory = DataDirectory();

    std::unique_ptr<TForm2> splash;
    // Only the splash flag is read from the data directory's ini file here. The main window reads
    // the full settings later in FormCreate.
    if (ReadSplashSetting(dataDirectory + kSettingsFileName)) {
        splash = std::make_unique<TForm2>(programDirectory);
        splash->show();
        // repaint and processEvents draw the opening window now, because window creation below
        // blocks the event loop until exec.
        splash->repaint();
        QApplication::processEvents();
    }

    const QStringList arguments = QApplication::arguments();
    // Declared after app, so the windows are destroyed before the QApplication goes away.
    TSmuloWindows windows;
    // arguments[0] is the program itself; only the first real argument is passed on and any later
    // ones are ignored.
    windows.CreateAll(programDirectory, dataDirectory, arguments.size() > 1 ? arguments[1] : QString());
    return QApplication::exec();
}

} // namespace smulo::app
