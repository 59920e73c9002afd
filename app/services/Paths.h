// The two folders the program works in: the program directory (the folder
// of the executable) and the data directory (the user's local application
// data folder followed by "Smulo"), both with a trailing separator.
#pragma once

#include <QString>

class QFontMetrics;

namespace smulo::app {

QString ProgramDirectory();
// "$XDG_DATA_HOME/Smulo/" (by default "~/.local/share/Smulo/"); not created here.
QString DataDirectory();
// Creates the data directory when it is missing; false when that fails.
bool EnsureDirectory(const QString &directory);

// The recipe file to open at start: `argument` when it names an existing
// file; else `recentFile` when it names one; else "Recepten.smu" in the
// program directory (which may not exist: opening then does nothing).
QString ChooseStartupFile(const QString &argument, const QString &recentFile, const QString &programDirectory);

bool FileExists(const QString &path);

// The canonical absolute form of a path: links followed for the part that
// exists, "." and ".." resolved. Two paths name the same file exactly when
// their canonical forms are equal, letter case included.
QString CanonicalPath(const QString &path);
bool SameFile(const QString &a, const QString &b);

// `path` as it fits `width` pixels in `metrics`: leading folders are
// replaced by ".../" until it fits; the file name itself always stays whole.
QString ShortenedPath(const QString &path, const QFontMetrics &metrics, int width);

// Whether files can be created in `directory`.
bool DirectoryWritable(const QString &directory);

// The recipe file to open for the sample collection `sample` (in the program
// directory). An installed program's directory is not writable: the sample
// is then copied to `dataDirectory` once (an existing copy is kept, with the
// user's changes) and the copy is opened. Answers `sample` when its folder is
// writable or the copy cannot be made.
QString UsableSampleFile(const QString &sample, const QString &dataDirectory, bool sampleFolderWritable);

} // namespace smulo::app
