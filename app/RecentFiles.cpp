/*
 * Keeps the recent-file list in memory and moves it to and from QSettings. Load and Save read and
 * write the five numbered values in group kGroup, and both skip paths whose file no longer exists.
 * Refresh reorders the list when a file is opened.
 */
#include "app/RecentFiles.h"

#include "app/services/Paths.h"

namespace smulo::app {

void TRecentFiles::Load(QSettings &store)
{
    if (store.status() != QSettings::NoError)
        return;
    store.beginGroup(kGroup);
    for (int n = 0; n < kMaxRecentFiles; ++n) {
        const QString path = store.value(ValueName(n)).toString();
        // Load appends without clearing, so the size check keeps the list at five even when it
        // already holds entries.
        if (FileExists(path) && entries_.size() < kMaxRecentFiles)
            entries_.append(path);
    }
    store.endGroup();
}

void TRecentFiles::Save(QSettings &store) const
{
    if (!store.isWritable())
        return;
    store.beginGroup(kGroup);
    // All five values are emptied first, so a shorter list leaves no stale paths from an earlier
    // save.
    for (int n = 0; n < kMaxRecentFiles; ++n)
        store.setValue(ValueName(n), QString());
    for (int n = 0; n < entries_.size() && n < kMaxRecentFiles; ++n)
        if (FileExists(entries_[n]))
            store.setValue(ValueName(n), entries_[n]);
    store.endGroup();
    store.sync();
}

void TRecentFiles::Refresh(const QString &path)
{
    entries_.removeIf([](const QString &entry) { return !FileExists(entry); });
    if (!FileExists(path))
        return;
    // The same file, however it is written; on Linux "a.smu" and "A.smu" are two files.
    const bool found = entries_.removeIf([&](const QString &entry) { return SameFile(entry, path); }) > 0;
    // A file already listed was just removed, so nothing else goes. Otherwise a full list loses
    // its oldest entry: five entries plus a new file still gives five.
    if (!found && entries_.size() >= kMaxRecentFiles)
        entries_.removeLast();
    entries_.prepend(path);
}

QSettings *TRecentFiles::OpenStore(QObject *parent)
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tamso"),
                         QStringLiteral("Smulo"), parent);
}

} // namespace smulo::app
