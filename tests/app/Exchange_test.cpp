// Copying recipes between recipe files (the export and import windows) and
// compacting the open file: the clash rules in both directions, "Stop", a
// filtered list, the in-memory import whose write-back fails, a round trip
// that keeps every byte, and a compaction that gives space back and keeps
// every recipe.
#include "app/RecipeCopy.h"
#include "app/Unit1.h"
#include "app/UnitExport.h"
#include "app/UnitImport.h"
#include "app/UnitProgress.h"
#include "app/db/RecipeFile.h"
#include "app/services/JpegImage.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <map>
#include <memory>

namespace smulo::app::test {
namespace {

// A photo that does not compress away: noise.
QByteArray NoisePhoto(int seed, int size = 160)
{
    // A fixed seed gives the same pixels and so the same JPEG bytes, which lets photos from
    // different files be compared; OR-ing 0xff000000 sets the alpha byte to fully opaque.
    QImage image(size, size, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return EncodeJpeg(image, 90);
}

// Every copied field of every recipe of a file, as the engine holds it
// ("<null>" for a missing value), keyed by name; several recipes of one
// name are kept in their order.
using TRecipeBytes = std::map<std::string, std::string>;
// The file is opened through its own connection, so it can be read while a window has it open.
// Blob fields are copied byte for byte into strings, so comparing two snapshots compares photos
// exactly.
std::multimap<std::string, TRecipeBytes> Snapshot(const QString &path)
{
    TRecipeFile file("kijkbestand");
    file.Connect(ToNativePath(path));
    file.OpenTables();
    std::multimap<std::string, TRecipeBytes> recipes;
    TNimbTable &table = file.Recipes();
    for (table.First(); !table.Eof(); table.Next()) {
        TRecipeBytes fields;
        for (const char *name : kCopiedFields) {
            TField &field = table.FieldByName(name);
            if (field.IsNull()) {
                fields[name] = "<null>";
            } else if (field.IsBlob()) {
                const std::vector<uint8_t> bytes = static_cast<TBlobField &>(field).AsBytes();
                fields[name] = std::string(bytes.begin(), bytes.end());
            } else {
                fields[name] = field.AsString();
            }
        }
        recipes.emplace(table.FieldByName("Naam").AsString(), fields);
    }
    return recipes;
}

// With several recipes of one name, multimap::find may return any of them, which is why a case
// with duplicate names skips this check. at throws for a field not in kCopiedFields.
std::string Field(const QString &path, const std::string &name, const char *field)
{
    const auto recipes = Snapshot(path);
    const auto found = recipes.find(name);
    return found == recipes.end() ? std::string("<geen>") : found->second.at(field);
}

// The field read depends on the table: its name comes from the kCategoryTables entry at that
// index.
std::vector<std::string> CategoryValues(const QString &path, int table)
{
    TRecipeFile file("rubriekbestand");
    file.Connect(ToNativePath(path));
    file.OpenTables();
    std::vector<std::string> values;
    TNimbTable &category = file.Category(table);
    for (category.First(); !category.Eof(); category.Next())
        values.push_back(category.FieldByName(kCategoryTables[static_cast<size_t>(table)].FieldName).AsString());
    return values;
}

bool Contains(const std::vector<std::string> &values, const std::string &value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

class ExchangeTest : public AppFixture {
protected:
    void TearDown() override
    {
        // Clearing the write-back hook first keeps a hook that throws, set by one test, from
        // reaching the next test's tables.
        SetTableWriteBack(nullptr);
        exporter_.reset();
        importer_.reset();
        form_.reset();
        AppFixture::TearDown();
    }
    QString FilePath(const std::string &name) { return QString::fromStdString(Dir("files") + name); }
    // The windows go before the main window that they belong to.
    void CloseMain()
    {
        importer_.reset();
        exporter_.reset();
        form_.reset();
    }
    void OpenMain(const QString &path)
    {
        CloseMain();
        form_ = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), path});
        form_->resize(1000, 700);
        form_->show();
        QApplication::processEvents();
        // Both windows get the main window as constructor argument, which is why CloseMain
        // releases them before it.
        exporter_ = std::make_unique<TFormExport>(form_.get());
        importer_ = std::make_unique<TFormImport>(form_.get());
    }
    void OpenTarget(const QString &path)
    {
        // The path is queued for the file dialog the export window opens; the export window then
        // takes it as its target.
        chosenFiles.append(path);
        exporter_->OpenBestand();
    }
    void Search(const QString &text)
    {
        // Return after the typed text starts the search, as a user would.
        auto *edit = form_->findChild<QLineEdit *>("eZoekNaam");
        edit->setFocus();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TFormExport> exporter_;
    std::unique_ptr<TFormImport> importer_;
};

// ---- the clash rules ---------------------------------------------------------------------

struct TClashCase {
    // The label reaches SCOPED_TRACE, so a failure names its case.
    const char *label;
    TClashRule rule;
    bool import; // through the import window (names compared without case)
    std::vector<std::string> names; // the target's names afterwards, in name order
    std::string ingredients; // of the target's "Appeltaart" afterwards
};

TEST_F(ExchangeTest, ClashRulesInBothDirections)
{
    // The source holds "Appeltaart" and "appeltaart", the target only "Appeltaart". Export
    // compares with case, so only one name clashes and "appeltaart" is always copied. Import
    // compares without case, so both clash: Skip keeps "oud" alone, and Replace ends with one row
    // named "appeltaart", which leaves no "Appeltaart" to read.
    const TClashCase cases[] = {
        {"export, niet kopiëren", TClashRule::Skip, false, {"Appeltaart", "appeltaart"}, "oud"},
        {"export, vervangen", TClashRule::Replace, false, {"Appeltaart", "appeltaart"}, "nieuw"},
        {"export, kopiëren", TClashRule::Append, false, {"Appeltaart", "Appeltaart", "appeltaart"}, "*"},
        {"import, niet kopiëren", TClashRule::Skip, true, {"Appeltaart"}, "oud"},
        {"import, vervangen", TClashRule::Replace, true, {"appeltaart"}, "<geen>"},
        {"import, kopiëren", TClashRule::Append, true, {"Appeltaart", "Appeltaart", "appeltaart"}, "*"},
    };
    for (const TClashCase &c : cases) {
        SCOPED_TRACE(c.label);
        CloseMain();
        const QString source = FilePath("bron.smu");
        const QString target = FilePath("doel.smu");
        // Both files are removed and written again, so each case starts from the same two files.
        QFile::remove(source);
        QFile::remove(target);
        WriteRecipeFile(source, {{.Naam = "Appeltaart", .Ingredienten = "nieuw", .Foto = NoisePhoto(1), .Bookmark = true},
                                 {.Naam = "appeltaart", .Ingredienten = "klein", .Type = "Overig"}});
        WriteRecipeFile(target, {{.Naam = "Appeltaart", .Ingredienten = "oud"}});
        if (c.import) {
            OpenMain(target);
            importer_->SetRule(c.rule);
            ASSERT_TRUE(importer_->OpenBestand(source));
            importer_->VoegAllesToe();
            CloseMain();
        } else {
            OpenMain(source);
            exporter_->SetRule(c.rule);
            OpenTarget(target);
            exporter_->VoegAllesToe();
            CloseMain();
        }
        std::vector<std::string> names;
        for (const auto &[name, fields] : Snapshot(target))
            names.push_back(name);
        std::sort(names.begin(), names.end());
        std::vector<std::string> want = c.names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want);
        // "*" marks the Append cases, where two rows carry the name and find may pick either.
        if (c.ingredients != "*") {
            EXPECT_EQ(Field(target, "Appeltaart", "Ingredienten"), c.ingredients);
        }
        if (c.rule == TClashRule::Replace && !c.import) {
            // Every copied field of the row is overwritten, photo and mark too.
            EXPECT_EQ(Field(target, "Appeltaart", "Foto"), Snapshot(source).find("Appeltaart")->second.at("Foto"));
            // The source's Appeltaart is written with Bookmark set, so the replaced row must read
            // "True" as well.
            EXPECT_EQ(Field(target, "Appeltaart", "Bookmark"), "True");
        }
        // "Overig" arrives as the recipe's type; the export does not add it to
        // the type table, the import does (when the recipe was imported).
        const bool overigCopied = Field(target, "appeltaart", "Type") == "Overig";
        // When the import skips "appeltaart", overigCopied is false and the type table must not
        // gain "Overig" either.
        EXPECT_EQ(Contains(CategoryValues(target, 0), "Overig"), c.import && overigCopied);
    }
}

TEST_F(ExchangeTest, TransfersNeedAFileThatIsNotTheOpenOne)
{
    const QString main = FilePath("hoofd.smu");
    WriteRecipeFile(main, {{.Naam = "Soep"}});
    OpenMain(main);
    // Without a second file all three transfers are refused with the same message.
    exporter_->VoegEenToe();
    exporter_->VoegAllesToe();
    importer_->VoegAllesToe();
    EXPECT_EQ(messages, QStringList(3, "Open eerst een bestand of maak een nieuw bestand aan."));
    messages.clear();
    OpenTarget(main);
    // The open file is refused as a target on both sides, two identical messages, and neither
    // window keeps a file name.
    EXPECT_FALSE(importer_->OpenBestand(main));
    EXPECT_EQ(messages, QStringList(2, "Dit receptenbestand is al geopend, kies een ander bestand."));
    EXPECT_TRUE(exporter_->FileName().isEmpty());
    EXPECT_TRUE(importer_->FileName().isEmpty());
    // A new target onto an existing file.
    messages.clear();
    // NieuwBestand refuses a name that already exists rather than overwriting it.
    chosenFiles.append(main);
    exporter_->NieuwBestand();
    EXPECT_EQ(messages, QStringList{"Een bestand met deze naam bestaat al, kies een andere naam."});
}

// ---- Stop, filters, the list of files ------------------------------------------------------

TEST_F(ExchangeTest, StopEndsTheTransferAfterTheRecipeBeingCopied)
{
    const QString main = FilePath("hoofd.smu");
    std::vector<TTestRecipe> recipes;
    for (int i = 0; i < 6; ++i)
        recipes.push_back({.Naam = "Recept " + std::to_string(i)});
    WriteRecipeFile(main, recipes);
    OpenMain(main);
    chosenFiles.append(FilePath("nieuw.smu"));
    exporter_->NieuwBestand();
    auto *one = exporter_->findChild<QPushButton *>("btEen");
    bool lockedWhileBusy = false;
    // The hook runs after each copied recipe with the running count. At 2 it clicks Stop
    // (bsSkinButton5): the recipe being copied is finished and the transfer ends there, so the
    // label reads 2.
    exporter_->OnRecipeCopied = [&](int copied) {
        // While copying, the single-copy button is disabled and Stop is enabled; afterwards btEen
        // is enabled again.
        lockedWhileBusy = !one->isEnabled() && exporter_->findChild<QPushButton *>("bsSkinButton5")->isEnabled();
        if (copied == 2)
            exporter_->findChild<QPushButton *>("bsSkinButton5")->click();
    };
    exporter_->VoegAllesToe();
    EXPECT_TRUE(lockedWhileBusy);
    EXPECT_TRUE(one->isEnabled());
    EXPECT_EQ(messages, QStringList{"Gestopt door gebruiker."});
    EXPECT_EQ(exporter_->findChild<QLabel *>("LabelAantal")->text(), "2 recepten");
    EXPECT_FALSE(exporter_->Busy());
    // "Stop" outside a transfer says nothing.
    exporter_->bsSkinButton5Click();
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(ExchangeTest, AFilteredListExportsOnlyWhatItShows)
{
    const QString main = FilePath("hoofd.smu");
    WriteRecipeFile(main, {{.Naam = "Kipsoep"}, {.Naam = "Kip kerrie"}, {.Naam = "Appeltaart"}});
    OpenMain(main);
    // The search for "kip" lists Kipsoep and Kip kerrie, and Appeltaart is left out of the export.
    Search("kip");
    chosenFiles.append(FilePath("kip.smu"));
    exporter_->NieuwBestand();
    exporter_->VoegAllesToe();
    // Closing the target lets RecipeNames read it through its own connection.
    exporter_->Sluitbestand();
    EXPECT_EQ(RecipeNames(FilePath("kip.smu")), (std::vector<std::string>{"Kip kerrie", "Kipsoep"}));
}

TEST_F(ExchangeTest, ImportReplacesARecipeTheSearchHides)
{
    const QString main = FilePath("hoofd.smu");
    const QString source = FilePath("bron.smu");
    WriteRecipeFile(main, {{.Naam = "Kipsoep", .Ingredienten = "oud"}, {.Naam = "Appeltaart"}});
    WriteRecipeFile(source, {{.Naam = "KIPSOEP", .Ingredienten = "nieuw"}});
    OpenMain(main);
    Search("appel");
    // The import compares names without case, so KIPSOEP replaces Kipsoep although the search for
    // "appel" hides it; the result carries the source's name and ingredients.
    importer_->SetRule(TClashRule::Replace);
    ASSERT_TRUE(importer_->OpenBestand(source));
    importer_->VoegAllesToe();
    CloseMain();
    EXPECT_EQ(RecipeNames(main), (std::vector<std::string>{"Appeltaart", "KIPSOEP"}));
    EXPECT_EQ(Field(main, "KIPSOEP", "Ingredienten"), "nieuw");
}

TEST_F(ExchangeTest, AnImportEndsWrittenAndPostingFlushesAgainAfterIt)
{
    const QString main = FilePath("hoofd.smu");
    const QString source = FilePath("bron.smu");
    WriteRecipeFile(main, {{.Naam = "Soep"}});
    std::vector<TTestRecipe> recipes;
    for (int i = 0; i < 40; ++i)
        recipes.push_back({.Naam = "Recept " + std::to_string(i)});
    WriteRecipeFile(source, recipes);
    OpenMain(main);
    ASSERT_TRUE(importer_->OpenBestand(source));
    TNimbTable &table = form_->et_main();
    importer_->VoegAllesToe();
    // Nothing of the import waits in memory for a later flush.
    ASSERT_EQ(table.RecordCount(), 41);
    // A LogCount of 0 means the data manager holds no pending changes, so all 40 imported recipes
    // are already written.
    EXPECT_EQ(table.DataManager()->LogCount(), 0);
    // The main window's own posting flushes again, as before the import.
    ASSERT_TRUE(table.Locate("Naam", "Recept 7", {}));
    table.Edit();
    table.FieldByName("Naam").SetAsString("Recept zeven");
    // An ordinary post after the import also leaves nothing in the log, and the renamed recipe is
    // in the file after the window closes.
    table.Post();
    EXPECT_EQ(table.DataManager()->LogCount(), 0);
    CloseMain();
    EXPECT_TRUE(Contains(RecipeNames(main), "Recept zeven"));
}

TEST_F(ExchangeTest, SelectedFilesAreImportedOneAfterTheOtherAndABrokenOneIsReported)
{
    const QString main = FilePath("hoofd.smu");
    WriteRecipeFile(main, {{.Naam = "Soep"}});
    const QString folder = QString::fromStdString(Dir("bronnen"));
    WriteRecipeFile(folder + "a.smu", {{.Naam = "Uit a"}});
    WriteRecipeFile(folder + "C.SMU", {{.Naam = "Uit c"}});
    {
        // 3000 'x' bytes with the .smu suffix make a file that is listed but cannot be read as a
        // recipe file.
        QFile broken(folder + "b.smu");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray(3000, 'x'));
    }
    MakeFile("bronnen/geen.txt");
    OpenMain(main);
    importer_->SetFolder(folder);
    QStringList listed;
    for (int row = 0; row < importer_->FileList()->count(); ++row)
        listed.append(importer_->FileList()->item(row)->text());
    // The listing keeps only .smu files, whatever the case of the suffix, sorted without regard to
    // case; "geen.txt" is left out.
    EXPECT_EQ(listed, (QStringList{"a.smu", "b.smu", "C.SMU"}));
    importer_->FileList()->selectAll();
    // The button imports every selected file in turn; two messages result, the last one naming
    // b.smu.
    importer_->bsSkinButton4Click();
    // The broken file imports nothing, not "a.smu" a second time.
    EXPECT_EQ(messages.size(), 2) << messages.join("|").toStdString();
    EXPECT_TRUE(messages.last().contains("b.smu")) << messages.last().toStdString();
    CloseMain();
    EXPECT_EQ(RecipeNames(main), (std::vector<std::string>{"Soep", "Uit a", "Uit c"}));
}

// ---- the round trip ----------------------------------------------------------------------------

TEST_F(ExchangeTest, ExportThenImportKeepsEveryFieldByteForByte)
{
    const QString original = FilePath("origineel.smu");
    std::vector<TTestRecipe> recipes;
    for (int i = 0; i < 8; ++i) {
        // The names and ingredients hold bytes above 127, a tab, and CR LF line breaks, so the
        // comparison covers non-ASCII text and line breaks.
        TTestRecipe recipe{.Naam = "Recept " + std::to_string(i) + " \xe9\xe8",
                           .Ingredienten = "regel 1\r\nregel 2\r\n\t\xfc" + std::to_string(i)};
        if (i % 2 == 0)
            recipe.Foto = NoisePhoto(i, 40);
        // Sterren is i % 6 for i not divisible by 3: i = 1, 2, 4, 5, 7 give 1, 2, 4, 5, 1, while i
        // = 0, 3, 6 stay NULL.
        if (i % 3 != 0)
            recipe.Sterren = i % 6;
        recipe.Snel = i % 2 == 1;
        recipe.Slank = i % 3 == 1;
        recipe.Bookmark = i % 4 == 0;
        // Only recipe 5 has "Overig"; the export does not add it to the target's type table, which
        // the check at the end confirms for "tussen.smu".
        recipe.Type = i == 5 ? "Overig" : "Soep";
        recipe.Soort = "Schaaldieren"; // not among the defaults of a new file
        recipe.Bron = "Oma";
        recipes.push_back(recipe);
    }
    WriteRecipeFile(original, recipes);
    {
        TRecipeFile file("schrijfbestand");
        file.Connect(ToNativePath(original));
        file.OpenTables();
        TNimbTable &table = file.Recipes();
        for (table.First(); !table.Eof(); table.Next()) {
            table.Edit();
            // Every category set: the main window's post fills only empty ones.
            table.FieldByName("Menugang").SetAsString("Hoofdgerecht");
            // Every recipe gets both categories, so the main window's import cannot fill in "-"
            // and the snapshots can match exactly.
            table.FieldByName("Keuken").SetAsString("Nederlands");
            // Only the first record gets Bereiding and Commentaar, one with CR LF pairs and one
            // with a lone LF, to show both come back unchanged.
            if (table.RecNo() == 1) {
                table.FieldByName("Bereiding").SetAsString("Stap 1.\r\n\r\nStap 2.");
                table.FieldByName("Commentaar").SetAsString("Lekker\nkoud");
            }
            table.Post();
        }
        // Flushing before the block ends makes sure everything is on disk before the main window
        // opens the file.
        table.FlushBuffers();
    }
    const QString between = FilePath("tussen.smu");
    const QString result = FilePath("resultaat.smu");
    OpenMain(original);
    chosenFiles.append(between);
    exporter_->NieuwBestand();
    exporter_->VoegAllesToe();
    // NotCopied counts recipes the export left out; none may be missing for the round trip to be
    // complete.
    EXPECT_EQ(exporter_->NotCopied(), 0);
    exporter_->Sluitbestand();
    // A new, empty main file takes the recipes back.
    form_->NieuwBestand(result);
    // NieuwBestand makes the empty result file the main window's file, and the import then fills
    // it from the middle file.
    ASSERT_EQ(form_->DatabaseFileName(), result);
    ASSERT_TRUE(importer_->OpenBestand(between));
    importer_->VoegAllesToe();
    // The category the import added is offered by the main window's list.
    const auto *kinds = form_->findChild<QComboBox *>(QStringLiteral("luSoort"));
    // The import added "Schaaldieren" to the Soort table, and the main window's list offers it
    // without being reopened.
    ASSERT_NE(kinds, nullptr);
    EXPECT_GE(kinds->findText(QStringLiteral("Schaaldieren")), 0);
    CloseMain();
    // Both the middle file and the result must equal the original field for field, photos
    // included.
    EXPECT_EQ(Snapshot(result), Snapshot(original));
    EXPECT_EQ(Snapshot(between), Snapshot(original));
    EXPECT_TRUE(Contains(CategoryValues(between, 0), "Soep"));
    EXPECT_FALSE(Contains(CategoryValues(between, 0), "Overig"));
}

// ---- the in-memory import ------------------------------------------------------------------

TEST_F(ExchangeTest, AFailedWriteBackKeepsTheImportedRecipesInMemory)
{
    const QString main = FilePath("hoofd.smu");
    const QString source = FilePath("bron.smu");
    WriteRecipeFile(main, {{.Naam = "Soep"}});
    WriteRecipeFile(source, {{.Naam = "Taart", .Foto = NoisePhoto(3, 40)}, {.Naam = "Stoofpot"}});
    OpenMain(main);
    // The setting is switched on before MemIn, which loads the main table into memory; the import
    // then goes into that memory copy.
    form_->Settings().InMemory = true;
    form_->MemIn();
    ASSERT_TRUE(form_->et_main().InMemory());
    ASSERT_TRUE(importer_->OpenBestand(source));
    importer_->VoegAllesToe();
    // The hook replaces the write-back with one that throws; MemUit returns false, shows the
    // exception's text and keeps the three recipes in memory.
    SetTableWriteBack([](TNimbTable &) { throw std::runtime_error("schijf vol"); });
    EXPECT_FALSE(form_->MemUit());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("schijf vol"));
    EXPECT_TRUE(form_->et_main().InMemory());
    EXPECT_EQ(form_->et_main().RecordCount(), 3);
    // Another file does not take its place while they cannot be written.
    form_->OpenBestand(source);
    // Opening another file is refused while the memory copy cannot be written, with a second
    // message, so the unwritten recipes are not dropped.
    EXPECT_EQ(form_->DatabaseFileName(), main);
    EXPECT_TRUE(form_->et_main().InMemory());
    EXPECT_EQ(messages.size(), 2);
    // The next try writes them.
    SetTableWriteBack(nullptr);
    // With the hook cleared the next MemUit succeeds and the table leaves memory; the photo
    // arrives byte for byte.
    EXPECT_TRUE(form_->MemUit());
    EXPECT_FALSE(form_->et_main().InMemory());
    CloseMain();
    EXPECT_EQ(RecipeNames(main), (std::vector<std::string>{"Soep", "Stoofpot", "Taart"}));
    EXPECT_EQ(Field(main, "Taart", "Foto"), Field(source, "Taart", "Foto"));
}

