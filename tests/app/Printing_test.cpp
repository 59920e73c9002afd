// Printing recipes: the page layout checked in PDF files at 600 dpi through
// an independent reader (pdftotext -bbox, pdftoppm), continuation pages,
// whole lists, the dialogs and the preview.
#include "app/RecipePrint.h"
#include "app/Unit1.h"
#include "app/db/DBText.h"
#include "app/services/JpegImage.h"
#include "app/services/PrintDialogs.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QPageLayout>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTextLayout>
#include <memory>

namespace smulo::app::test {
namespace {

constexpr int kDpi = 600;
// 24 points is a third of an inch, which at 600 dpi is 200 printer pixels.
constexpr double kMarginPt = 24; // 200 printer pixels
// 72 / 600 gives 0.12 points per printer pixel.
constexpr double kPointsPerPixel = 72.0 / kDpi;

// Printer pixels from the printable area's corner to PDF points from the page's corner.
double Pt(int pixels)
{
    // Pt(635) = 24 + 635 × 0.12 = 100.2 points, the x of the left margin.
    return kMarginPt + pixels * kPointsPerPixel;
}

// x and y are the word's top-left corner in PDF points, measured from the page's top-left corner,
// with y growing downwards as pdftotext reports it.
struct TWord {
    QString text;
    double x;
    double y;
};
using TPage = std::vector<TWord>;

// The words of every page with their top-left corners, as pdftotext reads them.
std::vector<TPage> ReadPdf(const QString &pdf)
{
    // pdftotext must be on the PATH; "-" sends the bounding-box HTML to standard output.
    QProcess process;
    process.start("pdftotext", {"-bbox", pdf, "-"});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QString html = QString::fromUtf8(process.readAllStandardOutput());
    std::vector<TPage> pages;
    // The first alternative marks the start of each page; the second captures xMin, yMin and the
    // word text, while xMax and yMax are matched but not kept.
    static const QRegularExpression item(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)</word>)re");
    for (auto match = item.globalMatch(html); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        // Each page marker starts a new empty TPage, so the words that follow are added to that
        // page.
        if (m.captured(0) == "<page ") {
            pages.emplace_back();
            continue;
        }
        QString text = m.captured(3);
        // pdftotext writes the text as XML, so the entities are turned back into the characters
        // the recipe held.
        text.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'");
        pages.back().push_back({text, m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    return pages;
}

// The document name the job carried, as the PDF file keeps it.
QString PdfTitle(const QString &pdf)
{
    // pdfinfo prints lines such as "Title:   Stamppot"; mid(6) drops "Title:" and trimmed removes
    // the padding.
    QProcess process;
    process.start("pdfinfo", {pdf});
    EXPECT_TRUE(process.waitForFinished(60000));
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split('\n'))
        if (line.startsWith("Title:"))
            return line.mid(6).trimmed();
    // The result is empty when pdfinfo prints no title line.
    return QString();
}

// occurrence counts down on each match: with occurrence 1, the first match tests 1 == 0 and fails,
// leaving 0, so the second match is returned.
const TWord *Find(const TPage &page, const QString &text, int occurrence = 0)
{
    for (const TWord &word : page)
        if (word.text == text && occurrence-- == 0)
            return &word;
    return nullptr;
}

// The image is solid red with a red value of 200 and no green or blue, so it still passes the
// test's colour check (red above 150, green and blue below 80) after JPEG encoding at quality 90.
QByteArray Photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 0, 0));
    return EncodeJpeg(image, 90);
}

// Lines("x", 3) gives "x1\r\nx2\r\nx3": CRLF between lines and none after the last.
std::string Lines(const char *prefix, int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += std::string(i > 1 ? "\r\n" : "") + prefix + std::to_string(i);
    return text;
}

class PrintingTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The print dialog answers: a PDF file at 600 dpi with margins of a third of an inch.
        SetPrintDialogResponder([this](QPrinter &printer) {
            ++printDialogs;
            if (pdfFile.isEmpty())
                return false;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdfFile);
            printer.setResolution(kDpi);
            // These margins move the printable area 200 pixels in from each edge, and that offset
            // is what Pt adds back.
            printer.setPageMargins(QMarginsF(kMarginPt, kMarginPt, kMarginPt, kMarginPt), QPageLayout::Point);
            return true;
        });
    }
    void TearDown() override
    {
        SetPrintDialogResponder(nullptr);
        SetPrintPreviewResponder(nullptr);
        AppFixture::TearDown();
    }

    // preparations pairs with recipes by index, so it may not be longer than recipes. Each
    // preparation is written to the file before the form opens it.
    std::unique_ptr<TForm1> FormOn(const std::vector<TTestRecipe> &recipes,
                                   const std::vector<std::string> &preparations = {})
    {
        const QString path = QString::fromStdString(Dir("files")) + "recepten.smu";
        WriteRecipeFile(path, recipes);
        if (!preparations.empty()) {
            TRecipeFile file("bereiding");
            file.Connect(ToNativePath(path));
            file.OpenTables();
            for (size_t i = 0; i < preparations.size(); ++i)
                SetPreparation(file, recipes[i].Naam, preparations[i]);
        }
        auto form = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), path});
        form->show();
        QApplication::processEvents();
        return form;
    }
    // ASSERT_TRUE inside this helper stops only the helper. FlushBuffers writes the edit to disk
    // so the form reads it when it opens the file.
    static void SetPreparation(TRecipeFile &file, const std::string &name, const std::string &preparation)
    {
        TNimbTable &table = file.Recipes();
        ASSERT_TRUE(table.Locate("Naam", Variant(name), {}));
        table.Edit();
        table.FieldByName("Bereiding").SetAsString(preparation);
        table.Post();
        table.FlushBuffers();
    }

    // Prints with `command` into a fresh PDF and reads it back.
    std::vector<TPage> PrintToPdf(TForm1 &form, void (TForm1::*command)())
    {
        // Each call gets a new numbered file, so earlier PDFs stay as they were. The dialog
        // responder reads pdfFile, and a cancelled or failed job leaves no file, which yields no
        // pages.
        pdfFile = QString::fromStdString(Dir("pdf")) + "recept" + QString::number(++printed) + ".pdf";
        (form.*command)();
        if (!QFile::exists(pdfFile))
            return {};
        return ReadPdf(pdfFile);
    }

    QString pdfFile;
    int printDialogs = 0;
    int printed = 0;
};

// This geometry is shared by the tests to compute where the photo box lies.
const TPageGeometry kPage(kDpi);

TEST_F(PrintingTest, TheGeometryAt600DpiRoundsHalvesToEven)
{
    EXPECT_DOUBLE_EQ(kPage.Unit(), 23.52);
    EXPECT_EQ(kPage.Left(), 635);
    EXPECT_EQ(kPage.Top(), 353);
    EXPECT_EQ(kPage.LineStep(), 118);
    EXPECT_EQ(kPage.LabelWidth(), 235);
    // 3.5 × 235 = 822.5 goes to 822; 55u = 1293.6 to 1294.
    EXPECT_EQ(kPage.PhotoRect(QSize(1000, 100)), QRect(3293, 1058, 1294, 129));
    // A 100×1000 photo is limited by the box height instead; its width of 82.3 rounds to 82.
    EXPECT_EQ(kPage.PhotoRect(QSize(100, 1000)), QRect(3293, 1058, 82, 823));
}

