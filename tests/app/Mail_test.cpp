// Mailing a recipe: the attachment (a recipe file holding exactly the
// current recipe), the address list, the account settings in the user's
// mail folder, sending through a real SMTP server on loopback (with and
// without STARTTLS) and handing the message to the mail program.
#include "app/Unit1.h"
#include "app/UnitMail.h"
#include "app/db/RecipeFile.h"
#include "app/services/MailSettings.h"
#include "app/services/SmtpMail.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <sys/stat.h>

namespace smulo::app::test {
namespace {

// The folder holding the helper scripts smtp_server.py and read_message.py.
const QString kMailTestDir = QStringLiteral(SMULO_MAIL_TEST_DIR);
const QString kPassword = QStringLiteral("geheim wachtwoord"); // the one the test server accepts

// Permission bits of a path from stat, masked to 0777 (for example 0600), or -1 when stat fails.
int ModeOf(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return static_cast<int>(status.st_mode & 0777);
}

// The loopback SMTP server of tests/app/mail, running while the object lives.
class TSmtpTestServer {
public:
    // Runs smtp_server.py with the folder and mode, waits up to 10 seconds for it to start, then
    // for its first output line, which is the port. With no line, toInt of an empty text leaves
    // port_ at 0, which the tests check against.
    TSmtpTestServer(const QString &folder, const char *mode) : folder_(folder)
    {
        QDir().mkpath(folder);
        process_.setProgram(QStringLiteral("/usr/bin/python3"));
        process_.setArguments({kMailTestDir + "/smtp_server.py", folder, QString::fromLatin1(mode)});
        process_.start();
        if (process_.waitForStarted(10000))
            while (!process_.canReadLine() && process_.waitForReadyRead(60000)) {
            }
        port_ = process_.readLine().trimmed().toInt();
    }
    // Closes the server's input and waits up to 10 seconds for it to end, killing it otherwise.
    ~TSmtpTestServer()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    int Port() const { return port_; }
    // The host:port form that the account's server field takes.
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // The certificate file in the server's folder that a test passes to SetSmtpCaFile.
    QString CaFile() const { return folder_ + "/ca.pem"; }
    QString File(const QString &name) const { return folder_ + "/" + name; }
    // Gives an empty array when the server did not write the file.
    QByteArray Read(const QString &name) const
    {
        QFile file(File(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString folder_;
    QProcess process_;
    int port_ = 0;
};

class MailTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        path_ = QString::fromStdString(Dir("files")) + "mail.smu";
        // The first recipe's name is written with single-byte character codes, which RecipeName
        // later shows as UTF-8 text.
        WriteRecipeFile(path_, {{.Naam = "Cr\xE8me br\xFBl\xE9" "e", .Ingredienten = "4 eidooiers\nroom", .Sterren = 4,
                                 .Snel = true, .Soort = "Vegetarisch", .Bron = "Oma"},
                                {.Naam = "Pasta (vegetarisch) met ui/prei"},
                                {.Naam = "Stamppot"}});
        // Address list and account settings are written under this folder.
        mailDir_ = QString::fromStdString(Dir("data")) + "Smulo/Mail/";
        form_ = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), path_});
        NewMailWindow();
        // Makes Crème brûlée the current recipe, the one the attachment must hold.
        ASSERT_TRUE(form_->et_main().Locate("Naam", Variant(std::string("Cr\xE8me br\xFBl\xE9" "e")), {}));
    }
    void TearDown() override
    {
        // The CA file is a setting outside any window, so it is cleared to keep it from reaching
        // later tests.
        SetSmtpCaFile(QString());
        // The mail window was built with the main window as argument, so it goes first.
        mail_.reset();
        form_.reset();
        AppFixture::TearDown();
    }
    void NewMailWindow()
    {
        // The old window is destroyed before the new one is built, so two never exist at once.
        mail_.reset();
        mail_ = std::make_unique<TFormMail>(form_.get());
    }
    template <typename W> W *Child(const char *name) { return mail_->findChild<W *>(name); }
    void Click(const char *button) { Child<QPushButton>(button)->click(); }
    void SetRecipient(const QString &name, const QString &address)
    {
        Child<QLineEdit>("eNaam")->setText(name);
        Child<QLineEdit>("eMail")->setText(address);
    }
    void SetAccount(const QString &server)
    {
        // kPassword is the one the test server accepts for user kok.
        mail_->MailSettings() = TMailSettings{server, "kok", kPassword, "kok@example.nl", "Kok Jansen"};
    }
    // The recipes of a recipe file: name, ingredients, kind, source, stars, quick.
    std::vector<std::string> Describe(const QString &path)
    {
        TRecipeFile file("bekijk");
        file.Connect(ToNativePath(path));
        file.OpenTables();
        std::vector<std::string> rows;
        TNimbTable &table = file.Recipes();
        for (table.First(); !table.Eof(); table.Next()) {
            rows.push_back(table.FieldByName("Naam").AsString() + "|" + table.FieldByName("Ingredienten").AsString() +
                           "|" + table.FieldByName("Soort").AsString() + "|" + table.FieldByName("Bron").AsString() +
                           "|" + table.FieldByName("Sterren").AsString() + "|" +
                           (table.FieldByName("Snel").AsBoolean() ? "snel" : "-"));
        }
        // Four category tables, matching the four category rows the attachment test expects.
        for (int i = 0; i < 4; ++i) {
            TNimbTable &category = file.Category(i);
            std::string values;
            for (int recNo = 1; recNo <= category.RecordCount(); ++recNo) {
                TPositionalRead read(category, recNo);
                values += category.FieldByName(kCategoryTables[i].FieldName).AsString() + ";";
            }
            rows.push_back(std::string(kCategoryTables[i].TableName) + ":" + values);
        }
        return rows;
    }
    // Reads a received message: subject, from, to, attachment name, first
    // text line; the attachment is written to `attachment`.
    QStringList ReadMessage(const QString &eml, const QString &attachment)
    {
        QProcess reader;
        reader.start("/usr/bin/python3", {kMailTestDir + "/read_message.py", eml, attachment});
        EXPECT_TRUE(reader.waitForFinished(30000));
        EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
        return QString::fromUtf8(reader.readAllStandardOutput()).split('\n');
    }

