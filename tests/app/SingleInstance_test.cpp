/*
 * These tests check the single-instance lock. Of two guards on the same runtime folder, only the
 * first to Claim gets the lock. The real program, started while this process holds the lock file,
 * must end within 30 s with exit code 0 and print nothing. It must also leave no settings file
 * behind. Its XDG folders point into the fixture, so it finds the held lock and would write
 * Smulo/Smulo.ini under data.
 */
#include "app/services/SingleInstance.h"
#include "tests/app/AppFixture.h"

#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

namespace smulo::app::test {
namespace {

using SingleInstanceTest = AppFixture;

TEST_F(SingleInstanceTest, OnlyOneGuardHoldsTheLock)
{
    const QString folder = QString::fromStdString(Dir("runtime"));
    TSingleInstanceGuard first(folder);
    TSingleInstanceGuard second(folder);
    EXPECT_TRUE(first.Claim());
    // The second guard fails because the first still holds the lock.
    EXPECT_FALSE(second.Claim());
}

TEST_F(SingleInstanceTest, ASecondCopyOfTheProgramEndsAtOnceAndSilently)
{
    // This process holds the lock the way a running copy would.
    QLockFile running(TSingleInstanceGuard::LockFileName(QString::fromStdString(Dir("runtime"))));
    // A timeout of 0 tries the lock once without waiting; the lock stays held until `running` is
    // destroyed at the end of the test.
    ASSERT_TRUE(running.tryLock(0));

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(Dir("runtime")));
    environment.insert("XDG_DATA_HOME", QString::fromStdString(Dir("data")));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(Dir("config")));
    // The offscreen platform lets the child start without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(SMULO_EXECUTABLE, {});
    if (!second.waitForFinished(30000)) {
        // The copy is killed before the test fails, so no process is left running.
        second.kill();
        second.waitForFinished();
        FAIL() << "the second copy kept running";
    }
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), "");
    // No ini file under XDG_DATA_HOME shows that the second copy ended before it wrote its
    // settings.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Dir("data")) + "Smulo/Smulo.ini"));
}

} // namespace
} // namespace smulo::app::test