TEST_F(PrintingTest, OneRecipeIsLaidOutFromThePrintableAreaInUnitsOfU)
{
    auto form = FormOn({{.Naam = "Stamppot", .Ingredienten = "1 kg aardappels\r\nboerenkool\r\nrookworst",
                         .Sterren = 4, .Snel = true, .Type = "Hartig", .Soort = "Stamppot", .Bron = "Moeder"}},
                       {"Koken en stampen."});
    const std::vector<TPage> pages = PrintToPdf(*form, &TForm1::Print1Click);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(PdfTitle(pdfFile), "Stamppot");
    const TPage &page = pages[0];
    // These are kPage's Left, Top and LineStep in printer pixels, written out so the expected
    // places read as plain sums.
    const int L = 635, T = 353, step = 118;

    // The name at the left margin of 635 pixels and the top margin.
    const TWord *name = Find(page, "Stamppot");
    ASSERT_NE(name, nullptr);
    EXPECT_NEAR(name->x, Pt(L), 0.3);
    // top is how far pdftotext puts a word's top below the place it was drawn at; later words
    // subtract it so that only the layout is checked.
    const double top = name->y - Pt(T); // where a line's top lies relative to its place
    EXPECT_NEAR(top, 0, 2.0);

    // Positions are given in printer pixels from the printable area's corner and converted with
    // Pt; x must match within 0.3 points.
    auto expectAt = [&](const QString &text, int x, int y, int occurrence = 0) {
        SCOPED_TRACE(text.toStdString());
        const TWord *word = Find(page, text, occurrence);
        ASSERT_NE(word, nullptr);
        EXPECT_NEAR(word->x, Pt(x), 0.3);
        EXPECT_NEAR(word->y - top, Pt(y), 0.6); // the smaller fonts sit a little lower in their line
    };
    expectAt("Geprint", L, T + 6139);
    // The details: labels and values in three columns, rows 5u apart.
    const int y1 = T + 212; // 9u
    expectAt("Menugang", L, y1);
    // Each column is 1411 pixels wide and a label is 235 pixels (10u), so the second column's
    // label starts at L + 1411 + 235.
    expectAt("Soort", L + 1411 + 235, y1);
    // Occurrence 1 skips the recipe name at the top, which is also "Stamppot", and finds the kind.
    expectAt("Stamppot", L + 1411 + 482, y1, 1); // the kind, after the name
    expectAt("Snel", L + 2 * 1411 + 2 * 235, y1);
    expectAt("Ja", L + 2 * 1411 + 822, y1);
    expectAt("Keuken", L, y1 + step);
    expectAt("Type", L + 1411 + 235, y1 + step);
    expectAt("Hartig", L + 1411 + 482, y1 + step);
    expectAt("Slank", L + 2 * 1411 + 2 * 235, y1 + step);
    expectAt("Nee", L + 2 * 1411 + 822, y1 + step);
    expectAt("Bron", L, y1 + 2 * step);
    // In the first column the source value starts at L + 435, not at the 482 offset used by the
    // second column.
    expectAt("Moeder", L + 435, y1 + 2 * step);
    expectAt("Sterren", L + 2 * 1411 + 2 * 235, y1 + 2 * step);
    expectAt("4", L + 2 * 1411 + 822, y1 + 2 * step);
    // The ingredients from 30u, a line every 5u; few of them: "Bereiding" at 95u.
    expectAt("Ingrediënten", L, T + 706);
    // "1" is the first word of "1 kg aardappels"; pdftotext reports each word separately.
    expectAt("1", L, T + 706 + step);
    expectAt("boerenkool", L, T + 706 + 2 * step);
    expectAt("rookworst", L, T + 706 + 3 * step);
    // 95u is 2234 pixels; unlike the places above, no T is added to it.
    expectAt("Bereiding", L, 2234);
    expectAt("Koken", L, 2234 + step);
}

