// The commands of the main window that bring in recipes from saved web
// pages and MealMaster files (through the file dialog and by dropping
// files), and the shopping list of the marked recipes, over a real recipe
// file, with the printed list read back from the PDF file.
#include "app/RecipeImport.h"
#include "app/RecipePrint.h"
#include "app/Unit1.h"
#include "app/UnitBoodschappen.h"
#include "app/db/DBMemo.h"
#include "app/db/RecipeFile.h"
#include "app/services/JpegImage.h"
#include "app/services/PrintDialogs.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"
#include "tests/app/import/ImportData.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <map>

namespace smulo::app::test {
namespace {

using TRow = std::map<std::string, std::string>;

// Every recipe of the file by name: its fields as text, the photo as its size.
std::map<std::string, TRow> Recipes(const QString &path)
{
    // Reads the file at path through a TRecipeFile of its own instead of through the form, so the
    // rows show what the commands stored; the loop walks the recipe table from First until Eof.
    TRecipeFile file("leesbestand");
    file.Connect(ToNativePath(path));
    file.OpenTables();
    std::map<std::string, TRow> rows;
    TNimbTable &table = file.Recipes();
    for (table.First(); !table.Eof(); table.Next()) {
        // Rows are keyed by the raw AsString of Naam, without FromEngineText. Two recipes with the
        // same name would share one row, the later one's fields overwriting the earlier.
        TRow &row = rows[table.FieldByName("Naam").AsString()];
        for (const char *field : {"Ingredienten", "Bereiding", "Type", "Soort", "Menugang", "Keuken", "Snel", "Slank",
                                  "Bron"}) {
            TField &f = table.FieldByName(field);
            // A null field becomes "<null>" so it stays apart from empty text. Other fields are
            // turned from engine text into UTF-8, so they can be compared with the UTF-8 literals
            // of the tests.
            row[field] = f.IsNull() ? "<null>" : FromEngineText(f.AsString()).toStdString();
        }
        // The photo is reduced to its pixel size, read from its JPEG data, so a test can check
        // scaling without comparing bytes.
        auto &photo = static_cast<TBlobField &>(table.FieldByName("Foto"));
        if (photo.IsNull()) {
            row["Foto"] = "-";
        } else {
            const std::vector<uint8_t> bytes = photo.AsBytes();
            const QSize size = JpegSize(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                                   static_cast<qsizetype>(bytes.size())));
            // The 1000x600 photo written in the web-page test comes back as "500x300".
            row["Foto"] = std::to_string(size.width()) + "x" + std::to_string(size.height());
        }
    }
    return rows;
}

// Converts a UTF-8 literal to engine text. Map keys from Recipes are raw engine text, so names
// with accents or curly quotes must pass through here before lookup; plain ASCII names match
// either way.
std::string Engine(const char *text)
{
    return ToEngineText(QString::fromUtf8(text));
}

class ImportCommandsTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The responder takes the place of the print dialog. With pdfFile empty it returns false
        // and leaves the printer alone; otherwise it points the printer at pdfFile as PDF and
        // returns true, so the printout can be read back.
        SetPrintDialogResponder([this](QPrinter &printer) {
            if (pdfFile.isEmpty())
                return false;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdfFile);
            return true;
        });
    }
    void TearDown() override
    {
        // The responder lambda captures this, so it is removed before the fixture goes away.
        SetPrintDialogResponder(nullptr);
        AppFixture::TearDown();
    }

    // Stores the path used later by Recipes, writes the recipes there and opens a form on that
    // file. processEvents handles the events queued by show before the test starts calling
    // commands.
    std::unique_ptr<TForm1> FormOn(const std::vector<TTestRecipe> &recipes)
    {
        path = QString::fromStdString(Dir("files")) + "recepten.smu";
        WriteRecipeFile(path, recipes);
        auto form = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), path});
        form->show();
        QApplication::processEvents();
        return form;
    }

    // Copies a test file into the folder of pages and returns its path there.
    QString Page(const char *name)
    {
        // The old copy is removed first because QFile::copy does not overwrite an existing file;
        // the drop test calls Page for graph.html a second time.
        const QString target = QString::fromStdString(Dir("pages")) + QString::fromLatin1(name);
        QFile::remove(target);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void; a
        // failed copy is reported and the path is still returned.
        EXPECT_TRUE(QFile::copy(ImportDataPath(name), target));
        return target;
    }
    void WriteFile(const QString &relative, const QByteArray &bytes)
    {
        // Missing subfolders are made first, so a photo can be put in the folder next to a saved
        // page, such as appeltaart_files.
        const QString target = QString::fromStdString(Dir("pages")) + relative;
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile file(target);
        // Here ASSERT returns from this helper only, and the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Set by FormOn and read by Recipes to check what the form stored.
    QString path;
    // Empty until a test sets it; while empty, the print responder returns false.
    QString pdfFile;
};