// ---- compaction ------------------------------------------------------------------------------

TEST_F(ExchangeTest, CompactionReportUsesTheDutchNumberFormat)
{
    // The size is the after value over 1024 with a dot for thousands, so 2048000 gives 2.000 KB;
    // the saving is (before - after) / before with a decimal comma, 50,0% here, and 2050048 bytes
    // after 2048000 give 2.002 KB and -0,1%.
    EXPECT_EQ(CompactionReport(4096000, 2048000, true), "Omvang: 2.000 KB (50,0% gecomprimeerd)");
    EXPECT_EQ(CompactionReport(2048000, 2048000, true), "Omvang: 2.000 KB (0,0% gecomprimeerd)");
    EXPECT_EQ(CompactionReport(2048000, 2050048, true), "Omvang: 2.002 KB (-0,1% gecomprimeerd)");
    // A compaction that failed claims no saving.
    EXPECT_EQ(CompactionReport(4096000, 2048000, false), "Omvang: 2.000 KB");
}

TEST_F(ExchangeTest, CompactingAfterDeletingHalfThePhotoRecipesShrinksAndKeepsTheRest)
{
    const QString main = FilePath("hoofd.smu");
    std::vector<TTestRecipe> recipes;
    for (int i = 0; i < 40; ++i)
        recipes.push_back({.Naam = "Foto " + std::to_string(100 + i), .Ingredienten = "van alles", .Foto = NoisePhoto(i)});
    WriteRecipeFile(main, recipes);
    {
        TRecipeFile file("wisbestand");
        file.Connect(ToNativePath(main));
        file.OpenTables();
        TNimbTable &table = file.Recipes();
        table.First();
        while (!table.Eof()) {
            // After Delete the table stands on the following recipe, so the Next skips one and
            // every other recipe goes; the Eof check keeps the last delete from being followed by
            // a Next. The assert below confirms 20 of the 40 remain.
            table.Delete();
            if (!table.Eof())
                table.Next();
        }
        table.FlushBuffers();
    }
    const auto kept = Snapshot(main);
    ASSERT_EQ(kept.size(), 20u);
    const qint64 before = QFileInfo(main).size();
    OpenMain(main);
    // The search narrows the list first, so the checks after compaction show that it lists every
    // recipe again and empties the search box.
    Search("foto 1");
    chosenFiles.append(main);
    // The export window refuses the main window's own file, so compaction does not find it held by
    // that window.
    exporter_->OpenBestand(); // refused: the open file
    form_->Bestandopschonen1Click();
    auto *progress = form_->findChild<TFormProgress *>();
    ASSERT_NE(progress, nullptr);
    // The progress window shows the report in the CompactionReport format, and its timer is
    // running afterwards.
    const QString report = progress->Label1()->text();
    EXPECT_TRUE(QRegularExpression(R"(^Omvang: [\d.]+ KB \(\d+,\d% gecomprimeerd\)$)").match(report).hasMatch())
        << report.toStdString();
    EXPECT_TRUE(progress->Timer1().isActive());
    // Half the photos are gone, so the compacted file must be below three quarters of its former
    // size.
    EXPECT_LT(QFileInfo(main).size(), before * 3 / 4);
    // Every recipe is listed again, from the first one.
    EXPECT_EQ(form_->Tel(), 20);
    EXPECT_EQ(form_->et_main().RecNo(), 1);
    EXPECT_TRUE(form_->findChild<QLineEdit *>("eZoekNaam")->text().isEmpty());
    CloseMain();
    EXPECT_EQ(Snapshot(main), kept);
}

TEST_F(ExchangeTest, OpeningTheOtherWindowsFileInTheMainWindowClosesItThere)
{
    const QString main = FilePath("hoofd.smu");
    const QString other = FilePath("ander.smu");
    WriteRecipeFile(main, {{.Naam = "Soep"}});
    WriteRecipeFile(other, {{.Naam = "Taart"}});
    // The main window starts on the other file so that "hoofd.smu" can first become the export
    // window's target.
    OpenMain(other);
    OpenTarget(main);
    ASSERT_EQ(exporter_->FileName(), main);
    // Opening the target in the main window closes it in the export window, whose label goes back
    // to "Bestand", and compaction of the main file then runs without any message.
    form_->OpenBestand(main);
    EXPECT_TRUE(exporter_->FileName().isEmpty());
    EXPECT_EQ(exporter_->findChild<QLabel *>("LabelBestand")->text(), "Bestand");
    form_->Bestandopschonen1Click();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(form_->Tel(), 1);
}

} // namespace
} // namespace smulo::app::test