TEST_F(PrintingTest, ManyIngredientsPushThePreparationDownAndLongTextsContinueOnNewPages)
{
    std::string preparation;
    for (int i = 1; i <= 60; ++i)
        preparation += "Stap" + std::to_string(i) + " roeren.\r\n";
    auto form = FormOn({{.Naam = "Lange lijst", .Ingredienten = Lines("ingredient", 25)},
                        {.Naam = "Heel lange lijst", .Ingredienten = Lines("ding", 60)}},
                       {preparation, "Klaar."});
    const int L = 635, T = 353, step = 118;

    // 25 ingredients: "Bereiding" 10u below the last one; the preparation
    // runs to 270u and goes on at 15u below the top margin of page 2.
    form->et_main().First();
    ASSERT_EQ(form->et_main().FieldByName("Naam").AsString(), "Heel lange lijst");
    form->et_main().Next();
    std::vector<TPage> pages = PrintToPdf(*form, &TForm1::Print1Click);
    ASSERT_EQ(pages.size(), 2u);
    const TWord *name = Find(pages[0], "Lange");
    ASSERT_NE(name, nullptr);
    const double top = name->y - Pt(T);
    auto yOf = [&](const TPage &page, const QString &text) {
        const TWord *word = Find(page, text);
        EXPECT_NE(word, nullptr) << text.toStdString();
        return word ? word->y - top : -1;
    };
    // 353 + 706 + 25 × 118 = 4009 for the 25th ingredient; "Bereiding" then comes two steps lower,
    // at 4245.
    const int last = T + 706 + 25 * step;
    EXPECT_NEAR(yOf(pages[0], "ingredient25"), Pt(last), 0.6);
    const int bereiding = last + 2 * step;
    EXPECT_NEAR(yOf(pages[0], "Bereiding"), Pt(bereiding), 0.6);
    // Lines go on while their place is at most 270u (6350 pixels).
    int lastOnPage1 = 0;
    for (int i = 1; i <= 60; ++i)
        if (Find(pages[0], "Stap" + QString::number(i)))
            lastOnPage1 = i;
    // (6350 − 4245) / 118 = 17.8, so 17 steps fit: Stap17 is at 6251, and Stap18 would be at 6369,
    // past 6350.
    EXPECT_EQ(lastOnPage1, (6350 - bereiding) / step);
    EXPECT_NEAR(yOf(pages[0], "Stap" + QString::number(lastOnPage1)), Pt(bereiding + lastOnPage1 * step), 0.6);
    // Page 2: the same header, then the text from 15u below the top margin.
    EXPECT_NEAR(yOf(pages[1], "Lange"), Pt(T), 0.6);
    if (const TWord *header = Find(pages[1], "Lange")) {
        EXPECT_NEAR(header->x, Pt(L), 0.3);
    }
    EXPECT_NEAR(yOf(pages[1], "Geprint"), Pt(T + 6139), 0.6);
    // The continued text starts at T + 353 = 706, the same 15u below the top margin.
    EXPECT_NEAR(yOf(pages[1], "Stap" + QString::number(lastOnPage1 + 1)), Pt(T + 353), 0.6);
    EXPECT_NE(Find(pages[1], "Stap60"), nullptr);
    EXPECT_EQ(Find(pages[1], "Menugang"), nullptr); // the details are on the first page only

    // 60 ingredients pass the bottom rule: they continue on page 2 too,
    // "Bereiding" follows them there.
    form->et_main().First();
    pages = PrintToPdf(*form, &TForm1::Print1Click);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(Find(pages[0], "ding1"), nullptr);
    int lastIngredient = 0;
    for (int i = 1; i <= 60; ++i)
        if (Find(pages[0], "ding" + QString::number(i)))
            lastIngredient = i;
    // (6350 − 1059) / 118 = 44.8, so ding1 to ding44 fit on page 1 and ding45 would stand at 6369.
    EXPECT_EQ(lastIngredient, (6350 - (T + 706)) / step);
    EXPECT_NEAR(yOf(pages[1], "ding" + QString::number(lastIngredient + 1)), Pt(T + 353), 0.6);
    // With 44 on page 1, ding45 to ding60 take 16 lines from 706, and "Bereiding" comes two steps
    // after ding60: 706 + 17 × 118 = 2712.
    EXPECT_NEAR(yOf(pages[1], "Bereiding"), Pt(T + 353 + (60 - lastIngredient + 1) * step), 0.6);
    EXPECT_NE(Find(pages[1], "Klaar."), nullptr);
    // Nothing but the footer goes below the bottom rule.
    for (const TPage &page : pages)
        for (const TWord &word : page)
            if (word.text != "Geprint" && word.text != "met" && word.text != "Smulo") {
                EXPECT_LT(word.y - top, Pt(T + 6000)) << word.text.toStdString();
            }
}

TEST_F(PrintingTest, AllRecipesOfTheListInItsOrderEachFromANewPage)
{
    auto form = FormOn({{.Naam = "Appelmoes", .Snel = true}, {.Naam = "Bami", .Snel = false},
                        {.Naam = "Chili", .Snel = true}, {.Naam = "Dahl", .Snel = true}});
    // With "snel" ticked the list keeps only Appelmoes, Chili and Dahl, because Bami is not quick.
    form->findChild<QCheckBox *>("cbsnel")->setChecked(true);
    std::vector<TPage> pages = PrintToPdf(*form, &TForm1::Printallerecepten1Click);
    ASSERT_EQ(pages.size(), 3u);
    const char *names[] = {"Appelmoes", "Chili", "Dahl"};
    for (size_t i = 0; i < pages.size(); ++i) {
        ASSERT_FALSE(pages[i].empty());
        EXPECT_EQ(pages[i][0].text, names[i]);
    }
    // The job carries the name of the first recipe printed.
    EXPECT_EQ(PdfTitle(pdfFile), "Appelmoes");
    EXPECT_EQ(form->findChild<TDBText *>("DBText2")->text(), "Dahl"); // the list ends on the last
    EXPECT_FALSE(form->et_main().ControlsDisabled());

    // A list with one recipe prints one page; an empty list prints nothing
    // and asks nothing.
    form->findChild<QCheckBox *>("cbslank")->setChecked(true);
    // No recipe here is marked slank, so ticking it as well empties the list.
    EXPECT_EQ(form->Tel(), 0);
    // The dialog count is saved to show that an empty list opens no print dialog.
    const int asked = printDialogs;
    EXPECT_TRUE(PrintToPdf(*form, &TForm1::Printallerecepten1Click).empty());
    EXPECT_FALSE(QFile::exists(pdfFile));
    EXPECT_EQ(printDialogs, asked);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
}

