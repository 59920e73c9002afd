// The list of the five most recently opened recipe files, most recent
// first. The list in memory is kept here; the main window shows it as five
// menu items. It is stored in the user's settings under "Tamso"/"Smulo",
// group "12345", as the values "mnuRecentFile0" to "mnuRecentFile4".
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

namespace smulo::app {

class TRecentFiles {
public:
    static constexpr int kMaxRecentFiles = 5;

    const QStringList &Entries() const { return entries_; }
    void Clear() { entries_.clear(); }

    // Appends every stored value that names an existing file, in stored order.
    void Load(QSettings &store);
    // Clears all five values, then writes entry n to value n for each entry
    // whose file still exists (a vanished file leaves its value empty).
    // Does nothing when the store cannot be written.
    void Save(QSettings &store) const;

    // Drops vanished files; when `path` names an existing file it moves to
    // the front (an entry naming the same file, compared by canonical path
    // with case, is taken out first; otherwise the last entry goes when the
    // list is full).
    void Refresh(const QString &path);

    // Drops entry `index` (used while rebuilding the menu when a file vanished).
    void RemoveAt(int index) { entries_.removeAt(index); }

    static QString ValueName(int index) { return QStringLiteral("mnuRecentFile%1").arg(index); }
    // The store the program uses: the native user settings of "Tamso"/"Smulo".
    static QSettings *OpenStore(QObject *parent = nullptr);
    static inline const QString kGroup = QStringLiteral("12345");

private:
    QStringList entries_;
};

} // namespace smulo::app
