// The guard against a second running copy: a lock file named "Smulo.exe"
// in the user's runtime folder, held for the life of the program. A lock
// left behind by a crashed copy is taken over.
#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace smulo::app {

class TSingleInstanceGuard {
public:
    // `folder` defaults to the user's runtime folder.
    explicit TSingleInstanceGuard(const QString &folder = QString());

    // True when this process holds the lock; false when another copy runs.
    bool Claim();

    static QString LockFileName(const QString &folder = QString());

private:
    std::unique_ptr<QLockFile> lock_;
};

} // namespace smulo::app