    QString path_;
    QString mailDir_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TFormMail> mail_;
};

TEST(MailHeaders, NamesAndServersAreCleanedAndEncoded)
{
    const struct {
        const char *name;
        const char *file;
    } names[] = {{"Pasta (vegetarisch) met ui/prei", "Pastavegetarisc.smu"},
                 {"../../etc/passwd", "etcpasswd.smu"},
                 {"()/\\: ", "recept.smu"},
                 {"Crème brûlée", "Crèmebrûlée.smu"},
                 {"a-b_c d*?<>|\"", "a-b_cd.smu"}};
    // File names keep letters, accented ones included, digits, - and _, and drop all else. The
    // result is cut to 15 characters ("Pastavegetarisc") before .smu, and recept.smu is used when
    // nothing is left.
    for (const auto &c : names)
        EXPECT_EQ(TFormMail::AttachmentFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.file)) << c.name;

    const struct {
        const char *text;
        const char *host;
        int port;
        bool tls;
        bool valid;
    } servers[] = {{"smtp.example.nl", "smtp.example.nl", 25, false, true},
                   {" smtp.example.nl:587 ", "smtp.example.nl", 587, false, true},
                   {"smtp.example.nl:465", "smtp.example.nl", 465, true, true},
                   {"[::1]:2525", "[::1]", 2525, false, true},
                   {"smtp.example.nl:abc", "", 0, false, false},
                   {"smtp.example.nl:70000", "", 0, false, false},
                   {"smtp.example.nl/evil", "", 0, false, false},
                   {"", "", 0, false, false}};
    // Port 25 is the default and 465 implies TLS. An IPv6 host keeps its brackets. A non-numeric
    // or out-of-range port, a slash or an empty text make the server invalid.
    for (const auto &c : servers) {
        const TSmtpServer server = ParseSmtpServer(QString::fromLatin1(c.text));
        EXPECT_EQ(server.Valid, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(server.Host, QString::fromLatin1(c.host)) << c.text;
            EXPECT_EQ(server.Port, c.port) << c.text;
            EXPECT_EQ(server.ImplicitTls, c.tls) << c.text;
        }
    }

    // CR and LF each become a blank and the control character is dropped, so no second header line
    // can form.
    EXPECT_EQ(HeaderSafe("Taart\r\nBcc: iedereen@example.nl\x01"), "Taart  Bcc: iedereen@example.nl");
    // ASCII text passes unchanged, and other text becomes a base64 UTF-8 encoded word.
    EXPECT_EQ(EncodeHeaderText("Smulorecept: Stamppot"), QByteArray("Smulorecept: Stamppot"));
    EXPECT_EQ(EncodeHeaderText(QString::fromUtf8("Crème")), QByteArray("=?UTF-8?B?Q3LDqG1l?="));
    EXPECT_EQ(AttachmentDisposition("Stamppot.smu"), QByteArray("attachment; filename=\"Stamppot.smu\""));
    // A non-ASCII file name switches to the filename* form with percent-encoded UTF-8.
    EXPECT_EQ(AttachmentDisposition(QString::fromUtf8("Crème.smu")),
              QByteArray("attachment; filename*=UTF-8''Cr%C3%A8me.smu"));
    // Recipients split on ;, commas and line breaks, with blanks and angle brackets trimmed.
    // "Bcc:x" is kept as one more recipient.
    EXPECT_EQ(SplitRecipients(" a@example.nl; <b@example.nl>,c@example.nl\r\nBcc:x "),
              QStringList({"a@example.nl", "b@example.nl", "c@example.nl", "Bcc:x"}));
}

