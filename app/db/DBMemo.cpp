/*
 * Binds a plain-text editor to a memo field. ShowFieldValue turns the stored CR LF text into
 * single line breaks, and WriteFieldValue turns it back through StoredText. Each change of the
 * text is reported to UserChanged. Typed or pasted characters that FitsEngineText rejects are
 * dropped before they reach the text, and the read-only state follows Editable().
 */
#include "app/db/DBMemo.h"

#include "app/db/QtText.h"
#include "platform/data/Fields.h"

#include <QKeyEvent>
#include <QMimeData>

namespace smulo::app {

TDBMemo::TDBMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    // The box starts read-only; EditableChanged sets it to the opposite of Editable().
    setReadOnly(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { UserChanged(); });
}

std::string TDBMemo::StoredText(const QString &shown)
{
    QString text = shown;
    // Line breaks are first made plain "\n" so that the next step gives each one exactly one CR
    // LF: "a", a paragraph separator, then "b" becomes "a\r\nb".
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return ToEngineText(text);
}

QString TDBMemo::ShownText(const std::string &stored)
{
    QString text = FromEngineText(stored);
    // CR LF must be replaced before a lone CR, or "a\r\nb" would turn into two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

void TDBMemo::ShowFieldValue()
{
    setPlainText(Field() ? ShownText(Field()->AsString()) : QString());
}

void TDBMemo::WriteFieldValue()
{
    Field()->SetAsString(StoredText(toPlainText()));
}

void TDBMemo::EditableChanged()
{
    setReadOnly(!Editable());
}

void TDBMemo::keyPressEvent(QKeyEvent *event)
{
    // Only keys that produce text are checked, so navigation keys still pass. Accepting the event
    // keeps it from reaching the editor.
    if (!isReadOnly() && !event->text().isEmpty() && !FitsEngineText(event->text())) {
        event->accept(); // a character the recipe file cannot store
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TDBMemo::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText())
        return;
    QString text = source->text();
    // A paste is filtered one character at a time, so the characters that fit still arrive.
    text.removeIf([](QChar c) { return !FitsEngineText(QString(c)); });
    insertPlainText(text);
}

} // namespace smulo::app
