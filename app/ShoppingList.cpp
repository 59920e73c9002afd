/*
 * Builds a shopping list from the ingredient lines of several recipes. ParseIngredientLine splits
 * a line into an exact fractional amount (LeadingAmount), a unit mapped to one written form
 * (UnitOf) and a name. BuildShoppingList merges lines that agree on having an amount, on unit and
 * on lower-case name, adding the amounts as fractions, and files each item under the first recipe
 * that has it. ItemText and FormatAmount turn items back into text, and ShoppingListText lays the
 * groups out as plain text.
 */
#include "app/ShoppingList.h"

#include "app/ImportedRecipe.h"

#include <QHash>
#include <QRegularExpression>

#include <map>
#include <numeric>

namespace smulo::app {
namespace {

// Numerators and denominators stay far below the range of long long: an
// amount has at most six digits before and three after the decimal sign.
constexpr long long kLimit = 1'000'000'000'000LL;

std::optional<TAmount> Reduced(long long numerator, long long denominator)
{
    // A zero or negative denominator, a negative numerator and values past kLimit give nullopt,
    // which callers treat as no usable amount. Otherwise the result is in lowest terms: 15/10
    // becomes 3/2, 0/5 becomes 0/1.
    if (denominator <= 0 || numerator < 0 || numerator > kLimit || denominator > kLimit)
        return std::nullopt;
    const long long divisor = std::gcd(numerator, denominator);
    return TAmount{numerator / (divisor ? divisor : 1), denominator / (divisor ? divisor : 1)};
}

std::optional<TAmount> Sum(TAmount a, TAmount b)
{
    // Adds over the least common multiple: 1/2 + 1/3 uses 6 and gives (3 + 2)/6 = 5/6.
    const long long denominator = std::lcm(a.Denominator, b.Denominator);
    if (denominator > kLimit)
        return std::nullopt;
    return Reduced(a.Numerator * (denominator / a.Denominator) + b.Numerator * (denominator / b.Denominator),
                   denominator);
}

std::optional<TAmount> VulgarFraction(QChar c)
{
    // Only the listed characters are amounts; any other gives nullopt.
    switch (c.unicode()) {
    case 0x00BD: return TAmount{1, 2};
    case 0x00BC: return TAmount{1, 4};
    case 0x00BE: return TAmount{3, 4};
    case 0x2153: return TAmount{1, 3};
    case 0x2154: return TAmount{2, 3};
    case 0x215B: return TAmount{1, 8};
    case 0x215C: return TAmount{3, 8};
    case 0x215D: return TAmount{5, 8};
    case 0x215E: return TAmount{7, 8};
    default: return std::nullopt;
    }
}

// The written form of each unit word (lower case; the MealMaster codes "T"
// and "t" are told apart by case before this table).
const QHash<QString, QString> &Units()
{
    // Built once on first use; each listed word maps to its group's written form.
    static const QHash<QString, QString> units = [] {
        QHash<QString, QString> table;
        const struct {
            const char *form;
            std::initializer_list<const char *> words;
        } groups[] = {
            {"g", {"g", "gr", "gram", "grams"}},
            {"kg", {"kg", "kilo", "kilogram"}},
            {"mg", {"mg"}},
            {"ml", {"ml", "milliliter"}},
            {"cl", {"cl"}},
            {"dl", {"dl", "deciliter"}},
            {"l", {"l", "liter", "liters", "litre"}},
            {"ons", {"ons"}},
            {"el", {"el", "eetlepel", "eetlepels", "tb", "tbs", "tbsp", "tablespoon", "tablespoons"}},
            {"tl", {"tl", "theelepel", "theelepels", "ts", "tsp", "teaspoon", "teaspoons"}},
            {"kopje", {"kop", "kopje", "kopjes", "c", "cup", "cups"}},
            {"snufje", {"snuf", "snufje", "snufjes", "pn", "pinch"}},
            {"teen", {"teen", "tenen", "teentje", "teentjes"}},
            {"blik", {"blik", "blikje", "blikjes", "blikken", "cn", "can"}},
            {"pak", {"pak", "pakje", "pakjes", "pk", "pkg"}},
            {"zakje", {"zak", "zakje", "zakjes"}},
            {"stuk", {"stuk", "stuks"}},
            {"plak", {"plak", "plakken", "plakje", "plakjes", "sl"}},
            {"bos", {"bos", "bosje", "bosjes", "bn"}},
            {"pot", {"pot", "potje", "potjes", "potten"}},
            {"oz", {"oz"}},
            {"lb", {"lb", "lbs"}},
        };
        for (const auto &group : groups)
            for (const char *word : group.words)
                table.insert(QString::fromLatin1(word), QString::fromLatin1(group.form));
        return table;
    }();
    return units;
}

QString UnitOf(const QString &word)
{
    // Case tells these two apart, so they are checked before lower-casing.
    if (word == u"T")
        return QStringLiteral("el");
    if (word == u"t")
        return QStringLiteral("tl");
    QString key = word.toLower();
    // One trailing dot is dropped: "tbsp." finds "tbsp" and gives "el". An unknown word gives an
    // empty string.
    if (key.endsWith(u'.'))
        key.chop(1);
    return Units().value(key);
}

// The amount at the start of `text`; `length` receives how much it took.
std::optional<TAmount> LeadingAmount(const QString &text, qsizetype &length)
{
    // The alternatives are tried in order, so "1 1/2" is read whole before "1" could match alone.
    // Whole numbers take at most six digits and decimals at most three: "1,2345" and a seven-digit
    // number match nothing and give no amount.
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:(\\d{1,6})\\s+(\\d{1,3})/(\\d{1,3})"     // 1 1/2
        "|(\\d{1,6})/(\\d{1,3})"                        // 1/2
        "|(\\d{1,6})[.,](\\d{1,3})(?!\\d)"              // 1,5
        "|(\\d{1,6})?\\s*([½¼¾⅓⅔⅛⅜⅝⅞])"                 // 1½, ½
        "|(\\d{1,6})(?![\\d.,/]))"));                   // 2
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.captured(group).toLongLong(); };
    std::optional<TAmount> amount;
    if (match.hasCaptured(1)) {
        // Mixed number: "1 1/2" gives 1/1 + 1/2 = 3/2; a zero denominator such as "1 1/0" leaves
        // no amount.
        const auto fraction = Reduced(number(2), number(3));
        if (fraction)
            amount = Sum(TAmount{number(1), 1}, *fraction);
    } else if (match.hasCaptured(4)) {
        amount = Reduced(number(4), number(5));
    } else if (match.hasCaptured(6)) {
        // "1,5" gives 15/10 = 3/2; "0,25" gives scale 100 and 25/100 = 1/4.
        long long scale = 1;
        for (qsizetype i = 0; i < match.capturedLength(7); ++i)
            scale *= 10;
        amount = Reduced(number(6) * scale + number(7), scale);
    } else if (match.hasCaptured(9)) {
        // "1½" adds the whole part 1 to the fraction of the character, giving 3/2.
        amount = VulgarFraction(match.captured(9)[0]);
        if (amount && match.hasCaptured(8))
            amount = Sum(TAmount{number(8), 1}, *amount);
    } else {
        amount = TAmount{number(10), 1};
    }
    // Measures only the amount; when a range follows, nullopt is returned and the caller ignores
    // `length`.
    length = match.capturedLength(0);
    // A range ("2-3", "2 à 3") is no amount to add.
    static const QRegularExpression range(QStringLiteral("^\\s*(?:[-–]|à|tot)\\s*\\d"));
    // For "2-3 uien" no amount is returned, so the caller keeps the whole line, range included, as
    // the name.
    if (range.match(text.mid(length)).hasMatch())
        return std::nullopt;
    return amount;
}