TEST_F(MailTest, TheAttachmentHoldsExactlyTheCurrentRecipeAndReplacesAnOldOne)
{
    // A stale non-recipe file sits at exactly the path the attachment will take.
    const QString old = mailDir_ + "temp/Crèmebrûlée.smu";
    QDir().mkpath(mailDir_ + "temp");
    {
        QFile stale(old);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("geen receptenbestand");
    }
    mail_->NieuwBestand();
    EXPECT_EQ(mail_->AttachmentPath(), old);
    EXPECT_EQ(mail_->RecipeName(), QString::fromUtf8("Crème brûlée"));
    Click("bsSkinButton7"); // closes the attachment first (no recipient: stops there)
    EXPECT_EQ(messages, QStringList{"Er is geen ontvanger opgegeven."});
    // The stale text has been replaced by a recipe file holding only the current recipe, with each
    // category table holding just "-".
    EXPECT_EQ(Describe(old), (std::vector<std::string>{"Cr\xE8me br\xFBl\xE9" "e|4 eidooiers\nroom|Vegetarisch|Oma|4|snel",
                                                       "type:-;", "keuken:-;", "soort:-;", "menugang:-;"}));
}

TEST_F(MailTest, TheAddressListGivesBackWhatWasPutInAndIsKeptPerUser)
{
    // Name and address are trimmed and stored as "Name <address>".
    SetRecipient("  Jan de Kok ", " jan@example.nl ");
    Click("bsSkinButton4");
    auto *list = Child<QListWidget>("listMails");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "Jan de Kok <jan@example.nl>");

    SetRecipient("", "");
    // With nothing selected in the list the window reports it instead of filling the boxes.
    Click("bsSkinButton3");
    EXPECT_EQ(messages, QStringList{"Je hebt geen naam geselecteerd."});
    list->setCurrentRow(0);
    Click("bsSkinButton3");
    EXPECT_EQ(Child<QLineEdit>("eNaam")->text(), "Jan de Kok");
    EXPECT_EQ(Child<QLineEdit>("eMail")->text(), "jan@example.nl");

    // An entry without "<" (written by hand in the file) changes nothing.
    list->addItem("alleen een naam");
    list->setCurrentRow(1);
    Click("bsSkinButton3");
    EXPECT_EQ(Child<QLineEdit>("eMail")->text(), "jan@example.nl");
    // Removes the selected hand-written entry, leaving only Jan.
    Click("bsSkinButton5");
    EXPECT_EQ(list->count(), 1);

    // Closing the window writes Adressen.txt, one entry per line, which the next window reads
    // back.
    mail_->reject();
    QFile file(mailDir_ + "Adressen.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "Jan de Kok <jan@example.nl>\n");
    NewMailWindow();
    EXPECT_EQ(Child<QListWidget>("listMails")->count(), 1);
}

