// The main window's editing: adding, changing and deleting recipes with the
// buttons of the "Beheer" tab, what every post of a recipe fills in and
// writes, and the photo commands (from a file, pasted, cleared, saved).
//
// A post the engine refuses (an empty name, a value the field does not take,
// a write error) never loses the user's work: the recipe stays in edit state
// with everything typed still in the controls, and the error is shown.
#include "app/Unit1.h"

#include "app/db/DBEdit.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/FileDialogs.h"
#include "app/services/JpegImage.h"
#include "app/services/MessageBox.h"
#include "app/services/PhotoFile.h"
#include "platform/core/ExceptionHandler.h"

#include <QAction>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

namespace smulo::app {
namespace {

const QString kNoName = QStringLiteral("Er is geen receptnaam opgegeven.");
const QString kEditOrNewFirst = QStringLiteral("Klik eerst op de knop \"Wijzig\" of \"Nieuw\".");
const QString kNewOrEditFirst = QStringLiteral("Klik eerst op de knop \"Nieuw\" of \"Wijzig\".");
const QString kEditFirst = QStringLiteral("Klik eerst op de knop \"Wijzig\".");
const QString kJpegFilter = QStringLiteral("JPG bestand (*.jpg *.jpeg *.JPG *.JPEG *.Jpg *.Jpeg)");
constexpr const char *kCategoryFields[] = {"Type", "Soort", "Menugang", "Keuken"};

bool Editing(TDataSet &table)
{
    return table.State() == dsEdit || table.State() == dsInsert;
}

QString CannotOpen(const QString &path)
{
    return QStringLiteral("Kan bestand ") + path + QStringLiteral(" niet openen.");
}

} // namespace

void TForm1::ConnectEditing()
{
    TNimbTable &table = et_main();
    table.SetBeforePost([this](TDataSet &) { et_mainBeforePost(); });
    table.SetAfterPost([this](TDataSet &) { et_mainAfterPost(); });
    table.SetOnNewRecord([this](TDataSet &) { et_mainNewRecord(); });
    // A deleted recipe is gone from the file at once, as a saved one is there.
    table.SetAfterDelete([](TDataSet &dataSet) { static_cast<TNimbTable &>(dataSet).FlushBuffers(); });

    auto button = [this](const char *name, void (TForm1::*handler)()) {
        connect(findChild<QPushButton *>(QString::fromLatin1(name)), &QPushButton::clicked, this,
                [this, handler] { GuardedCall([&] { (this->*handler)(); }); });
    };
    button("btRVoegToe", &TForm1::btRVoegtoeClick);
    button("btRWis", &TForm1::btRWisClick);
    button("btRWijzig", &TForm1::btRWijzigClick);
    button("btRCancel", &TForm1::btRCancelClick);
    button("btFNieuw", &TForm1::btFNieuwClick);
    button("btFWis", &TForm1::btFWisClick);
    button("btROk", &TForm1::btROkClick);
    connect(findChild<QAction *>(QStringLiteral("Plakjpgafbeelding1")), &QAction::triggered, this,
            [this] { GuardedCall([this] { Plakjpgafbeelding1Click(); }); });
    connect(findChild<QAction *>(QStringLiteral("Fotoopslaanals1")), &QAction::triggered, this,
            [this] { GuardedCall([this] { Fotoopslaanals1Click(); }); });
}

// ---- the buttons of "Beheer" --------------------------------------------------------

void TForm1::btRVoegtoeClick()
{
    TNimbTable &table = et_main();
    if (!table.Active())
        return;
    GuardedCall([&] {
        table.Append();
        table.FieldByName("Snel").SetAsBoolean(false);
        table.FieldByName("Slank").SetAsBoolean(false);
        for (const char *field : kCategoryFields)
            table.FieldByName(field).SetAsString(kNotSet);
    });
    Updatecontrols();
    DBEdit1_->setFocus();
}

void TForm1::btRWijzigClick()
{
    TNimbTable &table = et_main();
    if (!table.Active() || table.IsEmpty())
        return;
    GuardedCall([&] { table.Edit(); });
    Updatecontrols();
    // The cuisine list may have grown in another window.
    IgnoringErrors([this] {
        if (recipeFile_->Category(1).Active())
            recipeFile_->Category(1).Refresh();
    });
}

void TForm1::btROkClick()
{
    if (DBEdit1_->text().trimmed().isEmpty()) {
        ShowMessageBox(this, kNoName, TMsgKind::Information);
        return; // the editing goes on
    }
    TNimbTable &table = et_main();
    if (Editing(table)) {
        const bool inserting = table.State() == dsInsert;
        int id = inserting ? 0 : table.FieldByName("ID").AsInteger();
        const std::string name = ToEngineText(DBEdit1_->text());
        if (!GuardedCall([&] { table.Post(); })) {
            Updatecontrols(); // still editing, nothing typed is lost
            return;
        }
        // The saved recipe becomes current again, so the list shows it; one
        // the filter hides leaves the list on its first recipe. A new
        // recipe's number is known once it is stored.
        if (inserting)
            IgnoringErrors([&] { id = table.FieldByName("ID").AsInteger(); });
        bool found = false;
        IgnoringErrors([&] {
            found = id > 0 && table.Locate("ID", Variant(id), TLocateOptions{}) &&
                    table.FieldByName("Naam").AsString() == name;
        });
        if (!found)
            GuardedCall([&] { table.First(); });
        et_mainAfterScroll();
    }
    Updatecontrols();
}

void TForm1::btRCancelClick()
{
    TNimbTable &table = et_main();
    if (Editing(table)) {
        GuardedCall([&] { table.Cancel(); });
        et_mainAfterScroll(); // the stored photo again
    }
    Updatecontrols();
}

void TForm1::btRWisClick()
{
    TNimbTable &table = et_main();
    if (table.Active() && !table.IsEmpty() &&
        ShowMessageBox(this, QStringLiteral("Wil je dit recept verwijderen?"), TMsgKind::Question,
                       TMsgButtons::YesNo) == TMsgResult::Yes)
        if (GuardedCall([&] { table.Delete(); }))
            et_mainAfterScroll(); // the recipe that took its place
    Updatecontrols();
}

// ---- the recipe table's handlers ------------------------------------------------------

void TForm1::et_mainBeforePost()
{
    TNimbTable &table = et_main();
    TField &name = table.FieldByName("Naam");
    if (FromEngineText(name.AsString()).trimmed().isEmpty()) {
        ShowMessageBox(this, kNoName, TMsgKind::Information);
        Abort(); // refused also where the file does not require a name
    }
    for (const char *field : kCategoryFields)
        if (table.FieldByName(field).AsString().empty())
            table.FieldByName(field).SetAsString(kNotSet);
    for (const char *field : {"Snel", "Slank"})
        if (table.FieldByName(field).IsNull())
            table.FieldByName(field).SetAsBoolean(false);
}

void TForm1::et_mainAfterPost()
{
    et_mainAfterScroll();
    et_main().FlushBuffers();
}

void TForm1::et_mainNewRecord()
{
    ToonAantalRecords();
}

// ---- photos -----------------------------------------------------------------------------------

void TForm1::SetRecipePhoto(const QByteArray &jpeg)
{
    TNimbTable &table = et_main();
    auto &foto = static_cast<TBlobField &>(table.FieldByName("Foto"));
    foto.SetAsBytes(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    ClearPhoto();
    currentPhoto_ = jpeg;
    ShowPhoto();
}

void TForm1::btFNieuwClick()
{
    TFileDialogRequest request;
    request.Kind = TFileDialogRequest::Open;
    request.Caption = QStringLiteral("Foto");
    request.Directory = settings_.FotoDir;
    request.Filter = kJpegFilter;
    if (!Editing(et_main())) {
        ShowMessageBox(this, kEditOrNewFirst, TMsgKind::Information);
        return;
    }
    const QString path = RunFileDialog(this, request);
    if (path.isEmpty())
        return;
    settings_.FotoDir = QFileInfo(path).absolutePath();
    QByteArray jpeg;
    try {
        jpeg = PhotoFromFile(path);
    } catch (const EJpegError &) {
        ShowMessageBox(this, CannotOpen(path), TMsgKind::Error);
        return; // the recipe keeps its photo
    }
    SetRecipePhoto(jpeg);
}

void TForm1::Plakjpgafbeelding1Click()
{
    if (!Editing(et_main())) {
        ShowMessageBox(this, kNewOrEditFirst, TMsgKind::Information);
        return;
    }
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasUrls())
        return;
    QString path;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile()) {
            path = url.toLocalFile();
            break;
        }
    if (path.isEmpty())
        return;
    QByteArray jpeg;
    try {
        jpeg = PastedPhoto(path);
    } catch (const EJpegError &) {
        ShowMessageBox(this, CannotOpen(path), TMsgKind::Error);
        return; // the recipe keeps its photo
    }
    SetRecipePhoto(jpeg);
}

void TForm1::btFWisClick()
{
    TNimbTable &table = et_main();
    if (table.State() != dsEdit) {
        ShowMessageBox(this, kEditFirst, TMsgKind::Information);
        return;
    }
    table.FieldByName("Foto").Clear();
    ClearPhoto();
}

void TForm1::Fotoopslaanals1Click()
{
    TFileDialogRequest request;
    request.Kind = TFileDialogRequest::Save;
    request.Caption = QStringLiteral("Foto opslaan");
    request.Directory = settings_.FotoDir;
    request.Filter = kJpegFilter;
    request.DefaultSuffix = QStringLiteral("jpg");
    const QString path = RunFileDialog(this, request);
    if (path.isEmpty())
        return;
    settings_.FotoDir = QFileInfo(path).absolutePath();
    if (currentPhoto_.isEmpty())
        return; // no photo shown, nothing to write
    // The stored JPEG bytes, as they are: no second encoding.
    if (!WritePhotoFile(path, currentPhoto_))
        ShowMessageBox(this, QStringLiteral("Kan bestand ") + path + QStringLiteral(" niet opslaan."),
                       TMsgKind::Error);
}

} // namespace smulo::app
