/*
 * Prevents a second running copy by holding a QLockFile, in the given folder or else the runtime
 * or temporary folder.
 */
#include "app/services/SingleInstance.h"

#include <QDir>
#include <QStandardPaths>

namespace smulo::app {

QString TSingleInstanceGuard::LockFileName(const QString &folder)
{
    QString directory = folder;
    if (directory.isEmpty())
        directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The temporary folder is the fallback when no runtime folder is known.
    if (directory.isEmpty())
        directory = QDir::tempPath();
    return QDir(directory).filePath(QStringLiteral("Smulo.exe.lock"));
}

TSingleInstanceGuard::TSingleInstanceGuard(const QString &folder)
    : lock_(std::make_unique<QLockFile>(LockFileName(folder)))
{
    lock_->setStaleLockTime(0); // only a dead owner's lock is stale
}

bool TSingleInstanceGuard::Claim()
{
    // tryLock(0) returns at once instead of waiting for another copy to release the lock.
    return lock_->tryLock(0);
}

} // namespace smulo::app
