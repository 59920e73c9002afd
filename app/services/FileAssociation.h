// Registers the ".smu" recipe files with the desktop: a shared-mime-info
// type "application/x-smulo" ("Smulo bestand") for "*.smu" and a desktop
// entry "Open met Smulo" that opens a document with this program. Both live
// in the user's XDG data home; failures are ignored.
#pragma once

#include <QString>

namespace smulo::app {

inline const QString kSmuloMimeType = QStringLiteral("application/x-smulo");

// Writes the association for the program at `executable`. Returns false when
// a file could not be written (callers ignore it). The mime database is
// refreshed in the background only when the type description changed.
bool RegisterFileType(const QString &executable);

} // namespace smulo::app
