/*
 * Binds a combo box of fixed choices to a field: the field's text selects the equal choice, and an
 * empty choice clears the field.
 */
#include "app/db/DBComboBox.h"

#include "app/db/QtText.h"
#include "platform/data/Fields.h"

namespace smulo::app {

TDBComboBox::TDBComboBox(const QStringList &choices, QWidget *parent) : QComboBox(parent)
{
    addItems(choices);
    connect(this, &QComboBox::activated, this, [this] { UserChanged(); });
}

void TDBComboBox::ShowFieldValue()
{
    // findText gives -1 when no choice equals the text, so an unknown value or a missing field
    // shows nothing selected.
    setCurrentIndex(Field() ? findText(FromEngineText(Field()->Text())) : -1);
}

void TDBComboBox::WriteFieldValue()
{
    if (currentText().isEmpty())
        Field()->Clear();
    else
        Field()->SetText(ToEngineText(currentText()));
}

} // namespace smulo::app