TEST_F(PrintingTest, ThePhotoFitsItsBoxAndAMissingPhotoMovesNothing)
{
    auto form = FormOn({{.Naam = "Breed", .Foto = Photo(800, 200)},
                        {.Naam = "Hoog", .Foto = Photo(200, 800)},
                        {.Naam = "Kapot", .Foto = QByteArray("geen jpeg")},
                        {.Naam = "Zonder"}});
    // Opening the form already reported the broken photo, so messages is cleared to check printing
    // alone.
    messages.clear(); // the broken photo is reported on screen
    pdfFile = QString::fromStdString(Dir("pdf")) + "alles.pdf";
    form->Printallerecepten1Click();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    // Rendered by an independent renderer at 50 dpi: 1 pixel = 12 printer pixels.
    const QString prefix = QString::fromStdString(Dir("png")) + "pagina";
    ASSERT_EQ(QProcess::execute("pdftoppm", {"-r", "50", "-png", pdfFile, prefix}), 0);
    auto red = [](const QImage &image, int x, int y) {
        // The 24-point margin is 24 / 72 × 50 ≈ 16.7 pixels at 50 dpi, and one pixel covers 600 /
        // 50 = 12 printer pixels.
        const double margin = kMarginPt / 72 * 50;
        const QColor c = image.pixelColor(qRound(margin + x / 12.0), qRound(margin + y / 12.0));
        return c.red() > 150 && c.green() < 80 && c.blue() < 80;
    };
    QImage pages[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pages[i].load(prefix + QString("-%1.png").arg(i + 1))) << i;
    const QRect wide = kPage.PhotoRect(QSize(800, 200)); // 55u wide, 13.75u high
    const QRect tall = kPage.PhotoRect(QSize(200, 800)); // 35u high, 8.75u wide
    EXPECT_TRUE(red(pages[0], wide.center().x(), wide.center().y()));
    // Points 30 printer pixels inside the box must be red and points 40 outside must not, which
    // checks that the photo fills its box exactly.
    EXPECT_TRUE(red(pages[0], wide.right() - 30, wide.top() + 30));
    EXPECT_FALSE(red(pages[0], wide.right() + 40, wide.center().y()));
    EXPECT_FALSE(red(pages[0], wide.center().x(), wide.bottom() + 40));
    EXPECT_TRUE(red(pages[1], tall.center().x(), tall.bottom() - 30));
    EXPECT_FALSE(red(pages[1], tall.right() + 40, tall.center().y()));
    EXPECT_FALSE(red(pages[1], tall.center().x(), tall.bottom() + 40));
    // "Kapot" has a photo that is not a JPEG and "Zonder" has none, so neither page has red where
    // a photo would be.
    for (int i : {2, 3})
        EXPECT_FALSE(red(pages[i], wide.center().x(), wide.center().y())) << i;

    // The text stands where it stands without a photo.
    const std::vector<TPage> words = ReadPdf(pdfFile);
    ASSERT_EQ(words.size(), 4u);
    // The first page has a photo and the fourth has none; the text must stand at exactly the same
    // points on both.
    for (const char *text : {"Menugang", "Ingrediënten", "Bereiding", "Geprint"}) {
        const TWord *with = Find(words[0], text);
        const TWord *without = Find(words[3], text);
        ASSERT_TRUE(with && without) << text;
        EXPECT_DOUBLE_EQ(with->x, without->x);
        EXPECT_DOUBLE_EQ(with->y, without->y);
    }
}

TEST_F(PrintingTest, CancellingTheDialogPrintsNothing)
{
    auto form = FormOn({{.Naam = "Soep"}});
    // An empty pdfFile makes the responder cancel, so each command asks once and nothing is
    // written.
    pdfFile.clear();
    form->Print1Click();
    form->Printallerecepten1Click();
    EXPECT_EQ(printDialogs, 2);
    EXPECT_TRUE(QDir(QString::fromStdString(Dir("pdf"))).isEmpty());
}

TEST_F(PrintingTest, AJobThatCannotStartIsReportedAndLeavesNoFile)
{
    auto form = FormOn({{.Naam = "Appelmoes"}, {.Naam = "Bami"}});
    // The folder "geen-map" is never created, so the PDF cannot be opened and the job cannot
    // start.
    pdfFile = QString::fromStdString(Dir("pdf")) + "geen-map/recepten.pdf";
    form->Printallerecepten1Click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Het afdrukken is afgebroken.")) << messages[0].toStdString();
    EXPECT_FALSE(QFile::exists(pdfFile));
    // After the failed job, the controls and the grid must be enabled again.
    EXPECT_FALSE(form->et_main().ControlsDisabled());
    EXPECT_TRUE(form->findChild<QWidget *>("DBGrid1")->isEnabled());
}

