// A clean desktop for each application test: its own data home, runtime
// folder, settings store and program directory in a temporary folder, and
// message boxes and web links that are recorded instead of shown.
#pragma once

#include "app/services/ErrorDisplay.h"
#include "app/services/FileDialogs.h"
#include "app/services/MessageBox.h"
#include "app/services/Shell.h"
#include "platform/core/ExceptionHandler.h"
#include "tests/support/TestSupport.h"

#include <QSettings>
#include <QStringList>
#include <QUrl>
#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace smulo::app::test {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_DATA_HOME", Dir("data").c_str(), 1);
        // Qt accepts a runtime folder only when it is private to the user.
        std::filesystem::permissions(Dir("runtime"), std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", Dir("runtime").c_str(), 1);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(Dir("config")));
        std::filesystem::create_directories(temp_.Path() / "program");
        SetMessageResponder([this](const QString &text, TMsgKind, TMsgButtons) {
            messages.append(text);
            return TMsgResult::Ok;
        });
        SetUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        // Errors that reach the general error display are recorded as messages.
        InstallGeneralErrorDisplay();
        // File dialogs answer the next path of `chosenFiles` (cancel when none is left).
        SetFileDialogResponder([this](const TFileDialogRequest &request) {
            dialogs.append(request);
            return chosenFiles.isEmpty() ? QString() : chosenFiles.takeFirst();
        });
    }

    void TearDown() override
    {
        SetMessageResponder(nullptr);
        SetUrlOpener(nullptr);
        SetFileDialogResponder(nullptr);
        smulo::SetExceptionHandler({});
    }

    // A folder inside the test's temporary folder (created).
    std::string Dir(const std::string &name)
    {
        std::filesystem::create_directories(temp_.Path() / name);
        return (temp_.Path() / name).string() + "/";
    }
    QString ProgramDir() { return QString::fromStdString(Dir("program")); }
    QString DataDir() { return QString::fromStdString(Dir("data")) + "Smulo/"; }
    // Creates a file with some bytes and returns its full path.
    QString MakeFile(const std::string &name)
    {
        smulo::test::WriteWholeFile(temp_.Path() / name, "x");
        return QString::fromStdString((temp_.Path() / name).string());
    }

    smulo::test::TempDir temp_;
    QStringList messages;
    QList<QUrl> opened;
    QStringList chosenFiles;
    QList<TFileDialogRequest> dialogs;
};

} // namespace smulo::app::test
