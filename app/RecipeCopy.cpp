/*
 * Copies recipes and their category values between recipe tables, and holds the helpers the
 * transfer windows use while a copy runs. CopyRecipe looks for a clash on the unfiltered target,
 * then appends or edits a row and copies each field of kCopiedFields through CopyValue.
 * AddCopiedCategories then feeds the recipe's category texts into the target's category tables
 * through AddCategoryValue. TFilterPause and TTransferLock are scoped guards that restore state in
 * their destructors; TEventPump throttles event processing.
 */
#include "app/RecipeCopy.h"

#include "app/db/RecipeFile.h"
#include "app/db/RecipeSchema.h"
#include "engine/dataset/NimbTable.h"
#include "platform/core/ExceptionHandler.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace smulo::app {
namespace {

// Switches a table's filter off for a search and back on afterwards.
class TFilterPause {
public:
    // Remembers whether a filter was on; the filter is only switched off, and later back on, when
    // it was.
    explicit TFilterPause(TNimbTable &table) : table_(table), was_(table.Filtered())
    {
        if (was_)
            table_.SetFiltered(false);
    }
    ~TFilterPause()
    {
        if (was_) {
            try {
                // The destructor may run while an exception unwinds, so an error from the filter
                // must not escape it.
                table_.SetFiltered(true);
            } catch (...) {
                // The filter parsed before; a failure here leaves every row visible.
            }
        }
    }
    TFilterPause(const TFilterPause &) = delete;
    TFilterPause &operator=(const TFilterPause &) = delete;

private:
    TNimbTable &table_;
    bool was_;
};

void CopyValue(const TField &from, TField &to)
{
    // BLOBs go over as raw bytes and other fields as their variant, and a null stays null. The
    // casts rely on the target field being a BLOB as well, which SameRecipeFields checks for the
    // copied fields.
    if (from.IsBlob()) {
        const auto &blob = static_cast<const TBlobField &>(from);
        auto &target = static_cast<TBlobField &>(to);
        if (blob.IsNull())
            target.Clear();
        else
            target.SetAsBytes(blob.AsBytes());
        return;
    }
    if (from.IsNull())
        to.Clear();
    else
        to.SetAsVariant(from.Value());
}

} // namespace

bool SameRecipeFields(const TNimbTable &reference, const TNimbTable &table)
{
    for (const char *name : kCopiedFields) {
        const TField *want = reference.FindField(name);
        const TField *have = table.FindField(name);
        // Only kCopiedFields are compared; other fields in either table do not matter.
        if (!want || !have || want->DataType() != have->DataType())
            return false;
    }
    return true;
}

TCopyResult CopyRecipe(TNimbTable &source, TNimbTable &target, TClashRule rule, bool caseInsensitiveKey)
{
    const Variant name = source.FieldByName("Naam").Value();
    // The whole copy runs on the unfiltered table: the clash check sees every
    // row, and "vervangen" edits the row it found.
    const TFilterPause pause(target);
    // FindKey searches the target's current index; Locate with no options compares the name
    // exactly.
    const bool found = caseInsensitiveKey ? target.FindKey({name}) : target.Locate("Naam", name, {});
    // Skip returns before anything is written; the pause still restores the filter on the way out.
    if (found && rule == TClashRule::Skip)
        return TCopyResult::Skipped;
    try {
        // Replace edits the row the search left current; with no clash, or with the Append rule, a
        // new row is added.
        if (found && rule == TClashRule::Replace)
            target.Edit();
        else
            target.Append();
        for (const char *field : kCopiedFields)
            CopyValue(source.FieldByName(field), target.FieldByName(field));
        target.Post();
    } catch (const std::exception &) {
        try {
            target.Cancel();
        } catch (...) {
        }
        return TCopyResult::Failed;
    }
    return TCopyResult::Copied;
}

bool AddCategoryValue(TNimbTable &table, const char *fieldName, const std::string &value)
{
    const TFilterPause pause(table);
    // With loCaseInsensitive, an existing "vlees" keeps "Vlees" from being added.
    if (table.Locate(fieldName, Variant(value), TLocateOptions{loCaseInsensitive}))
        return false;
    table.Append();
    table.FieldByName(fieldName).SetAsString(value);
    table.Post();
    return true;
}

void AddCopiedCategories(TNimbTable &source, TRecipeFile &target, bool withPlaceholders)
{
    // The order in which a copied recipe's categories are added.
    constexpr const char *kCategoryOrder[] = {"Type", "Soort", "Menugang", "Keuken"};
    for (const char *field : kCategoryOrder) {
        const std::string value = source.FieldByName(field).DisplayText();
        if (value.empty() || (!withPlaceholders && (value == "Onbekend" || value == "Overig")))
            continue;
        // kCategoryTables is scanned for the entry with this field name; its index selects the
        // target's category table.
        for (size_t index = 0; index < kCategoryTables.size(); ++index) {
            if (std::string(kCategoryTables[index].FieldName) != field)
                continue;
            IgnoringErrors([&] {
                TNimbTable &table = target.Category(static_cast<int>(index));
                // A category table that is not open is passed over.
                if (table.Active())
                    AddCategoryValue(table, kCategoryTables[index].FieldName, value);
            });
        }
    }
}

} // namespace smulo::app

namespace smulo::app {

QString RecipeCountText(int count)
{
    // 0 gives "0 recepten".
    return count == 1 ? QStringLiteral("1 recept") : QString::number(count) + QStringLiteral(" recepten");
}

TTransferLock::TTransferLock(QWidget *window, QWidget *keep)
{
    // findChildren also finds nested controls. Only buttons, item views and line edits are locked,
    // each stored with its current state, so a control that was already disabled stays disabled
    // afterwards.
    for (QWidget *control : window->findChildren<QWidget *>()) {
        if (control == keep)
            continue;
        if (qobject_cast<QAbstractButton *>(control) || qobject_cast<QAbstractItemView *>(control) ||
            qobject_cast<QLineEdit *>(control)) {
            controls_.emplace_back(control, control->isEnabled());
            control->setEnabled(false);
        }
    }
}

void TEventPump::Pump()
{
    constexpr qint64 kInterval = 40; // ms: about 25 paints a second
    // The first call finds since_ invalid and pumps at once. The timer restarts after processing,
    // so the 40 ms count from the end of the last pump.
    if (since_.isValid() && since_.elapsed() < kInterval)
        return;
    QApplication::processEvents();
    since_.start();
}

TTransferLock::~TTransferLock()
{
    for (auto &[control, enabled] : controls_)
        control->setEnabled(enabled);
}

} // namespace smulo::app
