/*
 * Reads and writes mail settings in the [Settings] section of an INI file, with the password
 * stored XOR-scrambled, and also a plain address list file. Reading takes the plain fields from
 * TIniFile but reads the EmailPW bytes straight from the file, since that value may not be valid
 * UTF-8 text. Writing first makes sure the file exists with mode 0600, then writes each key
 * through TIniFile, each write a full rewrite, and sets the mode again at the end.
 */
#include "app/services/MailSettings.h"

#include "app/db/QtText.h"
#include "app/services/IniFile.h"
#include "platform/core/Exception.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace smulo::app {
namespace {

// Printable ASCII, the usual password characters, scramble to the upper
// half of Latin-1, which a settings line keeps as it is.
constexpr unsigned char kPasswordKey = 0x80;
const QString kSection = QStringLiteral("Settings");

QByteArray Scramble(QByteArray bytes)
{
    // XOR is its own inverse, so the same function encodes and decodes: 'a' (0x61) becomes 0xE1
    // and back again. Longer input is cut to kMaxPasswordBytes first.
    if (bytes.size() > kMaxPasswordBytes)
        bytes.truncate(kMaxPasswordBytes);
    for (char &byte : bytes)
        byte = static_cast<char>(static_cast<unsigned char>(byte) ^ kPasswordKey);
    return bytes;
}

bool PrintableInLine(unsigned char byte)
{
    // Control characters below space and DEL would break or change a settings line.
    return byte >= 0x20 && byte != 0x7F;
}

// The raw bytes of the "EmailPW" value as the file holds them. A file
// written by a program of its own may hold the scrambled bytes themselves
// rather than their UTF-8 form; both read back.
QByteArray RawPasswordValue(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    bool inSection = false;
    // The file is split as raw bytes, so a scrambled value that is not UTF-8 comes through
    // unchanged.
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            // Every section header sets inSection anew, matched without regard to case like
            // TIniFile; only the first EmailPW found counts.
            inSection = trimmed.mid(1, trimmed.indexOf(']') - 1).trimmed().toLower() == "settings";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (inSection && equals > 0 && line.left(equals).trimmed().toLower() == "emailpw")
            return line.mid(equals + 1);
    }
    return {};
}

QByteArray ValueBytes(const QByteArray &raw)
{
    const QString text = QString::fromUtf8(raw);
    // Raw bytes count as UTF-8 text only when they round-trip exactly and every character fits
    // Latin-1; the Latin-1 bytes are then the scrambled bytes. For example, 0xE1 written by
    // TIniFile as UTF-8 is C3 A1, which decodes to U+00E1 and gives back 0xE1.
    if (text.toUtf8() == raw) {
        bool latin1 = true;
        for (QChar c : text)
            latin1 = latin1 && c.unicode() <= 0xFF;
        if (latin1)
            return text.toLatin1();
    }
    return raw; // the scrambled bytes as they were written
}

// A file that only the user may read, before anything secret goes in.
void MakePrivateFile(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    // O_CREAT with 0600 applies only to a new file, hence the fchmod for an existing one; nothing
    // is truncated or written here.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Exception("Het bestand " + fileName.toStdString() + " kan niet worden aangemaakt.");
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!ok)
        throw Exception("Het bestand " + fileName.toStdString() + " kan niet worden afgeschermd.");
}

} // namespace

QString MailDirectory(const QString &dataDirectory)
{
    // Plain concatenation, so dataDirectory must already end with a slash.
    return dataDirectory + QString::fromLatin1(kMailFolderName) + u'/';
}

bool EnsurePrivateDirectory(const QString &directory)
{
    if (!QDir().mkpath(directory))
        return false;
    // chmod also narrows a folder that already existed with wider rights.
    return ::chmod(QFile::encodeName(directory).constData(), 0700) == 0;
}

QString EncodePWDEx(const QString &password)
{
    // Each scrambled byte becomes one Latin-1 character, which TIniFile then writes as UTF-8.
    return QString::fromLatin1(Scramble(QByteArray::fromStdString(ToEngineText(password))));
}

QString DecodePWDEx(const QString &stored)
{
    // toLatin1 turns the characters from EncodePWDEx back into bytes, since they all lie at or
    // below U+00FF.
    return FromEngineText(Scramble(stored.toLatin1()).toStdString());
}

bool StorablePassword(const QString &password)
{
    if (!FitsEngineText(password))
        return false;
    // Every byte is checked as it would stand in the file after scrambling; an input byte 0x85
    // would become 0x05 and is refused.
    for (char byte : ToEngineText(password))
        if (!PrintableInLine(static_cast<unsigned char>(byte) ^ kPasswordKey))
            return false;
    return true;
}

TMailSettings ReadMailSettings(const QString &fileName)
{
    TMailSettings settings;
    const TIniFile ini(fileName);
    settings.EmailServer = ini.ReadString(kSection, QStringLiteral("EmailServer"), QString());
    settings.EmailNaam = ini.ReadString(kSection, QStringLiteral("EmailNaam"), QString());
    settings.EmailAdres = ini.ReadString(kSection, QStringLiteral("EmailAdres"), QString());
    settings.EmailNaam1 = ini.ReadString(kSection, QStringLiteral("EmailNaam1"), QString());
    // Scrambling the stored bytes a second time restores the engine text.
    const QByteArray stored = ValueBytes(RawPasswordValue(fileName));
    settings.EmailPW = FromEngineText(Scramble(stored).toStdString());
    return settings;
}

void WriteMailSettings(const QString &fileName, const TMailSettings &settings)
{
    MakePrivateFile(fileName); // the atomic rewrites below keep its mode
    TIniFile ini(fileName);
    // The order of these writes is the key order a new file shows.
    ini.WriteString(kSection, QStringLiteral("EmailServer"), settings.EmailServer);
    ini.WriteString(kSection, QStringLiteral("EmailNaam"), settings.EmailNaam);
    ini.WriteString(kSection, QStringLiteral("EmailPW"), EncodePWDEx(settings.EmailPW));
    ini.WriteString(kSection, QStringLiteral("EmailAdres"), settings.EmailAdres);
    ini.WriteString(kSection, QStringLiteral("EmailNaam1"), settings.EmailNaam1);
    // Sets the mode once more after the rewrites; this is skipped if any write throws.
    if (::chmod(QFile::encodeName(fileName).constData(), 0600) != 0)
        throw Exception("Het bestand " + fileName.toStdString() + " kan niet worden afgeschermd.");
}

QStringList ReadAddressList(const QString &fileName)
{
    QStringList entries;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Blank and whitespace-only lines are dropped, and the kept lines are not trimmed.
        if (!line.trimmed().isEmpty())
            entries.append(line);
    }
    return entries;
}

void WriteAddressList(const QString &fileName, const QStringList &entries)
{
    // The file is replaced only on commit, so a failed write leaves the old list in place.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw Exception("Het bestand " + fileName.toStdString() + " kan niet worden geschreven.");
    QTextStream out(&file);
    for (const QString &entry : entries)
        out << entry << '\n';
    out.flush();
    if (!file.commit())
        throw Exception("Het bestand " + fileName.toStdString() + " kan niet worden geschreven.");
}

} // namespace smulo::app
