// The progress window: one line telling what a long task is doing, and
// afterwards its result, shown for two seconds.
#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;

namespace smulo::app {

class TFormProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFormProgress(QWidget *parent = nullptr);

    QLabel *Label1() const { return label1_; }
    // Closes the window on its first tick (2000 ms); stopped until a result is shown.
    QTimer &Timer1() { return timer1_; }

private:
    QLabel *label1_ = nullptr;
    QTimer timer1_;
};

} // namespace smulo::app
