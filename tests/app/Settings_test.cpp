/*
 * These tests check how the settings file is read and written. A missing file gives the defaults
 * passed in. WriteSettings writes one [Settings] section with its keys in a fixed order, and
 * ReadSettings reads that back. Reading accepts lower-case section and key names, padded numbers
 * and '=' inside values. TIniFile rewrites keep comments and other sections, and writing into a
 * folder that does not exist throws. Every path lies under the fixture's Dir folders.
 */
#include "app/services/IniFile.h"
#include "app/services/Settings.h"
#include "tests/app/AppFixture.h"

#include <QFile>

namespace smulo::app::test {
namespace {

// Empty lines are dropped, so a trailing newline does not count in the comparisons; if the file
// cannot be opened, the test fails and an empty list comes back.
QStringList FileLines(const QString &fileName)
{
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

using SettingsTest = AppFixture;

TEST_F(SettingsTest, AMissingFileGivesTheDefaults)
{
    // The folder given to DefaultSettings becomes the default for both RecentDir and FotoDir, as
    // the checks below show.
    const TSmuloSettings defaults = DefaultSettings("/opt/smulo/");
    const TSmuloSettings read = ReadSettings(QString::fromStdString(Dir("nowhere")) + "Smulo.ini", defaults);
    EXPECT_TRUE(read.Hints);
    EXPECT_TRUE(read.Window);
    EXPECT_FALSE(read.InMemory);
    EXPECT_TRUE(read.Splash);
    EXPECT_EQ(read.RecentDir, "/opt/smulo/");
    EXPECT_EQ(read.FotoDir, "/opt/smulo/");
    EXPECT_EQ(read.RecentFile, "");
    EXPECT_EQ(read.SkinIndex, 1);
    EXPECT_EQ(read.FontGrootte, 8);
    EXPECT_EQ(read.PanelBreedte, 240);
    EXPECT_EQ(read.PanelHoogte, 158);
    // With no file, the splash check falls back to true, the same as the Splash default above.
    EXPECT_TRUE(ReadSplashSetting(QString::fromStdString(Dir("nowhere")) + "Smulo.ini"));
}

TEST_F(SettingsTest, WritingFollowsTheFixedOrderAndReadsBack)
{
    const QString ini = QString::fromStdString(Dir("data")) + "Smulo.ini";
    // Splash is left at its default, which is why the expected file holds "Splash=1".
    TSmuloSettings written = DefaultSettings("/p/");
    written.Hints = false;
    written.InMemory = true;
    written.Window = false;
    written.RecentFile = "/home/kok/Mijn recepten.smu";
    written.SkinFile = "/home/kok/skins/donker.skn";
    written.SkinIndex = 3;
    written.FontGrootte = 12;
    written.PanelBreedte = 410;
    written.PanelHoogte = 200;
    WriteSettings(ini, written);

    // Booleans are written as 0 or 1, and the space in the RecentFile value is written as it is,
    // without quotes.
    EXPECT_EQ(FileLines(ini), QStringList({"[Settings]", "Hints=0", "InMemory=1", "Splash=1", "Window=0",
                                            "RecentDir=/p/", "RecentFile=/home/kok/Mijn recepten.smu",
                                            "SkinFile=/home/kok/skins/donker.skn", "FotoDir=/p/", "SkinIndex=3",
                                            "FontGrootte=12", "PanelBreedte=410", "PanelHoogte=200"}));

    // The defaults use "/other/" so that RecentDir can only come out as "/p/" if it was read from
    // the file.
    const TSmuloSettings read = ReadSettings(ini, DefaultSettings("/other/"));
    EXPECT_FALSE(read.Hints);
    EXPECT_TRUE(read.InMemory);
    EXPECT_FALSE(read.Window);
    EXPECT_EQ(read.RecentDir, "/p/");
    EXPECT_EQ(read.RecentFile, "/home/kok/Mijn recepten.smu");
    EXPECT_EQ(read.SkinFile, "/home/kok/skins/donker.skn");
    EXPECT_EQ(read.SkinIndex, 3);
    EXPECT_EQ(read.FontGrootte, 12);
    EXPECT_EQ(read.PanelBreedte, 410);
    EXPECT_EQ(read.PanelHoogte, 200);
}

TEST_F(SettingsTest, ReadingIsLenientAndRewritingKeepsForeignLines)
{
    const QString ini = QString::fromStdString(Dir("data")) + "Smulo.ini";
    // The Hints=0 under [Other] must not reach the settings, which are read from the lower-case
    // [settings] section.
    smulo::test::WriteWholeFile(ini.toStdString(), "; mijn instellingen\n"
                                                   "[Other]\nHints=0\n"
                                                   "[settings]\n"
                                                   "hints=5\n"          // any non-zero number is true
                                                   "Splash=nee\n"       // not a number: the default
                                                   "FontGrootte= 14 \n"
                                                   "RecentDir=/a=b/\n"); // '=' inside a value
    const TSmuloSettings read = ReadSettings(ini, DefaultSettings("/p/"));
    EXPECT_TRUE(read.Hints);
    EXPECT_TRUE(read.Splash);
    // " 14 " is read as 14, so spaces around a number are accepted.
    EXPECT_EQ(read.FontGrootte, 14);
    // Only the first '=' splits key from value, so RecentDir keeps "/a=b/".
    EXPECT_EQ(read.RecentDir, "/a=b/");
    EXPECT_TRUE(ReadSplashSetting(ini));

    TIniFile file(ini);
    file.WriteBool("Settings", "Splash", false);
    // A line break in a value is written as a space (see "regel1 regel2" below), which keeps the
    // entry on one line.
    file.WriteString("Settings", "RecentFile", "regel1\nregel2");
    const QStringList lines = FileLines(ini);
    EXPECT_EQ(lines.first(), "; mijn instellingen");
    EXPECT_TRUE(lines.contains("[Other]"));
    EXPECT_TRUE(lines.contains("Splash=0"));
    EXPECT_TRUE(lines.contains("RecentFile=regel1 regel2"));
    EXPECT_FALSE(ReadSplashSetting(ini));
    // The rewrite kept the foreign section, so its Hints=0 still reads back as false.
    EXPECT_EQ(TIniFile(ini).ReadBool("Other", "Hints", true), false);
}

TEST_F(SettingsTest, AnUnwritableFileRaises)
{
    const QString ini = QString::fromStdString(Dir("data")) + "missing-folder/Smulo.ini";
    // The missing folder is not created, so WriteSettings throws.
    EXPECT_THROW(WriteSettings(ini, DefaultSettings("/p/")), std::exception);
}

} // namespace
} // namespace smulo::app::test
