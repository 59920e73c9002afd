// The main window's selection bar, search tab and order: every selection
// control feeds one filter on the recipe table (app/RecipeFilter.h), the
// count label follows it, and the "Sorteer" tab picks the index the list
// is ordered by.
//
// Filter rebuilds. A change of a list, a click on a check box and Enter in a
// search box rebuild the filter from all controls at once (cbs1Change).
// Typing in a search box whose search applies switches that search off at
// once. Both resets set their controls back without a rebuild per control
// and then rebuild once, so afterwards every recipe is listed.
#include "app/Unit1.h"

#include "app/RecipeFilter.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "platform/core/ExceptionHandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace smulo::app {

void TForm1::ConnectSelection()
{
    // Lists and their fields compare whole values: "Vlees" is not "Vleesvervanger".
    et_main().SetFilterOptions(TFilterOptions{}.Include(foCaseInsensitive).Include(foNoPartialCompare));

    for (QComboBox *list : cbs_)
        connect(list, &QComboBox::currentIndexChanged, this, &TForm1::cbs1Change);
    connect(cbSterren_, &QComboBox::currentIndexChanged, this, &TForm1::cbs1Change);
    for (QCheckBox *box : barChecks_)
        connect(box, &QCheckBox::toggled, this, &TForm1::cbs1Change);
    for (QCheckBox *box : searchChecks_)
        connect(box, &QCheckBox::toggled, this, &TForm1::cbZoekNaamClick);
    connect(searchBoxes_[0], &QLineEdit::textChanged, this, &TForm1::eZoekNaamChange);
    connect(searchBoxes_[1], &QLineEdit::textChanged, this, &TForm1::eZoekIngredientChange);
    connect(searchBoxes_[2], &QLineEdit::textChanged, this, &TForm1::eZoekBronChange);
    for (QLineEdit *box : searchBoxes_)
        box->installEventFilter(this);
    connect(findChild<QPushButton *>(QStringLiteral("bsSkinSpeedButton1")), &QPushButton::clicked, this,
            &TForm1::btHerstelClick);
    connect(findChild<QPushButton *>(QStringLiteral("btHerstel2")), &QPushButton::clicked, this,
            &TForm1::btHerstelZoekClick);
    for (QRadioButton *button : {rbSortId_, rbSortAlfa_})
        connect(button, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                rbSortIdChange();
        });
}

// ---- the filter ---------------------------------------------------------------------------

void TForm1::cbs1Change()
{
    // A recipe being edited keeps its place until it is saved or dropped.
    if (!DatabaseConnected() || et_main().State() == dsEdit || et_main().State() == dsInsert)
        return;
    TRecipeSelection selection;
    selection.Naam = ToEngineText(searchBoxes_[0]->text());
    selection.ZoekNaam = searchChecks_[0]->isChecked();
    selection.Ingredienten = ToEngineText(searchBoxes_[1]->text());
    selection.ZoekIngredient = searchChecks_[1]->isChecked();
    selection.Bron = ToEngineText(searchBoxes_[2]->text());
    selection.ZoekBron = searchChecks_[2]->isChecked();
    auto category = [](QComboBox *list) -> std::optional<std::string> {
        if (list->currentIndex() <= 0)
            return std::nullopt;
        return ToEngineText(list->currentText());
    };
    selection.Type = category(cbs_[0]);
    selection.Soort = category(cbs_[1]);
    selection.Menugang = category(cbs_[2]);
    selection.Keuken = category(cbs_[3]);
    selection.Sterren = std::max(cbSterren_->currentIndex(), 0);
    selection.Snel = barChecks_[0]->isChecked();
    selection.Slank = barChecks_[1]->isChecked();
    selection.Gemarkeerd = barChecks_[2]->isChecked();
    selection.Foto = barChecks_[3]->isChecked();

    if (selection.ZoekIngredient && !selection.Ingredienten.empty()) {
        // The box shows the words searched for; this is no change of the user's.
        const QString words = FromEngineText(JoinedWords(IngredientWords(selection.Ingredienten)));
        if (searchBoxes_[1]->text() != words) {
            rebuildingFilter_ = true;
            searchBoxes_[1]->setText(words);
            rebuildingFilter_ = false;
        }
    }

    const std::string filter = RecipeFilterText(selection);
    TNimbTable &table = et_main();
    try {
        if (filter.empty()) {
            table.SetFiltered(false);
            table.SetFilter(std::string());
        } else {
            table.SetFilter(filter);
            table.SetFiltered(true);
        }
    } catch (...) {
        // A filter the table refuses lists every recipe rather than none.
        IgnoringErrors([&] {
            table.SetFiltered(false);
            table.SetFilter(std::string());
        });
        HandleCurrentException();
    }
    ToonAantalRecords();
}

