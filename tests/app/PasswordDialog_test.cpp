// The table password window the application installs for the engine.
#include "app/NtblPasswordDialog.h"
#include "engine/container/NTblFileManage.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace smulo::app::test {
namespace {

// Runs `act` on the password window as soon as it is shown modally.
void WhenShown(std::function<void(TPassDialogWindow &)> act)
{
    // Execute blocks in its own modal loop, so the action can only run from a timer that fires
    // inside that loop; it polls every 10 ms until the window is up.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Before the window opens there is no modal widget, or a different one, so this tick
        // returns and the timer keeps polling.
        auto *window = qobject_cast<TPassDialogWindow *>(QApplication::activeModalWidget());
        if (!window)
            return;
        // The timer stops before the action runs, so the click that closes the window can never
        // start a second run on a later dialog.
        timer->stop();
        timer->deleteLater();
        act(*window);
    });
    timer->start(10);
}

void Press(TPassDialogWindow &window, const char *button)
{
    // The button is found by its object name, so the names passed here must match the names the
    // window gives its buttons.
    window.findChild<QPushButton *>(QString::fromLatin1(button))->click();
}

TEST(TablePasswordWindow, ShowsTheTextAndHandsBackThePasswordOnlyOnOK)
{
    QString shownTitle, shownText;
    bool hidden = false;
    // The action is armed before Execute because Execute does not return until the window has
    // closed.
    WhenShown([&](TPassDialogWindow &window) {
        shownTitle = window.windowTitle();
        shownText = window.lbName()->text();
        hidden = window.Pass()->echoMode() == QLineEdit::Password;
        window.Pass()->setText(QStringLiteral("geheim"));
        Press(window, "OKBtn");
    });
    TQtPassDialog dialog;
    std::string password;
    EXPECT_TRUE(dialog.Execute("\"recepten\"", password));
    EXPECT_EQ(password, "geheim");
    EXPECT_EQ(shownTitle, "Table authentication");
    EXPECT_EQ(shownText, "\"recepten\"");
    EXPECT_TRUE(hidden);

    WhenShown([](TPassDialogWindow &window) {
        window.Pass()->setText(QStringLiteral("typed but cancelled"));
        Press(window, "CancelBtn");
    });
    // On cancel, Execute returns false and leaves the out parameter as it was, even though text
    // was typed.
    std::string untouched = "before";
    EXPECT_FALSE(dialog.Execute("\"recepten\"", untouched));
    EXPECT_EQ(untouched, "before");
}

TEST(TablePasswordWindow, InstalledWindowAnswersTheEnginesQuestion)
{
    smulo::test::TempDir temp;
    TDiskPlainFileSystem files(temp.Path().string() + "/");
    TNimbDataManager table(&files, "recepten");

    // With no factory installed, the query gets no window and answers as if cancelled.
    SetPassDialogFactory(nullptr);
    EXPECT_FALSE(qzTablePasswordQuery(table, "\"recepten\"")); // no window: cancelled

    InstallTablePasswordDialog();
    WhenShown([](TPassDialogWindow &window) {
        // The expected password below holds é as the single byte 0xE9, so the typed text reaches
        // the table in Windows-1252.
        window.Pass()->setText(QStringLiteral("s\u00e9sam")); // é is one Windows-1252 byte
        Press(window, "OKBtn");
    });
    EXPECT_TRUE(qzTablePasswordQuery(table, "\"recepten\""));
    EXPECT_EQ(table.Password(), "s\xe9sam");
    // The factory is cleared again so later tests do not find the installed window.
    SetPassDialogFactory(nullptr);
}

} // namespace
} // namespace smulo::app::test
