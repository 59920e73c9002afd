// The shopping list window: the ingredients of the marked recipes, grouped
// per recipe with repeated ingredients merged (ShoppingList.h), printed
// through the print dialog of the print commands (or into a PDF file) and
// copied to the clipboard as text.
#pragma once

#include "app/ShoppingList.h"

#include <QDialog>
#include <vector>

class QPlainTextEdit;
class QPrinter;

namespace smulo::app {

class TFormBoodschappen : public QDialog {
    Q_OBJECT
public:
    TFormBoodschappen(std::vector<TShoppingGroup> groups, QString printDirectory, QWidget *parent = nullptr);

    QString Text() const;
    // "Afdrukken": the print dialog, then the list as one document.
    void btPrintClick();
    // "Kopiëren": the list as text on the clipboard.
    void btKopieerClick();
    // Prints the list on `printer`; false (after saying why) when the job
    // was aborted.
    bool PrintList(QPrinter &printer);

private:
    std::vector<TShoppingGroup> groups_;
    QString printDirectory_;
    QPlainTextEdit *MemoLijst_ = nullptr;
};

} // namespace smulo::app
