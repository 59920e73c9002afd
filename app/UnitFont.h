// The font window: a spin box from 8 to 18 that sets the font size of the
// recipe list and the recipe texts at every change.
#pragma once

#include <QDialog>
#include <QSpinBox>
#include <functional>

namespace smulo::app {

class TFormFont : public QDialog {
    Q_OBJECT
public:
    // `currentSize` gives the size in force; `setSize` is called at every change.
    TFormFont(std::function<int()> currentSize, std::function<void(int)> setSize, QWidget *parent = nullptr);

    QSpinBox *SpinEdit() { return bsSkinSpinEdit1_; }

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void FormActivate();
    void bsSkinSpinEdit1Change(int value);
    void bsSkinButtondClick();

private:
    std::function<int()> currentSize_;
    std::function<void(int)> setSize_;
    QSpinBox *bsSkinSpinEdit1_;
    void DrawEdge();

    bool activating_ = false;
};

} // namespace smulo::app