QByteArray Photo(int width, int height)
{
    // A solid colour at quality 90. Only the dimensions matter, as Recipes reports the stored
    // photo by its size.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 140, 60));
    return EncodeJpeg(image, 90);
}

TEST_F(ImportCommandsTest, SavedWebPagesBecomeRecipesWithMappedCategoriesAndPhotos)
{
    // The existing recipe lasagne clashes with secties.html's "Lasagne". The report counts it as
    // not copied, so the name check ignores case. Five pages give 4 recipes (geen-recept.html has
    // none): 3 added plus 1 clash, and 4 rows with lasagne.
    auto form = FormOn({{.Naam = "lasagne", .Ingredienten = "oud"}});
    const QStringList pages = {Page("appeltaart.html"), Page("graph.html"), Page("secties.html"),
                               Page("microdata.html"), Page("geen-recept.html")};
    // Of the photos the pages refer to, appeltaart's gets a real JPEG. graph's gets HTML text
    // under a .jpg name and must be reported as no JPEG. microdata's soep.jpg is not written at
    // all, so it is reported as not saved with the page.
    WriteFile("appeltaart_files/taart.jpg", Photo(1000, 600));
    WriteFile("graph_files/pesto.jpg", "<html>not a photo</html>");
    // One chosenFiles entry, the five paths joined by newlines, answers the single OpenMany dialog
    // checked below.
    chosenFiles.append(pages.join(u'\n'));
    messages.clear();
    form->Importeerwebpagina1Click();

    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].Kind, TFileDialogRequest::OpenMany);
    ASSERT_EQ(messages.size(), 1);
    const QString report = messages[0];
    // The counts open the report. The notes are matched with contains, so their order after the
    // counts is not fixed by the test.
    EXPECT_TRUE(report.startsWith(QStringLiteral("3 recepten toegevoegd.\r\n1 recept is niet gekopieerd: de naam "
                                                 "bestaat al.")))
        << report.toStdString();
    for (const char *note :
         {"graph.html: De foto van \"Pasta pesto\" (pesto.jpg) is geen JPEG-foto",
          "secties.html: Een blok met receptgegevens is geen geldige JSON",
          "microdata.html: De foto van \"Tomatensoep met balletjes\" is niet met de pagina opgeslagen",
          "geen-recept.html: in deze pagina zijn geen receptgegevens gevonden."})
        EXPECT_TRUE(report.contains(QString::fromUtf8(note))) << note << "\n" << report.toStdString();

    const auto rows = Recipes(path);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.at("lasagne").at("Ingredienten"), "oud"); // the clash rule: not copied
    const TRow &taart = rows.at("Oma's appeltaart & slagroom");
    // Ingredient and step lines are joined with CRLF, in page order.
    EXPECT_EQ(taart.at("Ingredienten"), "300 g bloem\r\n200 g roomboter\r\n1 kg zure appels\r\n2 el suiker");
    EXPECT_EQ(taart.at("Bereiding"), "1. Meng de bloem met de boter tot een deeg.\r\n2. Schil de appels en snijd ze "
                                     "in partjes.\r\n3. Vul de vorm.\r\n4. Bak 60 minuten op 180°C.");
    // Type and Menugang come from the page categories: graph's {Hoofdgerecht, Pasta} gives Pasta
    // and Hoofdgerecht, microdata's {Soep} gives Soep twice. Snel follows total time: 25 and 30
    // minutes give True, 105 gives False. Unfilled Soort and Keuken read "-" rather than null.
    const TRow want[] = {
        {{"Naam", "Oma's appeltaart & slagroom"}, {"Type", "Gebak"}, {"Soort", "-"}, {"Menugang", "-"},
         {"Keuken", "-"}, {"Snel", "False"}, {"Slank", "False"},
         {"Bron", "https://www.bakblog.example/recepten/appeltaart"}, {"Foto", "500x300"}},
        {{"Naam", "Pasta pesto"}, {"Type", "Pasta"}, {"Soort", "-"}, {"Menugang", "Hoofdgerecht"}, {"Keuken", "-"},
         {"Snel", "True"}, {"Slank", "False"}, {"Bron", "Snelle Hap"}, {"Foto", "-"}},
        {{"Naam", "Tomatensoep met balletjes"}, {"Type", "Soep"}, {"Soort", "-"}, {"Menugang", "Soep"},
         {"Keuken", "-"}, {"Snel", "True"}, {"Slank", "False"}, {"Bron", "Soepkeuken"}, {"Foto", "-"}},
    };
    for (const TRow &expected : want) {
        SCOPED_TRACE(expected.at("Naam"));
        const TRow &row = rows.at(expected.at("Naam"));
        for (const auto &[field, value] : expected) {
            // Naam is the lookup key, so it is skipped among the compared fields.
            if (field != "Naam") {
                EXPECT_EQ(row.at(field), value) << field;
            }
        }
    }
    // The list shows every recipe again, ordered by name.
    EXPECT_EQ(form->et_main().RecordCount(), 4);
    // Passes when no filter is on, or when one is on with empty filter text.
    EXPECT_FALSE(form->et_main().Filtered() && !form->et_main().Filter().empty());
}

