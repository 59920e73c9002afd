/*
 * Resolves the folders and files the program works with. These are the program and data
 * directories, each ending in '/', the recipe file to open at start, and a writable copy of the
 * sample collection. Path comparison goes through CanonicalPath, which also copes with files not
 * yet created, and ShortenedPath fits a path into a pixel width for display. Nothing here raises;
 * failures come back as false or as the input path.
 */
#include "app/services/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QStandardPaths>
#include <unistd.h>

namespace smulo::app {
namespace {

QString WithTrailingSeparator(const QString &directory)
{
    // Adds '/' only when it is missing, so 'a' and 'a/' both give 'a/' and names can be appended
    // directly.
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
    // mkpath also creates missing parents and succeeds when the folder already exists.
    return QDir().mkpath(directory);
}

bool FileExists(const QString &path)
{
    // An empty path is refused before QFileInfo; folders count as missing because only files pass
    // isFile.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString CanonicalPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // A file that does not exist (yet): its folder's canonical form, if any.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // Example: for '/data/new/x.smu' with 'new' missing, the folder has no canonical form, so the
    // cleaned absolute path comes back with no links resolved.
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + u'/' + info.fileName();
}

bool SameFile(const QString &a, const QString &b)
{
    // An empty first path never matches, not even an empty second one.
    return !a.isEmpty() && CanonicalPath(a) == CanonicalPath(b);
}

QString ShortenedPath(const QString &path, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const QStringList parts = path.split(u'/');
    if (parts.size() < 2)
        return path;
    // Drop at least one real folder: "/home/..." gives ".../..." from "home" on.
    int first = parts.value(0).isEmpty() ? 2 : 1;
    // Example: '/home/ann/recepten/x.smu' splits into '', 'home', 'ann', 'recepten', 'x.smu';
    // first starts at 2, so the candidates are '.../ann/recepten/x.smu', then
    // '.../recepten/x.smu'. The loop stops before the file name, which is the fallback below.
    for (; first < parts.size() - 1; ++first) {
        const QString candidate = QStringLiteral(".../") + parts.mid(first).join(u'/');
        if (metrics.horizontalAdvance(candidate) <= width)
            return candidate;
    }
    // The file name alone may still be wider than `width`; it is returned anyway.
    return QStringLiteral(".../") + parts.last();
}

bool DirectoryWritable(const QString &directory)
{
    // access(2) checks write permission for the process's real user; true only when it is granted.
    return ::access(QFile::encodeName(directory).constData(), W_OK) == 0;
}

QString UsableSampleFile(const QString &sample, const QString &dataDirectory, bool sampleFolderWritable)
{
    // The sample is used in place when its folder is writable, or when it does not exist and there
    // is nothing to copy.
    if (sampleFolderWritable || !FileExists(sample))
        return sample;
    const QString copy = WithTrailingSeparator(dataDirectory) + QFileInfo(sample).fileName();
    // An earlier copy is reused, so the user's edits to it are never overwritten by the sample.
    if (FileExists(copy))
        return copy;
    if (!EnsureDirectory(dataDirectory))
        return sample;
    const QString partial = copy + QStringLiteral(".part");
    // The copy is made under a '.part' name and then renamed, so a broken copy never sits under
    // the real name. A leftover '.part' is removed first because QFile::copy does not overwrite.
    QFile::remove(partial);
    if (!QFile::copy(sample, partial) || !QFile::rename(partial, copy)) {
        QFile::remove(partial);
        return sample;
    }
    // The copy may carry the sample's read-only permissions; the owner gets write permission so
    // changes can be saved.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteOwner);
    return copy;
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
