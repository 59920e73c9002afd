/*
 * Edits mail settings in a modal dialog with five line edits. SetSettings fills them, and Settings
 * reads them back into a TMailSettings. The password box accepts only what StorablePassword
 * allows, and the other boxes reject control characters. When the dialog is shown, the focus goes
 * to the sender's name field; OK simply accepts.
 */
#include "app/UnitEmailInstellingen.h"

#include "app/services/WindowSetup.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

namespace smulo::app {
namespace {

// The password box takes only what the settings file can keep.
class TPasswordValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Returning Invalid rather than Intermediate makes the line edit refuse the keystroke or paste
    // outright.
    State validate(QString &input, int &) const override
    {
        return StorablePassword(input) ? Acceptable : Invalid;
    }
};

// Header values never hold line breaks or other control characters.
class TLineValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        // Codes below 0x20 include tab, carriage return and line feed, and 0x7F is delete; pasting
        // "a" followed by a line feed and "b" is refused as a whole.
        for (QChar c : input)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return Invalid;
        return Acceptable;
    }
};

// Creates a line edit owned by the window and gives it a validator parented to the edit, so the
// validator is deleted with it. It then adds the edit to the form under the given label.
QLineEdit *AddField(QWidget *window, QFormLayout *form, const char *name, const char *label)
{
    auto *edit = new QLineEdit(window);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setValidator(new TLineValidator(edit));
    form->addRow(QString::fromLatin1(label), edit);
    return edit;
}

} // namespace

TFormEmailInstellingen::TFormEmailInstellingen(QWidget *parent) : QDialog(parent, Qt::Dialog)
{
    SetUpWindow(this, QStringLiteral("TFormEmailInstellingen"), QStringLiteral("Email-instellingen"), 420, 300);
    setModal(true);
    auto *column = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("Gegevens van je email-account"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    auto *form = new QFormLayout;
    eNaam1_ = AddField(this, form, "eNaam1", "Naam");
    eEmail_ = AddField(this, form, "eEmail", "Email");
    eServer_ = AddField(this, form, "eServer", "Uitgaande email-server (SMTP)");
    // The placeholder shows that a port may follow the server after a colon.
    eServer_->setPlaceholderText(QStringLiteral("server of server:poort"));
    eNaam_ = AddField(this, form, "eNaam", "Gebruikersnaam");
    ePW_ = new QLineEdit(this);
    ePW_->setObjectName(QStringLiteral("ePW"));
    ePW_->setEchoMode(QLineEdit::Password);
    // The length cap is counted in characters of the line edit, and the validator adds the
    // storability check on top of it.
    ePW_->setMaxLength(kMaxPasswordBytes);
    ePW_->setValidator(new TPasswordValidator(ePW_));
    form->addRow(QStringLiteral("Wachtwoord"), ePW_);
    column->addLayout(form);
    column->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("bsSkinButtonb"));
    // OK only accepts, so the caller reads the fields back with Settings afterwards.
    connect(ok, &QPushButton::clicked, this, &TFormEmailInstellingen::bsSkinButtonbClick);
    column->addWidget(ok, 0, Qt::AlignRight);
}

void TFormEmailInstellingen::SetSettings(const TMailSettings &settings)
{
    eServer_->setText(settings.EmailServer);
    eNaam_->setText(settings.EmailNaam);
    ePW_->setText(settings.EmailPW);
    eEmail_->setText(settings.EmailAdres);
    eNaam1_->setText(settings.EmailNaam1);
}

TMailSettings TFormEmailInstellingen::Settings() const
{
    // Only the server and the address are trimmed; the user name, the password and the sender name
    // are kept as typed. The fields are listed by position, so this order must follow
    // TMailSettings.
    return TMailSettings{eServer_->text().trimmed(), eNaam_->text(), ePW_->text(), eEmail_->text().trimmed(),
                         eNaam1_->text()};
}

void TFormEmailInstellingen::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TFormEmailInstellingen::FormActivate()
{
    // The sender name is the first field in the form.
    eNaam1_->setFocus();
}

void TFormEmailInstellingen::bsSkinButtonbClick()
{
    accept();
}

} // namespace smulo::app
