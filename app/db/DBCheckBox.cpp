#include "app/db/DBCheckBox.h"

#include "platform/data/Fields.h"

namespace smulo::app {

TDBCheckBox::TDBCheckBox(const QString &caption, QWidget *parent) : QCheckBox(caption, parent)
{
    // A click on a control that is not editable is undone by UserChanged.
    connect(this, &QCheckBox::clicked, this, [this] { UserChanged(); });
}

void TDBCheckBox::ShowFieldValue()
{
    setChecked(Field() && !Field()->IsNull() && Field()->AsBoolean());
}

void TDBCheckBox::WriteFieldValue()
{
    Field()->SetAsBoolean(isChecked());
}

} // namespace smulo::app