// ---- the search boxes ------------------------------------------------------------------------

void TForm1::SearchBoxChanged(int box)
{
    if (rebuildingFilter_)
        return;
    QCheckBox *check = searchChecks_[static_cast<size_t>(box)];
    if (check->isChecked())
        check->setChecked(false); // its search no longer applies
}

void TForm1::SearchBoxEnter(int box)
{
    QCheckBox *check = searchChecks_[static_cast<size_t>(box)];
    if (check->isChecked())
        cbs1Change();
    else
        check->setChecked(true); // which rebuilds the filter
}

void TForm1::eZoekNaamChange() { SearchBoxChanged(0); }
void TForm1::eZoekIngredientChange() { SearchBoxChanged(1); }
void TForm1::eZoekBronChange() { SearchBoxChanged(2); }
void TForm1::eZoekNaamKeyPress() { SearchBoxEnter(0); }
void TForm1::eZoekIngredientKeyPress() { SearchBoxEnter(1); }
void TForm1::eZoekBronKeyPress() { SearchBoxEnter(2); }

// Enter in a search box searches; the key goes no further.
bool TForm1::SearchBoxKey(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    if (watched == searchBoxes_[0])
        eZoekNaamKeyPress();
    else if (watched == searchBoxes_[1])
        eZoekIngredientKeyPress();
    else if (watched == searchBoxes_[2])
        eZoekBronKeyPress();
    else
        return false;
    return true;
}

// ---- resets -----------------------------------------------------------------------------------

void TForm1::btHerstelClick()
{
    for (QComboBox *list : cbs_) {
        const QSignalBlocker quiet(list);
        if (list->currentIndex() > 0)
            list->setCurrentIndex(0);
    }
    {
        const QSignalBlocker quiet(cbSterren_);
        if (cbSterren_->currentIndex() > 0)
            cbSterren_->setCurrentIndex(0);
    }
    for (QCheckBox *box : barChecks_) {
        const QSignalBlocker quiet(box);
        box->setChecked(false);
    }
    cbs1Change();
}

void TForm1::btHerstelZoekClick()
{
    for (size_t i = 0; i < searchBoxes_.size(); ++i) {
        const QSignalBlocker quietBox(searchBoxes_[i]);
        const QSignalBlocker quietCheck(searchChecks_[i]);
        searchBoxes_[i]->clear();
        searchChecks_[i]->setChecked(false); // an empty box has no search
    }
    cbs1Change();
}

// ---- order ------------------------------------------------------------------------------------

void TForm1::Sorteer()
{
    TNimbTable &table = et_main();
    if (table.State() == dsEdit || table.State() == dsInsert)
        return;
    const char *index = rbSortId_->isChecked() ? kEntryOrderIndex : kNameIndex;
    GuardedCall([&] {
        table.SetIndexName(index);
        if (table.Active())
            table.First();
    });
    et_mainAfterScroll();
}

void TForm1::btUpdateSoortenClick()
{
    if (!DatabaseConnected() || !recipeFile_->Category(0).Active())
        return;
    // cbs1 types, cbs2 kinds, cbs3 courses, cbs4 cuisines.
    const struct {
        int table;
        const char *first;
    } lists[] = {{0, "Alle typen"}, {2, "Alle soorten"}, {3, "Alle gangen"}, {1, "Alle keukens"}};
    try {
        for (size_t i = 0; i < cbs_.size(); ++i) {
            QComboBox *list = cbs_[i];
            TNimbTable &table = recipeFile_->Category(lists[i].table);
            TField &value = table.FieldByName(kCategoryTables[static_cast<size_t>(lists[i].table)].FieldName);
            const QSignalBlocker quiet(list); // choosing the first entry is not a new selection
            list->clear();
            list->addItem(QString::fromLatin1(lists[i].first));
            const int count = table.RecordCount();
            for (int recNo = 1; recNo <= count; ++recNo) {
                TPositionalRead read(table, recNo);
                if (read.Found())
                    list->addItem(FromEngineText(value.AsString()));
            }
            list->setCurrentIndex(0);
        }
    } catch (const std::exception &) {
        // A damaged category table leaves its list as far as it got.
    }
}

} // namespace smulo::app
