// The real program under Xvfb, driven with real key strokes (xdotool): it
// starts on the sample collection, moves through the recipes, types ahead
// and closes through its menu. What the windows show is read through the
// probe preloaded into it (Probe.cpp).
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <map>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace smulo::app::test {
namespace {

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = QString::fromStdString(temp_.Path().string());
        for (const char *folder : {"data/Smulo", "config", "runtime", "files"})
            QDir().mkpath(home_ + "/" + folder);
        QFile::setPermissions(home_ + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
        // No opening window, no maximised window.
        smulo::test::WriteWholeFile((home_ + "/data/Smulo/Smulo.ini").toStdString(),
                                    "[Settings]\nSplash=0\nWindow=0\n");
        recipes_ = home_ + "/files/Recepten.smu";
        ASSERT_TRUE(QFile::copy(SMULO_SAMPLE_FILE, recipes_));
    }

    void TearDown() override
    {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(5000);
        }
    }

    void Start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home_);
        env.insert("XDG_DATA_HOME", home_ + "/data");
        env.insert("XDG_CONFIG_HOME", home_ + "/config");
        env.insert("XDG_RUNTIME_DIR", home_ + "/runtime");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("LD_PRELOAD", SMULO_PROBE);
        env.insert("SMULO_PROBE_FILE", home_ + "/probe.txt");
        // The probe is preloaded before the sanitizer runtime of a sanitizer build.
        env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        program_.setProcessEnvironment(env);
        program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program_.start(SMULO_EXECUTABLE, {recipes_});
        ASSERT_TRUE(program_.waitForStarted(10000));
    }

    // What the probe last wrote: object name to text.
    std::map<QString, QString> Shown()
    {
        std::map<QString, QString> shown;
        QFile file(home_ + "/probe.txt");
        if (!file.open(QIODevice::ReadOnly))
            return shown;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype tab = line.indexOf('\t');
            if (tab > 0)
                shown[QString::fromUtf8(line.left(tab))] = QString::fromUtf8(line.mid(tab + 1));
        }
        return shown;
    }

    // Waits up to 30 s for `name` to show `text`; answers what it shows then.
    QString WaitFor(const QString &name, const QString &text)
    {
        QElapsedTimer clock;
        clock.start();
        QString shown;
        while (clock.elapsed() < 30000 && program_.state() == QProcess::Running) {
            shown = Shown()[name];
            if (shown == text)
                return shown;
            QThread::msleep(100);
        }
        return shown;
    }

    // Waits up to 30 s until `name` shows something other than `text`.
    QString WaitForChange(const QString &name, const QString &text)
    {
        QElapsedTimer clock;
        clock.start();
        QString shown = Shown()[name];
        while (clock.elapsed() < 30000 && program_.state() == QProcess::Running && shown == text) {
            QThread::msleep(100);
            shown = Shown()[name];
        }
        return shown;
    }

    // A real mouse click in the middle of what the probe reports as `place`
    // ("objectName" or "objectName.tab<n>").
    void Click(const QString &place)
    {
        const QString key = place.contains(".tab") ? place : place + ".rect";
        const QString rect = WaitForChange(key, QString());
        const QStringList parts = rect.split(' ');
        ASSERT_EQ(parts.size(), 4) << place.toStdString();
        const int x = parts[0].toInt() + parts[2].toInt() / 2;
        const int y = parts[1].toInt() + parts[3].toInt() / 2;
        Xdotool({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
    }

    static QString Xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.start("xdotool", arguments);
        tool.waitForFinished(20000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    smulo::test::TempDir temp_;
    QString home_;
    QString recipes_;
    QProcess program_;
};

TEST_F(EndToEndTest, BrowseTheSampleCollectionTypeAheadAndClose)
{
    Start();
    EXPECT_EQ(WaitFor("LabelAantal", "43 recepten"), "43 recepten");
    EXPECT_EQ(WaitFor("DBText2", "Appeltaart"), "Appeltaart");
    EXPECT_EQ(Shown()["TForm1"], "Smulo 1.65");
    EXPECT_TRUE(Shown()["LabelBestandnaam"].endsWith("/Recepten.smu")) << Shown()["LabelBestandnaam"].toStdString();

    const QString window = Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Smulo 1.65"}).section('\n', 0, 0);
    ASSERT_FALSE(window.isEmpty());
    EXPECT_EQ(Xdotool({"getwindowname", window}).trimmed(), "Smulo 1.65");
    Xdotool({"windowfocus", "--sync", window});

    Xdotool({"key", "--delay", "100", "Down", "Down"});
    EXPECT_EQ(WaitFor("DBText2", "Bananenbrood"), "Bananenbrood");
    EXPECT_EQ(Shown()["DBGrid1.row"], "2");
    EXPECT_EQ(Shown()["DBTextKeuken"], "Amerikaans");

    Xdotool({"type", "--delay", "150", "pa"});
    EXPECT_EQ(WaitFor("DBText2", "Pad thai met garnalen"), "Pad thai met garnalen");
    EXPECT_EQ(Shown()["DBTextKeuken"], "Thais");
    EXPECT_EQ(Shown()["DBTextBron"], "Kookschool Bangkok");
    Xdotool({"key", "Down"});
    EXPECT_EQ(WaitFor("DBText2", "Paella met zeevruchten"), "Paella met zeevruchten");

    // "&Bestand", "&Sluiten": the program writes its settings and ends.
    Xdotool({"key", "--delay", "300", "alt+b", "s"});
    ASSERT_TRUE(program_.waitForFinished(30000));
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
    QSettings ini(home_ + "/data/Smulo/Smulo.ini", QSettings::IniFormat);
    EXPECT_EQ(ini.value("Settings/RecentFile").toString(), recipes_);
}

TEST_F(EndToEndTest, AddARecipeWithAPhotoThenFilterSearchAndSort)
{
    QImage painted(1600, 1200, QImage::Format_RGB32);
    painted.fill(QColor(200, 120, 40));
    const QString photo = home_ + "/files/zuurkool.jpg";
    ASSERT_TRUE(painted.save(photo, "JPEG"));
    Start();
    EXPECT_EQ(WaitFor("LabelAantal", "43 recepten"), "43 recepten");
    const QString window = Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Smulo 1.65"}).section('\n', 0, 0);
    ASSERT_FALSE(window.isEmpty());
    Xdotool({"windowfocus", "--sync", window});

    // "Beheer": a new recipe with a name and a photo from a file.
    Click("pc2.tab1");
    Click("btRVoegToe");
    EXPECT_EQ(WaitFor("btROk.state", "1 0"), "1 0");
    Xdotool({"type", "--delay", "50", "Zuurkool met worst"});
    EXPECT_EQ(WaitFor("DBEdit1", "Zuurkool met worst"), "Zuurkool met worst");
    Click("btFNieuw");
    ASSERT_FALSE(Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Foto$"}).isEmpty());
    QThread::msleep(500);
    Xdotool({"type", "--delay", "30", photo});
    Xdotool({"key", "Return"});
    // Stored at 500 x 375, shown in the frame.
    EXPECT_FALSE(WaitForChange("Image3.pixmap", QString()).isEmpty());
    Click("btROk");
    EXPECT_EQ(WaitFor("LabelAantal", "44 recepten"), "44 recepten");
    EXPECT_EQ(WaitFor("DBText2", "Zuurkool met worst"), "Zuurkool met worst");
    EXPECT_EQ(WaitFor("btRVoegToe.state", "1 0"), "1 0");

    // The bar: only recipes with a photo; then a name search among them.
    Click("cbFoto");
    const QString withPhoto = WaitForChange("LabelAantal", "44 recepten");
    EXPECT_NE(withPhoto, "44 recepten");
    Click("pc2.tab0");
    Click("eZoekNaam");
    Xdotool({"type", "--delay", "50", "zuurkool"});
    Xdotool({"key", "Return"});
    EXPECT_EQ(WaitFor("LabelAantal", "1 recept"), "1 recept");
    EXPECT_EQ(WaitFor("DBText2", "Zuurkool met worst"), "Zuurkool met worst");
    EXPECT_EQ(WaitFor("cbZoekNaam.state", "1 1"), "1 1");
    // Typing on ends the search at once.
    Xdotool({"type", "x"});
    EXPECT_EQ(WaitFor("LabelAantal", withPhoto), withPhoto);
    Click("btHerstel2");
    Click("bsSkinSpeedButton1");
    EXPECT_EQ(WaitFor("LabelAantal", "44 recepten"), "44 recepten");

    // "Sorteer": order of entry, the first recipe entered first, the new one last.
    Click("pc2.tab2");
    Click("rbSortId");
    EXPECT_EQ(WaitFor("DBText2", "Erwtensoep"), "Erwtensoep");
    Click("DBGrid1");
    Xdotool({"key", "End"});
    EXPECT_EQ(WaitFor("DBText2", "Zuurkool met worst"), "Zuurkool met worst");
    EXPECT_EQ(WaitFor("DBGrid1.row", "43"), "43");

    Xdotool({"key", "--delay", "300", "alt+b", "s"});
    ASSERT_TRUE(program_.waitForFinished(30000));
    EXPECT_EQ(program_.exitCode(), 0);
}

} // namespace
} // namespace smulo::app::test
