// Editing recipes in the main window: the buttons of "Beheer", what a post
// fills in and keeps, the photo commands, and which controls can be used in
// each state.
#include "app/Unit1.h"
#include "app/db/DBEdit.h"
#include "app/db/DBMemo.h"
#include "app/db/RecipeFile.h"
#include "app/services/JpegImage.h"
#include "app/services/PhotoFile.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <memory>

namespace smulo::app::test {
namespace {

// A solid colour fills the image, so only the width and height distinguish one photo from another;
// quality 85 is the encoding level every photo test starts from.
QByteArray PhotoOfSize(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(180, 60, 40));
    return EncodeJpeg(image, 85);
}

// The size of JPEG bytes as Qt's own image reader sees them.
QSize SizeOf(const QByteArray &jpeg)
{
    // The reader works from the header of the bytes in the buffer; bytes it cannot read as JPEG
    // give an invalid QSize, which differs from every expected size in the cases below.
    QBuffer buffer;
    buffer.setData(jpeg);
    QImageReader reader(&buffer, "jpeg");
    return reader.size();
}

// Each test starts from a fresh file of three recipes: the first has a 300x200 photo, the second
// is quick and of Soort "Vlees" (the one the Soort filter keeps), the third has neither. The main
// window is opened on that file before the test body runs.
class EditingTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        path_ = QString::fromStdString(Dir("files")) + "edit.smu";
        WriteRecipeFile(path_, {{.Naam = "Appeltaart", .Foto = PhotoOfSize(300, 200)},
                                {.Naam = "Erwtensoep", .Snel = true, .Soort = "Vlees"},
                                {.Naam = "Zalm uit de oven"}});
        Open();
    }
    void TearDown() override
    {
        // The window is released before the base teardown runs; the clipboard is emptied so mime
        // data a test leaves on it cannot reach a paste in the next test.
        form_.reset();
        QGuiApplication::clipboard()->clear();
        AppFixture::TearDown();
    }
    void Open()
    {
        // The old window is released first because in the assignment make_unique builds the new
        // window before the old one is destroyed, so without the reset two windows would exist on
        // the same file for a moment.
        form_.reset();
        form_ = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), path_});
        form_->resize(1000, 700);
        form_->show();
        // Pending show and layout events are handled here, so that the visibility and enabled
        // checks made right after opening see the settled window.
        QApplication::processEvents();
    }

    // findChild returns nullptr when no child carries that name; the helpers below use the result
    // directly, so a misspelt name fails the test with a crash rather than a message.
    template <typename W> W *Child(const char *name) { return form_->findChild<W *>(name); }
    void Click(const char *button) { Child<QPushButton>(button)->click(); }
    TNimbTable &Table() { return form_->et_main(); }
    // DBText2 is the label that shows the recipe's name while browsing; the state test below shows
    // it hidden while editing.
    QString Shown() { return Child<QLabel>("DBText2")->text(); }
    QByteArray StoredPhoto()
    {
        // The blob stream reads the Foto field of the main table's current record; the array is
        // sized from the stream, so a recipe without a photo gives an empty array.
        TNimbTable &table = Table();
        std::unique_ptr<TStream> stream = table.CreateBlobStream(table.FieldByName("Foto"), bmRead);
        QByteArray bytes(static_cast<qsizetype>(stream->Size()), '\0');
        stream->ReadBuffer(bytes.data(), bytes.size());
        return bytes;
    }
    QString WriteFile(const std::string &name, const QByteArray &bytes)
    {
        // Dir returns the folder with its trailing separator, which is why the name is simply
        // appended here and why the tests compare FotoDir plus "/" with it.
        const QString path = QString::fromStdString(Dir("photos")) + QString::fromStdString(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions
        // returning void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    void TypeName(const QString &name)
    {
        // Selecting all first makes the typed keys replace the whole name; going through key
        // clicks makes the edit see a user change, as a typed name would be.
        auto *edit = Child<TDBEdit>("DBEdit1");
        edit->selectAll();
        QTest::keyClicks(edit, name);
    }

    QString path_;
    std::unique_ptr<TForm1> form_;
};

TEST_F(EditingTest, ANewRecipeWithOnlyANameGetsTheDefaultsAndIsInTheFileAtOnce)
{
    Click("btRVoegToe");
    EXPECT_EQ(Table().State(), dsInsert);
    // DBEdit1 is shown only while a record is inserted or edited; while browsing the name label
    // takes its place.
    EXPECT_TRUE(Child<TDBEdit>("DBEdit1")->isVisible());
    TypeName("Bami goreng");
    Click("btROk");
    EXPECT_EQ(Table().State(), dsBrowse);
    EXPECT_EQ(Shown(), "Bami goreng");
    EXPECT_EQ(Child<QLabel>("LabelAantal")->text(), "4 recepten");
    // Category fields left empty are filled with "-" by the post, and Snel and Slank are stored as
    // false rather than NULL.
    for (const char *field : {"Type", "Soort", "Menugang", "Keuken"})
        EXPECT_EQ(Table().FieldByName(field).AsString(), "-") << field;
    EXPECT_FALSE(Table().FieldByName("Snel").IsNull());
    EXPECT_FALSE(Table().FieldByName("Snel").AsBoolean());
    EXPECT_FALSE(Table().FieldByName("Slank").AsBoolean());
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    // Written to disk: another program reading the file sees it.
    const QString copy = QString::fromStdString(Dir("copy")) + "copy.smu";
    // Copying the file first means the names are read from what is on disk, through a separate
    // connection, rather than from the open window's table.
    ASSERT_TRUE(QFile::copy(path_, copy));
    EXPECT_EQ(RecipeNames(copy), (std::vector<std::string>{"Appeltaart", "Bami goreng", "Erwtensoep",
                                                            "Zalm uit de oven"}));
}

TEST_F(EditingTest, NewThenCancelAndDeleteAfterTheQuestion)
{
    Click("btRVoegToe");
    TypeName("Weg ermee");
    Click("btRCancel");
    EXPECT_EQ(Table().State(), dsBrowse);
    // Tel gives the number of recipes the list shows; after the cancel it is still the three of
    // the fixture.
    EXPECT_EQ(form_->Tel(), 3);
    EXPECT_EQ(Child<QLabel>("LabelAantal")->text(), "3 recepten");

    // "No" keeps the recipe, "Yes" deletes it.
    TMsgResult answer = TMsgResult::No;
    // The responder records each question and checks it offers Yes and No; answer is captured by
    // reference, so changing it between the two clicks changes the reply to the second one.
    SetMessageResponder([&](const QString &text, TMsgKind, TMsgButtons buttons) {
        messages.append(text);
        EXPECT_EQ(buttons, TMsgButtons::YesNo);
        return answer;
    });
    Click("btRWis");
    EXPECT_EQ(form_->Tel(), 3);
    answer = TMsgResult::Yes;
    Click("btRWis");
    EXPECT_EQ(form_->Tel(), 2);
    EXPECT_EQ(messages, QStringList({"Wil je dit recept verwijderen?", "Wil je dit recept verwijderen?"}));
    EXPECT_EQ(Child<QLabel>("LabelAantal")->text(), "2 recepten");
    const QString copy = QString::fromStdString(Dir("copy")) + "copy.smu";
    ASSERT_TRUE(QFile::copy(path_, copy));
    // The first recipe is the one current after the cancel, so the "Yes" deletes Appeltaart.
    EXPECT_EQ(RecipeNames(copy), (std::vector<std::string>{"Erwtensoep", "Zalm uit de oven"}));
}

TEST_F(EditingTest, ARefusedPostKeepsEverythingTyped)
{
    Click("btRVoegToe");
    auto *ingredients = Child<TDBMemo>("DBMemo1");
    ingredients->setFocus();
    QTest::keyClicks(ingredients, "bloem");
    // Without a name the post is refused with a message, the record stays in insert state and the
    // typed ingredients remain.
    Click("btROk"); // no name
    EXPECT_EQ(messages, QStringList{"Er is geen receptnaam opgegeven."});
    EXPECT_EQ(Table().State(), dsInsert);
    EXPECT_EQ(ingredients->toPlainText(), "bloem");
    EXPECT_TRUE(Child<QPushButton>("btROk")->isEnabled());

    // A blank name is refused by the post itself, whatever the file requires.
    TypeName("   ");
    messages.clear();
    // Calling Post directly shows that the check lives in the post and not only in the OK button:
    // a name of three spaces counts as blank, the post throws EAbort and the same message appears.
    EXPECT_THROW(Table().Post(), EAbort);
    EXPECT_EQ(messages, QStringList{"Er is geen receptnaam opgegeven."});
    EXPECT_EQ(Table().State(), dsInsert);
    EXPECT_EQ(ingredients->toPlainText(), "bloem");

    TypeName("Brood");
    Click("btROk");
    EXPECT_EQ(Table().State(), dsBrowse);
    EXPECT_EQ(Shown(), "Brood");
    EXPECT_EQ(Table().FieldByName("Ingredienten").AsString(), "bloem");
}

TEST_F(EditingTest, APostTheEngineRefusesKeepsTheRecipeInEditing)
{
    Click("btRWijzig");
    TypeName("Appeltaart van oma");
    // Another table on the same file deletes the recipe meanwhile.
    {
        // A second table opened under the same database and table name removes Appeltaart and is
        // closed again before OK is clicked, so the main window posts over a record that no longer
        // exists.
        TNimbTable other;
        other.SetDatabaseName("recepten");
        other.SetTableName("recepten");
        other.Open();
        ASSERT_TRUE(other.Locate("Naam", Variant(std::string("Appeltaart")), TLocateOptions{}));
        other.Delete();
        other.Close();
    }
    Click("btROk");
    ASSERT_EQ(messages.size(), 1);
    // The refusal reaches the user as the engine's text, which contains "deleted"; the typed name
    // and the edit state survive it.
    EXPECT_TRUE(messages[0].contains("deleted")) << messages[0].toStdString();
    EXPECT_EQ(Table().State(), dsEdit);
    EXPECT_EQ(Child<TDBEdit>("DBEdit1")->text(), "Appeltaart van oma");
    EXPECT_TRUE(Child<QPushButton>("btRCancel")->isEnabled());
    Click("btRCancel");
    EXPECT_EQ(Table().State(), dsBrowse);
}

TEST_F(EditingTest, ASavedRecipeTheFilterHidesLeavesTheListOnItsFirstRecipe)
{
    // With Soort set to "Vlees" only Erwtensoep is listed. The new recipe gets Soort "-" at its
    // post, so the filter hides it and the list falls back to its first recipe rather than showing
    // a hidden one.
    Child<QComboBox>("cbs2")->setCurrentIndex(Child<QComboBox>("cbs2")->findText("Vlees"));
    EXPECT_EQ(form_->Tel(), 1);
    Click("btRVoegToe");
    TypeName("Linzensoep");
    Click("btROk");
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(Table().State(), dsBrowse);
    EXPECT_EQ(Shown(), "Erwtensoep");
    EXPECT_EQ(form_->Tel(), 1);
    // A change that keeps the recipe in the filter stays on it.
    Click("btRWijzig");
    TypeName("Erwtensoep met worst");
    Click("btROk");
    EXPECT_EQ(Shown(), "Erwtensoep met worst");
}

TEST_F(EditingTest, PhotosFromAFileAreReducedToTheFrameButNeverEnlarged)
{
    struct Case {
        QSize file;
        QSize stored;
    };
    // Smaller photos are kept with their bytes; larger ones are reduced with their proportions,
    // for example 4000x3000 scaled by 500/4000 gives 500x375, and 640x400 gives 500x312.
    const Case cases[] = {
        {{1000, 1000}, {500, 500}}, {{600, 900}, {267, 400}}, {{400, 300}, {400, 300}},
        {{450, 500}, {450, 500}},   {{4000, 3000}, {500, 375}}, {{640, 400}, {500, 312}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.file.width()) + "x" + std::to_string(c.file.height()));
        const QByteArray original = PhotoOfSize(c.file.width(), c.file.height());
        // Each case writes a new file, and the upper-case ".JPEG" suffix shows the suffix's case
        // does not matter; n is incremented here, so it is 1 in the first case.
        chosenFiles = {WriteFile("foto" + std::to_string(n++) + ".JPEG", original)};
        Click("btRWijzig");
        Click("btFNieuw");
        // The first choice starts in the program folder; every later one starts in the photos
        // folder, which the previous choice stored as FotoDir.
        EXPECT_EQ(QDir::cleanPath(dialogs.last().Directory),
                  QDir::cleanPath(n == 1 ? ProgramDir() : QString::fromStdString(Dir("photos"))));
        // The reduced photo is already what the window holds before the post, and the post stores
        // that same size.
        EXPECT_EQ(SizeOf(form_->CurrentPhoto()), c.stored);
        Click("btROk");
        const QByteArray stored = StoredPhoto();
        EXPECT_EQ(SizeOf(stored), c.stored);
        // Only a photo kept at its size is compared byte for byte; a reduced one is encoded again,
        // so only its size is checked.
        if (c.stored == c.file)
            EXPECT_EQ(stored, original); // kept as it was
        EXPECT_EQ(form_->Settings().FotoDir + "/", QString::fromStdString(Dir("photos")));
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(EditingTest, PhotoCommandsOutsideEditingAndUnreadableFilesAreRefused)
{
    // Outside editing.
    form_->btFNieuwClick();
    // Calling the handlers directly reaches them even where their buttons would be disabled; each
    // answers with its own wording, two of them naming the buttons in a different order.
    form_->Plakjpgafbeelding1Click();
    form_->btFWisClick();
    EXPECT_EQ(messages, QStringList({"Klik eerst op de knop \"Wijzig\" of \"Nieuw\".",
                                     "Klik eerst op de knop \"Nieuw\" of \"Wijzig\".",
                                     "Klik eerst op de knop \"Wijzig\"."}));
    // "Wis foto" while inserting.
    Click("btRVoegToe");
    messages.clear();
    // Clearing the photo is refused for a new record too, with the message that names only
    // "Wijzig".
    Click("btFWis");
    EXPECT_EQ(messages, QStringList{"Klik eerst op de knop \"Wijzig\"."});
    Click("btRCancel");

    // A file that is no JPEG leaves the recipe's photo as it was.
    EXPECT_EQ(Shown(), "Appeltaart");
    // After the cancel the first recipe is current again, and it has the fixture's photo, so the
    // check can see that the photo does not change.
    const QByteArray before = StoredPhoto();
    ASSERT_FALSE(before.isEmpty());
    const QString text = WriteFile("geen.jpg", "dit is geen foto");
    // The first 20 bytes of a real JPEG make a damaged file; "weg.jpg" below is never written, so
    // it does not exist.
    const QString damaged = WriteFile("kapot.jpg", PhotoOfSize(300, 200).left(20));
    Click("btRWijzig");
    messages.clear();
    chosenFiles = {text};
    Click("btFNieuw");
    // Plain text on the clipboard holds no file URL, so this paste adds no message to the list.
    QGuiApplication::clipboard()->setText("geen bestanden");
    form_->Plakjpgafbeelding1Click(); // no file list: nothing happens
    for (const QString &bad : {text, damaged, QString::fromStdString(Dir("photos")) + "weg.jpg"}) {
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(bad)});
        QGuiApplication::clipboard()->setMimeData(data);
        form_->Plakjpgafbeelding1Click();
    }
    // The text file is reported twice, once when chosen through btFNieuw and once when pasted;
    // each bad file gives the same "cannot open" message with its path.
    EXPECT_EQ(messages, QStringList({"Kan bestand " + text + " niet openen.", "Kan bestand " + text + " niet openen.",
                                     "Kan bestand " + damaged + " niet openen.",
                                     "Kan bestand " + QString::fromStdString(Dir("photos")) + "weg.jpg niet openen."}));
    EXPECT_EQ(form_->CurrentPhoto(), before);
    Click("btROk");
    EXPECT_EQ(StoredPhoto(), before);
}

