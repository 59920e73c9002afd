// The opening window: shown at start while the other windows are created,
// it closes itself on the third tick of a one-second timer.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace smulo::app {

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // `programDirectory` is where an optional "splash.jpg" replaces the picture.
    explicit TForm2(const QString &programDirectory, QWidget *parent = nullptr);

    static inline const QString kSlogan = QStringLiteral("Je eigen recepten bewaren, selecteren en uitwisselen");

    int Ticks() const { return ticks_; }
    QTimer *Timer1() { return &timer1_; }

public slots:
    void Timer1Timer();

private:
    void FormCreate(const QString &programDirectory);

    QLabel *picture_;
    QLabel *slogan_;
    QTimer timer1_;
    int ticks_ = 0;
};

} // namespace smulo::app
