// Copying one recipe from one recipe table to another: the export and the
// import windows share it. Values go over as the engine holds them (text as
// its bytes, photos and memos as their BLOB bytes), so nothing is lost to a
// text conversion on the way.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace smulo {
class TNimbTable;
} // namespace smulo

namespace smulo::app {

// What to do when the target already holds a recipe of the same name
// (the entries of the radio group "Wanneer receptnaam al bestaat").
enum class TClashRule {
    Skip,    // "Recept niet kopiëren"
    Replace, // "Recept vervangen"
    Append,  // "Recept kopiëren (naam komt dan meermaals voor)"
};

enum class TCopyResult {
    Copied,   // appended or replaced
    Skipped,  // the name was there and the rule says skip
    Failed,   // the target refused the row (it was cancelled)
};

// The fields a copy takes over, in order; "ID" is the target's own.
inline constexpr const char *kCopiedFields[] = {"Naam",  "Ingredienten", "Bereiding", "Type",     "Soort",
                                               "Menugang", "Keuken",      "Snel",      "Slank",    "Foto",
                                               "Bron",  "Bookmark",     "Commentaar", "Sterren"};

// True when `table` (open) has every copied field with the type it has in
// `reference` (open): only then can recipes go from one to the other.
bool SameRecipeFields(const TNimbTable &reference, const TNimbTable &table);

// Copies the current recipe of `source` into `target`. How a clash is
// found: `caseInsensitiveKey` searches the target's current index (which
// ignores case) with FindKey, otherwise the name is located exactly, with
// regard to case. The target's filter is switched off for the search and
// restored afterwards, so a recipe hidden by a filter still counts as a
// clash. A failure while writing cancels the row and reports Failed.
TCopyResult CopyRecipe(TNimbTable &source, TNimbTable &target, TClashRule rule, bool caseInsensitiveKey);

// Adds `value` to the category table `table` (open, field `fieldName`)
// unless a row with that value, compared without regard to case, is there.
// True when a row was added.
bool AddCategoryValue(TNimbTable &table, const char *fieldName, const std::string &value);

class TRecipeFile;

// After a copy: the category values of `source`'s current recipe join the
// category lists of `target` that are open ("Onbekend" and "Overig" only
// when `withPlaceholders`). A list that refuses a value is left as it is.
void AddCopiedCategories(TNimbTable &source, TRecipeFile &target, bool withPlaceholders);

} // namespace smulo::app

#include <QElapsedTimer>

class QWidget;
class QString;

namespace smulo::app {

// "1 recept", otherwise the number followed by " recepten".
QString RecipeCountText(int count);

// While a transfer runs only `keep` of `window`'s buttons, lists and boxes
// can be used; the guard gives every control back the state it had, on
// every way out.
class TTransferLock {
public:
    TTransferLock(QWidget *window, QWidget *keep);
    ~TTransferLock();
    TTransferLock(const TTransferLock &) = delete;
    TTransferLock &operator=(const TTransferLock &) = delete;

private:
    std::vector<std::pair<QWidget *, bool>> controls_;
};

// Keeps the windows answering during a long transfer without painting after
// every recipe: pending events (painting, "Stop", the counts) are handled on
// the first call and then whenever 40 ms have passed since the last time.
class TEventPump {
public:
    void Pump();

private:
    QElapsedTimer since_;
};

} // namespace smulo::app