TEST_F(MailTest, TheSettingsAreWrittenPrivatelyWithTheScrambledPassword)
{
    const QString password300 = QString(300, u'p');
    // A 300-character password is stored cut to 255 characters.
    mail_->MailSettings() = TMailSettings{"smtp.example.nl:587", "kok", password300, "kok@example.nl", "Kok"};
    mail_->reject();
    const QString ini = mailDir_ + "Smulo.ini";
    // The settings file is readable by its owner only, and the folder is open to its owner only.
    EXPECT_EQ(ModeOf(ini), 0600);
    EXPECT_EQ(ModeOf(mailDir_), 0700);
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The password is not stored as plain text.
    EXPECT_FALSE(text.contains("ppp"));
    EXPECT_TRUE(text.contains("EmailServer=smtp.example.nl:587"));
    NewMailWindow();
    EXPECT_EQ(mail_->MailSettings().EmailPW, QString(255, u'p'));
    EXPECT_EQ(mail_->MailSettings().EmailNaam1, "Kok");

    // The scrambled bytes as they are, without a text encoding, read too.
    QByteArray raw = "[Settings]\r\nEmailServer=s\r\nEmailPW=";
    // Builds each byte of the password with its high bit flipped, written without any text
    // encoding.
    for (char c : QByteArray("Geheim!"))
        raw += static_cast<char>(static_cast<unsigned char>(c) ^ 0x80);
    raw += "\r\n";
    QFile old(ini);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write(raw);
    old.close();
    EXPECT_EQ(ReadMailSettings(ini).EmailPW, "Geheim!");
    // A Latin-1 letter survives the encode and decode round trip, while a character such as €
    // cannot be stored.
    EXPECT_EQ(DecodePWDEx(EncodePWDEx(QString::fromUtf8("wachtwoord met é"))), QString::fromUtf8("wachtwoord met é"));
    EXPECT_FALSE(StorablePassword(QString::fromUtf8("met €")));
}

TEST_F(MailTest, TheSettingsWindowShowsAboveTheMailWindow)
{
    ASSERT_TRUE(mail_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    bool shown = false, onTop = false;
    // A zero timer runs inside the modal loop that Emailinstellingen1Click starts, inspects the
    // dialog and rejects it so the call returns.
    QTimer::singleShot(0, [&] {
        if (auto *settings = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            shown = settings->objectName() == "TFormEmailInstellingen";
            onTop = settings->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            settings->reject();
        }
    });
    mail_->Emailinstellingen1Click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(onTop);
}

TEST_F(MailTest, SendingChecksTheSettingsInOrderAndSendsNothing)
{
    // Each click stops at the first missing item. SetAccount refills the account every time so
    // that exactly one field is missing: server, then user name, then password, then recipient.
    mail_->NieuwBestand();
    mail_->MailSettings() = TMailSettings{};
    Click("Button1");
    SetAccount("smtp.example.nl");
    mail_->MailSettings().EmailNaam.clear();
    Click("Button1");
    SetAccount("smtp.example.nl");
    mail_->MailSettings().EmailPW.clear();
    Click("Button1");
    SetAccount("smtp.example.nl");
    Click("Button1");
    SetRecipient("Jan", "jan@example.nl");
    // With the attachment removed, one click yields the last two messages, one with and one
    // without a final dot.
    QFile::remove(mail_->AttachmentPath());
    Click("Button1");
    EXPECT_EQ(messages, QStringList({"Er is geen SMTP server opgegeven.", "Er is geen gebruikersnaam opgegeven.",
                                     "Er is geen wachtwoord opgegeven.", "Er is geen ontvanger opgegeven.",
                                     "Kan het receptbestand niet vinden.", "Kan het receptbestand niet vinden"}));
}

TEST_F(MailTest, ARecipeSentOverStartTlsArrivesAndOpensOnTheOtherSide)
{
    // A server that offers STARTTLS, with its own certificate made trusted through SetSmtpCaFile.
    TSmtpTestServer server(QString::fromStdString(Dir("smtp")), "starttls");
    ASSERT_GT(server.Port(), 0);
    SetSmtpCaFile(server.CaFile());
    mail_->NieuwBestand();
    SetAccount(server.Address());
    SetRecipient("Jan", "jan@example.nl; piet@example.nl");
    Click("Button1");
    EXPECT_EQ(messages, QStringList{"Het recept is verstuurd."});

    // Login happens with PLAIN only after TLS is up.
    EXPECT_EQ(server.Read("auth.log"), "PLAIN kok geheim wachtwoord tls=True\n");
    // The envelope holds the sender, then each recipient split from the ";" list.
    EXPECT_EQ(server.Read("envelope-1.txt"), "kok@example.nl\njan@example.nl\npiet@example.nl\n");
    const QString received = QString::fromStdString(Dir("received")) + "recept.smu";
    const QStringList parts = ReadMessage(server.File("message-1.eml"), received);
    ASSERT_GE(parts.size(), 5);
    EXPECT_EQ(parts[0], QString::fromUtf8("Smulorecept: Crème brûlée"));
    EXPECT_EQ(parts[1], "Kok Jansen <kok@example.nl>");
    EXPECT_EQ(parts[2], "jan@example.nl, piet@example.nl");
    EXPECT_EQ(parts[3], QString::fromUtf8("Crèmebrûlée.smu"));
    EXPECT_EQ(parts[4], "Dit is een recept voor gebruik in het programma Smulo. ");
    // The received attachment describes the same as the one sent.
    EXPECT_EQ(Describe(received), Describe(mail_->AttachmentPath()));
    EXPECT_EQ(Describe(received).front(), "Cr\xE8me br\xFBl\xE9" "e|4 eidooiers\nroom|Vegetarisch|Oma|4|snel");
}

TEST_F(MailTest, AServerWithoutStartTlsOrWithAnUntrustedCertificateGetsNothing)
{
    {
        TSmtpTestServer plain(QString::fromStdString(Dir("plain")), "plain");
        ASSERT_GT(plain.Port(), 0);
        mail_->NieuwBestand();
        SetAccount(plain.Address());
        SetRecipient("Jan", "jan@example.nl");
        Click("Button1");
        ASSERT_EQ(messages.size(), 1);
        // A server without STARTTLS gets neither a login nor a message.
        EXPECT_TRUE(messages[0].contains("STARTTLS")) << messages[0].toStdString();
        EXPECT_FALSE(QFile::exists(plain.File("auth.log")));
        EXPECT_FALSE(QFile::exists(plain.File("message-1.eml")));
    }
    // Messages are cleared so the second check counts only its own.
    messages.clear();
    TSmtpTestServer untrusted(QString::fromStdString(Dir("untrusted")), "starttls");
    ASSERT_GT(untrusted.Port(), 0);
    SetAccount(untrusted.Address()); // its certificate is not among the trusted ones
    Click("Button1");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("certificaat")) << messages[0].toStdString();
    EXPECT_FALSE(QFile::exists(untrusted.File("auth.log")));
    EXPECT_FALSE(QFile::exists(untrusted.File("message-1.eml")));
}

