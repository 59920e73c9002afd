/*
 * Binds a line edit to a field, limiting its length to the field's size and unlocking it only
 * while the link says the user may edit.
 */
#include "app/db/DBEdit.h"

#include "app/db/QtText.h"
#include "platform/data/Fields.h"

namespace smulo::app {

TDBEdit::TDBEdit(QWidget *parent) : QLineEdit(parent)
{
    setValidator(new TEngineTextValidator(this));
    setReadOnly(true);
    connect(this, &QLineEdit::textEdited, this, [this] { UserChanged(); });
}

void TDBEdit::ShowFieldValue()
{
    const TField *field = Field();
    const bool limited = field && (field->DataType() == ftString || field->DataType() == ftWideString);
    // Only string fields with a positive size set the limit; any other field gets 32767,
    // QLineEdit's default maximum.
    setMaxLength(limited && field->Size() > 0 ? field->Size() : 32767);
    setText(field ? FromEngineText(field->Text()) : QString());
    setCursorPosition(0);
}

void TDBEdit::WriteFieldValue()
{
    Field()->SetText(ToEngineText(text()));
}

void TDBEdit::EditableChanged()
{
    setReadOnly(!Editable());
}

} // namespace smulo::app