TEST_F(EditingTest, APastedPhotoIsStoredAsItIsAndSavedBackByteForByte)
{
    const QByteArray large = PhotoOfSize(900, 700);
    const QString file = WriteFile("groot.jpg", large);
    Click("btRWijzig");
    auto *data = new QMimeData;
    // The first URL is not a local file; the paste still takes the local file after it, and no
    // message is shown.
    data->setUrls({QUrl("https://example.org/x.jpg"), QUrl::fromLocalFile(file)});
    QGuiApplication::clipboard()->setMimeData(data);
    // The paste is reached through the first action of the photo label Image3, the same command as
    // Plakjpgafbeelding1.
    Child<QLabel>("Image3")->actions().first()->trigger();
    Click("btROk");
    // A pasted 900x700 photo is stored at its full size, unlike a photo chosen from a file, which
    // is reduced to the frame.
    EXPECT_EQ(StoredPhoto(), large); // full size, not encoded again
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();

    const QString saved = QString::fromStdString(Dir("saved")) + "terug";
    chosenFiles = {saved};
    // The chosen name has no suffix; the dialog's default suffix "jpg" is added, so the photo
    // lands in "terug.jpg".
    form_->findChild<QAction *>("Fotoopslaanals1")->trigger();
    EXPECT_EQ(dialogs.last().DefaultSuffix, "jpg");
    QFile back(saved + ".jpg");
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), large);
    EXPECT_EQ(form_->Settings().FotoDir + "/", QString::fromStdString(Dir("saved")));

    // "Wis foto" empties the photo; the recipe is then one without a photo.
    Click("btRWijzig");
    Click("btFWis");
    EXPECT_TRUE(Child<QLabel>("Image3")->pixmap().isNull());
    Click("btROk");
    EXPECT_TRUE(StoredPhoto().isEmpty());
    // cbFoto lists only recipes with a photo; Appeltaart was the only one and has just lost it, so
    // nothing remains.
    Child<QCheckBox>("cbFoto")->click();
    EXPECT_EQ(form_->Tel(), 0);
}

