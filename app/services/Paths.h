// The two folders the program works in: the program directory (the folder
// of the executable) and the data directory (the user's local application
// data folder followed by "Smulo"), both with a trailing separator.
#pragma once

#include <QString>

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

} // namespace smulo::app
