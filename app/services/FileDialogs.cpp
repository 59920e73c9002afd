/*
 * Sends every open and save request either to an installed responder or to a modal QFileDialog,
 * then turns the answer into absolute paths. RunFileDialog takes the first answer and adds the
 * default suffix. RunFilesDialog splits a responder's answer on line breaks. The responder is a
 * function-local static shared by all calls until SetFileDialogResponder replaces it, and an empty
 * function means no responder.
 */
#include "app/services/FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace smulo::app {
namespace {

TFileDialogResponder &Responder()
{
    static TFileDialogResponder responder;
    return responder;
}

QStringList AskPerson(QWidget *parent, const TFileDialogRequest &request)
{
    QFileDialog dialog(parent, request.Caption, request.Directory, request.Filter);
    const bool saving = request.Kind == TFileDialogRequest::Save;
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Save accepts any name, OpenMany several existing files, and Open a single existing file.
    dialog.setFileMode(saving                                               ? QFileDialog::AnyFile
                       : request.Kind == TFileDialogRequest::OpenMany ? QFileDialog::ExistingFiles
                                                                      : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix(request.DefaultSuffix);
    if (!request.FileName.isEmpty())
        dialog.selectFile(request.FileName);
    // A rejected dialog answers an empty list, which both callers treat as cancel.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

QString WithDefaultSuffix(const QString &path, const QString &suffix)
{
    if (path.isEmpty() || suffix.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + u'.' + suffix;
}

QString RunFileDialog(QWidget *parent, const TFileDialogRequest &request)
{
    // A responder's single answer becomes a one-element list even when it is empty, so an empty
    // answer ends as an empty chosen, just like a cancelled dialog.
    const QStringList answer = Responder() ? QStringList{Responder()(request)} : AskPerson(parent, request);
    const QString chosen = answer.isEmpty() ? QString() : answer.first();
    if (chosen.isEmpty())
        return {};
    // absoluteFilePath resolves a relative answer against the current directory.
    return QFileInfo(WithDefaultSuffix(chosen, request.DefaultSuffix)).absoluteFilePath();
}

QStringList RunFilesDialog(QWidget *parent, const TFileDialogRequest &request)
{
    // Unlike RunFileDialog, no default suffix is added here.
    const QStringList answer =
        Responder() ? Responder()(request).split(u'\n', Qt::SkipEmptyParts) : AskPerson(parent, request);
    QStringList chosen;
    for (const QString &path : answer)
        chosen.append(QFileInfo(path).absoluteFilePath());
    return chosen;
}

void SetFileDialogResponder(TFileDialogResponder responder)
{
    Responder() = std::move(responder);
}

} // namespace smulo::app
