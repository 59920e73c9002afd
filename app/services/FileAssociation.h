// Registers the ".smu" recipe files with the desktop: a shared-mime-info
// type "application/x-smulo" ("Smulo bestand") for "*.smu", a desktop entry
// "Open met Smulo" whose Exec passes the document to this program, and the
// program's icon (48 and 128 pixels, in the hicolor theme) for both. All of
// them live in the user's XDG data home and are written only when their
// contents changed; failures are ignored.
#pragma once

#include <QString>

namespace smulo::app {

inline const QString kSmuloMimeType = QStringLiteral("application/x-smulo");

// Writes the association for the program at `executable`. Returns false when
// a file could not be written (callers ignore it). The mime and desktop
// databases are refreshed in the background only when a file changed.
bool RegisterFileType(const QString &executable);

} // namespace smulo::app
