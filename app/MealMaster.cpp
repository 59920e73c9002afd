/*
 * Decodes a recipe file's bytes to text and reads MealMaster recipes out of it with a line-by-line
 * state machine. ReadMealMaster decodes the bytes, then TReader splits the text into lines and
 * walks them once. IsHeader opens a recipe, IsEnd closes it, and every line in between goes to
 * Line, which moves through the phases header, ingredients and directions and never back.
 * Ingredient lines are parsed at fixed column positions by ReadColumns; directions gather in
 * paragraph_ until a blank or separator line ends the paragraph. Finish stores a recipe only when
 * it has a title, and problems are collected for untitled or unclosed recipes.
 */
#include "app/MealMaster.h"

#include "platform/core/CodePage.h"

#include <QStringDecoder>

namespace smulo::app {

QString DecodeRecipeText(const QByteArray &bytes)
{
    QByteArray body = bytes;
    // The UTF-8 byte order mark is removed so it does not end up as U+FEFF in front of the first
    // line.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    // The whole buffer is decoded in one call, so hasError covers every byte. On any invalid
    // sequence the whole text is decoded again as Windows-1252 rather than keeping replacement
    // characters.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    const std::u16string wide = Win1252ToUtf16(std::string_view(body.constData(), static_cast<size_t>(body.size())));
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

namespace {

// Set to Header by Start; within one recipe it only moves forward.
enum class TPhase { Header, Ingredients, Directions };

const QString kDashes = QStringLiteral("-----");
const QString kMs = QStringLiteral("MMMMM");

QStringList SplitLines(const QString &text)
{
    QString unified = text;
    // "\r\n" is replaced first so a Windows line end gives one break, not two; a lone "\r" left
    // afterwards also ends a line.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    return unified.split(u'\n');
}

bool StartsWithKey(const QString &trimmed, const char *key)
{
    return trimmed.startsWith(QLatin1String(key), Qt::CaseInsensitive);
}

// The first line of a recipe: "MMMMM-----..." or a line of at least five
// dashes at the left margin, naming the program or followed by the title.
bool IsHeader(const QStringList &lines, qsizetype at)
{
    // Only a line starting with "MMMMM-----", or with five dashes and more than just those five,
    // can open a recipe. For example, "-----" alone (a closing line) fails, and "---------- Recipe
    // via Meal-Master" passes and returns true below.
    const QString &line = lines[at];
    // A group heading inside a recipe has the same form: the program's name
    // or a title must follow.
    if (!line.startsWith(QStringLiteral("MMMMM-----")) && (!line.startsWith(kDashes) || line.trimmed() == kDashes))
        return false;
    if (line.contains(QStringLiteral("Meal-Master"), Qt::CaseInsensitive))
        return true;
    // Looks at most three lines ahead, and the first non-blank one decides. A group heading such
    // as "----- SAUCE -----" is followed by ingredients, not by "Title:", so it does not start a
    // new recipe.
    for (qsizetype next = at + 1; next < lines.size() && next <= at + 3; ++next) {
        const QString trimmed = lines[next].trimmed();
        if (!trimmed.isEmpty())
            return StartsWithKey(trimmed, "Title:");
    }
    return false;
}

bool IsEnd(const QString &line)
{
    const QString trimmed = line.trimmed();
    // Only an exact "-----" or "MMMMM" closes a recipe; a longer dashed line is a separator or a
    // header.
    return trimmed == kDashes || trimmed == kMs;
}

// A dashed line inside a recipe; `heading` receives the word in it (empty
// for a plain rule).
bool IsSeparator(const QString &line, QString &heading)
{
    QString trimmed = line.trimmed();
    // "MMMMM-----SAUCE-----" loses the prefix, then its dashes on both sides, leaving "SAUCE";
    // "----------" leaves an empty heading.
    if (trimmed.startsWith(kMs))
        trimmed.remove(0, kMs.size());
    if (!trimmed.startsWith(kDashes))
        return false;
    while (trimmed.startsWith(u'-'))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(u'-'))
        trimmed.chop(1);
    heading = TidyLine(trimmed);
    return true;
}

struct TColumns {
    QString Amount;
    QString Unit;
    QString Text;
};

// One ingredient in the fixed columns: amount (7), blank, unit (2), blank, text.
bool ReadColumns(const QString &line, TColumns &columns)
{
    // Example: "  1 1/2 c  flour" has blanks at 7 and 10 and gives amount "1 1/2", unit "c", text
    // "flour". Any line shorter than 12 characters cannot carry text.
    if (line.size() < 12 || line[7] != u' ' || line[10] != u' ')
        return false;
    // The amount column may hold only digits, blanks, '/', '.' and '-'. A non-empty amount also
    // needs a digit, so " - - " is rejected.
    bool digit = false;
    for (qsizetype i = 0; i < 7; ++i) {
        const QChar c = line[i];
        if (c.isDigit())
            digit = true;
        else if (c != u' ' && c != u'/' && c != u'.' && c != u'-')
            return false;
    }
    const QString amount = line.left(7).trimmed();
    if (!amount.isEmpty() && !digit)
        return false;
    for (qsizetype i = 8; i < 10; ++i) {
        if (line[i] != u' ' && !line[i].isLetter())
            return false;
    }
    const QString text = TidyLine(line.mid(11));
    // A line whose text column is empty is not an ingredient.
    if (text.isEmpty())
        return false;
    columns = {amount, line.mid(8, 2).trimmed(), text};
    return true;
}

QString IngredientLine(const TColumns &columns)
{
    // TidyLine closes the gaps of an empty amount or unit: "", "", "salt" gives "salt", not "
    // salt".
    return TidyLine(columns.Amount + u' ' + columns.Unit + u' ' + columns.Text);
}

class TReader {
public:
    explicit TReader(const QString &text) : lines_(SplitLines(text)) {}

    TMealMasterResult Run()
    {
        // The header test comes before the open_ test, so a new header also ends a recipe that is
        // still open.
        for (qsizetype at = 0; at < lines_.size(); ++at) {
            const QString &line = lines_[at];
            if (IsHeader(lines_, at)) {
                // The unclosed recipe is reported and then stored with what was read.
                if (open_) {
                    Problem(QStringLiteral("heeft geen afsluitende regel"));
                    Finish();
                }
                Start();
                continue;
            }
            if (!open_)
                continue;
            if (IsEnd(line)) {
                Finish();
                continue;
            }
            Line(line);
        }
        if (open_) {
            Problem(QStringLiteral("is afgebroken: het bestand houdt op voor het einde van het recept"));
            Finish();
        }
        return std::move(result_);
    }

private:
    void Start()
    {
        open_ = true;
        phase_ = TPhase::Header;
        // Clears whatever a previous recipe left, since recipe_ is reused for every recipe in the
        // file.
        recipe_ = {};
        paragraph_.clear();
        blankAfterIngredient_ = false;
    }

    // A recipe that was not closed; one without a title is reported when
    // it is left out.
    void Problem(const QString &what)
    {
        // An untitled recipe gets no message here because Finish reports it when it is dropped.
        if (!recipe_.Naam.isEmpty())
            result_.Problems.append(QStringLiteral("Het recept \"") + recipe_.Naam + QStringLiteral("\" ") + what +
                                    QStringLiteral("; wat gelezen kon worden is bewaard."));
    }

    void Finish()
    {
        open_ = false;
        EndParagraph();
        // An untitled recipe is dropped. It is reported only when it had ingredients or
        // directions, so an empty frame passes silently.
        if (recipe_.Naam.isEmpty()) {
            if (!recipe_.Ingredienten.isEmpty() || !recipe_.Bereiding.isEmpty())
                result_.Problems.append(QStringLiteral("Een recept zonder titel is overgeslagen."));
            return;
        }
        result_.Recipes.push_back(std::move(recipe_));
        // Gives the moved-from member a defined empty state.
        recipe_ = {};
    }

    void Line(const QString &line)
    {
        const QString trimmed = line.trimmed();
        // In the header phase, blank lines and the Title, Categories, Yield and Servings lines are
        // consumed. The first other line switches to Ingredients and falls through, so it is
        // parsed as an ingredient in this same call.
        if (phase_ == TPhase::Header) {
            if (trimmed.isEmpty())
                return;
            if (StartsWithKey(trimmed, "Title:")) {
                recipe_.Naam = TidyLine(trimmed.mid(6));
                return;
            }
            if (StartsWithKey(trimmed, "Categories:")) {
                // "Categories: Soups, None, Italian" gives "Soups" and "Italian"; the "None"
                // placeholder is dropped whatever its case.
                for (const QString &word : trimmed.mid(11).split(u',')) {
                    const QString category = TidyLine(word);
                    if (!category.isEmpty() && category.compare(QStringLiteral("None"), Qt::CaseInsensitive) != 0)
                        recipe_.Categories.append(category);
                }
                return;
            }
            if (StartsWithKey(trimmed, "Yield:") || StartsWithKey(trimmed, "Servings:"))
                return;
            phase_ = TPhase::Ingredients;
        }
        // The first line that is not an ingredient moves the recipe to Directions for good, and
        // that line starts the directions text.
        if (phase_ == TPhase::Ingredients && Ingredient(line, trimmed))
            return;
        phase_ = TPhase::Directions;
        if (trimmed.isEmpty()) {
            EndParagraph();
            return;
        }
        QString heading;
        // In the directions, a dashed line ends the paragraph, and a word in it becomes a
        // paragraph of its own.
        if (IsSeparator(line, heading)) {
            EndParagraph();
            if (!heading.isEmpty())
                recipe_.Bereiding.append(heading);
            return;
        }
        // Wrapped lines of one paragraph are joined with a single blank.
        if (!paragraph_.isEmpty())
            paragraph_ += u' ';
        paragraph_ += trimmed;
    }

    // True when `line` belongs to the ingredients.
    bool Ingredient(const QString &line, const QString &trimmed)
    {
        if (trimmed.isEmpty()) {
            // Only a blank after at least one ingredient sets the flag. It stays set until the
            // next recipe starts.
            blankAfterIngredient_ = !recipe_.Ingredienten.isEmpty();
            return true;
        }
        QString heading;
        if (IsSeparator(line, heading)) {
            // "----- SAUCE -----" among the ingredients becomes the line "SAUCE:".
            if (!heading.isEmpty())
                recipe_.Ingredienten.append(heading + u':');
            return true;
        }
        TColumns left;
        if (!ReadColumns(line, left))
            return false;
        // After a blank line, text without amount and unit is the directions.
        if (blankAfterIngredient_ && left.Amount.isEmpty() && left.Unit.isEmpty() && !left.Text.startsWith(u'-'))
            return false;
        // Two columns side by side: the second starts at one of the usual places.
        for (const qsizetype split : {41, 40, 39}) {
            TColumns right;
            if (line.size() > split + 11 && line.left(split).endsWith(u' ') && ReadColumns(line.mid(split), right) &&
                ReadColumns(line.left(split), left)) {
                Add(left);
                Add(right);
                return true;
            }
        }
        Add(left);
        return true;
    }

    void Add(const TColumns &columns)
    {
        // "           -finely chopped" after "1 onion" gives "1 onion finely chopped". With no
        // ingredient before it, the text is kept as its own line, dash included.
        if (columns.Amount.isEmpty() && columns.Unit.isEmpty() && columns.Text.startsWith(u'-') &&
            !recipe_.Ingredienten.isEmpty()) {
            QString &previous = recipe_.Ingredienten.last();
            previous = TidyLine(previous + u' ' + columns.Text.mid(1));
            return;
        }
        recipe_.Ingredienten.append(IngredientLine(columns));
    }

    void EndParagraph()
    {
        // A paragraph made only of blanks adds nothing.
        const QString paragraph = TidyLine(paragraph_);
        if (!paragraph.isEmpty())
            recipe_.Bereiding.append(paragraph);
        paragraph_.clear();
    }

    QStringList lines_;
    TMealMasterResult result_;
    TImportedRecipe recipe_;
    QString paragraph_;
    TPhase phase_ = TPhase::Header;
    bool open_ = false;
    bool blankAfterIngredient_ = false;
};

} // namespace

TMealMasterResult ReadMealMaster(const QByteArray &bytes)
{
    return TReader(DecodeRecipeText(bytes)).Run();
}

} // namespace smulo::app