TEST_F(ImportCommandsTest, MealMasterFilesAndDroppedFilesAreImported)
{
    auto form = FormOn({{.Naam = "Stamppot"}});
    // A search that hides everything ends with the import.
    form->findChild<QLineEdit *>("eZoekNaam")->setText("xyz");
    form->eZoekNaamKeyPress();
    ASSERT_EQ(form->et_main().RecordCount(), 0);
    // twee-recepten.mmf holds 2 recipes and afgebroken.txt 2 more, the last cut off. That makes 4
    // added and 5 rows with Stamppot, even though the search hid everything before.
    chosenFiles.append(Page("twee-recepten.mmf") + u'\n' + Page("afgebroken.txt"));
    messages.clear();
    form->ImporteerMealMaster1Click();
    EXPECT_EQ(form->et_main().RecordCount(), 5);
    EXPECT_EQ(form->findChild<QLineEdit *>("eZoekNaam")->text(), QString());
    ASSERT_EQ(messages.size(), 1);
    // The cut-off recipe is still added: it is counted in the 4 and looked up below.
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("4 recepten toegevoegd.\r\n\r\nafgebroken.txt: Het recept "
                                                      "\"Pannenkoeken “dun”\" is afgebroken")))
        << messages[0].toStdString();
    auto rows = Recipes(path);
    ASSERT_EQ(rows.size(), 5u);
    const TRow &soep = rows.at("Erwtensoep");
    EXPECT_EQ(soep.at("Type"), "Soep");
    EXPECT_EQ(soep.at("Menugang"), "Soep");
    EXPECT_EQ(soep.at("Keuken"), "Hollands");
    // The MealMaster categories {Soep, Hollands} become Type Soep, Menugang Soep and Keuken
    // Hollands. The subheading SOEPGROENTE: stays as its own CRLF line among the ingredients.
    EXPECT_EQ(soep.at("Ingredienten"), "500 g Spliterwten\r\n2 l Water\r\nSOEPGROENTE:\r\n1 Prei\r\n1 Rookworst");
    const TRow &creme = rows.at(Engine("Crème brûlée"));
    EXPECT_EQ(creme.at("Menugang"), "Nagerecht");
    // The two direction paragraphs read by ReadMealMaster become two lines joined by CRLF.
    EXPECT_EQ(creme.at("Bereiding"), "Verwarm de oven voor op 150 graden. Breng de room met het vanillestokje tegen "
                                     "de kook aan.\r\nKlop de dooiers met de suiker luchtig en roer de room erdoor. "
                                     "Bak 40 minuten au bain-marie.");
    // The curly quotes of the cut-off recipe's name fit the file's text.
    EXPECT_EQ(rows.count(Engine("Pannenkoeken “dun”")), 1u);

    // Dropping a page and a file the import cannot read: the page comes in,
    // a second drop of the same page adds nothing.
    const QString page = Page("graph.html");
    // Round 0 adds graph.html's recipe. Round 1 drops the same files again, so its name clashes
    // and 0 are added. geen-recept.html and the JPEG add nothing in either round, so the file ends
    // with 5 + 1 = 6 recipes.
    for (int round = 0; round < 2; ++round) {
        messages.clear();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(page), QUrl::fromLocalFile(Page("geen-recept.html")),
                      QUrl::fromLocalFile(MakeFile("foto.jpg"))});
        // Checks that the form accepts a drag carrying these URLs before the drop itself is sent.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        // Lets work queued by the drop handler run before the messages are checked.
        QApplication::processEvents();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith(round == 0 ? QStringLiteral("1 recept toegevoegd.")
                                                      : QStringLiteral("0 recepten toegevoegd.\r\n1 recept is niet")))
            << messages[0].toStdString();
    }
    EXPECT_EQ(Recipes(path).size(), 6u);
}

