/*
 * Turns a recipe read from outside into a new row of a recipe table, and loads its photo.
 * TCategoryMatcher reads the category lists once, so storing each recipe only compares words in
 * memory. StoreImportedRecipe looks the name up over the whole table, with TUnfiltered lifting the
 * filter until it returns; it then appends, fills and posts the row, or cancels it. ImportedPhoto
 * loads the photo bytes from the first image reference that is a local file. Text passes through
 * RecipeFileText before it is stored.
 */
#include "app/RecipeImport.h"

#include "app/WebRecipe.h"
#include "app/db/DBMemo.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/JpegImage.h"
#include "app/services/PhotoFile.h"
#include "engine/dataset/NimbTable.h"

#include <QFileInfo>

namespace smulo::app {
namespace {

// Searches the whole table: a recipe the filter hides still counts.
class TUnfiltered {
public:
    // The filter is switched off only when it was on, so the destructor restores exactly the
    // earlier state.
    explicit TUnfiltered(TNimbTable &table) : table_(table), was_(table.Filtered())
    {
        if (was_)
            table_.SetFiltered(false);
    }
    ~TUnfiltered()
    {
        if (was_) {
            try {
                table_.SetFiltered(true);
            } catch (...) {
                // The filter parsed before; a failure leaves every row visible.
            }
        }
    }
    TUnfiltered(const TUnfiltered &) = delete;
    TUnfiltered &operator=(const TUnfiltered &) = delete;

private:
    TNimbTable &table_;
    bool was_;
};

// An empty list leaves the field as Append made it; otherwise the lines are joined with LF and
// converted before storing.
void SetMemo(TNimbTable &table, const char *field, const QStringList &lines)
{
    if (!lines.isEmpty())
        table.FieldByName(field).SetAsString(TDBMemo::StoredText(RecipeFileText(lines.join(u'\n'))));
}

} // namespace

// An inactive category table adds no values, so Match on its index always returns kNotSet. Records
// are read by position from 1 to RecordCount; only those TPositionalRead finds are kept, in table
// order.
TCategoryMatcher::TCategoryMatcher(TRecipeFile &file)
{
    for (size_t index = 0; index < kCategoryTables.size(); ++index) {
        TNimbTable &table = file.Category(static_cast<int>(index));
        if (!table.Active())
            continue;
        TField &value = table.FieldByName(kCategoryTables[index].FieldName);
        const int count = table.RecordCount();
        for (int recNo = 1; recNo <= count; ++recNo) {
            TPositionalRead read(table, recNo);
            if (read.Found())
                lists_[index].append(FromEngineText(value.AsString()));
        }
    }
}

// The order of `words` decides, not the list's: with words {"Soep", "Vis"} and a list holding
// both, "Soep" wins. A list value equal to kNotSet never matches.
QString TCategoryMatcher::Match(int index, const QStringList &words) const
{
    for (const QString &word : words) {
        for (const QString &value : lists_[static_cast<size_t>(index)]) {
            if (value != QLatin1String(kNotSet) && value.compare(word, Qt::CaseInsensitive) == 0)
                return value;
        }
    }
    return QString::fromLatin1(kNotSet);
}

QString RecipeFileText(const QString &text)
{
    static const struct {
        char16_t from;
        const char *to;
    } replacements[] = {
        {0x2150, "1/7"}, {0x2151, "1/9"}, {0x2152, "1/10"}, {0x2153, "1/3"}, {0x2154, "2/3"}, {0x2155, "1/5"},
        {0x2156, "2/5"}, {0x2157, "3/5"}, {0x2158, "4/5"},  {0x2159, "1/6"}, {0x215A, "5/6"}, {0x215B, "1/8"},
        {0x215C, "3/8"}, {0x215D, "5/8"}, {0x215E, "7/8"},  {0x2044, "/"},   {0x2212, "-"},   {0x2010, "-"},
        {0x2011, "-"},   {0x2002, " "},   {0x2003, " "},    {0x2009, " "},   {0x200A, " "},   {0x202F, " "},
        {0x2007, " "},   {0x200B, ""},    {0xFEFF, ""},
    };
    QString result = text;
    for (const auto &replacement : replacements)
        result.replace(QChar(replacement.from), QString::fromLatin1(replacement.to));
    return result;
}

TCopyResult StoreImportedRecipe(TNimbTable &table, const TImportedRecipe &recipe, const TCategoryMatcher &categories,
                                const QByteArray &photo)
{
    // Conversion comes before the cut, so a replaced character counts at its new length; trimming
    // after the cut drops blanks the cut leaves at the end.
    const std::string name = ToEngineText(RecipeFileText(recipe.Naam).left(kNaamSize).trimmed());
    // Lives until return, so the filter stays off through Locate and the whole append.
    const TUnfiltered unfiltered(table);
    if (table.Locate("Naam", Variant(name), TLocateOptions{loCaseInsensitive}))
        return TCopyResult::Skipped;
    try {
        table.Append();
        table.FieldByName("Naam").SetAsString(name);
        SetMemo(table, "Ingredienten", recipe.Ingredienten);
        SetMemo(table, "Bereiding", recipe.Bereiding);
        // Courses, kinds and types come from the category words, cuisines
        // from the cuisine words first.
        const QStringList cuisineWords = recipe.Cuisines + recipe.Categories;
        for (size_t index = 0; index < kCategoryTables.size(); ++index) {
            // Only the Keuken field takes the cuisine words; because they stand before the
            // category words, a matching cuisine word wins.
            const bool cuisine = std::string(kCategoryTables[index].FieldName) == "Keuken";
            const QString value =
                categories.Match(static_cast<int>(index), cuisine ? cuisineWords : recipe.Categories);
            table.FieldByName(kCategoryTables[index].FieldName).SetAsString(ToEngineText(value));
        }
        // An unknown time leaves Snel false; 30 minutes gives true, 31 false.
        table.FieldByName("Snel").SetAsBoolean(recipe.TotalMinutes && *recipe.TotalMinutes <= 30);
        table.FieldByName("Slank").SetAsBoolean(false);
        table.FieldByName("Bookmark").SetAsBoolean(false);
        const QString bron = RecipeFileText(recipe.Bron).left(kBronSize).trimmed();
        if (!bron.isEmpty())
            table.FieldByName("Bron").SetAsString(ToEngineText(bron));
        if (!photo.isEmpty())
            static_cast<TBlobField &>(table.FieldByName("Foto"))
                .SetAsBytes(std::vector<uint8_t>(photo.begin(), photo.end()));
        table.Post();
    } catch (const std::exception &) {
        // Any std::exception between Append and Post ends here; an error from Cancel itself is
        // swallowed so Failed is still returned. Errors from Locate, which comes before the try,
        // propagate.
        try {
            table.Cancel();
        } catch (...) {
        }
        return TCopyResult::Failed;
    }
    return TCopyResult::Copied;
}

QByteArray ImportedPhoto(const TImportedRecipe &recipe, const QString &pagePath, QString &problem)
{
    // Cleared first, so an empty result with an empty problem means the recipe names no photo.
    problem.clear();
    if (recipe.Images.isEmpty())
        return {};
    for (const QString &reference : recipe.Images) {
        const QString file = LocalImageFile(pagePath, reference);
        if (file.isEmpty())
            continue;
        try {
            // Only the first reference that resolves to a file is tried: if it does not load, the
            // search stops with a message naming that file instead of trying later references.
            return PhotoFromFile(file);
        } catch (const std::exception &) {
            problem = QStringLiteral("De foto van \"") + recipe.Naam + QStringLiteral("\" (") +
                      QFileInfo(file).fileName() +
                      QStringLiteral(") is geen JPEG-foto die gelezen kan worden; het recept is zonder foto "
                                     "toegevoegd.");
            return {};
        }
    }
    // Reached when references exist but none resolves to a local file.
    problem = QStringLiteral("De foto van \"") + recipe.Naam +
              QStringLiteral("\" is niet met de pagina opgeslagen; het recept is zonder foto toegevoegd.");
    return {};
}

} // namespace smulo::app
