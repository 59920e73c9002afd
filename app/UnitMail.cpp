/*
 * Builds the modal mail window and sends the main window's current recipe as a one-recipe database
 * file attached to an e-mail, either over SMTP or through the user's mail program. NieuwBestand
 * creates that file in the temp folder under the mail folder, and Voegtoe copies the recipe's
 * fields into it. Before either send path, CloseAttachment flushes and disconnects the file so it
 * is complete on disk. The address list and account settings are read into listMails_ and
 * settings_ by FormCreate at construction, and written back by FormClose from done(), which every
 * way of ending the dialog passes through. Buttons and the settings action run their handlers
 * inside GuardedCall.
 */
#include "app/UnitMail.h"

#include "app/RecipeCopy.h"
#include "app/SmuloProgram.h"
#include "app/Unit1.h"
#include "app/UnitEmailInstellingen.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/MailProgram.h"
#include "app/services/MessageBox.h"
#include "app/services/SmtpMail.h"
#include "app/services/WindowSetup.h"
#include "platform/core/Exception.h"
#include "platform/core/ExceptionHandler.h"
#include "platform/data/Fields.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace smulo::app {
namespace {

// Starting body text for the message. The user may edit it in the memo, and whatever the memo
// holds when a send button is pressed becomes the mail body.
const QString kDefaultText = QStringLiteral("Dit is een recept voor gebruik in het programma Smulo. \n"
                                            "Je kunt dit receptbestand direct openen en opslaan\n"
                                            "als Smulo-bestand of eerst als bijlage opslaan. ");

// Creates a button owned by `parent` and sets its object name; the caller places it in a layout.
QPushButton *Button(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// The main window is taken to be this window's parent widget. qobject_cast yields null when there
// is no parent or it is of another type, which the constructor and NieuwBestand check before use.
TForm1 *MainWindow(QWidget *window)
{
    return qobject_cast<TForm1 *>(window->parentWidget());
}

} // namespace

// Lays out the recipe label, the name, e-mail and text fields, the two arrow buttons, the address
// list, the progress bar and the two send buttons, then loads saved data. mailFile_ exists from
// here on, but its file is only made by NieuwBestand.
TFormMail::TFormMail(QWidget *parent, QString mailDirectory)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), mailDir_(std::move(mailDirectory)),
      mailFile_(std::make_unique<TRecipeFile>("dbmail"))
{
    SetUpWindow(this, QStringLiteral("TFormMail"), QStringLiteral("Mail een recept"), 646, 443);
    setModal(true);
    // An empty mailDirectory falls back to the mail folder of the main window's data directory.
    // With no main window, mailDir_ stays empty, and FormCreate and FormClose then return at once.
    if (mailDir_.isEmpty())
        if (TForm1 *main = MainWindow(this))
            mailDir_ = app::MailDirectory(main->DataDir());

    auto *column = new QVBoxLayout(this);
    auto *menu = new QMenuBar(this);
    menu->setObjectName(QStringLiteral("MainMenu1"));
    QMenu *bestand = menu->addMenu(QStringLiteral("Bestand"));
    QAction *sluit = bestand->addAction(QStringLiteral("Sluit venster"));
    sluit->setObjectName(QStringLiteral("Sluitvenster1"));
    connect(sluit, &QAction::triggered, this, &TFormMail::Sluitvenster1Click);
    QMenu *instellingen = menu->addMenu(QStringLiteral("Instellingen"));
    QAction *email = instellingen->addAction(QStringLiteral("Email-instellingen"));
    email->setObjectName(QStringLiteral("Emailinstellingen1"));
    connect(email, &QAction::triggered, this, [this] { GuardedCall([this] { Emailinstellingen1Click(); }); });
    column->setMenuBar(menu);

    Label1_ = new QLabel(this);
    Label1_->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1_->font();
    bold.setBold(true);
    Label1_->setFont(bold);
    column->addWidget(Label1_);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Naam"), this), 0, 0);
    eNaam_ = new QLineEdit(this);
    eNaam_->setObjectName(QStringLiteral("eNaam"));
    grid->addWidget(eNaam_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Email"), this), 1, 0);
    eMail_ = new QLineEdit(this);
    eMail_->setObjectName(QStringLiteral("eMail"));
    grid->addWidget(eMail_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Tekst"), this), 2, 0, Qt::AlignTop);
    bsSkinMemo1_ = new QPlainTextEdit(this);
    bsSkinMemo1_->setObjectName(QStringLiteral("bsSkinMemo1"));
    bsSkinMemo1_->setPlainText(kDefaultText);
    grid->addWidget(bsSkinMemo1_, 2, 1);

    // "<" copies the typed name and address into the list, and ">" copies the selected entry back
    // into the fields. The stretches centre the pair beside the three field rows, which the arrow
    // column spans.
    auto *arrows = new QVBoxLayout;
    QPushButton *toList = Button(this, "bsSkinButton4", QStringLiteral("<"));
    QPushButton *fromList = Button(this, "bsSkinButton3", QStringLiteral(">"));
    arrows->addStretch(1);
    arrows->addWidget(toList);
    arrows->addWidget(fromList);
    arrows->addStretch(1);
    grid->addLayout(arrows, 0, 2, 3, 1);

    auto *listColumn = new QVBoxLayout;
    listColumn->addWidget(new QLabel(QStringLiteral("E-mailadressen"), this));
    listMails_ = new QListWidget(this);
    listMails_->setObjectName(QStringLiteral("listMails"));
    listColumn->addWidget(listMails_, 1);
    QPushButton *remove = Button(this, "bsSkinButton5", QStringLiteral("Verwijder adres"));
    listColumn->addWidget(remove);
    grid->addLayout(listColumn, 0, 3, 3, 1);
    column->addLayout(grid, 1);

    bsSkinGauge1_ = new QProgressBar(this);
    bsSkinGauge1_->setObjectName(QStringLiteral("bsSkinGauge1"));
    // The range is 0–100 with the text hidden. Mail only sets it to 50 while sending and back to 0
    // afterwards, so it marks "busy" rather than measuring progress.
    bsSkinGauge1_->setRange(0, 100);
    bsSkinGauge1_->setValue(0);
    bsSkinGauge1_->setTextVisible(false);
    column->addWidget(bsSkinGauge1_);

    auto *sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    QPushButton *smtp = Button(this, "Button1", QStringLiteral("Mail met Smulo"));
    QPushButton *program = Button(this, "bsSkinButton7", QStringLiteral("Mail met mailprogramma"));
    sendRow->addWidget(smtp);
    sendRow->addWidget(program);
    column->addLayout(sendRow);

    // Turns a member-function pointer into a slot that runs that handler inside GuardedCall. The
    // pointer is captured by value, so each connect below keeps its own handler.
    auto guarded = [this](void (TFormMail::*handler)()) {
        return [this, handler] { GuardedCall([&] { (this->*handler)(); }); };
    };
    connect(toList, &QPushButton::clicked, this, guarded(&TFormMail::bsSkinButton4Click));
    connect(fromList, &QPushButton::clicked, this, guarded(&TFormMail::bsSkinButton3Click));
    connect(remove, &QPushButton::clicked, this, guarded(&TFormMail::bsSkinButton5Click));
    connect(smtp, &QPushButton::clicked, this, guarded(&TFormMail::Button1Click));
    connect(program, &QPushButton::clicked, this, guarded(&TFormMail::bsSkinButton7Click));

    // Runs last, because it fills listMails_, which must exist by then.
    FormCreate();
}

TFormMail::~TFormMail()
{
    // Errors from disconnecting the attachment database are ignored here, so none leaves the
    // destructor.
    IgnoringErrors([this] { mailFile_->Disconnect(); });
}

void TFormMail::SetRecipeName(const QString &name)
{
    Label1_->setText(name);
}

QString TFormMail::RecipeName() const
{
    return Label1_->text();
}

// ---- settings and addresses -----------------------------------------------------

void TFormMail::FormCreate()
{
    // Without a mail folder there is nothing to read.
    if (mailDir_.isEmpty())
        return;
    // The two reads are guarded separately, so a broken address file does not keep the settings
    // from loading, nor the other way round.
    IgnoringErrors([this] {
        listMails_->clear();
        listMails_->addItems(ReadAddressList(mailDir_ + QString::fromLatin1(kAddressFileName)));
    });
    IgnoringErrors([this] { settings_ = ReadMailSettings(mailDir_ + QString::fromLatin1(kMailSettingsFileName)); });
}

void TFormMail::done(int result)
{
    // accept, reject and closing the window all end in done(), so saving here covers each of them.
    // QDialog::done runs after FormClose whatever GuardedCall reports.
    GuardedCall([this] { FormClose(); });
    QDialog::done(result);
}

void TFormMail::FormClose()
{
    if (mailDir_.isEmpty())
        return;
    // The folder is made before anything is written. When that fails, an Exception is thrown and
    // neither file is touched.
    if (!EnsurePrivateDirectory(mailDir_))
        throw Exception(ToEngineText(QStringLiteral("Kan de map ") + mailDir_ + QStringLiteral(" niet aanmaken")));
    QStringList entries;
    // Saves the entries in list order, one text per item, exactly as they are shown.
    for (int i = 0; i < listMails_->count(); ++i)
        entries.append(listMails_->item(i)->text());
    WriteAddressList(mailDir_ + QString::fromLatin1(kAddressFileName), entries);
    WriteMailSettings(mailDir_ + QString::fromLatin1(kMailSettingsFileName), settings_);
}

void TFormMail::bsSkinButton4Click()
{
    const QString address = eMail_->text().trimmed();
    if (address.isEmpty())
        return; // an entry without an address mails nobody
    listMails_->addItem(eNaam_->text().trimmed() + QStringLiteral(" <") + address + u'>');
}

void TFormMail::bsSkinButton3Click()
{
    QListWidgetItem *item = listMails_->currentItem();
    // isSelected is checked too, because a list can have a current item that is not selected.
    if (!item || !item->isSelected()) {
        ShowMessageBox(this, QStringLiteral("Je hebt geen naam geselecteerd."), TMsgKind::Information);
        return;
    }
    const QString entry = item->text();
    const qsizetype open = entry.indexOf(u'<');
    if (open < 0)
        return; // not an entry made with "<"
    const qsizetype close = entry.indexOf(u'>', open);
    QString name = entry.left(open);
    if (name.endsWith(u' '))
        name.chop(1);
    eNaam_->setText(name);
    eMail_->setText(entry.mid(open + 1, close < 0 ? -1 : close - open - 1));
}

void TFormMail::bsSkinButton5Click()
{
    // takeItem detaches the item and returns ownership, so it is deleted here. Without a selected
    // current item, nothing happens.
    if (QListWidgetItem *item = listMails_->currentItem(); item && item->isSelected())
        delete listMails_->takeItem(listMails_->row(item));
}

void TFormMail::Emailinstellingen1Click()
{
    // The program's settings window; a window of its own when there is none.
    std::unique_ptr<TFormEmailInstellingen> local;
    TFormEmailInstellingen *window = Forms().FormEmailInstellingen;
    if (!window) {
        // `local` owns the fallback window and destroys it when the handler returns. The program's
        // shared window, when there is one, stays alive.
        local = std::make_unique<TFormEmailInstellingen>(this);
        window = local.get();
    }
    window->SetSettings(settings_);
    // This window stays on top: a modal window below it could not be seen
    // nor reached, and the mail window would seem to hang.
    window->setWindowFlag(Qt::WindowStaysOnTopHint, windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    window->exec();
    // settings_ is overwritten with the window's settings after exec, whatever result exec
    // returned.
    settings_ = window->Settings();
}

void TFormMail::Sluitvenster1Click()
{
    close();
}

// ---- the attachment -------------------------------------------------------------

QString TFormMail::AttachmentFileName(const QString &name)
{
    // Keeps letters, digits, "-" and "_", then cuts to 15 characters. For example, "Appeltaart met
    // slagroom" gives "Appeltaartmetsl.smu", and "!!!" leaves nothing, so it gives "recept.smu".
    QString kept;
    for (QChar c : name)
        if (c.isLetterOrNumber() || c == u'-' || c == u'_')
            kept += c;
    kept.truncate(15);
    if (kept.isEmpty())
        kept = QStringLiteral("recept");
    return kept + QStringLiteral(".smu");
}

void TFormMail::NieuwBestand()
{
    // Prepares a fresh attachment in this order: check the main window and folders, disconnect the
    // previous file, name the new file after the current recipe, delete old copies, create the
    // database, then copy the recipe in with Voegtoe. The label is set here, so the mail subject
    // uses the same recipe name.
    TForm1 *main = MainWindow(this);
    if (!main)
        throw Exception("Er is geen hoofdvenster.");
    const QString temp = mailDir_ + QString::fromLatin1(kMailTempFolderName);
    // mailDir_ is joined to the folder name by plain concatenation, so it has to end in a
    // separator. mkpath also returns true when the folder already exists.
    if (mailDir_.isEmpty() || !EnsurePrivateDirectory(mailDir_) || !QDir().mkpath(temp))
        throw Exception("Kan de map `temp` niet aanmaken");

    // Disconnects first, because the previous attachment may sit at the same path that is deleted
    // below.
    mailFile_->Disconnect();
    TNimbTable &recipes = main->et_main();
    const QString name = FromEngineText(recipes.FieldByName("Naam").AsString());
    SetRecipeName(name);
    attachmentPath_ = temp + u'/' + AttachmentFileName(name);

    // An older attachment of this name goes first: the file is made anew.
    for (const QString &old : {attachmentPath_, attachmentPath_ + QStringLiteral("-journal")})
        if (QFileInfo::exists(old) && !QFile::remove(old))
            throw Exception(ToEngineText(QStringLiteral("Het oude receptbestand ") + old +
                                         QStringLiteral(" kan niet worden verwijderd.")));
    mailFile_->Database().SetDatabaseFileMode(dfmCompact);
    mailFile_->CreateNew(ToNativePath(attachmentPath_), {});
    Voegtoe();
}

void TFormMail::Voegtoe()
{
    // Dereferences the main window unchecked; NieuwBestand checks it before calling here.
    TNimbTable &source = MainWindow(this)->et_main();
    TNimbTable &target = mailFile_->Recipes();
    target.Append();
    try {
        // Copies each field in kCopiedFields: a null is cleared, a blob goes over as bytes, and
        // anything else goes over as a variant.
        for (const char *name : kCopiedFields) {
            TField &from = source.FieldByName(name);
            TField &to = target.FieldByName(name);
            if (from.IsNull())
                to.Clear();
            else if (from.IsBlob())
                static_cast<TBlobField &>(to).SetAsBytes(static_cast<TBlobField &>(from).AsBytes());
            else
                to.SetAsVariant(from.AsVariant());
        }
        target.Post();
    } catch (...) {
        // Any failure cancels the half-filled row before rethrowing, so it is not posted.
        IgnoringErrors([&] { target.Cancel(); });
        throw;
    }
}

bool TFormMail::CloseAttachment()
{
    // A file that is not connected, whether already closed or never made, counts as written.
    if (!mailFile_->Connected())
        return true;
    return GuardedCall([this] {
        try {
            // Flushes the recipe table and each active category table before disconnecting. On a
            // std::exception, the file is still disconnected and the error is rethrown as an
            // Exception carrying its text. The bool from GuardedCall becomes the result.
            mailFile_->Recipes().FlushBuffers();
            for (int i = 0; i < static_cast<int>(kCategoryTables.size()); ++i)
                if (mailFile_->Category(i).Active())
                    mailFile_->Category(i).FlushBuffers();
            mailFile_->Disconnect();
        } catch (const std::exception &error) {
            IgnoringErrors([this] { mailFile_->Disconnect(); });
            throw Exception(ToEngineText(QStringLiteral("Het receptbestand kan niet worden geschreven: ") +
                                         ErrorText(error)));
        }
    });
}

// ---- sending ----------------------------------------------------------------------

void TFormMail::Button1Click()
{
    // The attachment is closed first, so the database is on disk before it is sent. A failed close
    // stops the send.
    if (!CloseAttachment())
        return;
    Mail();
}

void TFormMail::Mail()
{
    auto info = [this](const char *text) { ShowMessageBox(this, QString::fromUtf8(text), TMsgKind::Information); };
    // Checks server, user name, password, recipient and attachment in that order, stopping at the
    // first gap with a message. Only the server and recipient are trimmed for this test.
    if (settings_.EmailServer.trimmed().isEmpty())
        return info("Er is geen SMTP server opgegeven.");
    if (settings_.EmailNaam.isEmpty())
        return info("Er is geen gebruikersnaam opgegeven.");
    if (settings_.EmailPW.isEmpty())
        return info("Er is geen wachtwoord opgegeven.");
    if (eMail_->text().trimmed().isEmpty())
        return info("Er is geen ontvanger opgegeven.");
    if (attachmentPath_.isEmpty() || !QFileInfo(attachmentPath_).isFile()) {
        info("Kan het receptbestand niet vinden.");
        ShowMessage(QStringLiteral("Kan het receptbestand niet vinden"));
        return;
    }
    TSmtpMessage message;
    message.Server = settings_.EmailServer;
    message.UserName = settings_.EmailNaam;
    message.Password = settings_.EmailPW;
    message.FromAddress = settings_.EmailAdres;
    message.FromName = settings_.EmailNaam1;
    // With the recipe "Soep", the subject is "Smulorecept: Soep".
    message.Subject = kSubjectPrefix + RecipeName();
    message.Body = bsSkinMemo1_->toPlainText();
    // Recipients is the raw text of the e-mail field, not trimmed.
    message.Recipients = eMail_->text();
    message.AttachmentPath = attachmentPath_;

    // The wait cursor and the half-filled bar cover the blocking send. Both are reset after
    // GuardedCall returns, whether or not the send worked, and the success message appears only
    // when `sent` is true.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bsSkinGauge1_->setValue(50);
    const bool sent = GuardedCall([&] { SendSmtpMail(message); });
    QApplication::restoreOverrideCursor();
    bsSkinGauge1_->setValue(0);
    if (sent)
        info("Het recept is verstuurd.");
}

void TFormMail::bsSkinButton7Click()
{
    if (!CloseAttachment())
        return;
    Mail2();
}

void TFormMail::Mail2()
{
    // This path needs no account settings, only a recipient and an existing attachment.
    if (eMail_->text().trimmed().isEmpty()) {
        ShowMessageBox(this, QStringLiteral("Er is geen ontvanger opgegeven."), TMsgKind::Information);
        return;
    }
    if (attachmentPath_.isEmpty() || !QFileInfo(attachmentPath_).isFile()) {
        ShowMessageBox(this, QStringLiteral("Kan het receptbestand niet vinden."), TMsgKind::Information);
        return;
    }
    TMailProgramMessage message{kSubjectPrefix + RecipeName(), bsSkinMemo1_->toPlainText(), eMail_->text(),
                                attachmentPath_};
    bool started = false;
    // An exception from SendWithMailProgram gives "Het mailen is niet gelukt". A false result from
    // it gives an error message instead.
    if (!IgnoringErrors([&] { started = SendWithMailProgram(message); })) {
        ShowMessageBox(this, QStringLiteral("Het mailen is niet gelukt"), TMsgKind::Information);
        return;
    }
    if (!started)
        ShowMessageBox(this, QStringLiteral("Fout bij het versturen"), TMsgKind::Error);
}

} // namespace smulo::app
