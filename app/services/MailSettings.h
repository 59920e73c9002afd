// The mail account settings and the per-user folder of the mail window.
//
// The mail window keeps its settings file ("Smulo.ini", section "Settings"),
// its address list ("Adressen.txt") and the folder of its attachments
// ("temp") in a folder of the user's own, "Mail" in the data directory: the
// program directory of an installed program is not writable, and the
// settings hold the account password. The folder and the settings file are
// private to the user (modes 0700 and 0600).
//
// The password is stored scrambled in "EmailPW": its Windows-1252 bytes (at
// most 255) each combined by exclusive-or with one key byte, the result
// written as text. The same operation reads it back.
#pragma once

#include <QString>
#include <QStringList>

namespace smulo::app {

struct TMailSettings {
    QString EmailServer; // "host" or "host:port"
    QString EmailNaam;   // account user name
    QString EmailPW;     // account password, in clear (scrambled only in the file)
    QString EmailAdres;  // sender address
    QString EmailNaam1;  // sender display name
};

inline constexpr const char *kMailFolderName = "Mail";
inline constexpr const char *kMailSettingsFileName = "Smulo.ini";
inline constexpr const char *kAddressFileName = "Adressen.txt";
inline constexpr const char *kMailTempFolderName = "temp";
inline constexpr int kMaxPasswordBytes = 255;

// The mail folder for the data directory `dataDirectory` (with a trailing
// separator); the answer has one too.
QString MailDirectory(const QString &dataDirectory);
// Creates `directory` (and its parents) when missing and makes it private to
// the user; false when that fails.
bool EnsurePrivateDirectory(const QString &directory);

// The password as "EmailPW" stores it, and back. Both apply the same
// scrambling; characters beyond the first 255 are dropped.
QString EncodePWDEx(const QString &password);
QString DecodePWDEx(const QString &stored);
// Whether `password` can be stored: every character has a Windows-1252 byte
// whose scrambled form is a printable character of a settings line.
bool StorablePassword(const QString &password);

// Reads the five keys; a missing file or key reads as empty. Never raises.
TMailSettings ReadMailSettings(const QString &fileName);
// Writes the five keys (the password scrambled) into a file only the user
// can read; raises smulo::Exception when the file cannot be written.
void WriteMailSettings(const QString &fileName, const TMailSettings &settings);

// The address list: one entry a line; missing file: empty. Never raises.
QStringList ReadAddressList(const QString &fileName);
// Raises smulo::Exception when the file cannot be written.
void WriteAddressList(const QString &fileName, const QStringList &entries);

} // namespace smulo::app
