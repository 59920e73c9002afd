#include "app/services/MailProgram.h"

#include "app/services/SmtpMail.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

namespace smulo::app {

bool SendWithMailProgram(const TMailProgramMessage &message)
{
    QStringList arguments = {QStringLiteral("--utf8")};
    // Every value follows its option, so no value is ever taken for one; the
    // command refuses empty values.
    auto add = [&](const char *option, const QString &value) {
        if (!value.isEmpty())
            arguments << QString::fromLatin1(option) << value;
    };
    add("--subject", HeaderSafe(message.Subject));
    add("--body", message.Body);
    add("--attach", message.AttachmentPath);
    for (const QString &address : SplitRecipients(message.ToAddress))
        add("--to", address);

    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(QStringLiteral("xdg-email"));
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(10000)) {
        delete process;
        return false;
    }
    if (!process->waitForFinished(30000)) {
        // Still handing over: let it run, and clean up when it ends.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        return true;
    }
    const bool ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    delete process;
    return ok;
}

} // namespace smulo::app
