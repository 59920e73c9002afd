// Printed recipes: the page layout of a recipe on paper and the print job
// that puts one recipe or many into one document.
//
// Every length on the page is a whole number of printer pixels derived from
// one unit u, about a millimetre: the printer's horizontal resolution in
// pixels per inch times 0.0392. Products with u are rounded to the nearest
// pixel, halves to even, so a layout is the same for every printer of the
// same resolution. The origin is the top-left corner of the printable area.
//
// A page carries a header (the name, a rule under it, a rule near the
// bottom and the footer "Geprint met Smulo"); the first page of a recipe
// adds the details in three columns, the photo at the right, the
// ingredients and the preparation. Lines that would pass the bottom of the
// text area continue on a new page with the same header.
//
// The ingredients and the preparation are printed in the lines a text box
// of 330 and 510 pixels wide breaks them into, with Liberation Sans (the
// face with Arial's widths) at 8 points on a 96 dpi surface. The breaks do
// not depend on the screen, its scaling or the printer.
#pragma once

#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

class QPrinter;

namespace smulo {
class TDataSet;
}

namespace smulo::app {

inline constexpr int kIngredientLineWidth = 330; // pixels at 96 dpi
inline constexpr int kPreparationLineWidth = 510;

// One recipe as it goes on paper.
struct TPrintedRecipe {
    QString Naam;
    QString Menugang;
    QString Keuken;
    QString Soort;
    QString Type;
    QString Bron;
    QString Sterren; // empty when not rated
    bool Snel = false;
    bool Slank = false;
    QStringList Ingredienten; // lines as broken for printing
    QStringList Bereiding;
    QImage Foto; // null: no photo
};

// A line of a printed list: a heading (bold) or an entry below one.
struct TPrintedLine {
    QString Text;
    bool Heading = false;
};

// `text` broken into the lines a word-wrapping box `width` pixels wide at
// 96 dpi shows; the text's own line breaks (LF, CR LF or CR) end lines too.
// An empty text has no lines.
QStringList BreakIntoLines(const QString &text, int width);

// The recipe at the current record of `recipes`, its photo decoded from the
// stored field. A photo that does not decode is left out, as the screen
// leaves it out. Engine errors pass through.
TPrintedRecipe ReadPrintedRecipe(TDataSet &recipes);

// The page geometry for a printer resolution, in printer pixels.
class TPageGeometry {
public:
    explicit TPageGeometry(int dotsPerInch);
    double Unit() const { return u_; }
    // `units` × u rounded to a pixel, halves to even.
    int U(double units) const;

    int Left() const { return U(27); }
    int Top() const { return U(15); }
    int RuleLength() const { return U(165); }
    int LineStep() const { return U(5); }
    int ColumnStep() const { return U(60); }
    int LabelWidth() const { return U(10); }
    // The lowest line position before a page break (absolute).
    int PageBreakAfter() const { return U(270); }
    // "Bereiding" starts no higher than this on a recipe's first page (absolute).
    int MinimumPreparationStart() const { return U(95); }
    // Where the photo goes: at most 55u by 35u at (140u, 45u), keeping its
    // proportions.
    QRect PhotoRect(QSize photo) const;

private:
    double u_;
};

// One document on a printer (or a PDF file, or a preview). Recipes are
// added one after another, each from a new page; the first begins the
// document under the printer's document name, which the caller sets before.
// Failures raise std::runtime_error with a Dutch message; a job that raised
// can only be aborted.
class TRecipePrintJob {
public:
    explicit TRecipePrintJob(QPrinter &printer);
    // Aborts a job that was neither finished nor aborted.
    ~TRecipePrintJob();
    TRecipePrintJob(const TRecipePrintJob &) = delete;
    TRecipePrintJob &operator=(const TRecipePrintJob &) = delete;

    void Print(const TPrintedRecipe &recipe);
    // A list under `title` from a new page, with the header of a recipe
    // page; entries are indented and broken like the preparation.
    void PrintList(const QString &title, const QList<TPrintedLine> &lines);
    // Ends the document, which sends it to the printer or completes the
    // file. A job without recipes ends without a document.
    void Finish();
    // Drops the document: a printer job is cancelled, a PDF file removed.
    void Abort();
    int PageCount() const { return pages_; }
    bool Started() const { return painter_.isActive(); }

private:
    void StartPage();
    void Header(const QString &name);
    // Moves to the next line position, on a continuation page when the
    // current one is full.
    void NextLinePosition(int &y, const QString &name);
    void Text(int x, int y, const QString &text);
    void SetFont(int pointSize, bool bold, bool italic);
    void RemovePdfOutput();

    QPrinter &printer_;
    QPainter painter_;
    TPageGeometry page_;
    int pages_ = 0;
    bool done_ = false;
};

} // namespace smulo::app