// One line of the list while merging: Group indexes the recipe that first had it, OtherRecipes
// names later recipes that added to it.
struct TItem {
    int Group = 0;
    std::optional<TAmount> Amount;
    QString Unit;
    QString Name;
    QStringList OtherRecipes;
};

QString ItemText(const TItem &item)
{
    // Amount 3/2, unit "el", name "suiker" and OtherRecipes {"Taart"} give "1 1/2 el suiker (ook
    // voor Taart)".
    QStringList parts;
    if (item.Amount)
        parts.append(FormatAmount(*item.Amount));
    if (!item.Unit.isEmpty())
        parts.append(item.Unit);
    parts.append(item.Name);
    QString text = parts.join(u' ');
    if (!item.OtherRecipes.isEmpty())
        text += QStringLiteral(" (ook voor ") + item.OtherRecipes.join(QStringLiteral(", ")) + u')';
    return text;
}

} // namespace

QString FormatAmount(TAmount amount)
{
    // Expects a reduced amount with a positive denominator; 7/2 gives "3 1/2", 1/2 gives "1/2".
    const long long whole = amount.Numerator / amount.Denominator;
    const long long rest = amount.Numerator % amount.Denominator;
    if (rest == 0)
        return QString::number(whole);
    if (amount.Denominator == 2 || amount.Denominator == 3 || amount.Denominator == 4 || amount.Denominator == 8) {
        const QString fraction = QString::number(rest) + u'/' + QString::number(amount.Denominator);
        return whole ? QString::number(whole) + u' ' + fraction : fraction;
    }
    // Other denominators print as decimals with at most two places and a decimal comma: 21/20
    // gives "1,05", 11/10 gives "1,1", 5/6 gives "0,83".
    QString text = QString::number(static_cast<double>(amount.Numerator) / amount.Denominator, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text.replace(u'.', u',');
}

TIngredientLine ParseIngredientLine(const QString &line)
{
    TIngredientLine result;
    QString text = TidyLine(line);
    qsizetype length = 0;
    result.Amount = LeadingAmount(text, length);
    // Without an amount no unit is looked for; the tidied line is the name.
    if (result.Amount) {
        text = text.mid(length).trimmed();
        // "200g": the unit may follow the number without a blank.
        static const QRegularExpression word(QStringLiteral("^([^\\s\\d]+)(?:\\s+|$)"));
        const QRegularExpressionMatch unit = word.match(text);
        if (unit.hasMatch()) {
            const QString form = UnitOf(unit.captured(1));
            // A unit is taken only when text follows it, so "1 teen" keeps "teen" as the name;
            // "200g suiker" gives 200, "g" and "suiker".
            if (!form.isEmpty() && unit.capturedLength(0) < text.size()) {
                result.Unit = form;
                text = text.mid(unit.capturedLength(0));
            }
        }
    }
    result.Name = TidyLine(text);
    return result;
}

std::vector<TShoppingGroup> BuildShoppingList(const std::vector<TShoppingRecipe> &recipes)
{
    std::vector<TShoppingGroup> groups;
    std::vector<TItem> items;
    std::map<QString, size_t> byKey;
    std::vector<bool> merged; // a line of the recipe went into an earlier one
    for (const TShoppingRecipe &recipe : recipes) {
        merged.push_back(false);
        const int group = static_cast<int>(groups.size());
        groups.push_back({recipe.Naam, {}, {}});
        for (const QString &raw : recipe.Ingredienten) {
            const QString line = TidyLine(raw);
            // Empty lines and lines ending in a colon are skipped.
            if (line.isEmpty() || line.endsWith(u':'))
                continue;
            const TIngredientLine parsed = ParseIngredientLine(line);
            if (parsed.Name.isEmpty())
                continue;
            // The key keeps apart what cannot be added: "#" marks a line with an amount and the
            // unit is part of it, so "200 g bloem" and "1 kg bloem" stay two items, while "Bloem"
            // and "bloem" without amounts merge.
            const QString key = (parsed.Amount ? QStringLiteral("#") : QString()) + parsed.Unit + u'|' +
                                parsed.Name.toLower();
            const auto found = byKey.find(key);
            std::optional<TAmount> sum;
            if (found != byKey.end() && parsed.Amount)
                sum = Sum(*items[found->second].Amount, *parsed.Amount);
            // A new ingredient, or amounts too large to add up: a line of its own.
            if (found == byKey.end() || (parsed.Amount && !sum)) {
                byKey.emplace(key, items.size());
                items.push_back({group, parsed.Amount, parsed.Unit, parsed.Name, {}});
                continue;
            }
            TItem &item = items[found->second];
            if (sum)
                item.Amount = sum;
            // A merge within the same recipe, or from a recipe with the same name, adds no "ook
            // voor" note; each other recipe is named once.
            if (group != item.Group && !item.OtherRecipes.contains(recipe.Naam) &&
                recipe.Naam != groups[static_cast<size_t>(item.Group)].Naam)
                item.OtherRecipes.append(recipe.Naam);
            // Set for any line that joined an existing item, including a repeat within the same
            // recipe.
            merged[static_cast<size_t>(group)] = true;
        }
    }
    // Items keep the order they were first met, so each group lists its ingredients in the order
    // of its recipe.
    for (const TItem &item : items)
        groups[static_cast<size_t>(item.Group)].Lines.append(ItemText(item));
    for (size_t group = 0; group < groups.size(); ++group) {
        // A group with no lines of its own gets a note; when merged is set, every line it had went
        // into items of earlier recipes, since an item of its own would have given it a line.
        if (groups[group].Lines.isEmpty())
            groups[group].Note = merged[group] ? QStringLiteral("(alles staat al bij een recept hierboven)")
                                               : QStringLiteral("(geen ingrediënten)");
    }
    return groups;
}

QString ShoppingListText(const std::vector<TShoppingGroup> &groups)
{
    QStringList lines;
    for (const TShoppingGroup &group : groups) {
        // A blank line separates groups; recipe names stand unindented, notes and lines four
        // spaces in, and the text has no closing line feed.
        if (!lines.isEmpty())
            lines.append(QString());
        lines.append(group.Naam);
        if (!group.Note.isEmpty())
            lines.append(QStringLiteral("    ") + group.Note);
        for (const QString &line : group.Lines)
            lines.append(QStringLiteral("    ") + line);
    }
    return lines.join(u'\n');
}

} // namespace smulo::app
