/*
 * Builds the non-modal window for bulk edits, which changes or deletes every recipe matching a
 * condition, or clears all star ratings, through SQL on the recepten table. Condition turns the
 * "waar" row (field, comparison, text) into a WHERE clause. bsSkinButtonfClick adds the new value
 * from the "wijzig" row, counts the matches, asks for confirmation and hands the statement to the
 * main window. After a category field is changed, AddCategoryWhenMissing inserts the value into
 * that category's table when no case-insensitive match exists. Memo1 collects the statements that
 * ran.
 */
#include "app/UnitQuery.h"

#include "app/Unit1.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/MessageBox.h"
#include "app/services/WindowSetup.h"
#include "engine/sql/NimbTableQuery.h"
#include "platform/core/ExceptionHandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <iterator>

namespace smulo::app {

// Wraps text in single quotes and doubles each quote inside; for example, it's becomes 'it''s'. No
// other character is changed.
std::string SqlString(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    quoted += '\'';
    return quoted;
}

namespace {

// The columns behind the positions of cb2 (the first five) and cb1 (all).
constexpr const char *kFields[] = {"menugang", "keuken", "soort", "type", "bron", "snel", "slank"};
// cb1 indices below 5 take their value from eQuery1. Indices 5 and 6 ("snel", "slank") take it
// from the checkbox.
constexpr int kTextFields = 5;     // up to "Bron": a typed value
// Indices 0–3 map through kCategoryTableOf; for example, "menugang" at index 0 uses category table
// 3.
constexpr int kCategoryFields = 4; // up to "Type": a category with its own table
// The category table (position in kCategoryTables) of cb1's first four entries.
constexpr int kCategoryTableOf[kCategoryFields] = {3, 1, 2, 0};

// Follows the order of cbCompare's entries, so its currentIndex can be compared with these values
// directly.
enum { kEqual, kContains, kStartsWith, kEndsWith, kEmpty };

// Statement lines as the text box shows them.
constexpr const char *kLineBreak = "\r\n";

// Absolute geometry, which fits the fixed-size window set in the constructor.
template <typename W> W *Placed(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel *Text(QWidget *parent, const char *name, const QString &text, int x, int y, int w)
{
    auto *label = Placed<QLabel>(parent, name, x, y, w, 22);
    label->setText(text);
    return label;
}

QPushButton *Button(QWidget *parent, const char *name, const QString &text, int x, int y, int w)
{
    auto *button = Placed<QPushButton>(parent, name, x, y, w, 25);
    button->setText(text);
    // No button becomes the dialog's default, so Enter in a line edit does not press one.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Non-modal and kept on top, so the main window stays usable. main_ is used for counting, running
// statements and refreshing categories.
TFormQuery::TFormQuery(TForm1 *main) : QDialog(main, Qt::Dialog | Qt::WindowStaysOnTopHint), main_(main)
{
    SetUpWindow(this, QStringLiteral("TFormQuery"), QStringLiteral("Geavanceerde bewerkingen"), 503, 258);
    setFixedSize(503, 258);
    setModal(false);

    cbOptie_ = Placed<QComboBox>(this, "cbOptie", 12, 16, 130, 22);
    cbOptie_->addItems({QStringLiteral("Wijzig recepten"), QStringLiteral("Verwijder recepten")});
    Text(this, "lbWaar", QStringLiteral("waar"), 150, 16, 34);
    cb2_ = Placed<QComboBox>(this, "cb2", 186, 16, 92, 22);
    cb2_->addItems({QStringLiteral("Menugang"), QStringLiteral("Keuken"), QStringLiteral("Soort"),
                    QStringLiteral("Type"), QStringLiteral("Bron")});
    cbCompare_ = Placed<QComboBox>(this, "cbCompare", 284, 16, 100, 22);
    cbCompare_->addItems({QStringLiteral("is gelijk aan"), QStringLiteral("bevat"), QStringLiteral("begint met"),
                          QStringLiteral("eindigt met"), QStringLiteral("is leeg")});
    eQuery2_ = Placed<QLineEdit>(this, "eQuery2", 390, 16, 101, 22);
    eQuery2_->setMaxLength(kBronSize);

    lbWijzig_ = Text(this, "lbWijzig", QStringLiteral("wijzig"), 150, 56, 34);
    cb1_ = Placed<QComboBox>(this, "cb1", 186, 56, 92, 22);
    cb1_->addItems({QStringLiteral("Menugang"), QStringLiteral("Keuken"), QStringLiteral("Soort"),
                    QStringLiteral("Type"), QStringLiteral("Bron"), QStringLiteral("Snel"), QStringLiteral("Slank")});
    lbIn_ = Text(this, "lbIn", QStringLiteral("in"), 284, 56, 16);
    eQuery1_ = Placed<QLineEdit>(this, "eQuery1", 304, 56, 187, 22);
    // The checkbox takes the same place as eQuery1. cbOptieChange and cb1Change show at most one
    // of the two.
    cbCheck_ = Placed<QCheckBox>(this, "cbCheck", 304, 56, 187, 22);

    auto *run = Button(this, "bsSkinButtonf", QStringLiteral("Voer actie uit"), 12, 100, 130);
    Text(this, "lbSterren", QStringLiteral("Verwijder alle sterwaarderingen (zet deze waarde op leeg)"), 12, 164, 370);
    auto *stars = Button(this, "bsSkinButton3", QStringLiteral("Verwijder"), 391, 162, 100);
    auto *close = Button(this, "bsSkinButton2", QStringLiteral("Sluit"), 391, 220, 100);
    // Kept for the record of what ran; outside the visible area.
    Memo1_ = Placed<QPlainTextEdit>(this, "Memo1", 600, 0, 300, 200);
    Memo1_->setReadOnly(true);

    connect(cbOptie_, &QComboBox::currentIndexChanged, this, [this] { cbOptieChange(); });
    connect(cb1_, &QComboBox::currentIndexChanged, this, [this] { cb1Change(); });
    connect(run, &QPushButton::clicked, this, [this] { GuardedCall([this] { bsSkinButtonfClick(); }); });
    connect(stars, &QPushButton::clicked, this, [this] { GuardedCall([this] { bsSkinButton3Click(); }); });
    connect(close, &QPushButton::clicked, this, [this] { bsSkinButton2Click(); });
    // Both handlers run once to set the initial visibility and maximum length.
    cbOptieChange();
    cb1Change();
}

void TFormQuery::cbOptieChange()
{
    // Delete mode hides the whole "wijzig" row. In change mode, cb1's index picks the text box or
    // the checkbox.
    const bool change = cbOptie_->currentIndex() == 0;
    lbWijzig_->setVisible(change);
    cb1_->setVisible(change);
    lbIn_->setVisible(change);
    eQuery1_->setVisible(change && cb1_->currentIndex() < kTextFields);
    cbCheck_->setVisible(change && cb1_->currentIndex() >= kTextFields);
}

void TFormQuery::cb1Change()
{
    const bool text = cb1_->currentIndex() < kTextFields;
    // A value longer than the field would be cut by the engine, and a new
    // category row could no longer be found by it.
    eQuery1_->setMaxLength(cb1_->currentIndex() == 4 ? kBronSize : kCategorySize);
    const bool change = cbOptie_->currentIndex() == 0;
    eQuery1_->setVisible(change && text);
    cbCheck_->setVisible(change && !text);
}

void TFormQuery::bsSkinButton2Click()
{
    close();
}

std::string TFormQuery::Condition()
{
    // cb2's index is clamped to 0–4, so it always names a text column.
    const std::string field = kFields[std::clamp(cb2_->currentIndex(), 0, kTextFields - 1)];
    const int compare = cbCompare_->currentIndex();
    // "is leeg" matches NULL as well as an empty string, and needs no text.
    if (compare == kEmpty)
        return "(" + field + " IS NULL OR " + field + " = '')";
    const std::string sought = ToEngineText(eQuery2_->text());
    // An empty result tells the caller to stop, after the message.
    if (sought.empty()) {
        ShowMessageBox(this, QStringLiteral("Vul eerst de velden in"), TMsgKind::Information);
        return std::string();
    }
    std::string pattern;
    // Both sides are lowered, so the match ignores case. For example, "begint met" with "pas"
    // gives lower(menugang) LIKE lower('pas%').
    switch (compare) {
    case kContains: pattern = "%" + sought + "%"; break;
    case kStartsWith: pattern = sought + "%"; break;
    case kEndsWith: pattern = "%" + sought; break;
    default: return "lower(" + field + ") = lower(" + SqlString(sought) + ")";
    }
    return "lower(" + field + ") LIKE lower(" + SqlString(pattern) + ")";
}

void TFormQuery::bsSkinButtonfClick()
{
    // Nothing runs unless the main window's BulkAllowed returns true.
    if (!main_->BulkAllowed())
        return;
    const bool change = cbOptie_->currentIndex() == 0;
    const std::string where = Condition();
    if (where.empty())
        return;

    const int field = std::clamp(cb1_->currentIndex(), 0, static_cast<int>(std::size(kFields)) - 1);
    std::string value = ToEngineText(eQuery1_->text());
    std::string newValue;
    // For a category field, empty text becomes kNotSet rather than NULL. For "bron", empty text
    // becomes NULL. For snel and slank, the checkbox gives true or false.
    if (field < kCategoryFields) {
        if (value.empty())
            value = kNotSet;
        newValue = SqlString(value);
    } else if (field < kTextFields) {
        newValue = value.empty() ? "NULL" : SqlString(value);
    } else {
        newValue = cbCheck_->isChecked() ? "true" : "false";
    }

    // Counts first, so an empty match stops before any prompt and the confirmation can show the
    // number.
    const int count = main_->CountOf("SELECT count(*) AS aantal FROM recepten WHERE " + where);
    if (count == 0) {
        ShowMessageBox(this, QStringLiteral("Er zijn geen recepten die aan de voorwaarde voldoen."),
                       TMsgKind::Information);
        return;
    }
    const QString number = QString::number(count);
    if (ShowMessageBox(this, number + (change ? QStringLiteral(" recepten wijzigen?") : QStringLiteral(" recepten verwijderen?")),
                       TMsgKind::Question, TMsgButtons::YesNo) != TMsgResult::Yes)
        return;

    // For example, "UPDATE recepten SET keuken='Italiaans'", a line break, then "WHERE" and the
    // condition. The statement is shown in Memo1 before it runs.
    const std::string statement =
        (change ? "UPDATE recepten SET " + std::string(kFields[field]) + "=" + newValue : std::string("DELETE FROM recepten")) +
        kLineBreak + "WHERE " + where;
    Memo1_->setPlainText(FromEngineText(statement));
    main_->RunBulkStatement(statement);
    ShowMessageBox(this, number + QStringLiteral(" recepten zijn ") +
                             (change ? QStringLiteral("gewijzigd") : QStringLiteral("verwijderd")),
                   TMsgKind::Information);
    // Only a real category value is added to its table. kNotSet, other fields and deletions skip
    // this step.
    if (change && field < kCategoryFields && value != kNotSet)
        AddCategoryWhenMissing(field, value);
}

void TFormQuery::AddCategoryWhenMissing(int field, const std::string &value)
{
    // Looks the value up case-insensitively in the category table and inserts it only when the
    // count is 0. The lookup and its count are logged to Memo1 either way.
    const int tableIndex = kCategoryTableOf[field];
    const std::string table = kCategoryTables[static_cast<size_t>(tableIndex)].TableName;
    const std::string column = kCategoryTables[static_cast<size_t>(tableIndex)].FieldName;
    // "italiaans" is the category "Italiaans" already there.
    const std::string where = "WHERE lower(" + column + ") = lower(" + SqlString(value) + ")";
    const int count = main_->CountOf("SELECT count(*) AS aantal FROM " + table + kLineBreak + where);
    Memo1_->appendPlainText(FromEngineText(where));
    Memo1_->appendPlainText(QString::number(count));
    Memo1_->appendPlainText(QString());
    if (count != 0)
        return;
    const std::string insert =
        "INSERT INTO " + table + kLineBreak + "(" + column + ") VALUES (" + SqlString(value) + ")";
    Memo1_->appendPlainText(FromEngineText(insert));
    // The insert runs on the main window's shared query, which is closed before its SQL is
    // replaced.
    TNimbQuery &query = main_->eq_main();
    query.Close();
    query.SetSQLText(insert);
    query.ExecSQL();
    // After the insert, the category table is flushed and, when active, refreshed, and the main
    // window's category lists are updated. Errors in that last part are ignored.
    TNimbTable &categories = main_->RecipeFile().Category(tableIndex);
    categories.FlushBuffers();
    IgnoringErrors([&] {
        if (categories.Active())
            categories.Refresh();
        main_->btUpdateSoortenClick();
    });
}

void TFormQuery::bsSkinButton3Click()
{
    if (!main_->BulkAllowed())
        return;
    if (ShowMessageBox(this, QStringLiteral("Wilt u alle sterwaarderingen wissen?"), TMsgKind::Question,
                       TMsgButtons::YesNo) != TMsgResult::Yes)
        return;
    // Sets every recipe's star rating to NULL, with no WHERE clause, once BulkAllowed passes and
    // the user confirms.
    const std::string statement = "UPDATE recepten SET sterren = NULL";
    Memo1_->setPlainText(FromEngineText(statement));
    main_->RunBulkStatement(statement);
}

} // namespace smulo::app
