#include "app/services/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace smulo::app {
namespace {

QString WithTrailingSeparator(const QString &directory)
{
    return directory.endsWith(u'/') ? directory : directory + u'/';
}

} // namespace

QString ProgramDirectory()
{
    return WithTrailingSeparator(QCoreApplication::applicationDirPath());
}

QString DataDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return WithTrailingSeparator(base) + QStringLiteral("Smulo/");
}

bool EnsureDirectory(const QString &directory)
{
    return QDir().mkpath(directory);
}

bool FileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString ChooseStartupFile(const QString &argument, const QString &recentFile, const QString &programDirectory)
{
    if (FileExists(argument))
        return QFileInfo(argument).absoluteFilePath();
    if (FileExists(recentFile))
        return recentFile;
    return WithTrailingSeparator(programDirectory) + QStringLiteral("Recepten.smu");
}

} // namespace smulo::app
