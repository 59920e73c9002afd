// The sources list: every distinct source ("Bron") of the open recipe file,
// in ascending order, one a line; read afresh each time the window is shown.
#pragma once

#include <QDialog>
#include <memory>

class QPlainTextEdit;

namespace smulo {
class TNimbQuery;
}

namespace smulo::app {

class TFormBronnen : public QDialog {
    Q_OBJECT
public:
    explicit TFormBronnen(QWidget *parent = nullptr);
    ~TFormBronnen() override;

    // Fills the list from the open file.
    void FormActivate();
    QPlainTextEdit *List() const { return Memo1_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPlainTextEdit *Memo1_ = nullptr;
    std::unique_ptr<TNimbQuery> eq_bronnen_;
};

} // namespace smulo::app
