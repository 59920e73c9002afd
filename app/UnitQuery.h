// Advanced operations: change one field of, or delete, every recipe whose
// field meets a condition, and clear every star rating. The window reads as
// a sentence ("Wijzig recepten waar Type is gelijk aan pasta wijzig Keuken
// in Italiaans"); its statements run through the main window's query and
// are copied into a text box outside the visible area.
//
// The window does not block the main window, so each action checks first
// that a file is open, writable and not being edited. Field names in the
// statements come from fixed tables of the lists' positions; typed values
// go into single-quoted SQL strings with their quotes doubled. Before a
// change or deletion the recipes concerned are counted and the user is
// asked with that number.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace smulo::app {

class TForm1;

// `text` (engine text) as a single-quoted SQL string, its quotes doubled.
std::string SqlString(const std::string &text);

class TFormQuery : public QDialog {
    Q_OBJECT
public:
    explicit TFormQuery(TForm1 *main);

    // "Voer actie uit".
    void bsSkinButtonfClick();
    // "Verwijder": every star rating.
    void bsSkinButton3Click();
    void cbOptieChange();
    void cb1Change();
    // "Sluit".
    void bsSkinButton2Click();

    // The condition on the recipes that the sentence asks for, or empty
    // (after saying so) when the sought value is missing.
    std::string Condition();

private:
    void AddCategoryWhenMissing(int field, const std::string &value);

    TForm1 *main_;
    QComboBox *cbOptie_ = nullptr;
    QComboBox *cb2_ = nullptr;
    QComboBox *cbCompare_ = nullptr;
    QLineEdit *eQuery2_ = nullptr;
    QLabel *lbWijzig_ = nullptr;
    QComboBox *cb1_ = nullptr;
    QLabel *lbIn_ = nullptr;
    QLineEdit *eQuery1_ = nullptr;
    QCheckBox *cbCheck_ = nullptr;
    QPlainTextEdit *Memo1_ = nullptr;
};

} // namespace smulo::app
