/*
 * Builds a window of four list boxes, one per category table, each filled with the default items
 * of the matching table. Items reads a box back as engine text. A box is matched to its table by
 * comparing kCategoryTables names with the names in kListBoxes, and ListOf finds it again by
 * object name.
 */
#include "app/UnitRubrieken.h"

#include "app/db/QtText.h"
#include "app/services/WindowSetup.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>

namespace smulo::app {
namespace {

struct TListBox {
    const char *objectName;
    const char *caption;
    const char *tableName;
};

// The order of this array sets the columns from left to right.
constexpr TListBox kListBoxes[] = {
    {"lbType", "Type", "type"},
    {"lbSoort", "Soort", "soort"},
    {"lbKeuken", "Keuken", "keuken"},
    {"lbGang", "Menugang", "menugang"},
};

} // namespace

TFormRubrieken::TFormRubrieken(QWidget *parent) : QDialog(parent, Qt::Dialog)
{
    SetUpWindow(this, QStringLiteral("TFormRubrieken"), QStringLiteral("Rubrieken"), 600, 420);
    auto *grid = new QGridLayout(this);
    int column = 0;
    for (const TListBox &box : kListBoxes) {
        grid->addWidget(new QLabel(QString::fromLatin1(box.caption), this), 0, column);
        auto *list = new QListWidget(this);
        list->setObjectName(QString::fromLatin1(box.objectName));
        // A box gets items only when its table name occurs in kCategoryTables. Otherwise it stays
        // empty.
        for (const TCategoryTable &table : kCategoryTables)
            if (std::string(table.TableName) == box.tableName)
                for (const std::string &item : DefaultCategoryItems(table))
                    list->addItem(FromEngineText(item));
        grid->addWidget(list, 1, column++);
    }
}

QListWidget *TFormRubrieken::ListOf(const TCategoryTable &table) const
{
    for (const TListBox &box : kListBoxes)
        if (std::string(table.TableName) == box.tableName)
            return findChild<QListWidget *>(QString::fromLatin1(box.objectName));
    // Null for a table not listed in kListBoxes, and Items then returns an empty list.
    return nullptr;
}

std::vector<std::string> TFormRubrieken::Items(const TCategoryTable &table) const
{
    std::vector<std::string> items;
    if (const QListWidget *list = ListOf(table))
        for (int row = 0; row < list->count(); ++row)
            items.push_back(ToEngineText(list->item(row)->text()));
    return items;
}

} // namespace smulo::app
