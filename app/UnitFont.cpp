/*
 * Builds the frameless font dialog and keeps its spin box in step with the caller. Each time the
 * window is shown, it loads the box from currentSize; after that, every change of the box goes
 * straight to setSize. The activating_ flag swallows the change signal that loading would raise,
 * so showing the window never calls setSize by itself. OK only accepts the dialog, because the
 * size is already applied.
 */
#include "app/UnitFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace smulo::app {

TFormFont::TFormFont(std::function<int()> currentSize, std::function<void(int)> setSize, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), currentSize_(std::move(currentSize)),
      setSize_(std::move(setSize))
{
    setObjectName(QStringLiteral("TFormFont"));
    setWindowTitle(QStringLiteral("Font"));
    DrawEdge();

    auto *label = new QLabel(QStringLiteral("Lettergrootte"), this);
    bsSkinSpinEdit1_ = new QSpinBox(this);
    bsSkinSpinEdit1_->setObjectName(QStringLiteral("bsSkinSpinEdit1"));
    // A size from currentSize outside 8..18 is clamped by setValue, so the box then shows the
    // nearest bound.
    bsSkinSpinEdit1_->setRange(8, 18);
    bsSkinSpinEdit1_->setSingleStep(1);
    // Only the arrows change the size: typing is switched off.
    if (auto *typing = bsSkinSpinEdit1_->findChild<QLineEdit *>())
        typing->setReadOnly(true);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("bsSkinButtond"));
    ok->setDefault(true);

    auto *row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(bsSkinSpinEdit1_);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(ok, 0, Qt::AlignHCenter);

    connect(bsSkinSpinEdit1_, &QSpinBox::valueChanged, this, &TFormFont::bsSkinSpinEdit1Change);
    connect(ok, &QPushButton::clicked, this, &TFormFont::bsSkinButtondClick);
}

void TFormFont::DrawEdge()
{
    // A borderless window still needs an edge to stand out from the window below.
    setStyleSheet(QStringLiteral("QDialog#TFormFont { border: 2px solid palette(mid); }"));
}

void TFormFont::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TFormFont::FormActivate()
{
    activating_ = true;
    // setValue emits valueChanged when the value differs, for example from 8 to 12; with
    // activating_ set, bsSkinSpinEdit1Change drops it.
    bsSkinSpinEdit1_->setValue(currentSize_());
    activating_ = false;
}

void TFormFont::bsSkinSpinEdit1Change(int value)
{
    if (!activating_)
        setSize_(value);
}

void TFormFont::bsSkinButtondClick()
{
    accept();
}

} // namespace smulo::app
