/*
 * Shows a fixed, read-only text from the makers in a scrolling box above a single OK button that
 * accepts the dialog.
 */
#include "app/UnitMakers.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace smulo::app {

namespace {

// Plain UTF-8 text with "\n" line breaks. It is decoded with fromUtf8, so "ingrediënt" keeps its
// diaeresis.
const char *const kMakersText =
    "Smulo is gemaakt door mensen die graag koken en nog liever eten.\n"
    "\n"
    "Het begon met een schoenendoos vol uitgeknipte recepten, kaartjes van oma en "
    "aantekeningen op de achterkant van boodschappenlijstjes. Smulo brengt ze samen in "
    "een bestand: zoeken op naam, ingrediënt of bron, kiezen per gang, soort, keuken of "
    "type, en snel of slank koken wanneer het moet.\n"
    "\n"
    "Wisselen is de helft van het plezier: zet recepten over naar een ander "
    "receptenbestand, haal ze uit het bestand van een vriend, of mail een recept met foto "
    "en al.\n"
    "\n"
    "Al je recepten staan in een enkel bestand met een eigen database-motor, gebouwd om "
    "snel te zijn en niets kwijt te raken.\n"
    "\n"
    "Veel kookplezier en eet smakelijk!\n";

} // namespace

TFormMakers::TFormMakers(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormMakers"));
    setWindowTitle(QStringLiteral("Van de makers"));
    resize(420, 320);

    auto *text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("Memo1"));
    // Read-only, so the text can be scrolled and selected but not changed.
    text->setReadOnly(true);
    text->setPlainText(QString::fromUtf8(kMakersText));
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto *buttons = new QDialogButtonBox(this);
    // A custom-labelled button with AcceptRole, so clicking it emits accepted, which closes the
    // dialog through accept.
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(buttons);
}

} // namespace smulo::app
