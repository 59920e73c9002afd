/*
 * Registers the recipe file type with the desktop by building a shared-mime-info description, a
 * desktop entry and PNG icons drawn from SmuloLogo, and writing each into the user's generic data
 * location through WriteIfChanged. RegisterFileType collects a change flag per kind of file, so
 * the external database tools run only for kinds whose files were rewritten. It also ANDs every
 * write's success into its result, so one failed file makes it return false while the others are
 * still written.
 */
#include "app/services/FileAssociation.h"

#include "app/services/Artwork.h"

#include <QBuffer>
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
    <icon name="smulo"/>
    <glob pattern="*.smu"/>
  </mime-type>
</mime-info>
)");
}

QString DesktopEntry(const QString &executable)
{
    // %1 is quoted so that an executable path with spaces stays one argument; %f is left for the
    // desktop to replace with the opened file.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Smulo\n"
                          "GenericName=Smulo Recepten\n"
                          "Comment=Open met Smulo\n"
                          "Icon=smulo\n"
                          "Exec=\"%1\" %f\n"
                          "MimeType=application/x-smulo;\n"
                          "Categories=Office;\n"
                          "Terminal=false\n")
        .arg(executable);
}

QByteArray IconPng(int side)
{
    // Renders the logo at side by side pixels; the buffer writes the PNG straight into png.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    SmuloLogo(QSize(side, side)).toImage().save(&buffer, "PNG");
    return png;
}

// Writes `bytes` unless the file already holds exactly that; returns
// whether the file now holds it, and sets `changed` when it was written.
bool WriteIfChanged(const QString &fileName, const QByteArray &bytes, bool &changed)
{
    QFile existing(fileName);
    // A missing or unreadable file fails the open and falls through to the write.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    // QSaveFile needs the folder to exist, so the whole path is created first; a failed mkpath
    // shows up as a failed open.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QSaveFile file(fileName);
    // QSaveFile replaces the file only on commit, so any failed step leaves the old file in place
    // and `changed` untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    changed = true;
    return true;
}

} // namespace

bool RegisterFileType(const QString &executable)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Without a data location nothing can be written, so the registration reports failure.
    if (dataHome.isEmpty())
        return false;
    bool mimeChanged = false;
    bool desktopChanged = false;
    bool iconChanged = false;
    bool ok = WriteIfChanged(dataHome + "/mime/packages/smulo.xml", MimeDescription().toUtf8(), mimeChanged);
    ok &= WriteIfChanged(dataHome + "/applications/smulo.desktop", DesktopEntry(executable).toUtf8(), desktopChanged);
    // Each size writes the same PNG under apps and mimetypes, so both the program and its files
    // show the logo; side 48, for example, writes hicolor/48x48/apps/smulo.png.
    for (const int side : {48, 128}) {
        const QString theme = dataHome + QStringLiteral("/icons/hicolor/%1x%1/").arg(side);
        const QByteArray png = IconPng(side);
        ok &= WriteIfChanged(theme + "apps/smulo.png", png, iconChanged);
        ok &= WriteIfChanged(theme + "mimetypes/application-x-smulo.png", png, iconChanged);
    }
    // Started detached, so registration does not wait for the tools; whether they exist or succeed
    // is not checked.
    if (mimeChanged)
        QProcess::startDetached(QStringLiteral("update-mime-database"), {dataHome + "/mime"});
    if (desktopChanged)
        QProcess::startDetached(QStringLiteral("update-desktop-database"), {dataHome + "/applications"});
    return ok;
}

} // namespace smulo::app
