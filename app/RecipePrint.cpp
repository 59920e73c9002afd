/*
 * Reads the current recipe of a data set into a TPrintedRecipe and draws it, or a list, on a
 * QPrinter. Long texts are broken by BreakIntoLines on a fixed 96 dpi surface, and the resulting
 * lines are drawn one LineStep apart. Every page position comes from TPageGeometry, scaled from
 * the printer's logical resolution. TRecipePrintJob drives one QPainter on the printer: the first
 * StartPage begins the document, later ones add pages, and Finish or Abort end it once, after
 * which Print and PrintList throw.
 */
#include "app/RecipePrint.h"

#include "app/TextExport.h"
#include "app/db/QtText.h"
#include "app/services/JpegImage.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"

#include <QFile>
#include <QPrinter>
#include <QTextLayout>
#include <cmath>
#include <stdexcept>

namespace smulo::app {
namespace {

// Tried in order; the sans-serif style hint covers a system that has neither.
const QStringList kFaces = {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")};

QFont PrintFont(int pointSize)
{
    QFont font;
    font.setFamilies(kFaces);
    font.setPointSize(pointSize);
    font.setStyleHint(QFont::SansSerif);
    // Unhinted glyphs keep their design widths, so measured line breaks do not shift with hinting
    // settings.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A surface of exactly 96 dots per inch, whatever the screen says.
const QImage &LineBreakSurface()
{
    // 96 / 0.0254 = 3779.5…, rounded to 3780 dots per metre, which is 96 dots per inch after
    // rounding; the one-pixel image serves only as the paint device QTextLayout measures against.
    static const QImage surface = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        const int dotsPerMeter = qRound(96 / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return surface;
}

QString Shown(TDataSet &recipes, const char *fieldName)
{
    return FromEngineText(recipes.FieldByName(fieldName).DisplayText());
}

bool Flag(TDataSet &recipes, const char *fieldName)
{
    const TField &field = recipes.FieldByName(fieldName);
    // A null field counts as false rather than whatever AsBoolean makes of null.
    return !field.IsNull() && field.AsBoolean();
}

QImage DecodedPhoto(TDataSet &recipes, QSize box)
{
    // A missing Foto field, a field that is not a blob, a null or empty value and a JPEG that
    // DecodeJpeg rejects with EJpegError all yield a null image; other exceptions pass through.
    auto *field = dynamic_cast<TBlobField *>(recipes.FindField("Foto"));
    if (!field || field->IsNull())
        return {};
    const std::vector<uint8_t> bytes = field->AsBytes();
    if (bytes.empty())
        return {};
    try {
        return DecodeJpeg(QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())),
                          box);
    } catch (const EJpegError &) {
        return {};
    }
}

} // namespace

QStringList BreakIntoLines(const QString &text, int width)
{
    QStringList lines;
    if (text.isEmpty())
        return lines;
    QStringList paragraphs = WithLineFeeds(text).split(u'\n');
    // "a\n" splits into {"a", ""} and gives one line; a lone "\n" still leaves one empty paragraph
    // and so one blank line.
    if (paragraphs.size() > 1 && paragraphs.last().isEmpty())
        paragraphs.removeLast(); // a closing line break opens no line of its own
    const QFont font = PrintFont(8);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString &paragraph : paragraphs) {
        // Empty paragraphs are kept as empty lines, so blank lines in the text stay blank on
        // paper.
        if (paragraph.isEmpty()) {
            lines.append(QString());
            continue;
        }
        QTextLayout layout(paragraph, font, &LineBreakSurface());
        layout.setTextOption(option);
        layout.beginLayout();
        // Each line gets its width before the next createLine, which is how QTextLayout decides
        // where this line ends; its text is cut from the paragraph by start and length.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    return lines;
}

TPrintedRecipe ReadPrintedRecipe(TDataSet &recipes)
{
    TPrintedRecipe recipe;
    recipe.Naam = Shown(recipes, "Naam");
    recipe.Menugang = Shown(recipes, "Menugang");
    recipe.Keuken = Shown(recipes, "Keuken");
    recipe.Soort = Shown(recipes, "Soort");
    recipe.Type = Shown(recipes, "Type");
    recipe.Bron = Shown(recipes, "Bron");
    recipe.Sterren = Shown(recipes, "Sterren");
    recipe.Snel = Flag(recipes, "Snel");
    recipe.Slank = Flag(recipes, "Slank");
    recipe.Ingredienten = BreakIntoLines(Shown(recipes, "Ingredienten"), kIngredientLineWidth);
    recipe.Bereiding = BreakIntoLines(Shown(recipes, "Bereiding"), kPreparationLineWidth);
    // Decoded no larger than the photo box at a fine printer's resolution.
    recipe.Foto = DecodedPhoto(recipes, QSize(1300, 830));
    return recipe;
}

// ---- geometry ------------------------------------------------------------------

TPageGeometry::TPageGeometry(int dotsPerInch) : u_(dotsPerInch * 0.0392) {}

int TPageGeometry::U(double units) const
{
    // At 600 dpi u is 23.52, so Top() = U(15) = 352.8 → 353 and Left() = U(27) = 635.04 → 635.
    return static_cast<int>(std::nearbyint(units * u_)); // the default rounding: halves to even
}

QRect TPageGeometry::PhotoRect(QSize photo) const
{
    // At 600 dpi the box is 1294 by 823 pixels; a 4:3 photo gives 823 × 1.333 ≈ 1097 < 1294, so
    // the height limits it to 1097 by 823. Print passes only photos whose sides are both positive.
    const int boxWidth = U(55);
    const int boxHeight = U(35);
    const double ratio = static_cast<double>(photo.width()) / photo.height();
    QSize size;
    if (boxWidth > boxHeight * ratio)
        size = QSize(static_cast<int>(std::nearbyint(boxHeight * ratio)), boxHeight);
    else
        size = QSize(boxWidth, static_cast<int>(std::nearbyint(boxWidth / ratio)));
    return QRect(QPoint(U(140), U(45)), size);
}

// ---- the print job -------------------------------------------------------------------

TRecipePrintJob::TRecipePrintJob(QPrinter &printer) : printer_(printer), page_(printer.logicalDpiX()) {}

TRecipePrintJob::~TRecipePrintJob()
{
    if (!done_)
        Abort();
}

void TRecipePrintJob::StartPage()
{
    // Whether the painter is active tells whether the document has begun: begin starts it with its
    // first page, newPage adds each later one. pages_ counts pages over the whole job, not per
    // recipe.
    if (!painter_.isActive()) {
        if (!painter_.begin(&printer_))
            throw std::runtime_error("De printer kan niet worden gestart.");
    } else if (!printer_.newPage()) {
        throw std::runtime_error("De printer kan geen nieuwe pagina beginnen.");
    }
    ++pages_;
}

void TRecipePrintJob::SetFont(int pointSize, bool bold, bool italic)
{
    QFont font = PrintFont(pointSize);
    font.setBold(bold);
    font.setItalic(italic);
    painter_.setFont(font);
}

// Text with the top of its line at `y`.
void TRecipePrintJob::Text(int x, int y, const QString &text)
{
    painter_.drawText(QPoint(x, y + painter_.fontMetrics().ascent()), text);
}

void TRecipePrintJob::Header(const QString &name)
{
    const int left = page_.Left();
    const int top = page_.Top();
    SetFont(12, true, false);
    Text(left, top, name);
    // The 5-pixel black pen stays on the painter, so the later rule under the details uses it too.
    painter_.setPen(QPen(Qt::black, 5));
    painter_.drawLine(left, top + page_.U(6), left + page_.RuleLength(), top + page_.U(6));
    painter_.drawLine(left, top + page_.U(260), left + page_.RuleLength(), top + page_.U(260));
    SetFont(9, false, true);
    Text(left, top + page_.U(261), QStringLiteral("Geprint met Smulo"));
    // Leaves the regular 10-point body font set for whatever the caller draws next.
    SetFont(10, false, false);
}

void TRecipePrintJob::NextLinePosition(int &y, const QString &name)
{
    // A line may start exactly at PageBreakAfter; only a position past it moves to a new page,
    // where text resumes U(15) below the top, clear of the header rule at U(6).
    if (y <= page_.PageBreakAfter())
        return;
    StartPage();
    Header(name);
    y = page_.Top() + page_.U(15);
}

void TRecipePrintJob::Print(const TPrintedRecipe &recipe)
{
    if (done_)
        throw std::logic_error("TRecipePrintJob::Print - the job has ended");
    StartPage();
    // The photo is drawn before the header, on the first page only.
    if (!recipe.Foto.isNull() && recipe.Foto.width() > 0 && recipe.Foto.height() > 0) {
        painter_.setRenderHint(QPainter::SmoothPixmapTransform);
        painter_.drawImage(page_.PhotoRect(recipe.Foto.size()), recipe.Foto);
    }
    Header(recipe.Naam);

    // The details in three columns of a label and a value.
    const int left = page_.Left();
    const int top = page_.Top();
    const int s = page_.ColumnStep();
    const int l = page_.LabelWidth();
    auto times = [](double factor, int length) { return static_cast<int>(std::nearbyint(factor * length)); };
    // Each column starts s + l further right; values sit a different multiple of l past their
    // label, e.g. at 600 dpi l = 235, so the first value starts 1.85 × 235 ≈ 435 pixels right of
    // its label.
    const int labelX[] = {left, left + s + l, left + 2 * s + 2 * l};
    const int valueX[] = {left + times(1.85, l), left + s + times(2.05, l), left + 2 * s + times(3.5, l)};
    const int y1 = top + page_.U(9);
    const int y2 = y1 + page_.LineStep();
    const int y3 = y2 + page_.LineStep();
    const auto yesNo = [](bool flag) { return flag ? QStringLiteral("Ja") : QStringLiteral("Nee"); };
    const struct {
        int column;
        int y;
        const char *label;
        QString value;
    } details[] = {
        {0, y1, "Menugang", recipe.Menugang}, {1, y1, "Soort", recipe.Soort}, {2, y1, "Snel", yesNo(recipe.Snel)},
        {0, y2, "Keuken", recipe.Keuken},     {1, y2, "Type", recipe.Type},   {2, y2, "Slank", yesNo(recipe.Slank)},
        {0, y3, "Bron", recipe.Bron},         {2, y3, "Sterren", recipe.Sterren},
    };
    for (const auto &detail : details) {
        Text(labelX[detail.column], detail.y, QString::fromLatin1(detail.label));
        Text(valueX[detail.column], detail.y, detail.value);
    }
    painter_.drawLine(left, top + page_.U(25), left + page_.RuleLength(), top + page_.U(25));

    const int step = page_.LineStep();
    int y = top + page_.U(30);
    SetFont(10, true, true);
    Text(left, y, QStringLiteral("Ingrediënten"));
    SetFont(10, false, false);
    y += step;
    // Page count before the ingredients, to tell afterwards whether they ran onto a continuation
    // page.
    const int firstPage = pages_;
    for (const QString &line : recipe.Ingredienten) {
        NextLinePosition(y, recipe.Naam);
        Text(left, y, line);
        y += step;
    }

    y += step;
    // The photo ends at most at U(45) + U(35) = U(80), so starting no higher than U(95) keeps
    // Bereiding below it; a continuation page has no photo and no minimum.
    if (pages_ == firstPage && y < page_.MinimumPreparationStart())
        y = page_.MinimumPreparationStart(); // below the photo
    // The blank line and the minimum may push y past the page end, so the check comes before the
    // heading is drawn.
    NextLinePosition(y, recipe.Naam);
    SetFont(10, true, true);
    Text(left, y, QStringLiteral("Bereiding"));
    SetFont(10, false, false);
    y += step;
    for (const QString &line : recipe.Bereiding) {
        NextLinePosition(y, recipe.Naam);
        Text(left, y, line);
        y += step;
    }
}

void TRecipePrintJob::PrintList(const QString &title, const QList<TPrintedLine> &lines)
{
    if (done_)
        throw std::logic_error("TRecipePrintJob::PrintList - the job has ended");
    StartPage();
    Header(title);
    const int left = page_.Left();
    const int indent = page_.U(5);
    const int step = page_.LineStep();
    int y = page_.Top() + page_.U(10);
    for (const TPrintedLine &line : lines) {
        if (line.Heading) {
            // Half a line of extra space above each heading separates the groups; entries follow
            // without it.
            y += step / 2;
            NextLinePosition(y, title);
            SetFont(10, true, false);
            Text(left, y, line.Text);
            SetFont(10, false, false);
            y += step;
            continue;
        }
        // Entries use the preparation width, and each broken part is checked against the page end
        // on its own, so one entry may span pages.
        for (const QString &part : BreakIntoLines(line.Text, kPreparationLineWidth)) {
            NextLinePosition(y, title);
            Text(left + indent, y, part);
            y += step;
        }
    }
}

void TRecipePrintJob::Finish()
{
    if (done_)
        return;
    // Set before ending, so a failed end is not retried by the destructor or by a later Finish or
    // Abort.
    done_ = true;
    // A job that never started a page never began the painter, so it ends without a document and
    // without an error.
    if (painter_.isActive() && !painter_.end()) {
        RemovePdfOutput();
        throw std::runtime_error("Het afdrukken kon niet worden voltooid.");
    }
}

void TRecipePrintJob::Abort()
{
    if (done_)
        return;
    done_ = true;
    // A job that never started has nothing to cancel or remove.
    if (!painter_.isActive())
        return;
    // abort comes before end so the printer drops the document instead of completing it.
    printer_.abort();
    painter_.end();
    RemovePdfOutput();
}

void TRecipePrintJob::RemovePdfOutput()
{
    // Only a PDF written to a named file is removed; other output is left to the printer's abort.
    if (printer_.outputFormat() == QPrinter::PdfFormat && !printer_.outputFileName().isEmpty())
        QFile::remove(printer_.outputFileName());
}

} // namespace smulo::app
