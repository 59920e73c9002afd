// The common open and save dialogs for files. Every file dialog of the
// program goes through here, so that tests can install a responder that
// answers instead of a person.
//
// Save dialogs never ask about overwriting themselves: the commands decide
// what an existing name means and say so in their own words. A default
// suffix is added to a chosen name without one before the command sees it.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace smulo::app {

struct TFileDialogRequest {
    // OpenMany: one or more existing files (RunFilesDialog).
    enum TKind { Open, Save, OpenMany };
    TKind Kind = Open;
    QString Caption;
    QString Directory;     // initial folder
    QString Filter;        // "Smulobestand (*.smu)"
    QString DefaultSuffix; // without the dot; empty: none
    QString FileName;      // preset name (save dialogs)
};

// The chosen file's full path, or empty when the dialog was cancelled.
QString RunFileDialog(QWidget *parent, const TFileDialogRequest &request);

// The chosen files' full paths (a request of kind OpenMany), empty when the
// dialog was cancelled. A responder answers them separated by line breaks.
QStringList RunFilesDialog(QWidget *parent, const TFileDialogRequest &request);

// `path` with ".suffix" added when its name has no suffix (and is not empty).
QString WithDefaultSuffix(const QString &path, const QString &suffix);

// A responder replaces the dialogs while it is installed (tests); it
// answers the path a person would have chosen, or empty for cancel.
using TFileDialogResponder = std::function<QString(const TFileDialogRequest &request)>;
void SetFileDialogResponder(TFileDialogResponder responder);

} // namespace smulo::app