TEST_F(ImportCommandsTest, WithoutAnOpenFileNothingIsAskedOrRead)
{
    // An empty path opens no recipe file. All three commands must stop before any file dialog,
    // each with the same message, hence the list of 3.
    auto form = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), QString()});
    messages.clear();
    form->Importeerwebpagina1Click();
    form->ImporteerMealMaster1Click();
    form->Boodschappenlijst1Click();
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_EQ(messages, QStringList(3, QStringLiteral("Er is geen receptenbestand geopend.")));
}

TEST_F(ImportCommandsTest, TheShoppingListOfTheMarkedRecipesIsShownCopiedAndPrinted)
{
    // Only Spaghetti and Lasagne are marked, so Stamppot's aardappels must stay off the list and
    // out of the PDF.
    auto form = FormOn({{.Naam = "Spaghetti", .Ingredienten = "250 gram gehakt\r\n400 g spaghetti", .Bookmark = true},
                        {.Naam = "Lasagne", .Ingredienten = "500 g gehakt\r\n1 ui", .Bookmark = true},
                        {.Naam = "Stamppot", .Ingredienten = "1 kg aardappels"}});
    // Setting pdfFile makes the print responder send the printout there.
    pdfFile = QString::fromStdString(Dir("pdf")) + "lijst.pdf";
    QString shown;
    // The test processes no events after Boodschappenlijst1Click, so this zero-delay timer must
    // fire during that call. It reads the window's text, then presses copy, print and close in
    // that order.
    QTimer::singleShot(0, [&] {
        auto *window = form->findChild<TFormBoodschappen *>();
        // An ASSERT here leaves only the lambda.
        ASSERT_NE(window, nullptr);
        shown = window->Text();
        window->findChild<QPushButton *>("btKopieer")->click();
        window->findChild<QPushButton *>("btPrint")->click();
        window->findChild<QPushButton *>("btSluit")->click();
    });
    form->Boodschappenlijst1Click();

    // Lasagne comes first although Spaghetti was written first, and its line takes Spaghetti's
    // amount: 500 g + 250 gram = 750 g gehakt, named "ook voor Spaghetti". The text is expected
    // both on screen and on the clipboard.
    const QString want = QStringLiteral("Lasagne\n    750 g gehakt (ook voor Spaghetti)\n    1 ui\n\nSpaghetti\n"
                                        "    400 g spaghetti");
    EXPECT_EQ(shown, want);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), want);
    ASSERT_TRUE(QFile::exists(pdfFile));
    QProcess reader;
    // pdftotext keeps the layout and writes to standard output ("-"); the wait is capped at 60
    // seconds.
    reader.start("pdftotext", {"-layout", pdfFile, "-"});
    ASSERT_TRUE(reader.waitForFinished(60000));
    const QString pdf = QString::fromUtf8(reader.readAllStandardOutput());
    for (const char *text : {"Boodschappenlijst", "Lasagne", "750 g gehakt (ook voor Spaghetti)", "400 g spaghetti",
                             "Geprint met Smulo"})
        EXPECT_TRUE(pdf.contains(QString::fromLatin1(text))) << text << "\n" << pdf.toStdString();
    EXPECT_FALSE(pdf.contains(QStringLiteral("aardappels")));

    // Without marked recipes the command says so.
    messages.clear();
    // With every mark removed, the command reports that there are no marked recipes.
    form->Allereceptendemarkeren1Click();
    form->Boodschappenlijst1Click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Er zijn geen gemarkeerde recepten."))) << messages[0].toStdString();
}

