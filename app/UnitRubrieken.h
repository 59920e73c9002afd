// The default category lists a new recipe file starts with, shown in four
// list boxes in alphabetical order (lbType, lbSoort, lbKeuken, lbGang). The window is hidden;
// "&Nieuw receptenbestand" takes the items from it.
#pragma once

#include "app/db/RecipeSchema.h"

#include <QDialog>
#include <string>
#include <vector>

class QListWidget;

namespace smulo::app {

class TFormRubrieken : public QDialog {
    Q_OBJECT
public:
    explicit TFormRubrieken(QWidget *parent = nullptr);

    // The items of the list box of `table`, in its (sorted) order, as engine text.
    std::vector<std::string> Items(const TCategoryTable &table) const;

private:
    QListWidget *ListOf(const TCategoryTable &table) const;
};

} // namespace smulo::app
