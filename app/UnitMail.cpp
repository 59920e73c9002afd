#include "app/UnitMail.h"

#include "app/services/WindowSetup.h"

#include <QLabel>
#include <QVBoxLayout>

namespace smulo::app {

TFormMail::TFormMail(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    SetUpWindow(this, QStringLiteral("TFormMail"), QStringLiteral("Mail een recept"), 646, 443);
    auto *column = new QVBoxLayout(this);
    Label1_ = new QLabel(this);
    Label1_->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1_->font();
    bold.setBold(true);
    Label1_->setFont(bold);
    column->addWidget(Label1_);
    column->addStretch(1);
}

void TFormMail::SetRecipeName(const QString &name)
{
    Label1_->setText(name);
}

QString TFormMail::RecipeName() const
{
    return Label1_->text();
}

} // namespace smulo::app