TEST_F(ImportCommandsTest, APrintedListContinuesOnANewPageUnderTheSameHeader)
{
    QList<TPrintedLine> lines;
    // Four name lines, flagged true, each followed by 15 lines flagged false: 64 lines, expected
    // to fill two pages.
    for (int recipe = 1; recipe <= 4; ++recipe) {
        lines.append({QStringLiteral("Recept%1").arg(recipe), true});
        for (int line = 1; line <= 15; ++line)
            lines.append({QStringLiteral("regel%1x%2").arg(recipe).arg(line), false});
    }
    const QString pdf = QString::fromStdString(Dir("pdf")) + "lang.pdf";
    QPrinter printer(QPrinter::HighResolution);
    // The printer is set up as for a recipe print, then sent to a PDF file.
    PrepareRecipePrinter(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    TRecipePrintJob job(printer);
    job.PrintList(QStringLiteral("Lijstkop"), lines);
    // Finish ends the job, so PageCount is final and the PDF is complete before pdftotext reads
    // it.
    job.Finish();
    EXPECT_EQ(job.PageCount(), 2);

    QStringList pages;
    for (int page = 1; page <= 2; ++page) {
        QProcess reader;
        // -f and -l limit the text to one page, so header and footer can be checked per page.
        reader.start("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
        ASSERT_TRUE(reader.waitForFinished(60000));
        pages.append(QString::fromUtf8(reader.readAllStandardOutput()));
    }
    for (const QString &page : pages) {
        EXPECT_TRUE(page.contains(QStringLiteral("Lijstkop")));
        EXPECT_TRUE(page.contains(QStringLiteral("Geprint met Smulo")));
    }
    // Every line is printed once, in order over the two pages.
    const QString all = pages.join(QString());
    // Searching from the previous hit checks the order. Counting the text with its newline checks
    // that it is printed once; without the newline, regel1x1 would also match inside regel1x10 to
    // regel1x15.
    qsizetype at = 0;
    for (const TPrintedLine &line : lines) {
        const qsizetype found = all.indexOf(line.Text, at);
        ASSERT_GE(found, 0) << line.Text.toStdString();
        EXPECT_EQ(all.count(line.Text + u'\n'), 1) << line.Text.toStdString();
        at = found;
    }
    // The last line lands on page 2 and not on page 1, so the break falls inside the list.
    EXPECT_TRUE(pages[1].contains(QStringLiteral("regel4x15")));
    EXPECT_FALSE(pages[0].contains(QStringLiteral("regel4x15")));
}

} // namespace
} // namespace smulo::app::test
