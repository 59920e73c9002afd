#include "app/RecentFiles.h"
#include "tests/app/AppFixture.h"

#include <QFile>

namespace smulo::app::test {
namespace {

class RecentFilesTest : public AppFixture {
protected:
    QSettings Store() { return QSettings(QString::fromStdString(Dir("config")) + "recent.ini", QSettings::IniFormat); }
    QString StoredValue(int n)
    {
        QSettings store = Store();
        return store.value(TRecentFiles::kGroup + "/" + TRecentFiles::ValueName(n)).toString();
    }
};

TEST_F(RecentFilesTest, ASixthFileDropsTheOldestAndReopeningMovesToTheFront)
{
    TRecentFiles recent;
    QStringList files;
    for (int i = 1; i <= 6; ++i)
        files << MakeFile("r" + std::to_string(i) + ".smu");
    for (int i = 0; i < 5; ++i)
        recent.Refresh(files[i]);
    EXPECT_EQ(recent.Entries(), QStringList({files[4], files[3], files[2], files[1], files[0]}));

    recent.Refresh(files[5]);
    EXPECT_EQ(recent.Entries(), QStringList({files[5], files[4], files[3], files[2], files[1]}));

    // A file already listed moves to the front without a second entry.
    recent.Refresh(files[2]);
    EXPECT_EQ(recent.Entries(), QStringList({files[2], files[5], files[4], files[3], files[1]}));
    recent.Refresh(files[3]);
    EXPECT_EQ(recent.Entries().first(), files[3]);
    EXPECT_EQ(recent.Entries().size(), 5);

    // A path that names no file changes nothing but the vanished entries.
    recent.Refresh(files[0] + ".weg");
    EXPECT_EQ(recent.Entries().size(), 5);
}

TEST_F(RecentFilesTest, TheSameFileIsFoundByItsCanonicalPathAndCaseMatters)
{
    // Two spellings that differ in case are two files here; two ways of
    // writing one path are one file.
    const QString lower = MakeFile("soep.smu");
    const QString upper = MakeFile("SOEP.smu");
    const QString other = MakeFile("taart.smu");
    TRecentFiles recent;
    recent.Refresh(lower);
    recent.Refresh(other);
    recent.Refresh(upper);
    EXPECT_EQ(recent.Entries(), QStringList({upper, other, lower}));

    const QString roundabout = QString::fromStdString(Dir("omweg")) + "../soep.smu";
    recent.Refresh(roundabout);
    EXPECT_EQ(recent.Entries(), QStringList({roundabout, upper, other}));
}

TEST_F(RecentFilesTest, AVanishedFileDisappearsAndLeavesItsValueEmpty)
{
    const QString a = MakeFile("a.smu");
    const QString b = MakeFile("b.smu");
    const QString c = MakeFile("c.smu");
    TRecentFiles recent;
    recent.Refresh(a);
    recent.Refresh(b);
    recent.Refresh(c); // c, b, a

    QFile::remove(b);
    {
        QSettings store = Store();
        recent.Save(store);
    }
    EXPECT_EQ(StoredValue(0), c);
    EXPECT_EQ(StoredValue(1), "");
    EXPECT_EQ(StoredValue(2), a);
    EXPECT_EQ(StoredValue(3), "");
    EXPECT_EQ(StoredValue(4), "");

    // Loading skips the empty value and keeps the stored order.
    TRecentFiles restarted;
    QSettings store = Store();
    restarted.Load(store);
    EXPECT_EQ(restarted.Entries(), QStringList({c, a}));

    QFile::remove(a);
    restarted.Refresh(QString());
    EXPECT_EQ(restarted.Entries(), QStringList({c}));
}

} // namespace
} // namespace smulo::app::test
