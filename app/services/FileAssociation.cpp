#include "app/services/FileAssociation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace smulo::app {
namespace {

QString MimeDescription()
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-smulo">
    <comment>Smulo bestand</comment>
    <glob pattern="*.smu"/>
  </mime-type>
</mime-info>
)");
}

QString DesktopEntry(const QString &executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Smulo\n"
                          "GenericName=Smulo Recepten\n"
                          "Comment=Open met Smulo\n"
                          "Exec=\"%1\" %f\n"
                          "MimeType=application/x-smulo;\n"
                          "Categories=Office;\n"
                          "Terminal=false\n")
        .arg(executable);
}

// Writes `contents` unless the file already holds exactly that; returns
// whether the file now holds it, and sets `changed` when it was written.
bool WriteIfChanged(const QString &fileName, const QString &contents, bool &changed)
{
    const QByteArray bytes = contents.toUtf8();
    QFile existing(fileName);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    changed = true;
    return true;
}

} // namespace

bool RegisterFileType(const QString &executable)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return false;
    bool mimeChanged = false;
    bool unused = false;
    const bool mimeOk = WriteIfChanged(dataHome + "/mime/packages/smulo.xml", MimeDescription(), mimeChanged);
    const bool desktopOk = WriteIfChanged(dataHome + "/applications/smulo.desktop", DesktopEntry(executable), unused);
    if (mimeChanged)
        QProcess::startDetached(QStringLiteral("update-mime-database"), {dataHome + "/mime"});
    return mimeOk && desktopOk;
}

} // namespace smulo::app
