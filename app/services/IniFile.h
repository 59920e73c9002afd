// A settings file in the INI format: "[Section]" lines followed by
// "key=value" lines. Keys are matched without regard to case. A write
// changes a key where it stands or appends it at the end of its section,
// and reaches the disk at once, so the order in which a program writes its
// keys is the order a new file shows them. Unlike QSettings, the file keeps
// its own order and any foreign sections and lines.
#pragma once

#include <QString>
#include <QStringList>

namespace smulo::app {

class TIniFile {
public:
    // Reads `fileName` if it exists; a missing or unreadable file reads as empty.
    explicit TIniFile(QString fileName);

    const QString &FileName() const { return fileName_; }

    // Readers return `fallback` when the section or key is missing. Integers
    // that do not parse as decimal numbers also give the fallback; booleans
    // are integers, non-zero being true.
    QString ReadString(const QString &section, const QString &key, const QString &fallback) const;
    int ReadInteger(const QString &section, const QString &key, int fallback) const;
    bool ReadBool(const QString &section, const QString &key, bool fallback) const;
    bool ValueExists(const QString &section, const QString &key) const;

    // Writers store the value and rewrite the file; they raise
    // smulo::Exception when the file cannot be written.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);

private:
    int FindSection(const QString &section) const;               // line index of "[section]" or -1
    int FindKey(int sectionLine, const QString &key) const;      // line index of the key or -1
    int SectionEnd(int sectionLine) const;                        // first line after the section
    void Save() const;

    QString fileName_;
    QStringList lines_;
};

} // namespace smulo::app
