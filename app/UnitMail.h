// The mail window: sends the current recipe as a small recipe file of its
// own, attached to an e-mail, either through an SMTP server ("Mail met
// Smulo") or through the user's own mail program ("Mail met
// mailprogramma"). It keeps the address list and the mail account settings
// in the user's mail folder (app/services/MailSettings.h): read when the
// window is created, written each time it closes.
//
// The attachment is rebuilt each time the window is opened from the menu
// (NieuwBestand) in the folder "temp" of the mail folder, and stays there
// until the next mail.
#pragma once

#include "app/services/MailSettings.h"

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace smulo {
class TNimbTable;
}

namespace smulo::app {

class TRecipeFile;

class TFormMail : public QDialog {
    Q_OBJECT
public:
    // `parent` is the main window, whose current recipe is mailed; the mail
    // folder is the one in its data directory unless `mailDirectory` names
    // another (with a trailing separator).
    explicit TFormMail(QWidget *parent = nullptr, QString mailDirectory = {});
    ~TFormMail() override;

    static inline const QString kSubjectPrefix = QStringLiteral("Smulorecept: ");

    // The recipe label (Label1): the name of the recipe to be mailed.
    void SetRecipeName(const QString &name);
    QString RecipeName() const;

    const QString &MailDirectory() const { return mailDir_; }
    QString AttachmentPath() const { return attachmentPath_; }
    TMailSettings &MailSettings() { return settings_; }

    // The attachment's file name for a recipe named `name`: letters, digits,
    // "-" and "_" only, at most 15 characters ("recept" when nothing is
    // left), followed by ".smu".
    static QString AttachmentFileName(const QString &name);

    // Reads the address list and the settings (errors ignored).
    void FormCreate();
    // Writes the address list and the settings; an error is reported.
    void FormClose();
    // Builds the attachment from the main window's current recipe. Raises
    // smulo::Exception when it cannot be made; the window is then not shown.
    void NieuwBestand();
    // Copies the current recipe into the attachment's recipe table.
    void Voegtoe();
    void Button1Click();       // "Mail met Smulo"
    void bsSkinButton7Click(); // "Mail met mailprogramma"
    void bsSkinButton4Click(); // "<": the recipient fields into the list
    void bsSkinButton3Click(); // ">": the selected entry into the fields
    void bsSkinButton5Click(); // "Verwijder adres"
    void Emailinstellingen1Click();
    void Sluitvenster1Click();

protected:
    void done(int result) override;

private:
    // Writes the attachment to disk and closes it; false (after a message)
    // when that fails.
    bool CloseAttachment();
    void Mail();
    void Mail2();
    bool CheckRecipient();

    QString mailDir_;
    TMailSettings settings_;
    QString attachmentPath_;
    std::unique_ptr<TRecipeFile> mailFile_; // database "dbmail"

    QLabel *Label1_ = nullptr;
    QLineEdit *eNaam_ = nullptr;
    QLineEdit *eMail_ = nullptr;
    QPlainTextEdit *bsSkinMemo1_ = nullptr;
    QListWidget *listMails_ = nullptr;
    QProgressBar *bsSkinGauge1_ = nullptr;
};

} // namespace smulo::app
