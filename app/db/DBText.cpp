/*
 * A label that shows one field's display text as plain text, or nothing when no field is bound.
 */
#include "app/db/DBText.h"

#include "app/db/QtText.h"
#include "platform/data/Fields.h"

namespace smulo::app {

TDBText::TDBText(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void TDBText::ShowFieldValue()
{
    setText(Field() ? FromEngineText(Field()->DisplayText()) : QString());
}

} // namespace smulo::app
