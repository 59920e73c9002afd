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

QString AskPerson(QWidget *parent, const TFileDialogRequest &request)
{
    QFileDialog dialog(parent, request.Caption, request.Directory, request.Filter);
    const bool saving = request.Kind == TFileDialogRequest::Save;
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix(request.DefaultSuffix);
    if (!request.FileName.isEmpty())
        dialog.selectFile(request.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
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
    const QString chosen = Responder() ? Responder()(request) : AskPerson(parent, request);
    if (chosen.isEmpty())
        return {};
    return QFileInfo(WithDefaultSuffix(chosen, request.DefaultSuffix)).absoluteFilePath();
}

void SetFileDialogResponder(TFileDialogResponder responder)
{
    Responder() = std::move(responder);
}

} // namespace smulo::app
