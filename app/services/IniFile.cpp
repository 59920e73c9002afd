/*
 * Keeps the settings file as a list of text lines read once in the constructor, answers lookups by
 * scanning that list, and edits it line by line. Every Write call rewrites the whole file through
 * Save, so writing several keys costs one rewrite each. Section and key lookups are linear and
 * case-insensitive and take the first match, so a repeated section or key after the first is never
 * read or changed.
 */
#include "app/services/IniFile.h"

#include "platform/core/Exception.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace smulo::app {
namespace {

bool IsSectionLine(const QString &line) { return line.trimmed().startsWith(u'['); }

QString SectionName(const QString &line)
{
    const QString trimmed = line.trimmed();
    const qsizetype close = trimmed.indexOf(u']');
    // Without a closing bracket the name runs to the end of the line; "[ Settings ]" gives close
    // 11, mid(1, 10) gives " Settings ", and trimming gives "Settings".
    return trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
}

// The key of a "key=value" line, or an empty string for other lines.
QString KeyOf(const QString &line)
{
    const qsizetype equals = line.indexOf(u'=');
    // An equals sign at index 0 means an empty key, so "=x" is no key line; lines starting with
    // ';' are comments even when they hold an equals sign.
    if (equals <= 0 || line.trimmed().startsWith(u';'))
        return {};
    return line.left(equals).trimmed();
}

} // namespace

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName))
{
    QFile file(fileName_);
    // An unreadable file leaves lines_ empty, and the first write then creates the file from
    // scratch.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    while (!in.atEnd())
        lines_.append(in.readLine());
}

int TIniFile::FindSection(const QString &section) const
{
    for (int i = 0; i < lines_.size(); ++i)
        if (IsSectionLine(lines_[i]) && SectionName(lines_[i]).compare(section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TIniFile::SectionEnd(int sectionLine) const
{
    int end = sectionLine + 1;
    // A section runs until the next line whose trimmed text starts with '[', or to the end of the
    // file.
    while (end < lines_.size() && !IsSectionLine(lines_[end]))
        ++end;
    return end;
}

int TIniFile::FindKey(int sectionLine, const QString &key) const
{
    const int end = SectionEnd(sectionLine);
    for (int i = sectionLine + 1; i < end; ++i)
        if (KeyOf(lines_[i]).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    const int sectionLine = FindSection(section);
    return sectionLine >= 0 && FindKey(sectionLine, key) >= 0;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &fallback) const
{
    const int sectionLine = FindSection(section);
    if (sectionLine < 0)
        return fallback;
    const int keyLine = FindKey(sectionLine, key);
    if (keyLine < 0)
        return fallback;
    const QString &line = lines_[keyLine];
    // The value is everything after the first '=', untrimmed, so "Key = a" reads " a".
    return line.mid(line.indexOf(u'=') + 1);
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int fallback) const
{
    bool ok = false;
    // A missing key gives an empty string, which fails toInt, so the fallback is used; surrounding
    // spaces are ignored.
    const int value = ReadString(section, key, QString()).trimmed().toInt(&ok, 10);
    return ok ? value : fallback;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool fallback) const
{
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    // A line break would split the value into a second, foreign line.
    QString cleaned = value;
    cleaned.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString line = key + u'=' + cleaned;
    int sectionLine = FindSection(section);
    if (sectionLine < 0) {
        // A new section goes at the end of the file.
        lines_.append(u'[' + section + u']');
        sectionLine = static_cast<int>(lines_.size()) - 1;
    }
    const int keyLine = FindKey(sectionLine, key);
    if (keyLine >= 0) {
        lines_[keyLine] = line;
    } else {
        // Append after the section's last non-blank line.
        int insertAt = SectionEnd(sectionLine);
        // Blank lines before the next section stay after the new key: with "[S]", "a=1", "" and
        // "[B]", SectionEnd gives 3, the blank line moves it back to 2, and the key goes before
        // the blank.
        while (insertAt > sectionLine + 1 && lines_[insertAt - 1].trimmed().isEmpty())
            --insertAt;
        lines_.insert(insertAt, line);
    }
    Save();
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::Save() const
{
    // Written to a temporary file and renamed, so a failed write never leaves
    // half a settings file behind.
    QSaveFile file(fileName_);
    // lines_ keeps the change even when Save throws, so a later successful write also saves this
    // one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw Exception("Cannot write " + fileName_.toStdString());
    QTextStream out(&file);
    for (const QString &line : lines_)
        out << line << '\n';
    out.flush();
    if (!file.commit())
        throw Exception("Cannot write " + fileName_.toStdString());
}

} // namespace smulo::app