TEST_F(PrintingTest, WithoutAPrinterTheCommandsWriteAPdfFile)
{
    if (PrinterInstalled())
        GTEST_SKIP() << "a printer is installed here";
    // Without the responder, the command falls back to asking for a file name; chosenFiles answers
    // that dialog.
    SetPrintDialogResponder(nullptr);
    auto form = FormOn({{.Naam = "Pannenkoeken"}});
    const QString target = QString::fromStdString(Dir("pdf")) + "pannenkoeken";
    chosenFiles = {target};
    form->Print1Click();
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_EQ(dialogs.last().Filter, "PDF-bestand (*.pdf)");
    EXPECT_EQ(dialogs.last().Directory, ProgramDir());
    // The chosen name had no extension, so the file is expected with ".pdf" added.
    const std::vector<TPage> pages = ReadPdf(target + ".pdf");
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_FALSE(pages[0].empty());
    EXPECT_EQ(pages[0][0].text, "Pannenkoeken");
}

TEST_F(PrintingTest, ThePreviewShowsThePagesThePrinterWouldGet)
{
    std::string preparation = Lines("regel", 80);
    auto form = FormOn({{.Naam = "Appelmoes"}, {.Naam = "Bami"}}, {preparation, "Kort."});
    int pageCount = -1;
    SetPrintPreviewResponder([&](QPrintPreviewDialog &dialog) {
        auto *preview = dialog.findChild<QPrintPreviewWidget *>();
        ASSERT_NE(preview, nullptr);
        // The preview lays out its pages only when asked, so updatePreview runs before pageCount
        // is read.
        preview->updatePreview();
        pageCount = preview->pageCount();
    });
    form->Afdrukvoorbeeldallerecepten1Click();
    EXPECT_EQ(pageCount, 3); // two pages of "Appelmoes", one of "Bami"
    // Last moves to "Bami", whose short preparation fits on one page.
    form->et_main().Last();
    form->Afdrukvoorbeeld1Click();
    EXPECT_EQ(pageCount, 1);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
}

// Lines are broken as a 330 or 510 pixel box at 96 dpi shows them: words
// whole, each line within the width, the text's own breaks kept.
TEST(PrintLineBreaking, LinesFitTheirBoxAndKeepTheTextsOwnBreaks)
{
    const QString sentence = "Snijd de uien fijn en fruit ze glazig in een ruime pan met boter. ";
    const QString text = sentence.repeated(6).trimmed() + "\r\n\r\nLaatste alinea\r\n";
    for (int width : {kIngredientLineWidth, kPreparationLineWidth}) {
        SCOPED_TRACE(width);
        const QStringList lines = BreakIntoLines(text, width);
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines.last(), "Laatste alinea");
        EXPECT_EQ(lines[lines.size() - 2], "");
        QStringList words;
        QFont font;
        font.setFamilies({"Liberation Sans"});
        font.setPointSize(8);
        QImage surface(1, 1, QImage::Format_RGB32);
        // 3780 dots per metre is 96 dpi (96 / 0.0254 ≈ 3779.5), the resolution the line widths are
        // given at.
        surface.setDotsPerMeterX(3780);
        surface.setDotsPerMeterY(3780);
        const QFontMetricsF metrics(font, &surface);
        // The last two lines, the empty one from "\r\n\r\n" and "Laatste alinea", are left out of
        // the width check; the final "\r\n" adds no line.
        for (int i = 0; i < lines.size() - 2; ++i) {
            EXPECT_LE(metrics.horizontalAdvance(lines[i].trimmed()), width) << lines[i].toStdString();
            words += lines[i].split(' ', Qt::SkipEmptyParts);
        }
        EXPECT_EQ(words.join(' '), sentence.repeated(6).trimmed()); // no word split or lost
    }
    // The narrower ingredient box has to break the same text into more lines.
    EXPECT_GT(BreakIntoLines(text, kIngredientLineWidth).size(), BreakIntoLines(text, kPreparationLineWidth).size());
    EXPECT_TRUE(BreakIntoLines(QString(), 330).isEmpty());
    // A lone "\r" also breaks the line.
    EXPECT_EQ(BreakIntoLines("a\rb", 330), (QStringList{"a", "b"}));
}

} // namespace
} // namespace smulo::app::test
