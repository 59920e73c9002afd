/*
 * Builds the table password dialog and adapts it to the engine's TPassDialog interface. Execute
 * makes a fresh window for each call. It converts the engine's Windows-1252 prompt to UTF-8 for
 * the label, and the typed password back to Windows-1252. InstallTablePasswordDialog registers a
 * factory that makes a TQtPassDialog.
 */
#include "app/NtblPasswordDialog.h"

#include "platform/core/CodePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace smulo::app {

namespace {
// The engine keeps table passwords of at most 255 characters.
constexpr int kMaxPasswordLength = 255;
} // namespace

TPassDialogWindow::TPassDialogWindow(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PassDialog"));
    setWindowTitle(QStringLiteral("Table authentication"));
    setModal(true);

    lbName_ = new QLabel(this);
    lbName_->setObjectName(QStringLiteral("lbName"));
    lbName_->setAlignment(Qt::AlignCenter);

    auto *passwordLabel = new QLabel(QStringLiteral("Password:"), this);
    pass_ = new QLineEdit(this);
    pass_->setObjectName(QStringLiteral("Pass"));
    pass_->setEchoMode(QLineEdit::Password);
    // Limits what can be typed; Execute cuts the text to the same length again before converting
    // it.
    pass_->setMaxLength(kMaxPasswordLength);
    passwordLabel->setBuddy(pass_);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKBtn"));
    // Being the default button, OK is pressed by Enter in the password edit.
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lbName_);
    layout->addWidget(passwordLabel);
    layout->addWidget(pass_);
    layout->addLayout(buttons);
}

bool TQtPassDialog::Execute(const std::string &text, std::string &password)
{
    TPassDialogWindow window;
    window.Pass()->clear();
    window.lbName()->setText(QString::fromStdString(Win1252ToUtf8(text)));
    // On Cancel or when the window is closed, `password` is left untouched and false is returned.
    if (window.exec() != QDialog::Accepted)
        return false;
    // The length is capped in characters before conversion; toStdString gives UTF-8, which
    // Utf8ToWin1252 turns into engine text.
    password = Utf8ToWin1252(window.Pass()->text().left(kMaxPasswordLength).toStdString());
    return true;
}

void InstallTablePasswordDialog()
{
    SetPassDialogFactory([] { return std::make_unique<TQtPassDialog>(); });
}

} // namespace smulo::app