// Which controls can be used: browsing, editing, no file, a read-only file.
TEST_F(EditingTest, UpdatecontrolsFollowsTheFourSituations)
{
    // One flag per control group, in the order of the state lambda below, so each expected
    // situation is a single brace list.
    struct State {
        bool nameShown, editorShown, newEnabled, okEnabled, listsShown, listEnabled, barEnabled, menuEnabled,
            compactEnabled, saveAsEnabled, importEnabled;
    };
    auto state = [&] {
        return State{Child<QLabel>("DBText2")->isVisible(),
                     Child<TDBEdit>("DBEdit1")->isVisible(),
                     Child<QPushButton>("btRVoegToe")->isEnabled(),
                     Child<QPushButton>("btROk")->isEnabled(),
                     Child<QWidget>("luSoort")->isVisible(),
                     Child<QWidget>("DBGrid1")->isEnabled(),
                     Child<QWidget>("bsSkinPanel4")->isEnabled(),
                     form_->menuBar()->isEnabled(),
                     form_->findChild<QAction *>("Bestandopschonen1")->isEnabled(),
                     form_->findChild<QAction *>("Opslaanals1Item")->isEnabled(),
                     form_->findChild<QAction *>("Import1")->isEnabled()};
    };
    // Each flag is compared separately, so a failure names the control that differs, under the
    // situation set by SCOPED_TRACE.
    auto expect = [&](const char *situation, State e) {
        SCOPED_TRACE(situation);
        const State s = state();
        EXPECT_EQ(s.nameShown, e.nameShown);
        EXPECT_EQ(s.editorShown, e.editorShown);
        EXPECT_EQ(s.newEnabled, e.newEnabled);
        EXPECT_EQ(s.okEnabled, e.okEnabled);
        EXPECT_EQ(s.listsShown, e.listsShown);
        EXPECT_EQ(s.listEnabled, e.listEnabled);
        EXPECT_EQ(s.barEnabled, e.barEnabled);
        EXPECT_EQ(s.menuEnabled, e.menuEnabled);
        EXPECT_EQ(s.compactEnabled, e.compactEnabled);
        EXPECT_EQ(s.saveAsEnabled, e.saveAsEnabled);
        EXPECT_EQ(s.importEnabled, e.importEnabled);
    };
    expect("browsing", {true, false, true, false, false, true, true, true, true, true, true});
    Click("btRWijzig");
    // While editing the menu bar is disabled, but the Import1 action itself stays enabled.
    expect("editing", {false, true, false, true, true, false, false, false, false, false, true});
    EXPECT_FALSE(Child<TDBMemo>("DBMemo1")->isReadOnly());
    // Searching and ordering wait until the recipe is saved or dropped.
    EXPECT_FALSE(Child<QWidget>("TabZoeken")->isEnabled());
    EXPECT_FALSE(Child<QWidget>("TabSorteer")->isEnabled());
    // Calling the search and sort handlers directly while editing leaves the record in dsEdit, so
    // neither posts or drops the edit.
    form_->cbs1Change();
    form_->Sorteer();
    EXPECT_EQ(Table().State(), dsEdit);
    Click("btRCancel");
    EXPECT_TRUE(Child<QWidget>("TabZoeken")->isEnabled());
    expect("browsing again", {true, false, true, false, false, true, true, true, true, true, true});

    // Updatecontrols is called by hand after the disconnect, and the "no file" state is what that
    // call produces.
    form_->RecipeFile().Disconnect();
    form_->Updatecontrols();
    // No file: the bar and the menu bar keep what they had.
    expect("no file", {false, false, false, false, false, false, true, true, false, false, false});

    // The database is made read-only before the file is reopened, so the reopened file can be
    // shown but not changed: no new recipe, no import, and the memo read-only.
    form_->RecipeFile().Database().SetReadOnly(true);
    form_->OpenBestand(path_);
    expect("read-only file", {true, false, false, false, false, true, false, true, false, true, false});
    EXPECT_TRUE(Child<TDBMemo>("DBMemo1")->isReadOnly());
    EXPECT_TRUE(Child<QCheckBox>("cbxsnel")->isHidden());
}

} // namespace
} // namespace smulo::app::test