TEST_F(MailTest, TheMailProgramGetsAnArgumentListWithTheAttachment)
{
    const QString bin = QString::fromStdString(Dir("bin"));
    const QString log = bin + "arguments.txt";
    const QByteArray oldPath = qgetenv("PATH");
    // Writes a script named xdg-email that logs each argument on its own line and exits with the
    // given code; the PATH below puts it first.
    auto fakeXdgEmail = [&](int exitCode) {
        QFile script(bin + "xdg-email");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.toUtf8() + "'; done\nexit " +
                     QByteArray::number(exitCode) + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    fakeXdgEmail(0);
    qputenv("PATH", bin.toUtf8() + ":" + oldPath);
    mail_->NieuwBestand();
    SetRecipient("Jan", "jan@example.nl");
    // Text with ; and $( ) must arrive as one argument, unchanged.
    Child<QPlainTextEdit>("bsSkinMemo1")->setPlainText("Eet smakelijk; $(rm -rf ~)");
    Click("bsSkinButton7");
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    QFile recorded(log);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(recorded.readAll()),
              QString::fromUtf8("--utf8\n--subject\nSmulorecept: Crème brûlée\n--body\nEet smakelijk; $(rm -rf ~)\n"
                                "--attach\n") +
                  mail_->AttachmentPath() + "\n--to\njan@example.nl\n");
    EXPECT_TRUE(QFile::exists(mail_->AttachmentPath())) << "the attachment stays until the next mail";

    // Both a failing exit code (3) and a missing mail program give "Fout bij het versturen".
    fakeXdgEmail(3);
    Click("bsSkinButton7");
    QFile::remove(bin + "xdg-email");
    // With PATH set to the bin folder alone, xdg-email can no longer be found.
    qputenv("PATH", bin.toUtf8());
    Click("bsSkinButton7");
    qputenv("PATH", oldPath);
    EXPECT_EQ(messages, QStringList({"Fout bij het versturen", "Fout bij het versturen"}));
}

} // namespace
} // namespace smulo::app::test
